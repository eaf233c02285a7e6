// The text forms and parsers of the inventory enumerations.
#include "core/models/inventory/inventory.hpp"

#include <array>

#include "core/models/enum_text.hpp"
#include "core/validation.hpp"

namespace velmora::core {

namespace {

// Maps the inventory enumerations to their words and back by handing constant tables to the shared
// enum text helpers, so no lookup loop is written here. Each table lists its words in the
// declaration order of its enumeration, and a new enumerator needs its word at the same place. The
// remaining functions check an initial quantity and classify reservation statuses.
constexpr std::array<std::string_view, 8> kTransactionTypeTexts{
    "receipt", "shipment", "adjustment", "transfer", "return", "allocation", "deallocation", "cycle_count",
};

constexpr std::array<std::string_view, 6> kReservationStatusTexts{
    "pending", "confirmed", "allocated", "cancelled", "released", "expired",
};

// Given to the parser but not to the text function, so "canceled" can be read yet is never
// written.
constexpr std::array<EnumSpelling<ReservationStatus>, 1> kReservationStatusAliases{{
    {"canceled", ReservationStatus::Cancelled},
}};

}  // namespace

std::string_view transaction_type_text(TransactionType type) noexcept {
    return enum_text(kTransactionTypeTexts, type);
}

std::optional<TransactionType> parse_transaction_type(std::string_view text) noexcept {
    return parse_enum_text<TransactionType>(kTransactionTypeTexts, text);
}

std::string_view reservation_status_text(ReservationStatus status) noexcept {
    return enum_text(kReservationStatusTexts, status);
}

std::optional<ReservationStatus> parse_reservation_status(std::string_view text) noexcept {
    return parse_enum_text(kReservationStatusTexts, kReservationStatusAliases, text);
}

Result<void> validate_initial_quantity(const CreateInventoryItem& input) {
    return validate_not_negative("initial_quantity", input.initial_quantity);
}

bool is_active(ReservationStatus status) noexcept {
    // Active statuses are listed by name, so a newly added one counts as inactive until it is
    // named here.
    return status == ReservationStatus::Pending || status == ReservationStatus::Confirmed ||
           status == ReservationStatus::Allocated;
}

}  // namespace velmora::core
