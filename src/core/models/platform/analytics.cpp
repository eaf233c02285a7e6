// The pure rules of the analytics reports: period texts, date ranges and the figures computed
// from what the statements return.
#include "core/models/platform/analytics.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "core/models/enum_text.hpp"
#include "core/try.hpp"
#include "core/unicode.hpp"
#include "core/validation.hpp"

namespace velmora::core {

namespace {

// Turns request texts into periods and granularities, periods into start and end times, and raw
// query figures into growth percentages, forecasts and status totals. build_analytics_query parses
// the texts, period_date_range resolves a period against a given time, and previous_date_range
// derives the window just before it. The functions share no mutable state and work from their
// arguments, apart from one clock read and one generated id. Arithmetic that leaves the decimal
// range ends as an empty optional, an error or zero, depending on the function, so callers must
// know which applies.
constexpr std::array<EnumSpelling<TimePeriod>, 21> kPeriodTexts{{
    {"today", TimePeriod::Today},
    {"yesterday", TimePeriod::Yesterday},
    {"last7days", TimePeriod::Last7Days},
    {"last_7_days", TimePeriod::Last7Days},
    {"last30days", TimePeriod::Last30Days},
    {"last_30_days", TimePeriod::Last30Days},
    {"thismonth", TimePeriod::ThisMonth},
    {"this_month", TimePeriod::ThisMonth},
    {"lastmonth", TimePeriod::LastMonth},
    {"last_month", TimePeriod::LastMonth},
    {"thisquarter", TimePeriod::ThisQuarter},
    {"this_quarter", TimePeriod::ThisQuarter},
    {"lastquarter", TimePeriod::LastQuarter},
    {"last_quarter", TimePeriod::LastQuarter},
    {"thisyear", TimePeriod::ThisYear},
    {"this_year", TimePeriod::ThisYear},
    {"lastyear", TimePeriod::LastYear},
    {"last_year", TimePeriod::LastYear},
    {"all", TimePeriod::AllTime},
    {"alltime", TimePeriod::AllTime},
    {"all_time", TimePeriod::AllTime},
}};

constexpr std::array<EnumSpelling<TimeGranularity>, 12> kGranularityTexts{{
    {"hour", TimeGranularity::Hour},       {"hourly", TimeGranularity::Hour},
    {"day", TimeGranularity::Day},         {"daily", TimeGranularity::Day},
    {"week", TimeGranularity::Week},       {"weekly", TimeGranularity::Week},
    {"month", TimeGranularity::Month},     {"monthly", TimeGranularity::Month},
    {"quarter", TimeGranularity::Quarter}, {"quarterly", TimeGranularity::Quarter},
    {"year", TimeGranularity::Year},       {"yearly", TimeGranularity::Year},
}};

// Holds no enumerators of its own, so the order of the words must stay that of DemandTrend.
constexpr std::array<std::string_view, 3> kTrendTexts{"rising", "stable", "falling"};

constexpr std::int64_t kDaySeconds = 86'400;

// Counts days of 86,400 seconds and keeps the time of day: 7 days before the 10th at 15:00 is the
// 3rd at 15:00, not midnight.
Timestamp days_before(Timestamp now, std::int64_t days) { return now.plus_seconds(-days * kDaySeconds); }

Timestamp end_of_day(Date day) { return *Timestamp::from_civil(day, 23, 59, 59); }

Decimal hundred() { return Decimal::from_int64(100); }

// A float the engine computed, carried over exactly; what cannot be carried reads 0.
Decimal exact_or_zero(double value) {
    // NaN and infinities have no decimal value, so they are turned to 0 before the conversion is
    // tried.
    if (!std::isfinite(value)) return Decimal();
    return Decimal::from_double_exact(value).value_or(Decimal());
}

// Drops the fraction toward zero and clamps to the int32 range: 12.9 gives 12, -3.7 gives -3 and
// 1e12 gives 2147483647. The clamp must come before the cast, since casting a double outside the
// target range is undefined behaviour. NaN is handled first because it would slip through both
// comparisons.
std::int32_t saturated_int32(double value) {
    if (std::isnan(value)) return 0;
    const double t = std::trunc(value);
    if (t >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (t <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(t);
}

}  // namespace

std::string_view demand_trend_text(DemandTrend trend) noexcept { return enum_text(kTrendTexts, trend); }

// The table is all lower case, so matching the lowered text with ASCII folding is an exact match.
TimePeriod parse_time_period(std::string_view text) {
    // Unknown text is not an error but silently means the last 30 days. "last 7 days" with spaces
    // is not in the table, so it reads as 30 days and not 7.
    return parse_enum_spelling(kPeriodTexts, to_lower(text)).value_or(TimePeriod::Last30Days);
}

TimeGranularity parse_time_granularity(std::string_view text) {
    return parse_enum_spelling(kGranularityTexts, to_lower(text)).value_or(TimeGranularity::Day);
}

AnalyticsQuery build_analytics_query(const std::optional<std::string>& period,
                                     const std::optional<std::string>& granularity,
                                     std::optional<std::uint32_t> limit) {
    // An absent text leaves the field at its initial value, whereas a present but unknown text
    // sets the parser's fallback.
    AnalyticsQuery q{.limit = limit};
    if (period) q.period = parse_time_period(*period);
    if (granularity) q.granularity = parse_time_granularity(*granularity);
    return q;
}

// Some periods start at a calendar boundary and others roll back from now. On 15 March at 10:00,
// ThisMonth starts on 1 March at 00:00, while Last7Days starts on 8 March at 10:00. Periods still
// running end at now, and Yesterday and LastMonth end at 23:59:59 of their last day.
DateRange period_date_range(std::optional<TimePeriod> period, Timestamp now) {
    const Date today = now.date();
    switch (period.value_or(TimePeriod::Last30Days)) {
        case TimePeriod::Today:
            return {Timestamp::start_of_day(today), now};
        case TimePeriod::Yesterday: {
            const Date day = *today.add_days(-1);
            return {Timestamp::start_of_day(day), end_of_day(day)};
        }
        case TimePeriod::Last7Days:
            return {days_before(now, 7), now};
        case TimePeriod::Last30Days:
            return {days_before(now, 30), now};
        case TimePeriod::ThisMonth:
            return {Timestamp::start_of_day(*Date::from_ymd(today.year(), today.month(), 1)), now};
        case TimePeriod::LastMonth: {
            // Going to the first of the month before stepping back avoids days the earlier month
            // lacks, such as 31 February. Any day in January 2025 gives 1 December 2024.
            const Date first = *Date::from_ymd(today.year(), today.month(), 1)->add_months(-1);
            const Date last = *Date::from_ymd(first.year(), first.month(),
                                              Date::days_in_month(first.year(), first.month()));
            return {Timestamp::start_of_day(first), end_of_day(last)};
        }
        case TimePeriod::ThisQuarter:
        case TimePeriod::LastQuarter:
            return {days_before(now, 90), now};
        case TimePeriod::ThisYear:
            return {Timestamp::start_of_day(*Date::from_ymd(today.year(), 1, 1)), now};
        case TimePeriod::LastYear:
            return {days_before(now, 365), now};
        case TimePeriod::AllTime:
            return {Timestamp::start_of_day(*Date::from_ymd(2000, 1, 1)), now};
    }
    // Reached only by a value that no case names; it gets the same range as an absent period.
    return {days_before(now, 30), now};
}

// The clock is read once, so both ends of the range come from the same instant.
DateRange period_date_range(const AnalyticsQuery& query) { return period_date_range(query.period, Timestamp::now()); }

// Same length, not the same calendar unit: 1 to 11 March 2025 gives 19 February to 1 March. The
// result ends exactly where the current range starts.
DateRange previous_date_range(const DateRange& current) {
    return {current.start - (current.end - current.start), current.start};
}

std::string bound_text(Timestamp t) { return format_rfc3339(t); }

std::optional<Decimal> revenue_growth_percent(const Decimal& current, const Decimal& previous) {
    // Division by zero has no answer, so a zero previous value reads as 0 when current is zero too
    // and as 100 otherwise, whatever the amount.
    if (previous.is_zero()) return current.is_zero() ? Decimal() : hundred();
    // Computes change, then ratio, then percent: 150 against 120 gives 30, 0.25 and 25. An empty
    // result means a step could not be represented, which is different from zero growth.
    auto change = current.checked_sub(previous);
    if (!change) return std::nullopt;
    auto ratio = change->checked_div(previous);
    if (!ratio) return std::nullopt;
    auto percent = ratio->checked_mul(hundred());
    if (!percent) return std::nullopt;
    return *percent;
}

std::optional<Decimal> order_growth_percent(std::int64_t current, std::int64_t previous) {
    if (previous <= 0) return current > 0 ? hundred() : Decimal();
    // Converting to double before dividing keeps the fraction: 15 against 12 gives 25, where
    // integer division of 3 by 12 would give 0.
    const double change = static_cast<double>(current - previous) / static_cast<double>(previous) * 100.0;
    auto d = Decimal::from_double_shortened(change);
    if (!d) return std::nullopt;
    return *d;
}

// Days of history behind a forecast; hour, month, quarter and year share the 365-day default.
std::int64_t forecast_window_days(TimeGranularity granularity) noexcept {
    switch (granularity) {
        case TimeGranularity::Day: return 90;
        case TimeGranularity::Week: return 180;
        default: return 365;
    }
}

Result<void> check_forecast_periods(std::uint32_t periods_ahead) {
    return validate_at_most("periods_ahead", periods_ahead, kMaxForecastPeriods);
}

Result<std::vector<RevenueForecast>> build_revenue_forecast(const Decimal& average, std::uint32_t periods_ahead,
                                                            TimeGranularity granularity) {
    // The limit is checked before anything is built, because periods_ahead sizes both the
    // reservation and the loop. Zero passes and gives an empty list.
    VELMORA_CHECK(check_forecast_periods(periods_ahead));
    const Decimal one = Decimal::from_int64(1);
    // 15 at scale 2 is 0.15, so the bounds are 85 and 115 percent of the average: 200 gives 170
    // and 230.
    const Decimal margin = *Decimal::from_scaled(15, 2);
    auto lower = average.checked_mul(*one.checked_sub(margin));
    auto upper = average.checked_mul(*one.checked_add(margin));
    if (!lower || !upper) {
        return std::unexpected(
            CommerceError::validation("Revenue forecast amount exceeds the supported decimal range"));
    }
    const Decimal confidence = *Decimal::from_scaled(8, 1);
    // Integer division into 30-day months: 90 days give 3, 180 give 6 and 365 give 12.
    const auto based_on = static_cast<std::uint32_t>(forecast_window_days(granularity) / 30);
    std::vector<RevenueForecast> out;
    out.reserve(periods_ahead);
    // The forecast is flat: each entry repeats the same amounts and only the label changes,
    // starting at "Period +1".
    for (std::uint32_t i = 1; i <= periods_ahead; ++i) {
        out.push_back(RevenueForecast{.period = "Period +" + std::to_string(i),
                                      .forecasted_revenue = average,
                                      .lower_bound = *lower,
                                      .upper_bound = *upper,
                                      .confidence_level = confidence,
                                      .based_on_periods = based_on});
    }
    return out;
}

// Multiplies before dividing so that rounding happens once, at the end: 1 of 4 is 100 / 4 = 25. A
// whole of zero or less, or a failed step, reads as 0.
Decimal percent_of(std::int64_t part, std::int64_t whole) {
    if (whole <= 0) return Decimal();
    auto scaled = Decimal::from_int64(part).checked_mul(hundred());
    if (!scaled) return Decimal();
    return scaled->checked_div(Decimal::from_int64(whole)).value_or(Decimal());
}

ProductPerformance product_performance_from(TopProduct top) {
    // A row without a product id gets a new random one, so that id differs from call to call and
    // cannot serve as a lasting key.
    return ProductPerformance{.product_id = top.product_id.value_or(Uuid::new_v4()),
                              .sku = std::move(top.sku),
                              .name = std::move(top.name),
                              .units_sold = top.units_sold,
                              .revenue = top.revenue};
}

// Projects demand and stock from a daily average. An average of 2 with 20 in stock over 30 days
// gives a demand of 60, a stockout in 10 days, a reorder quantity of 60 and a rising trend.
Result<DemandForecast> demand_forecast_from(std::string sku, std::string name, double average_daily,
                                            double current_stock, std::uint32_t days_ahead) {
    DemandForecast f{.sku = std::move(sku),
                     .name = std::move(name),
                     .average_daily_demand = exact_or_zero(average_daily),
                     .confidence = *Decimal::from_scaled(7, 1),
                     .current_stock = exact_or_zero(current_stock)};
    const auto overflow = [] {
        return std::unexpected(CommerceError::database("analytics.forecasted_demand: decimal overflow"));
    };
    auto forecast = f.average_daily_demand.checked_mul(Decimal::from_uint64(days_ahead));
    if (!forecast) return overflow();
    f.forecasted_demand = *forecast;
    // Without positive demand there is no stockout date and the division would be meaningless, so
    // the stockout and reorder fields keep their initial values.
    if (average_daily > 0.0) {
        f.days_until_stockout = saturated_int32(current_stock / average_daily);
        // Compares whole days after truncation: 13.9 becomes 13 and triggers a reorder of 30 days'
        // demand, while exactly 14 does not.
        if (*f.days_until_stockout < 14) {
            auto reorder = f.average_daily_demand.checked_mul(Decimal::from_int64(30));
            if (!reorder) return overflow();
            f.recommended_reorder_qty = *reorder;
        }
    }
    // Judged from the level of the average alone, with no earlier period compared; 0.5 and 1.0
    // themselves both count as stable.
    f.trend = average_daily > 1.0   ? DemandTrend::Rising
              : average_daily < 0.5 ? DemandTrend::Falling
                                    : DemandTrend::Stable;
    return f;
}

// Call once per status on a zeroed breakdown: the total accumulates but the named field is
// overwritten. A status not listed here still counts in the total, so 3 pending and 2 of an
// unlisted status give a total of 5 with only 3 attributed.
void add_status_count(OrderStatusBreakdown& b, std::string_view status, std::int64_t count) {
    b.total += count;
    if (status == "pending") b.pending = count;
    else if (status == "confirmed") b.confirmed = count;
    else if (status == "processing") b.processing = count;
    else if (status == "shipped") b.shipped = count;
    else if (status == "delivered") b.delivered = count;
    else if (status == "cancelled") b.cancelled = count;
    else if (status == "refunded") b.refunded = count;
}

}  // namespace velmora::core
