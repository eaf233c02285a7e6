// The text forms and parsers of the inventory enumerations.
#include "core/models/inventory.hpp"

#include <array>

#include "core/unicode.hpp"

namespace velmora::core {

namespace {

// Turns the inventory enumerations into words and back through two constant tables. An
// enumerator's numeric value is the index of its word, and a parser casts the index it finds back
// to the enumerator. Table order and enumerator values must therefore change together, or texts
// and parsed values would shift to a different meaning.
constexpr std::array<std::string_view, 8> kTransactionTypeTexts{
    "receipt", "shipment", "adjustment", "transfer", "return", "allocation", "deallocation", "cycle_count",
};

constexpr std::array<std::string_view, 6> kReservationStatusTexts{
    "pending", "confirmed", "allocated", "cancelled", "released", "expired",
};

}  // namespace

std::string_view transaction_type_text(TransactionType type) noexcept {
    return kTransactionTypeTexts[static_cast<std::size_t>(type)];
}

std::optional<TransactionType> parse_transaction_type(std::string_view text) noexcept {
    for (std::size_t i = 0; i < kTransactionTypeTexts.size(); ++i) {
        if (equals_ignore_ascii_case(text, kTransactionTypeTexts[i])) return static_cast<TransactionType>(i);
    }
    return std::nullopt;
}

std::string_view reservation_status_text(ReservationStatus status) noexcept {
    return kReservationStatusTexts[static_cast<std::size_t>(status)];
}

std::optional<ReservationStatus> parse_reservation_status(std::string_view text) noexcept {
    for (std::size_t i = 0; i < kReservationStatusTexts.size(); ++i) {
        if (equals_ignore_ascii_case(text, kReservationStatusTexts[i])) return static_cast<ReservationStatus>(i);
    }
    // The alias stays out of the table because a seventh entry would be index 6 and cast to a
    // value of its own. Here both spellings give Cancelled, which is written back as "cancelled".
    if (equals_ignore_ascii_case(text, "canceled")) return ReservationStatus::Cancelled;
    return std::nullopt;
}

bool is_active(ReservationStatus status) noexcept {
    return status == ReservationStatus::Pending || status == ReservationStatus::Confirmed ||
           status == ReservationStatus::Allocated;
}

}  // namespace velmora::core
