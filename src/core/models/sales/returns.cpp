// The text forms and parsers of the return enumerations and the reading of a requested reason.
#include "core/models/sales/returns.hpp"

#include <array>

#include "core/models/enum_text.hpp"
#include "core/unicode.hpp"

namespace velmora::core {

namespace {

// Turns return statuses, reasons and item conditions into their stored texts and back, through
// constant tables with one entry per enumerator in declaration order. The text functions and the
// parsers share these tables, so a text that is written can be read back. A requested reason takes
// a separate path that consults only the reason names, without their aliases, and always yields a
// reason.
constexpr std::array<std::string_view, 8> kStatusTexts{
    "requested", "approved", "rejected", "in_transit", "received", "inspecting", "completed", "cancelled",
};
constexpr std::array<EnumSpelling<ReturnStatus>, 2> kStatusAliases{{
    {"intransit", ReturnStatus::InTransit},
    {"canceled", ReturnStatus::Cancelled},
}};

// A position here is also the ReturnReason value, since return_reason_from_request casts its loop
// index back; "other" must stay last because that loop skips the final entry.
constexpr std::array<std::string_view, 8> kReasonTexts{
    "defective",          "wrong_item",       "not_as_described", "changed_mind",
    "better_price_found", "no_longer_needed", "damaged",          "other",
};
// Accepted on reading only: "wrongitem" parses to WrongItem, which is written as "wrong_item".
constexpr std::array<EnumSpelling<ReturnReason>, 5> kReasonAliases{{
    {"wrongitem", ReturnReason::WrongItem},
    {"notasdescribed", ReturnReason::NotAsDescribed},
    {"changedmind", ReturnReason::ChangedMind},
    {"betterpricefound", ReturnReason::BetterPriceFound},
    {"nolongerneeded", ReturnReason::NoLongerNeeded},
}};

constexpr std::array<std::string_view, 5> kConditionTexts{"new", "opened", "used", "damaged", "defective"};

}  // namespace

std::string_view return_status_text(ReturnStatus status) noexcept { return enum_text(kStatusTexts, status); }
std::string_view return_reason_text(ReturnReason reason) noexcept { return enum_text(kReasonTexts, reason); }
std::string_view item_condition_text(ItemCondition condition) noexcept {
    return enum_text(kConditionTexts, condition);
}

std::optional<ReturnStatus> parse_return_status(std::string_view text) noexcept {
    return parse_enum_text<ReturnStatus>(kStatusTexts, kStatusAliases, text);
}
std::optional<ReturnReason> parse_return_reason(std::string_view text) noexcept {
    return parse_enum_text<ReturnReason>(kReasonTexts, kReasonAliases, text);
}
// No alias table is passed, as no condition name has an underscore to drop.
std::optional<ItemCondition> parse_item_condition(std::string_view text) noexcept {
    return parse_enum_text<ItemCondition>(kConditionTexts, text);
}

ReturnReason return_reason_from_request(std::string_view text) {
    const std::string lower = to_lower(text);
    // "other" is the catch-all, so only the seven names before it are looked for.
    for (std::size_t i = 0; i + 1 < kReasonTexts.size(); ++i) {
        // "DAMAGED" matches at index 6 and gives Damaged; "wrongitem" matches nothing and ends as
        // Other, though parse_return_reason accepts it.
        if (lower == kReasonTexts[i]) return static_cast<ReturnReason>(i);
    }
    return ReturnReason::Other;
}

}  // namespace velmora::core
