// The SQLite lot store: lots with their creation record, reads, updates, listing and deletion;
// adjustment, consumption and reservation with their settlement; moves between locations,
// splits and merges; quarantine; the journal, location and certificate reads; expiry queries,
// the trace, counting and the batches. Beside it the row readers of lots, lot_transactions,
// lot_locations and lot_certificates and the journal writer, which other stores call inside
// their own transactions. Not the records themselves (core/models/inventory/lot) nor the Python classes.
//
// Usage:
//   LotRepository repo(pool);
//   auto lot = repo.create_lot({.sku = "FLOUR-25", .quantity = *Decimal::parse("100")});
//   auto reservation = repo.reserve_lot({.lot_id = lot->id, .quantity = ten, .reference_type = "order",
//                                        .reference_id = order_id});
//   auto consumed = repo.confirm_lot_reservation(*reservation);
//
// Every write that runs more than one statement is one "BEGIN IMMEDIATE" transaction on one
// connection, not retried on a busy database, and reads what it returns before COMMIT. Every
// change of a lot's quantities leaves a lot_transactions row in the same transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/inventory/lot.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// ---- Row readers and routines on the caller's connection -----------------------------------
// Row failures name the table by its label: "lot", "lot_transaction", "lot_location",
// "lot_certificate".

// "Invalid velmora_core::models::lot::LotStatus for lot.status: '<text>' - Unknown lot status:
// <text>" for a word parse_lot_status refuses.
SqlResult<core::LotStatus> parse_lot_status_column(std::string_view text);

// A row of "SELECT * FROM lots" (columns by name).
SqlResult<core::Lot> map_lot_row(const Statement& row);
// Every row of a prepared and bound "SELECT * FROM lots ..." in order; one bad row fails all.
SqlResult<std::vector<core::Lot>> collect_lot_rows(Statement& stmt);
// The lot with this id on the caller's connection: the no-rows failure (NotFound) when none.
SqlResult<core::Lot> get_lot_in_tx(Connection& conn, const core::Uuid& id);
// The same, none when there is no such lot.
SqlResult<std::optional<core::Lot>> load_lot(Connection& conn, const core::Uuid& id);

// A row of "SELECT * FROM lot_transactions" / "SELECT * FROM lot_certificates" (by name), and of
// "SELECT lot_id, location_id, quantity, updated_at FROM lot_locations" (by position).
SqlResult<core::LotTransaction> map_lot_transaction_row(const Statement& row);
SqlResult<core::LotCertificate> map_lot_certificate_row(const Statement& row);
SqlResult<core::LotLocation> map_lot_location_row(const Statement& row);

// One journal row to write: its own id and the current time are taken when it is written.
struct LotJournalEntry {
    core::Uuid lot_id;
    core::LotTransactionType type = core::LotTransactionType::Received;
    primitives::Decimal quantity;  // signed
    std::string reference_type;
    core::Uuid reference_id;
    std::optional<std::int32_t> from_location_id;
    std::optional<std::int32_t> to_location_id;
    std::optional<std::string> reason;
    std::optional<std::string> performed_by;
};

// Inserts the row inside the caller's open transaction and returns it as written.
SqlResult<core::LotTransaction> record_lot_transaction(Connection& conn, LotJournalEntry entry);

// The expiry of a reservation held for `seconds` from `now` (negative gives one in the past);
// ValidationError "expires_in_seconds is out of range" outside the years 1 to 9999.
SqlResult<core::Timestamp> reservation_expiry(const core::Timestamp& now, std::int64_t seconds);

// ---- The store -----------------------------------------------------------------------------

class LotRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Active, produced and remaining the quantity, with a "received" journal row whose
    // reference is the work order, else the purchase order, else "lot_creation" and the lot
    // itself, and a lot_locations row when a location is given. Nothing else is checked; a lot
    // number already used is Conflict.
    core::Result<core::Lot> create_lot(core::CreateLot input) const;
    core::Result<std::optional<core::Lot>> get_lot(const core::Uuid& id) const;
    // Byte for byte, case included.
    core::Result<std::optional<core::Lot>> get_lot_by_number(std::string_view lot_number) const;
    // Present fields replace the stored ones, any status from any; NotFound for an unknown id.
    core::Result<core::Lot> update_lot(const core::Uuid& id, const core::UpdateLot& changes) const;
    // Newest created_at first; 100 when no limit is given, no upper bound.
    core::Result<std::vector<core::Lot>> list_lots(const core::LotFilter& filter) const;
    // ValidationError "Cannot delete lot with transaction history" when the journal holds more
    // than the creation record; a lot with only that record goes together with it. A lot that
    // reservations or serial numbers still name is refused by its foreign keys. An unknown id
    // succeeds.
    core::Result<void> delete_lot(const core::Uuid& id) const;
    // Adds a signed change to the remaining quantity ("Cannot reduce quantity below zero"); the
    // status stays. ValidationError "Lot not found" for an unknown lot here and in the next two.
    core::Result<core::LotTransaction> adjust_lot_quantity(const core::AdjustLotQuantity& input) const;
    // From an active lot, at most what is available (InsufficientStock otherwise, the status
    // checked first); consumed once nothing remains. A negative quantity is refused.
    core::Result<core::LotTransaction> consume_lot(const core::ConsumeLot& input) const;
    // The same checks; raises the reserved quantity and returns the reservation's id.
    core::Result<core::Uuid> reserve_lot(const core::ReserveLot& input) const;

    // Settle an open reservation (NotFound for an unknown or settled one): release gives the
    // quantity back, confirm consumes it from the remaining quantity (InsufficientStock when less
    // remains). The reserved quantity never falls below zero.
    core::Result<void> release_lot_reservation(const core::Uuid& reservation_id) const;
    core::Result<core::LotTransaction> confirm_lot_reservation(const core::Uuid& reservation_id) const;

    // Moves quantity between two lot_locations rows ("Transfer quantity must be positive",
    // "Lot <id> has no quantity at source location <n>", "Insufficient quantity at source
    // location <n>: requested <q>, available <s>"); the lot's own quantities stay.
    core::Result<core::LotTransaction> transfer_lot_quantity(const core::TransferLotQuantity& input) const;
    // Part of a lot's remaining quantity into a copy of it ("Lot not found", "Insufficient
    // quantity to split"); returns the new lot.
    core::Result<core::Lot> split_lot(const core::SplitLot& input) const;
    // Two or more lots of one SKU into a new active lot; every source becomes consumed. "Need at
    // least 2 lots to merge", "Lot <id> listed more than once", "Lot <id> not found", "Cannot
    // merge lots with different SKUs".
    core::Result<core::Lot> merge_lots(const core::MergeLots& input) const;

    // Sets the status quarantine and sets aside what is available, never less than nothing (a
    // lot reserved beyond what remains quarantines 0); a lot that already has a quarantined
    // quantity adds what has become available since.
    // NotFound for an unknown lot here and in release_quarantine.
    core::Result<core::Lot> quarantine_lot(const core::Uuid& id, std::string_view reason) const;
    // Active again with nothing quarantined, whatever the status was.
    core::Result<core::Lot> release_quarantine(const core::Uuid& id) const;
    // Newest first, at most `limit`.
    core::Result<std::vector<core::LotTransaction>> get_lot_transactions(const core::Uuid& lot_id,
                                                                         std::uint32_t limit) const;
    // None when the lot has no row at that location.
    core::Result<std::optional<primitives::Decimal>> get_quantity_at_location(const core::Uuid& lot_id,
                                                                              std::int32_t location_id) const;
    core::Result<std::vector<core::LotLocation>> get_lot_locations(const core::Uuid& lot_id) const;
    // Built from the input; an unknown lot is refused by the foreign key (ValidationError).
    core::Result<core::LotCertificate> add_certificate(const core::CreateLotCertificate& input) const;
    // Newest first.
    core::Result<std::vector<core::LotCertificate>> get_certificates(const core::Uuid& lot_id) const;
    // An unknown id succeeds.
    core::Result<void> delete_certificate(const core::Uuid& id) const;

    // Active lots expiring after now and no later than now + days_ahead days, earliest first;
    // none for a negative days_ahead, ValidationError "days_ahead is out of range" when the
    // cutoff lies beyond the year 9999.
    core::Result<std::vector<core::Lot>> get_expiring_lots(std::int32_t days_ahead) const;
    // Active lots whose expiration is not after now, earliest first.
    core::Result<std::vector<core::Lot>> get_expired_lots() const;
    // The SKU's active lots with something remaining, at most the 100 newest.
    core::Result<std::vector<core::Lot>> get_lots_by_sku(std::string_view sku) const;
    // The purchase and work orders the lot came from and its consumption rows, oldest first.
    core::Result<core::LotTrace> trace_lot(const core::Uuid& id) const;
    // Only the SKU and the status count.
    core::Result<std::int64_t> count_lots(const core::LotFilter& filter) const;
    // create_lot per item, any number of items; failures recorded by index.
    core::Result<core::BatchResult<core::Lot>> create_lots_batch(std::vector<core::CreateLot> items) const;
    // In the order given, unknown ids skipped, an id given twice returned twice.
    core::Result<std::vector<core::Lot>> get_lots_by_ids(const std::vector<core::Uuid>& ids) const;
};

}  // namespace velmora::db
