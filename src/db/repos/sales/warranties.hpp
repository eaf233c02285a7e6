// The SQLite warranty store: warranties with their numbers, reads by id, number and serial,
// updates, listing, the void, expire and transfer steps; claims with their filing under the
// claim limit, updates under the transition and payout rules and the four decisions; and the
// seven batch operations, with the row readers and enumeration column parsers of warranties and
// warranty_claims. Not the records themselves (core/models/sales/warranty) nor the Python classes; the
// serial-number lookup reads warranties through get_warranty.
//
// Usage:
//   WarrantyRepository repo(pool);
//   auto w = repo.create_warranty({.customer_id = customer, .duration_months = 12});
//   auto claim = repo.create_claim({.warranty_id = w->id, .issue_description = "Cracked"});
//   auto approved = repo.approve_claim(claim->id);
//
// Every write is one transaction on one connection and reads its result back before COMMIT; only
// claim filing is retried on a busy database. No warranty row is ever deleted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/models/sales/warranty.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// ---- Enumeration columns and row readers ---------------------------------------------------
// A stored word that is no accepted form fails the row with the conversion message
// "Invalid <type path> for <warranty|warranty_claim>.<column>: '<text>' - Matching variant not found".

SqlResult<core::WarrantyStatus> parse_warranty_status_column(std::string_view text);
SqlResult<core::WarrantyType> parse_warranty_type_column(std::string_view text);
SqlResult<core::ClaimStatus> parse_claim_status_column(std::string_view text);
SqlResult<core::ClaimResolution> parse_claim_resolution_column(std::string_view text);

// A row of "SELECT * FROM warranties" / "SELECT * FROM warranty_claims" (columns by name).
SqlResult<core::Warranty> map_warranty_row(const Statement& row);
SqlResult<core::WarrantyClaim> map_warranty_claim_row(const Statement& row);

// The warranty / claim with this id on the caller's connection, or none.
SqlResult<std::optional<core::Warranty>> load_warranty(Connection& conn, const core::Uuid& id);
SqlResult<std::optional<core::WarrantyClaim>> load_claim(Connection& conn, const core::Uuid& id);

// ---- The store -----------------------------------------------------------------------------

class WarrantyRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Active, no claims used; purchase date now, start the purchase date, end the given one or
    // start + duration_months x 30 days. An end outside the years 1 to 9999 is ValidationError
    // "`DateTime + TimeDelta` overflowed" before anything is written. Nothing else is checked.
    core::Result<core::Warranty> create_warranty(const core::CreateWarranty& input) const;
    core::Result<std::optional<core::Warranty>> get_warranty(const core::Uuid& id) const;
    // Byte for byte, case included.
    core::Result<std::optional<core::Warranty>> get_warranty_by_number(std::string_view number) const;
    // One of the warranties with this serial number, the database's choice.
    core::Result<std::optional<core::Warranty>> get_warranty_by_serial(std::string_view serial_number) const;
    // Present fields replace the stored ones; any status may be set. NotFound for an unknown id.
    core::Result<core::Warranty> update_warranty(const core::Uuid& id, const core::UpdateWarranty& changes) const;
    // Newest created_at first, one page (500 when no limit, at most 1000).
    core::Result<std::vector<core::Warranty>> list_warranties(const core::WarrantyFilter& filter) const;
    core::Result<std::vector<core::Warranty>> list_warranties_by_customer(const core::Uuid& customer_id) const;
    core::Result<std::vector<core::Warranty>> list_warranties_by_order(const core::Uuid& order_id) const;
    // From active or transferred; ValidationError "Cannot void an expired warranty" / "Warranty
    // is already voided" (void), "Warranty is already expired" / "Cannot expire a voided
    // warranty" (expire).
    core::Result<core::Warranty> void_warranty(const core::Uuid& id) const;
    core::Result<core::Warranty> expire_warranty(const core::Uuid& id) const;
    // To another customer, status transferred (so no longer valid for claims); "Cannot transfer
    // an expired warranty", "Cannot transfer a voided warranty", then "Warranty already belongs
    // to this customer".
    core::Result<core::Warranty> transfer_warranty(const core::Uuid& id, const core::Uuid& new_customer_id) const;

    // Against a warranty valid now ("Warranty is not valid for claims", tested inside the write);
    // the claim count rises by one in the same transaction as the insert, under the limit
    // ("Warranty claim limit reached"). Retried on a busy database.
    core::Result<core::WarrantyClaim> create_claim(const core::CreateWarrantyClaim& input) const;
    core::Result<std::optional<core::WarrantyClaim>> get_claim(const core::Uuid& id) const;
    core::Result<std::optional<core::WarrantyClaim>> get_claim_by_number(std::string_view number) const;
    // The payout checks (only when an amount is given), the transition table and the rules of
    // the new status; see the messages beside each in the implementation.
    core::Result<core::WarrantyClaim> update_claim(const core::Uuid& id, const core::UpdateWarrantyClaim& changes) const;
    core::Result<std::vector<core::WarrantyClaim>> list_claims(const core::WarrantyClaimFilter& filter) const;
    core::Result<std::vector<core::WarrantyClaim>> get_claims_for_warranty(const core::Uuid& warranty_id) const;
    // The decisions, under core::claim_decision_refusal; deny needs a reason that is not blank
    // ("Denial reason is required"), complete a resolution other than none ("Claim resolution is
    // required for completion") and denied ("Use deny_claim for denied resolutions").
    core::Result<core::WarrantyClaim> approve_claim(const core::Uuid& id) const;
    core::Result<core::WarrantyClaim> deny_claim(const core::Uuid& id, std::string_view reason) const;
    core::Result<core::WarrantyClaim> complete_claim(const core::Uuid& id, core::ClaimResolution resolution) const;
    core::Result<core::WarrantyClaim> cancel_claim(const core::Uuid& id) const;

    // limit and offset are ignored.
    core::Result<std::int64_t> count_warranties(const core::WarrantyFilter& filter) const;
    // Only warranty_id and status count.
    core::Result<std::int64_t> count_claims(const core::WarrantyClaimFilter& filter) const;

    // Batches: more than 1000 items is ValidationError "Batch size N exceeds maximum of 1000"
    // before any database work; an empty batch does none.

    core::Result<core::BatchResult<core::Warranty>> create_warranties_batch(
        std::vector<core::CreateWarranty> items) const;
    core::Result<std::vector<core::Warranty>> create_warranties_batch_atomic(
        std::vector<core::CreateWarranty> items) const;
    core::Result<core::BatchResult<core::Warranty>> update_warranties_batch(
        std::vector<std::pair<core::Uuid, core::UpdateWarranty>> items) const;
    // NotFound for an unknown id fails the whole batch.
    core::Result<std::vector<core::Warranty>> update_warranties_batch_atomic(
        std::vector<std::pair<core::Uuid, core::UpdateWarranty>> items) const;
    // void_warranty per id: its refusals fail that item.
    core::Result<core::BatchResult<core::Uuid>> void_warranties_batch(std::vector<core::Uuid> ids) const;
    // Every listed warranty that exists becomes voided, whatever its status.
    core::Result<void> void_warranties_batch_atomic(std::vector<core::Uuid> ids) const;
    // In the database's order, each once; unknown ids are left out.
    core::Result<std::vector<core::Warranty>> get_warranties_by_ids(std::vector<core::Uuid> ids) const;
};

}  // namespace velmora::db
