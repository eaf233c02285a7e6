// The backorder enumeration texts and parsers and the backorder number declared in
// backorder.hpp.
#include "core/models/backorder.hpp"

#include <array>
#include <cctype>

namespace velmora::core {

namespace {

// Converts backorder statuses and priorities to words and back, and makes new backorder numbers.
// Each table is indexed by the enumerator's numeric value in both directions, so its words must
// stay in enumerator order; a word moved alone would change what stored texts mean.
constexpr std::array<std::string_view, 6> kStatusTexts = {"pending",       "partially_fulfilled", "allocated",
                                                          "ready_to_ship", "fulfilled",           "cancelled"};
constexpr std::array<std::string_view, 4> kPriorityTexts = {"low", "normal", "high", "critical"};

// Folds only `text`, so `lower_word` has to be lower case already; a capital in a table word could
// never match.
bool ascii_equals_folded(std::string_view text, std::string_view lower_word) noexcept {
    if (text.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_word[i]) return false;
    }
    return true;
}

}  // namespace

std::string_view backorder_status_text(BackorderStatus status) noexcept {
    const auto i = static_cast<std::size_t>(status);
    // A value past the table gives an empty view instead of reading beyond the array.
    return i < kStatusTexts.size() ? kStatusTexts[i] : std::string_view();
}

std::string_view backorder_priority_text(BackorderPriority priority) noexcept {
    const auto i = static_cast<std::size_t>(priority);
    return i < kPriorityTexts.size() ? kPriorityTexts[i] : std::string_view();
}

std::optional<BackorderStatus> parse_backorder_status(std::string_view text) noexcept {
    for (std::size_t i = 0; i < kStatusTexts.size(); ++i) {
        if (ascii_equals_folded(text, kStatusTexts[i])) return static_cast<BackorderStatus>(i);
    }
    // Spellings the table lacks: "PartiallyFulfilled" folds to 18 characters, while
    // "partially_fulfilled" has 19 and fails on size. They are accepted on input but never
    // produced as text.
    if (ascii_equals_folded(text, "partiallyfulfilled")) return BackorderStatus::PartiallyFulfilled;
    if (ascii_equals_folded(text, "readytoship")) return BackorderStatus::ReadyToShip;
    if (ascii_equals_folded(text, "canceled")) return BackorderStatus::Cancelled;
    return std::nullopt;
}

std::optional<BackorderPriority> parse_backorder_priority(std::string_view text) noexcept {
    for (std::size_t i = 0; i < kPriorityTexts.size(); ++i) {
        if (ascii_equals_folded(text, kPriorityTexts[i])) return static_cast<BackorderPriority>(i);
    }
    return std::nullopt;
}

std::string generate_backorder_number() {
    std::string digits = Uuid::new_v4().to_simple_string().substr(0, 12);
    for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The result is "BO-", eight date digits in UTC, a hyphen and twelve characters.
    return "BO-" + format_utc(Timestamp::now(), "%Y%m%d") + "-" + digits;
}

}  // namespace velmora::core
