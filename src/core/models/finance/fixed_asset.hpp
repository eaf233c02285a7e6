// The fixed-asset register's records: assets with their disposal, depreciation entries and
// schedules, the inputs and filter, the three enumerations and the depreciation method with its
// stored JSON form, and the pure rules (input checks, the status table, the schedule). Not the
// storage (db/repos/finance/fixed_assets) nor the Python classes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/currency.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

enum class FixedAssetCategory : std::uint8_t {
    Land, Building, Machinery, Equipment, Vehicle, FurnitureAndFixtures, ComputerHardware, Software,
    LeaseholdImprovement, Other,
};
enum class FixedAssetStatus : std::uint8_t { Draft, InService, FullyDepreciated, Disposed, WrittenOff };
enum class DepreciationEntryStatus : std::uint8_t { Scheduled, Posted };

// Texts in snake_case; parsing folds ASCII case, trims nothing and knows no aliases.
std::string_view fixed_asset_category_text(FixedAssetCategory category) noexcept;
std::optional<FixedAssetCategory> parse_fixed_asset_category(std::string_view text) noexcept;
std::string_view fixed_asset_status_text(FixedAssetStatus status) noexcept;
std::optional<FixedAssetStatus> parse_fixed_asset_status(std::string_view text) noexcept;
std::string_view depreciation_entry_status_text(DepreciationEntryStatus status) noexcept;
std::optional<DepreciationEntryStatus> parse_depreciation_entry_status(std::string_view text) noexcept;

inline constexpr std::string_view kFixedAssetCategoryTypeName = "velmora_core::models::fixed_asset::FixedAssetCategory";
inline constexpr std::string_view kFixedAssetStatusTypeName = "velmora_core::models::fixed_asset::FixedAssetStatus";
inline constexpr std::string_view kDepreciationEntryStatusTypeName =
    "velmora_core::models::fixed_asset::DepreciationEntryStatus";

enum class DepreciationMethodKind : std::uint8_t { StraightLine, DecliningBalance, UnitsOfProduction };

// The rate is present exactly for declining balance.
struct DepreciationMethod {
    DepreciationMethodKind kind = DepreciationMethodKind::StraightLine;
    std::optional<primitives::Decimal> rate;
    friend bool operator==(const DepreciationMethod&, const DepreciationMethod&) = default;
};

// "straight_line", "declining_balance", "units_of_production".
std::string_view depreciation_method_kind_text(DepreciationMethodKind kind) noexcept;
// Exactly one of the three texts, case included.
std::optional<DepreciationMethodKind> parse_depreciation_method_kind(std::string_view text) noexcept;
// {"method":"declining_balance","rate":"0.25"} (compact; the rate as a string, scale kept).
std::string depreciation_method_to_json(const DepreciationMethod& method);
// The object form with "method" anywhere (a declining balance needs "rate": a decimal string,
// also in scientific notation, or a JSON number), or the array form [tag, rate]. The error is
// the reader's, for the column message.
json::Result<DepreciationMethod> parse_depreciation_method_json(std::string_view text);

struct AssetDisposal {
    Date disposal_date;
    primitives::Decimal proceeds;
    primitives::Decimal book_value_at_disposal;
    primitives::Decimal gain_loss;
    std::optional<std::string> notes;
};

struct FixedAsset {
    Uuid id;
    std::string asset_number;
    std::string name;
    std::optional<std::string> description;
    FixedAssetCategory category = FixedAssetCategory::Other;
    Date acquisition_date;
    primitives::Decimal acquisition_cost;
    primitives::Decimal salvage_value;
    std::uint32_t useful_life_months = 0;
    DepreciationMethod depreciation_method;
    FixedAssetStatus status = FixedAssetStatus::Draft;
    std::optional<Date> in_service_date;
    std::optional<Uuid> location_id;
    std::optional<Uuid> asset_account_id;
    std::optional<Uuid> accumulated_depreciation_account_id;
    std::optional<Uuid> depreciation_expense_account_id;
    primitives::Decimal accumulated_depreciation;
    primitives::CurrencyCode currency = primitives::CurrencyCode::literal("USD");
    std::optional<AssetDisposal> disposal;
    Timestamp created_at;
    Timestamp updated_at;
};

