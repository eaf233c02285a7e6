// The fixed-asset enumerations and method texts, the stored method JSON, the input checks, the
// status table and the monthly depreciation schedule.
#include "core/models/finance/fixed_asset.hpp"

#include <array>

#include "core/models/enum_text.hpp"
#include "core/tagged_json.hpp"
#include "core/unicode.hpp"
#include "core/validation.hpp"

namespace velmora::core {

using primitives::Decimal;

namespace {

// Maps the register's enumerations to their stored texts, reads and writes the depreciation method
// as tagged JSON, and works out how much of an asset's cost falls in which month. The functions
// keep no state between calls and report failure through their return value. A schedule starts
// from cost less salvage, passes the calendar check, and is then built period by period, with
// monthly figures rounded to cents and capped by what remains. depreciation_entry_due measures
// such entries against a closing date.
constexpr std::array<std::string_view, 10> kCategoryTexts{
    "land", "building", "machinery", "equipment", "vehicle", "furniture_and_fixtures", "computer_hardware",
    "software", "leasehold_improvement", "other",
};
constexpr std::array<std::string_view, 5> kStatusTexts{"draft", "in_service", "fully_depreciated", "disposed",
                                                       "written_off"};
constexpr std::array<std::string_view, 2> kEntryStatusTexts{"scheduled", "posted"};
// Keep the order of DepreciationMethodKind: both method parsers below cast a position in this
// array straight to the enumeration, so index 1 has to stay DecliningBalance.
constexpr std::array<std::string_view, 3> kMethodTexts{"straight_line", "declining_balance", "units_of_production"};

constexpr std::string_view kMethodExpected = "internally tagged enum DepreciationMethod";
constexpr std::string_view kRateExpected = "a Decimal type representing a fixed-point number";

// A rate as the stored JSON may give it: decimal text (scientific notation when plain fails), an
// integer, or a float through its shortest text.
json::Result<Decimal> read_rate(const json::Value& v) {
    // Starts as an error, so only a branch that really produced a decimal can clear it.
    std::expected<Decimal, primitives::DecimalError> d = std::unexpected(primitives::DecimalError{primitives::DecimalErrorKind::NotRepresentable});
    if (v.is_string()) {
        d = Decimal::parse(v.as_string());
        if (!d) d = Decimal::parse_lenient(v.as_string());
    } else if (v.is_u64()) {
        // Goes through text because from_int64 takes a signed number, which an unsigned value
        // above 9223372036854775807 would not fit.
        d = Decimal::parse(std::to_string(v.as_u64()));
    } else if (v.is_i64()) {
        d = Decimal::from_int64(v.as_i64());
    } else if (v.is_f64()) {
        // The shortest text keeps a JSON 0.1 as 0.1 instead of the long binary expansion of the
        // double.
        d = Decimal::from_double_shortened(v.as_f64());
    } else {
        return std::unexpected(json::invalid_type(json::describe(v), kRateExpected));
    }
    // The JSON type was acceptable but its content gave no decimal: "abc" ends here as a bad
    // value, while true or null has already left as a bad type.
    if (!d) return std::unexpected(json::invalid_value(json::describe(v), kRateExpected));
    return *d;
}

}  // namespace

std::string_view fixed_asset_category_text(FixedAssetCategory category) noexcept {
    return enum_text(kCategoryTexts, category);
}
std::optional<FixedAssetCategory> parse_fixed_asset_category(std::string_view text) noexcept {
    return parse_enum_text<FixedAssetCategory>(kCategoryTexts, text);
}
std::string_view fixed_asset_status_text(FixedAssetStatus status) noexcept { return enum_text(kStatusTexts, status); }
std::optional<FixedAssetStatus> parse_fixed_asset_status(std::string_view text) noexcept {
    return parse_enum_text<FixedAssetStatus>(kStatusTexts, text);
}
std::string_view depreciation_entry_status_text(DepreciationEntryStatus status) noexcept {
    return enum_text(kEntryStatusTexts, status);
}
std::optional<DepreciationEntryStatus> parse_depreciation_entry_status(std::string_view text) noexcept {
    return parse_enum_text<DepreciationEntryStatus>(kEntryStatusTexts, text);
}

std::string_view depreciation_method_kind_text(DepreciationMethodKind kind) noexcept {
    return enum_text(kMethodTexts, kind);
}

// Compares byte for byte, unlike the other parsers here, which fold case: "Straight_Line" gives
// nullopt. The matching index is itself the enumeration value.
std::optional<DepreciationMethodKind> parse_depreciation_method_kind(std::string_view text) noexcept {
    for (std::size_t i = 0; i < kMethodTexts.size(); ++i) {
        if (kMethodTexts[i] == text) return static_cast<DepreciationMethodKind>(i);
    }
    return std::nullopt;
}

std::string depreciation_method_to_json(const DepreciationMethod& method) {
    json::Object members;
    members.push_back({"method", json::Value(depreciation_method_kind_text(method.kind))});
    // A rate left on another method is dropped here, so the stored form carries one only for
    // declining balance.
    if (method.kind == DepreciationMethodKind::DecliningBalance && method.rate) {
        members.push_back({"rate", json::Value(method.rate->to_string())});
    }
    std::string out;
    json::write(json::Value(std::move(members)), out);
    return out;
}

json::Result<DepreciationMethod> parse_depreciation_method_json(std::string_view text) {
    static constexpr std::array<std::string_view, 1> kRateField{"rate"};
    auto tagged = read_tagged_json(text, "method", kMethodTexts, kMethodExpected);
    if (!tagged) return std::unexpected(std::move(tagged.error()));
    DepreciationMethod method{.kind = static_cast<DepreciationMethodKind>(tagged->tag)};
    // The other methods return before any field is read, so their rate stays empty.
    if (method.kind != DepreciationMethodKind::DecliningBalance) return method;
    auto fields = tagged->fields(kRateField, "struct variant DepreciationMethod::DecliningBalance with 1 element");
    if (!fields) return std::unexpected(std::move(fields.error()));
    // Index 0 is "rate", the sole name in kRateField. The range is not checked at this point;
    // validate_create_fixed_asset does that for new assets.
    auto rate = read_rate(*(*fields)[0]);
    if (!rate) return std::unexpected(std::move(rate.error()));
    method.rate = *rate;
    return method;
}

// The checks run in a fixed order and the first failure is the one reported, so reordering them
// changes what a caller sees: a blank name together with a zero cost is reported as the name.
Result<void> validate_create_fixed_asset(const CreateFixedAsset& in) {
    std::vector<FieldError> errors;
    if (trim(in.name).empty()) errors.push_back({"name", "cannot be empty"});
    if (!in.acquisition_cost.is_positive()) errors.push_back({"acquisition_cost", "must be positive"});
    if (in.salvage_value.is_negative()) errors.push_back({"salvage_value", "cannot be negative"});
    // Salvage equal to cost passes. Such an asset can be registered, but
    // compute_depreciation_schedule answers NotTimeBased for it because nothing is left to
    // depreciate.
    if (in.salvage_value > in.acquisition_cost) {
        errors.push_back({"salvage_value", "must not exceed acquisition_cost"});
    }
    if (in.useful_life_months == 0) errors.push_back({"useful_life_months", "must be positive"});
    if (in.depreciation_method.kind == DepreciationMethodKind::DecliningBalance) {
        // A missing rate counts as zero and so fails the same check as a rate out of range. 0.25
        // passes; 0 and 1 do not.
        const Decimal rate = in.depreciation_method.rate.value_or(Decimal());
        if (!rate.is_positive() || rate >= Decimal::from_int64(1)) {
            errors.push_back({"depreciation_method.rate", "must be between 0 and 1 exclusive"});
        }
    }
    return first_field_error(std::move(errors));
}

// Salvage cannot be compared with the cost here, since an update carries no cost.
Result<void> validate_update_fixed_asset(const UpdateFixedAsset& in) {
    std::vector<FieldError> errors;
    if (in.name && trim(*in.name).empty()) errors.push_back({"name", "cannot be empty if provided"});
    if (in.salvage_value && in.salvage_value->is_negative()) errors.push_back({"salvage_value", "cannot be negative"});
    if (in.useful_life_months && *in.useful_life_months == 0) {
        errors.push_back({"useful_life_months", "must be positive"});
    }
    return first_field_error(std::move(errors));
}

bool fixed_asset_transition_allowed(FixedAssetStatus from, FixedAssetStatus to) noexcept {
    using S = FixedAssetStatus;
    // A status never moves to itself, and no row leads to FullyDepreciated, so this table refuses
    // that target from every status. Disposed and WrittenOff are final.
    switch (from) {
        case S::Draft:
            return to == S::InService;
        case S::InService:
        case S::FullyDepreciated:
            return to == S::Disposed || to == S::WrittenOff;
        case S::Disposed:
        case S::WrittenOff:
            break;
    }
    return false;
}

// The result is negative when salvage exceeds cost; the schedule treats that like zero, as nothing
// to depreciate.
std::optional<Decimal> asset_amount_difference(const FixedAsset& asset) {
    auto d = asset.acquisition_cost.checked_sub(asset.salvage_value);
    if (!d) return std::nullopt;
    return *d;
}

bool depreciation_entry_due(const FixedAsset& asset, const DepreciationEntry& entry, Date through) noexcept {
    if (!asset.in_service_date || entry.status != DepreciationEntryStatus::Scheduled || entry.period == 0) {
        return false;
    }
    // Period 0 was refused above; otherwise period - 1 would wrap round to a huge unsigned number.
    // With service from 2024-01-15, period 3 starts on 2024-03-15, so it is due through 2024-03-31
    // but not through 2024-03-10.
    const std::optional<Date> starts = asset.in_service_date->add_months(entry.period - 1);
    return starts && *starts <= through;
}

// A tie goes to the even cent: 0.125 becomes 0.12 and 0.135 becomes 0.14.
Decimal round_to_cents(const Decimal& value) { return value.round_dp(2, primitives::RoundingStrategy::HalfEven); }

// Straight line, cost 1000, salvage 100, 7 months: 900 / 7 rounds to 128.57, six periods make
// 771.42, and the last takes 128.58. Declining balance at 0.25 over 4 months with the same
// amounts: 250, 187.50 and 140.62, then 321.88 as the rest. Both end at a book value of 100.
std::expected<std::vector<DepreciationEntry>, ScheduleFault> compute_depreciation_schedule(const FixedAsset& asset) {
    const DepreciationMethod& method = asset.depreciation_method;
    const std::uint32_t months = asset.useful_life_months;
    const std::optional<Decimal> depreciable = asset_amount_difference(asset);
    if (!depreciable) return std::unexpected(ScheduleFault::Overflow);
    // Refusing zero months here also keeps the division below from dividing by zero.
    if (method.kind == DepreciationMethodKind::UnitsOfProduction || months == 0 || !depreciable->is_positive()) {
        return std::unexpected(ScheduleFault::NotTimeBased);
    }
    const bool declining = method.kind == DepreciationMethodKind::DecliningBalance;
    // The loop dereferences the rate without looking again, so an absent one has to stop here.
    if (declining && !method.rate) return std::unexpected(ScheduleFault::NotTimeBased);
    // Period p falls in the (p - 1)th month after the asset went into service (or, not yet in
    // service, after it was acquired): a life whose months run past the years the engine stores
    // has no schedule, and refusing it here keeps a life of billions of months from being
    // allocated or looped over.
    if (!monthly_periods_in_four_digit_years(asset.in_service_date.value_or(asset.acquisition_date), months)) {
        return std::unexpected(ScheduleFault::NotTimeBased);
    }
    // Stays zero for declining balance, where each period works out its own candidate.
    Decimal per_period;
    if (!declining) {
        auto q = depreciable->checked_div(Decimal::from_int64(months));
        if (!q) return std::unexpected(ScheduleFault::Overflow);
        per_period = round_to_cents(*q);
    }

    std::vector<DepreciationEntry> entries;
    entries.reserve(months);
    Decimal accumulated;
    for (std::uint32_t p = 1; p <= months; ++p) {
        auto remaining = depreciable->checked_sub(accumulated);
        if (!remaining) return std::unexpected(ScheduleFault::Overflow);
        // The last period takes exactly what is left, and no period takes more than that, so the
        // schedule ends at salvage even when cost or salvage has more places than cents: rounding
        // what is left to cents would overshoot salvage or stop short of it.
        Decimal amount = *remaining;
        // A life of one month skips this block and takes the whole depreciable amount at once.
        if (p < months) {
            Decimal candidate = per_period;
            if (declining) {
                // The rate applies to the full book value before this period, salvage included;
                // salvage limits the amount only through the cap below.
                auto book = asset.acquisition_cost.checked_sub(accumulated);
                auto product = book ? book->checked_mul(*method.rate) : book;
                if (!product) return std::unexpected(ScheduleFault::Overflow);
                candidate = round_to_cents(*product);
            }
            // Rounding up can use the amount early: 0.04 over 6 months gives 0.01 four times, then
            // two entries of zero. The entries are still added, so there is one per month.
            if (candidate < amount) amount = candidate;
            // A negative rate would give a negative candidate; zero keeps the accumulated amount
            // from falling.
            if (amount.is_negative()) amount = Decimal();
        }
        auto next = accumulated.checked_add(amount);
        if (!next) return std::unexpected(ScheduleFault::Overflow);
        accumulated = *next;
        auto book = asset.acquisition_cost.checked_sub(accumulated);
        if (!book) return std::unexpected(ScheduleFault::Overflow);
        // The book value is the one after this period's amount. The status is not set, so it takes
        // its default, Scheduled.
        entries.push_back({.period = p, .amount = amount, .accumulated = accumulated, .book_value = *book});
    }
    return entries;
}

}  // namespace velmora::core
