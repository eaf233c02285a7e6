// The text forms of the prepayment enumerations and the prepayment number.
#include "core/models/prepayment.hpp"

#include <array>

#include "core/unicode.hpp"

namespace velmora::core {

namespace {

// Converts prepayment statuses and target types to and from text and derives a prepayment's number
// from its id. Both directions use a text's position as the enumerator value, so each table must
// follow its enum's order.
constexpr std::array<std::string_view, 4> kStatusTexts{"open", "applied", "refunded", "cancelled"};
constexpr std::array<std::string_view, 2> kTargetTypeTexts{"bill", "payment_obligation"};

// Ignores ASCII case but trims nothing: "OPEN" matches position 0, " open" matches nothing and
// gives an empty optional.
template <class E, std::size_t N>
std::optional<E> parse_text(const std::array<std::string_view, N>& texts, std::string_view text) noexcept {
    for (std::size_t i = 0; i < N; ++i) {
        if (equals_ignore_ascii_case(text, texts[i])) return static_cast<E>(i);
    }
    return std::nullopt;
}

}  // namespace

std::string_view prepayment_status_text(PrepaymentStatus status) noexcept {
    return kStatusTexts[static_cast<std::size_t>(status)];
}

std::optional<PrepaymentStatus> parse_prepayment_status(std::string_view text) noexcept {
    return parse_text<PrepaymentStatus>(kStatusTexts, text);
}

std::string_view prepayment_target_type_text(PrepaymentTargetType type) noexcept {
    return kTargetTypeTexts[static_cast<std::size_t>(type)];
}

std::optional<PrepaymentTargetType> parse_prepayment_target_type(std::string_view text) noexcept {
    return parse_text<PrepaymentTargetType>(kTargetTypeTexts, text);
}

// Keeps only the first 8 characters of the id's text, so ids that share them get the same number.
std::string prepayment_number(const Uuid& id) {
    return "PRE-" + id.to_string().substr(0, 8);
}

}  // namespace velmora::core