struct DepreciationEntry {
    std::uint32_t period = 0;
    primitives::Decimal amount;
    primitives::Decimal accumulated;
    primitives::Decimal book_value;
    DepreciationEntryStatus status = DepreciationEntryStatus::Scheduled;
};

struct DepreciationSchedule {
    Uuid asset_id;
    DepreciationMethod method;
    std::vector<DepreciationEntry> entries;
    primitives::Decimal total_depreciation;
};

struct CreateFixedAsset {
    std::string name;
    std::optional<std::string> asset_number;
    std::optional<std::string> description;
    FixedAssetCategory category = FixedAssetCategory::Other;
    Date acquisition_date;
    primitives::Decimal acquisition_cost;
    primitives::Decimal salvage_value;
    std::uint32_t useful_life_months = 0;
    DepreciationMethod depreciation_method;
    std::optional<primitives::CurrencyCode> currency;
    std::optional<Date> in_service_date;
    std::optional<Uuid> location_id;
    std::optional<Uuid> asset_account_id;
    std::optional<Uuid> accumulated_depreciation_account_id;
    std::optional<Uuid> depreciation_expense_account_id;
};

// Absent keeps the stored value: an optional column can be changed, never cleared.
struct UpdateFixedAsset {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<FixedAssetCategory> category;
    std::optional<primitives::Decimal> salvage_value;
    std::optional<std::uint32_t> useful_life_months;
    std::optional<Date> in_service_date;
    std::optional<Uuid> location_id;
    std::optional<Uuid> asset_account_id;
    std::optional<Uuid> accumulated_depreciation_account_id;
    std::optional<Uuid> depreciation_expense_account_id;
};

// The stored created_at and id texts of the last asset of the previous page.
struct FixedAssetCursor {
    std::string created_at;
    std::string id;
};

struct FixedAssetFilter {
    std::optional<FixedAssetCategory> category;
    std::optional<FixedAssetStatus> status;
    std::optional<Uuid> location_id;
    std::optional<Date> acquired_from;
    std::optional<Date> acquired_to;
    std::optional<std::string> search;
    std::optional<FixedAssetCursor> cursor;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

// The first failing check as InvalidInput: name, cost, salvage (not negative, not above the
// cost), months, the declining-balance rate strictly between 0 and 1.
Result<void> validate_create_fixed_asset(const CreateFixedAsset& input);
// Only the given fields: a blank name, a negative salvage value, zero months.
Result<void> validate_update_fixed_asset(const UpdateFixedAsset& input);

// Whether transition_asset_status may move an asset from `from` to `to`: draft to in service,
// in service or fully depreciated to disposed or written off.
bool fixed_asset_transition_allowed(FixedAssetStatus from, FixedAssetStatus to) noexcept;

// Cost minus salvage, exact; none past the decimal range.
std::optional<primitives::Decimal> asset_amount_difference(const FixedAsset& asset);

// Whether the month-end close through `through` posts `entry` of `asset`: a scheduled entry of a
// period above 0 whose month, the in-service date moved on by period - 1 calendar months, has
// begun by then (a month past the calendar's range has not). Earlier unposted months count too,
// so a missed month is caught up. Never for an asset without an in-service date.
bool depreciation_entry_due(const FixedAsset& asset, const DepreciationEntry& entry, Date through) noexcept;

// Two places, half to even; a value with two places or fewer keeps its scale.
primitives::Decimal round_to_cents(const primitives::Decimal& value);

enum class ScheduleFault : std::uint8_t {
    NotTimeBased,  // units of production, no months, nothing to depreciate, months past the year 9999
    Overflow,      // an amount beyond the decimal range
};

// One entry per month, all scheduled: straight line at the depreciable amount / months, or
// declining balance at the book value x rate, each in cents but never more than what remains; the
// last period takes exactly the rest, so the last book value is the salvage value. None
// (NotTimeBased) when a month of the life, counted from the in-service date or else the acquisition
// date, lies outside the years 1 to 9999: at most 119,988 entries.
std::expected<std::vector<DepreciationEntry>, ScheduleFault> compute_depreciation_schedule(const FixedAsset& asset);

}  // namespace velmora::core
