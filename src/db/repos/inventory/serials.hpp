// The SQLite serial-number store: units with their creation one by one, in bulk and in batches;
// reads, updates, listing, counting and deletion; status changes and reservations; the nine
// lifecycle steps (move, transfer, sell, ship, return, activate, quarantine and its release,
// scrap); the history and the details lookup across lots, warranties and product names.
// Beside it the row readers of serial_numbers, serial_history and serial_reservations. Not the
// records themselves (core/models/inventory/serial) nor the Python classes.
//
// Usage:
//   SerialRepository repo(pool);
//   auto unit = repo.create_serial({.sku = "ROUTER-X1"});
//   auto sold = repo.sell_serial(unit->id, customer_id, order_id);
//   auto details = repo.get_serial_details(sold->serial);
//
// Every change of a unit is one "BEGIN IMMEDIATE" transaction on one connection that writes the
// unit, its history row and reads the unit back before COMMIT; nothing is retried on a busy
// database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/inventory/serial.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// ---- Row readers and routines on the caller's connection -----------------------------------

// "Invalid velmora_core::models::serial::SerialStatus for <table>.<column>: '<text>' - Unknown
// serial status: <text>" for a word parse_serial_status refuses.
SqlResult<core::SerialStatus> parse_serial_status_column(std::string_view text, std::string_view table,
                                                         std::string_view column);
// "... SerialEventType for serial_history.event_type: '<text>' - Matching variant not found".
SqlResult<core::SerialEventType> parse_serial_event_type_column(std::string_view text);

// A row of "SELECT * FROM serial_numbers" / "serial_history" / "serial_reservations" (by name).
SqlResult<core::SerialNumber> serial_number_from_row(const Statement& row);
SqlResult<core::SerialHistoryEntry> map_serial_history_row(const Statement& row);
SqlResult<core::SerialReservation> map_serial_reservation_row(const Statement& row);

// The first row of `sql` (which selects every column of serial_numbers) with `params` bound;
// the no-rows failure (NotFound) when there is none.
SqlResult<core::SerialNumber> query_serial_number(Connection& conn, std::string_view sql, const SqlParams& params);
// The unit with this id on the caller's connection, or none.
SqlResult<std::optional<core::SerialNumber>> load_serial(Connection& conn, const core::Uuid& id);

// ---- The store -----------------------------------------------------------------------------

class SerialRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Available, the serial given or generated ("SN-" + 12 hex digits), attributes JSON null
    // when none are given; no history row. A serial already used is Conflict, a lot that does
    // not exist ValidationError.
    core::Result<core::SerialNumber> create_serial(const core::CreateSerialNumber& input) const;
    // `count` units in one transaction, each with a "created" history row; all or nothing. A count
    // above kMaxBulkSerials is ValidationError "count must not exceed 100000", with nothing written.
    core::Result<std::vector<core::SerialNumber>> create_serials_bulk(const core::BulkCreateSerialNumbers& input) const;
    core::Result<std::optional<core::SerialNumber>> get_serial(const core::Uuid& id) const;
    // Byte for byte, case included.
    core::Result<std::optional<core::SerialNumber>> get_serial_by_number(std::string_view serial) const;
    // Present fields replace the stored ones; no history; NotFound for an unknown id.
    core::Result<core::SerialNumber> update_serial(const core::Uuid& id, const core::UpdateSerialNumber& changes) const;
    // Newest created_at first; 100 when no limit is given, no upper bound.
    core::Result<std::vector<core::SerialNumber>> list_serials(const core::SerialNumberFilter& filter) const;
    // Only an available unit whose history holds nothing but its creation: "Can only delete
    // serials with 'available' status", "Cannot delete serial with transaction history".
    core::Result<void> delete_serial(const core::Uuid& id) const;
    // Any status from any, with a "status_changed" history row; absent location and owner keep
    // the stored ones.
    core::Result<core::SerialNumber> change_serial_status(const core::ChangeSerialStatusInput& input) const;
    // An available unit without an active reservation becomes reserved ("Serial is not
    // available for reservation, current status: <status>", "Serial already has an active
    // reservation", "expires_in_seconds is out of range").
    core::Result<core::SerialReservation> reserve_serial(const core::ReserveSerialInput& input) const;
    // The unit becomes available whatever its status ("Reservation is already released or
    // confirmed").
    core::Result<void> release_serial_reservation(const core::Uuid& reservation_id) const;
    // Stamps the reservation; a confirmed one stays as it is ("Reservation has been released").
    core::Result<void> confirm_serial_reservation(const core::Uuid& reservation_id) const;

    core::Result<core::SerialNumber> move_serial(const core::MoveSerialInput& input) const;
    core::Result<core::SerialNumber> transfer_serial_ownership(const core::TransferSerialInput& input) const;
    core::Result<core::SerialNumber> sell_serial(const core::Uuid& id, const core::Uuid& customer_id,
                                                 const std::optional<core::Uuid>& order_id) const;
    core::Result<core::SerialNumber> ship_serial(const core::Uuid& id, const core::Uuid& shipment_id) const;
    core::Result<core::SerialNumber> return_serial(const core::Uuid& id, const core::Uuid& return_id) const;
    // The first activation time stays; every call adds an "activated" history row.
    core::Result<core::SerialNumber> activate_serial(const core::Uuid& id) const;
    core::Result<core::SerialNumber> quarantine_serial(const core::Uuid& id, std::string_view reason) const;
    // "Serial is not quarantined".
    core::Result<core::SerialNumber> release_serial_quarantine(const core::Uuid& id) const;
    // Not from shipped, sold or scrapped: "Serial cannot be scrapped in current state".
    core::Result<core::SerialNumber> scrap_serial(const core::Uuid& id, std::string_view reason) const;

    // Newest first; 100 when no limit is given, no upper bound; both dates inclusive.
    core::Result<std::vector<core::SerialHistoryEntry>> get_serial_history(
        const core::Uuid& serial_id, const core::SerialHistoryFilter& filter) const;
    // The unit with its lot (by id, else by number), its warranty with its validity now, the
    // name of the product sold under its SKU and its ten newest history rows; none when no unit
    // has this serial.
    core::Result<std::optional<core::SerialDetails>> get_serial_details(std::string_view serial) const;
    core::Result<core::SerialValidation> validate_serial(std::string_view serial) const;
    // The SKU's available units, oldest first.
    core::Result<std::vector<core::SerialNumber>> get_available_serials(std::string_view sku,
                                                                        std::uint32_t limit) const;
    core::Result<std::vector<core::SerialNumber>> list_serials_by_lot(const core::Uuid& lot_id) const;
    core::Result<std::vector<core::SerialNumber>> list_serials_by_customer(const core::Uuid& customer_id) const;
    // limit and offset are ignored.
    core::Result<std::int64_t> count_serials(const core::SerialNumberFilter& filter) const;
    // create_serial per item, any number of items; failures recorded by index.
    core::Result<core::BatchResult<core::SerialNumber>> create_serials_batch(
        std::vector<core::CreateSerialNumber> items) const;
    // In the database's order, each once; unknown keys are left out; any number of keys.
    core::Result<std::vector<core::SerialNumber>> get_serials_by_ids(const std::vector<core::Uuid>& ids) const;
    core::Result<std::vector<core::SerialNumber>> get_serials_by_numbers(const std::vector<std::string>& serials) const;
};

}  // namespace velmora::db
