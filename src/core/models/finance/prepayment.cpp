// The text forms of the prepayment enumerations and the prepayment number.
#include "core/models/finance/prepayment.hpp"

#include <array>

#include "core/models/enum_text.hpp"

namespace velmora::core {

namespace {

// Maps the two prepayment enumerations to their text and back, with one table serving both
// directions, and derives a prepayment's number from its id. A table's entries must stay in the
// declaration order of its enumeration.
constexpr std::array<std::string_view, 4> kStatusTexts{"open", "applied", "refunded", "cancelled"};
constexpr std::array<std::string_view, 2> kTargetTypeTexts{"bill", "payment_obligation"};

}  // namespace

std::string_view prepayment_status_text(PrepaymentStatus status) noexcept {
    return enum_text(kStatusTexts, status);
}

std::optional<PrepaymentStatus> parse_prepayment_status(std::string_view text) noexcept {
    return parse_enum_text<PrepaymentStatus>(kStatusTexts, text);
}

std::string_view prepayment_target_type_text(PrepaymentTargetType type) noexcept {
    return enum_text(kTargetTypeTexts, type);
}

std::optional<PrepaymentTargetType> parse_prepayment_target_type(std::string_view text) noexcept {
    return parse_enum_text<PrepaymentTargetType>(kTargetTypeTexts, text);
}

// Depends on the id alone, so ids that share their first eight characters share a number: an id
// beginning 12345678- gives "PRE-12345678".
std::string prepayment_number(const Uuid& id) {
    return "PRE-" + id.to_string().substr(0, 8);
}

}  // namespace velmora::core
