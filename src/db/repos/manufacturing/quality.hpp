// The SQLite quality store: inspections with their items and workflow, non-conformance reports,
// quality holds and the defect code catalogue; beside it the row readers of the five tables and
// the enumeration column parsers, which other stores may call. Not the records themselves
// (core/models/manufacturing/quality) nor the Python classes.
//
// Usage:
//   QualityRepository repo(pool);
//   auto ins = repo.create_inspection({.inspection_type = InspectionType::Final, .reference_type = "work_order",
//                                      .reference_id = wo, .items = {{.sku = "A", .quantity_inspected = ten}}});
//   repo.record_item_result({.item_id = ins->items[0].id, .quantity_passed = ten, .result = InspectionResult::Pass});
//   auto done = repo.complete_inspection(ins->id);  // passed
//
// A write of more than one statement, and every write that returns what it wrote read back, is
// one "BEGIN IMMEDIATE" transaction on one connection that reads before COMMIT; none is retried
// on a busy database (the connection's busy time-out is the only wait). The single-statement
// writes (the inserts that return the record built in memory, the inspection delete and the
// defect code deactivation) run in the retried write transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/manufacturing/quality.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

class CommerceBackend;

// ---- Row readers (columns by name) ---------------------------------------------------------
// Labels: "inspection", "inspection_item", "non_conformance", "quality_hold", "defect_code".

// "Invalid velmora_core::models::quality::Severity for <table>.severity: '<text>' - Matching
// variant not found".
SqlResult<core::Severity> parse_severity_column(std::string_view text, std::string_view table);
// The reason is parse_ncr_status's own message ("Unknown NCR status: <text>").
SqlResult<core::NcrStatus> parse_ncr_status_column(std::string_view text);

// Items are left empty: the caller loads them.
SqlResult<core::Inspection> read_inspection_row(const Statement& row);
SqlResult<core::InspectionItem> read_inspection_item_row(const Statement& row);
SqlResult<core::NonConformance> map_non_conformance_row(const Statement& row);
SqlResult<core::QualityHold> map_quality_hold_row(const Statement& row);
SqlResult<core::DefectCode> map_defect_code_row(const Statement& row);

// On the caller's connection: the items of one inspection in the database's order; the
// inspection with its items, none when there is no such inspection.
SqlResult<std::vector<core::InspectionItem>> load_inspection_items(Connection& conn, const core::Uuid& inspection_id);
SqlResult<std::optional<core::Inspection>> load_inspection(Connection& conn, const core::Uuid& id);

class QualityRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // ---- Inspections ----
    // Pending, an "INS-" number, the items pending with nothing passed or failed, all in one
    // transaction: a failing item leaves no inspection. Built in memory, not read back.
    core::Result<core::Inspection> create_inspection(core::CreateInspection input) const;
    core::Result<std::optional<core::Inspection>> get_inspection(const core::Uuid& id) const;
    // Byte for byte, case included.
    core::Result<std::optional<core::Inspection>> get_inspection_by_number(std::string_view number) const;
    // Present fields replace the stored ones, any status from any; NotFound for an unknown id.
    core::Result<core::Inspection> update_inspection(const core::Uuid& id, core::UpdateInspection input) const;
    // Newest created_at first, ties by id descending; keyset or offset paging, 500/1000. Items
    // are loaded for the whole page in chunks of 500 inspections.
    core::Result<std::vector<core::Inspection>> list_inspections(const core::InspectionFilter& filter) const;
    // An unknown id succeeds; items go with it. An inspection that a report or hold names is
    // refused by the foreign key (ValidationError).
    core::Result<void> delete_inspection(const core::Uuid& id) const;
    // In progress with a new started_at, whatever the status was. NotFound for an unknown id.
    core::Result<core::Inspection> start_inspection(const core::Uuid& id) const;
    // The status derived from the items (derive_completion_status) with a new completed_at,
    // also when the result is still in progress. NotFound, nothing written, for an unknown id.
    core::Result<core::Inspection> complete_inspection(const core::Uuid& id) const;
    // ValidationError "Inspection passed/failed quantities must not be negative" before any
    // connection is taken; NotFound for an unknown item; "Inspection result exceeds inspected
    // quantity: <p> passed + <f> failed > <i> inspected" when the sum is larger. The item and the
    // inspection's updated_at change together or not at all; the status is not touched.
    core::Result<core::InspectionItem> record_item_result(core::RecordInspectionResult input) const;
    // An unknown inspection gives an empty list.
    core::Result<std::vector<core::InspectionItem>> get_inspection_items(const core::Uuid& inspection_id) const;
    // The list's conditions; cursor, limit and offset ignored.
    core::Result<std::int64_t> count_inspections(const core::InspectionFilter& filter) const;

    // ---- Non-conformance reports ----
    // Open, an "NCR-" number; built in memory. An unknown inspection is refused (ValidationError).
    core::Result<core::NonConformance> create_ncr(core::CreateNonConformance input) const;
    core::Result<std::optional<core::NonConformance>> get_ncr(const core::Uuid& id) const;
    core::Result<std::optional<core::NonConformance>> get_ncr_by_number(std::string_view number) const;
    // Present fields replace the stored ones; closed_at stays. NotFound for an unknown id.
    core::Result<core::NonConformance> update_ncr(const core::Uuid& id, core::UpdateNonConformance input) const;
    core::Result<std::vector<core::NonConformance>> list_ncrs(const core::NonConformanceFilter& filter) const;
    // Closed with closed_at moved to now, from any status.
    core::Result<core::NonConformance> close_ncr(const core::Uuid& id) const;
    // Cancelled from any status; closed_at is kept.
    core::Result<core::NonConformance> cancel_ncr(const core::Uuid& id) const;
    core::Result<std::int64_t> count_ncrs(const core::NonConformanceFilter& filter) const;

    // ---- Quality holds ----
    // Active, placed now; built in memory. A negative quantity is InvalidInput ("quantity_held",
    // "cannot be negative") before any write; unknown report or inspection ids are refused.
    core::Result<core::QualityHold> create_hold(core::CreateQualityHold input) const;
    core::Result<std::optional<core::QualityHold>> get_hold(const core::Uuid& id) const;
    // Newest placed_at first; 100 when no limit is given, no upper bound.
    core::Result<std::vector<core::QualityHold>> list_holds(const core::QualityHoldFilter& filter) const;
    // Overwrites any earlier release (notes NULL when none are given). NotFound for an unknown id.
    core::Result<core::QualityHold> release_hold(const core::Uuid& id, core::ReleaseQualityHold input) const;
    // Active holds only, at most 100.
    core::Result<std::vector<core::QualityHold>> get_active_holds_for_sku(std::string_view sku) const;
    core::Result<std::vector<core::QualityHold>> get_active_holds_for_lot(std::string_view lot_number) const;
    // Every unreleased hold; expires_at is not looked at.
    core::Result<std::int64_t> count_active_holds() const;

    // ---- Defect codes ----
    // Active; a code already used, retired or not, is Conflict. Built in memory.
    core::Result<core::DefectCode> create_defect_code(core::CreateDefectCode input) const;
    // Retired codes are found too; case counts.
    core::Result<std::optional<core::DefectCode>> get_defect_code_by_code(std::string_view code) const;
    // Active codes ordered by code in binary order; no paging.
    core::Result<std::vector<core::DefectCode>> list_defect_codes(const std::optional<std::string>& category) const;
    // An unknown id succeeds.
    core::Result<void> deactivate_defect_code(const core::Uuid& id) const;
};

// ---- The Python layer's steps --------------------------------------------------------------
core::Result<std::vector<core::Inspection>> list_inspections(const CommerceBackend& backend,
                                                             const core::InspectionFilter& filter);
core::Result<std::vector<core::NonConformance>> list_ncrs(const CommerceBackend& backend,
                                                          const core::NonConformanceFilter& filter);

}  // namespace velmora::db
