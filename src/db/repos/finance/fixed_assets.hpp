// The SQLite fixed-asset register: assets created, read, listed and updated; placed in service,
// disposed and written off through one status routine; monthly depreciation schedules generated,
// read and posted, with the ledger entry of a posting when the auto-posting configuration asks
// for one. Also the row readers and column parsers of fixed_assets and
// fixed_asset_depreciation_entries. Not the records (core/models/finance/fixed_asset) nor the events,
// which the callers publish (fixed_asset_events).
//
// Usage:
//   FixedAssetRepository repo(pool);
//   auto asset = repo.create({.name = "Press", .acquisition_cost = cost, .useful_life_months = 60, ...});
//   repo.place_in_service(asset->id, today);
//   repo.generate_schedule(asset->id);
//   repo.post_depreciation(asset->id, 1);
//
// Every write is one retried BEGIN IMMEDIATE transaction that reads its result back before
// COMMIT. No asset is ever deleted.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/finance/fixed_asset.hpp"
#include "db/query.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// ---- Columns and rows ------------------------------------------------------------------------
// A stored word that is no value fails with "Invalid <type path> for fixed_asset.<column>: '<text>'
// - Matching variant not found" (depreciation_entry.status for entries); a method text that does
// not read with "Invalid JSON for fixed_asset.depreciation_method: '<first 50 bytes>...' - <why>".

SqlResult<core::FixedAssetCategory> parse_category_column(std::string_view text);
SqlResult<core::FixedAssetStatus> parse_asset_status_column(std::string_view text);
SqlResult<core::DepreciationMethod> parse_depreciation_method_column(std::string_view text);

// A row of "SELECT * FROM fixed_assets" / of fixed_asset_depreciation_entries (columns by name).
SqlResult<core::FixedAsset> read_fixed_asset_row(const Statement& row);
SqlResult<core::DepreciationEntry> read_depreciation_entry_row(const Statement& row);

// The asset on the caller's connection; none is the no-rows failure (NotFound once mapped).
SqlResult<core::FixedAsset> fetch_fixed_asset(Connection& conn, const core::Uuid& id);
// The asset's stored entries by period.
SqlResult<std::vector<core::DepreciationEntry>> fetch_depreciation_entries(Connection& conn, const core::Uuid& id);

// What one posting did, as its own transaction saw it: the asset after it, the number and sum of
// the entries it posted (none when nothing was due) and the accumulated depreciation before it.
struct DepreciationPosting {
    core::FixedAsset asset;
    std::uint32_t count = 0;
    primitives::Decimal total;
    primitives::Decimal accumulated_before;
};

// ---- The store -------------------------------------------------------------------------------

class FixedAssetRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Checked by core::validate_create_fixed_asset; "draft", or "in_service" with an in-service
    // date; an "FA-" number when none is given.
    core::Result<core::FixedAsset> create(const core::CreateFixedAsset& input) const;
    core::Result<std::optional<core::FixedAsset>> get(const core::Uuid& id) const;
    // Newest created_at first, then id, both descending; a cursor replaces the offset.
    core::Result<std::vector<core::FixedAsset>> list(const core::FixedAssetFilter& filter,
                                                     RowScope scope = RowScope::Page) const;
    // Given fields replace the stored ones; Conflict "disposed or written-off assets cannot be
    // updated".
    core::Result<core::FixedAsset> update(const core::Uuid& id, const core::UpdateFixedAsset& input) const;

    // Conflict "fixed asset cannot transition from <from> to <to>" outside the status table.
    core::Result<core::FixedAsset> place_in_service(const core::Uuid& id, core::Date date) const;
    // ValidationError "proceeds must be non-negative" before any database work. Book value =
    // cost - accumulated depreciation; gain or loss = proceeds - book value.
    core::Result<core::FixedAsset> dispose(const core::Uuid& id, core::Date date, const primitives::Decimal& proceeds,
                                           std::optional<std::string> notes) const;
    core::Result<core::FixedAsset> write_off(const core::Uuid& id, core::Date date,
                                             std::optional<std::string> notes) const;

    // Replaces an all-scheduled schedule; Conflict "cannot regenerate a schedule with posted
    // depreciation entries", ValidationError "cannot generate a time-based depreciation schedule
    // for this asset". In any asset status.
    core::Result<core::DepreciationSchedule> generate_schedule(const core::Uuid& id) const;
    // None for an unknown asset or one without entries; the total counts every entry.
    core::Result<std::optional<core::DepreciationSchedule>> get_schedule(const core::Uuid& id) const;
    // The next `periods` scheduled entries become posted; the asset's accumulated depreciation is
    // the last one's running total, fully depreciated once it reaches cost - salvage. With the
    // active configuration's auto_post_depreciation on and a total above 0, the journal entry
    // "Depreciation <number> period(s) ..." is created and posted in the same transaction, so a
    // refused entry (no account, no open period, an unknown account) posts nothing. The entry is
    // dated `entry_date`, or today when none is given; the month-end close gives the closed
    // period's end, so the month's depreciation lands in that month and its closing entry.
    core::Result<core::FixedAsset> post_depreciation(const core::Uuid& id, std::uint32_t periods,
                                                     std::optional<core::Date> entry_date = std::nullopt) const;
    // post_depreciation with what the posting did, for a caller that reports it.
    core::Result<DepreciationPosting> post_scheduled_depreciation(
        const core::Uuid& id, std::uint32_t periods, std::optional<core::Date> entry_date = std::nullopt) const;
    // The posting of the month-end close: the scheduled entries due by `through`
    // (core::depreciation_entry_due) are chosen inside the posting's own transaction and posted
    // as post_depreciation posts them, dated `through`. So a close beside another close or a
    // direct posting posts what is still due then, never a later month; nothing due posts
    // nothing and is no failure. The same refusals as post_depreciation otherwise.
    core::Result<DepreciationPosting> post_due_depreciation(const core::Uuid& id, core::Date through) const;
};

}  // namespace velmora::db
