// The text forms and parsers of the receiving enumerations, the receipt number and the rule that
// gives a line its status after receiving.
#include "core/models/purchasing/receiving.hpp"

#include <array>

#include "core/models/enum_text.hpp"
#include "core/unicode.hpp"

namespace velmora::core {

namespace {

// Translates the receiving enumerations to and from text, generates receipt numbers and decides a
// line's status from its quantities. Each enumeration has a table ordered by enumerator value,
// which serves both directions, and an alias table that is used only for parsing. Receipt status
// has its own parser that trims the input and returns an error message, while the others return an
// empty optional for unknown text.
constexpr std::array<std::string_view, 6> kTypeTexts{"purchase_order", "transfer",   "returns",
                                                     "adjustment",     "production", "other"};
// The stored text is "returns" although the enumerator is Return, so the singular is accepted here
// as an alias.
constexpr std::array<EnumSpelling<ReceiptType>, 3> kTypeAliases{{
    {"purchaseorder", ReceiptType::PurchaseOrder},
    {"po", ReceiptType::PurchaseOrder},
    {"return", ReceiptType::Return},
}};

constexpr std::array<std::string_view, 7> kStatusTexts{"expected",     "in_progress", "received", "inspecting",
                                                       "putting_away", "completed",   "cancelled"};
// Aliases name their enumerator directly, so unlike the text table their order carries no meaning.
constexpr std::array<EnumSpelling<ReceiptStatus>, 3> kStatusAliases{{
    {"inprogress", ReceiptStatus::InProgress},
    {"puttingaway", ReceiptStatus::PuttingAway},
    {"canceled", ReceiptStatus::Cancelled},
}};

constexpr std::array<std::string_view, 6> kItemStatusTexts{"pending",    "partially_received", "received",
                                                           "inspecting", "rejected",           "put_away"};
constexpr std::array<EnumSpelling<ReceiptItemStatus>, 2> kItemStatusAliases{{
    {"partiallyreceived", ReceiptItemStatus::PartiallyReceived},
    {"putaway", ReceiptItemStatus::PutAway},
}};

constexpr std::array<std::string_view, 5> kPutAwayTexts{"pending", "assigned", "in_progress", "completed",
                                                        "cancelled"};
constexpr std::array<EnumSpelling<PutAwayStatus>, 2> kPutAwayAliases{{
    {"inprogress", PutAwayStatus::InProgress},
    {"canceled", PutAwayStatus::Cancelled},
}};

}  // namespace

std::string_view receipt_type_text(ReceiptType type) noexcept { return enum_text(kTypeTexts, type); }

std::optional<ReceiptType> parse_receipt_type(std::string_view text) noexcept {
    return parse_enum_text<ReceiptType>(kTypeTexts, kTypeAliases, text);
}

std::string_view receipt_status_text(ReceiptStatus status) noexcept { return enum_text(kStatusTexts, status); }

// " In_Progress " is trimmed and folded to "in_progress" and found at index 1, while "PuttingAway"
// misses the texts and is found among the aliases.
std::expected<ReceiptStatus, std::string> parse_receipt_status(std::string_view text) {
    // Folding only ASCII after the trim makes the comparison exact: the tables are ASCII.
    const std::string folded = to_ascii_lower(trim(text));
    for (std::size_t i = 0; i < kStatusTexts.size(); ++i) {
        if (folded == kStatusTexts[i]) return static_cast<ReceiptStatus>(i);
    }
    for (const auto& alias : kStatusAliases) {
        if (folded == alias.text) return alias.value;
    }
    // Quotes the untrimmed, unfolded input, so the message shows exactly what the caller passed.
    return std::unexpected("Unknown receipt status: " + std::string(text));
}

std::string_view receipt_item_status_text(ReceiptItemStatus status) noexcept {
    return enum_text(kItemStatusTexts, status);
}

std::optional<ReceiptItemStatus> parse_receipt_item_status(std::string_view text) noexcept {
    return parse_enum_text<ReceiptItemStatus>(kItemStatusTexts, kItemStatusAliases, text);
}

std::string_view put_away_status_text(PutAwayStatus status) noexcept { return enum_text(kPutAwayTexts, status); }

std::optional<PutAwayStatus> parse_put_away_status(std::string_view text) noexcept {
    return parse_enum_text<PutAwayStatus>(kPutAwayTexts, kPutAwayAliases, text);
}

// Gives 19 characters: "RCV-", eight date digits, a hyphen and six hex digits. Only those six,
// about 16.7 million values, tell apart the receipts of one UTC day, and nothing here checks for a
// clash.
std::string generate_receipt_number() {
    const std::string date = format_utc(Timestamp::now(), "%Y%m%d");
    std::string suffix = Uuid::new_v4().to_string().substr(0, 6);
    // The UUID text has lower-case hex letters; digits pass through unchanged.
    for (char& ch : suffix) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    return "RCV-" + date + "-" + suffix;
}

// With 10 expected, 10 or more gives Received, 4 gives PartiallyReceived, and 0 gives no status.
std::optional<ReceiptItemStatus> receipt_line_status_after(const Decimal& received, const Decimal& expected) noexcept {
    // This test comes first, so a line expecting 0 with 0 received counts as Received.
    // inbound_status_after_receipt tests for a positive total first and would keep the current
    // status there.
    if (received >= expected) return ReceiptItemStatus::Received;
    if (received.is_positive()) return ReceiptItemStatus::PartiallyReceived;
    return std::nullopt;
}

}  // namespace velmora::core
