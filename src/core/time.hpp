// UTC instants and calendar dates: the current time, the text forms the system writes
// (RFC 3339 with "+00:00" or "Z", "%Y-%m-%d", compact document-number stamps), the readers of
// stored and supplied texts, and the small date arithmetic that due dates and schedules need.
// Not for time zones other than UTC: an offset read from text is applied and forgotten.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::core {

// Why a date or date-time text does not read. `time_parse_error_message` gives the text
// shown to users ("premature end of input", ...).
enum class TimeParseError : std::uint8_t {
  OutOfRange,  // "input is out of range": month 13, hour 24, February 30, offset +24:00
  Invalid,     // "input contains invalid characters": "/" for "-", "X" as the separator
  TooShort,    // "premature end of input": a date only, no offset
  TooLong,     // "trailing input": anything after a complete value
};
std::string_view time_parse_error_message(TimeParseError error);

// A day of the proleptic Gregorian calendar, without time or zone.
class Date {
 public:
  static constexpr int kMinYear = -999999;
  static constexpr int kMaxYear = 999999;

  // 1970-01-01.
  constexpr Date() = default;

  // None when the day does not exist (2024-02-30, month 13) or the year is out of range.
  static std::optional<Date> from_ymd(int year, int month, int day);
  static std::optional<Date> from_days_since_epoch(std::int64_t days);

  static bool is_leap_year(int year);
  // 28 to 31; 0 for a month outside 1..12.
  static int days_in_month(int year, int month);

  std::int64_t days_since_epoch() const { return days_; }
  int year() const;
  int month() const;  // 1..12
  int day() const;    // 1..31
  // ISO numbering: Monday 1 .. Sunday 7.
  int iso_weekday() const;
  std::chrono::weekday weekday() const;

  // None when the result leaves the year range.
  std::optional<Date> add_days(std::int64_t days) const;
  // The same day `months` later (or earlier); a day past the end of the target month becomes
  // its last day (2024-01-31 + 1 month = 2024-02-29).
  std::optional<Date> add_months(std::int64_t months) const;
  // Whole days from `this` to `later` (negative when `later` is earlier).
  std::int64_t days_until(Date later) const { return later.days_ - days_; }

  // "%Y-%m-%d"; a year outside 0000..9999 gets an explicit sign and at least four digits.
  std::string to_string() const;

  friend constexpr auto operator<=>(const Date&, const Date&) = default;

 private:
  std::int64_t days_ = 0;  // days since 1970-01-01
};

// The broken-down UTC form of an instant.
struct CivilTime {
  Date date;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;
};

// An instant in UTC with nanosecond precision: seconds since 1970-01-01T00:00:00Z and the
// nanoseconds within that second. Wider than std::chrono's nanosecond clock (which ends in
// 2262), so any date the calendar type holds has its instants.
class Timestamp {
 public:
  // 1970-01-01T00:00:00Z.
  constexpr Timestamp() = default;

  static Timestamp now();
  // None when `nanos` is 1e9 or more, or the instant is outside the years of `Date`.
  static std::optional<Timestamp> from_unix(std::int64_t seconds, std::uint32_t nanos = 0);
  static Timestamp from_sys_time(std::chrono::sys_time<std::chrono::nanoseconds> t);
  // None for a time of day outside 00:00:00..23:59:59 or nanoseconds of 1e9 or more.
  static std::optional<Timestamp> from_civil(Date date, int hour, int minute, int second,
                                             std::uint32_t nanosecond = 0);
  // 00:00:00 UTC of `date`.
  static Timestamp start_of_day(Date date);

  std::int64_t unix_seconds() const { return seconds_; }
  std::uint32_t subsec_nanos() const { return nanos_; }
  // Milliseconds since the epoch, rounded towards the past.
  std::int64_t unix_millis() const;
  // None outside the range of the nanosecond clock (years 1677..2262).
  std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> to_sys_time() const;

  Date date() const;
  CivilTime civil() const;

  // Arithmetic saturates at the ends of the 64-bit second count rather than wrapping.
  Timestamp plus(std::chrono::nanoseconds d) const;
  Timestamp plus_seconds(std::int64_t seconds) const;
  friend Timestamp operator+(Timestamp t, std::chrono::nanoseconds d) { return t.plus(d); }
  friend Timestamp operator-(Timestamp t, std::chrono::nanoseconds d) {
    return t.plus(-d);
  }
  // `a - b`, saturated to the nanosecond range (about 292 years either way).
  friend std::chrono::nanoseconds operator-(Timestamp a, Timestamp b);

  friend constexpr auto operator<=>(const Timestamp&, const Timestamp&) = default;

 private:
  constexpr Timestamp(std::int64_t seconds, std::uint32_t nanos)
      : seconds_(seconds), nanos_(nanos) {}

  std::int64_t seconds_ = 0;
  std::uint32_t nanos_ = 0;  // 0..999'999'999
};

// Whether `t` lies in the years 1 to 9999, whose RFC 3339 texts have four-digit years and so
// compare as texts in time order, as the stored expiries are compared. An expiry outside them
// is refused where it is set.
bool in_four_digit_years(Timestamp t);
// The same for a day.
bool in_four_digit_years(Date d);
// Whether `months` monthly periods, the first in the month of `first` and each in the month after
// the one before, all begin in the years 1 to 9999. A schedule of monthly periods is made only when
// they do: past them a period's dates no longer sort as the stored texts are compared, and this
// bound also keeps a schedule of a caller's count of months within about 120,000 entries.
bool monthly_periods_in_four_digit_years(Date first, std::uint64_t months);

// ---- Writing -------------------------------------------------------------------------------

enum class UtcOffsetStyle : std::uint8_t {
  Numeric,  // "+00:00": every stored and Python-facing timestamp
  Z,        // "Z": the event JSON
};

// "2024-05-01T12:00:01.500+00:00": the date, "T", the time to the second, a fraction of 3, 6 or
// 9 digits only when the nanoseconds are not zero (the fewest that hold them exactly), then the
// offset. A year outside 0000..9999 gets an explicit sign and at least four digits.
std::string format_rfc3339(Timestamp t, UtcOffsetStyle style = UtcOffsetStyle::Numeric);
void append_rfc3339(std::string& out, Timestamp t, UtcOffsetStyle style = UtcOffsetStyle::Numeric);

// strftime-style stamps of the UTC time for document numbers: "%Y" (year, sign rule as above),
// "%m", "%d", "%H", "%M", "%S" (two digits each), "%3f", "%6f", "%9f" (the fraction of the
// second cut, not rounded, to that many digits) and "%%"; any other character is copied.
// format_utc(t, "%Y%m%d%H%M%S%3f") == "20240501120001500".
std::string format_utc(Timestamp t, std::string_view pattern);

// ---- Reading -------------------------------------------------------------------------------

// RFC 3339: "YYYY-MM-DD", then "T", "t" or a blank, "HH:MM:SS", an optional "." with one or more
// digits (those after the ninth are dropped), then "Z", "z" or "+HH:MM"/"-HH:MM"; converted to
// UTC. Nothing before or after. Second 60 is refused as out of range.
std::expected<Timestamp, TimeParseError> parse_rfc3339(std::string_view text);

// The lenient RFC 3339 reading of supplied JSON: as `parse_rfc3339`, and besides ASCII white
// space at the start, before each number, before each "-" and ":" of the date and time, before
// the offset and at the end; the letters "UTC" in any case as the zero offset; offsets without
// the colon ("+0530"); U+2212 MINUS SIGN for "-" in the offset; a signed year of four or more
// digits ("+10000", as the writer gives it).
std::expected<Timestamp, TimeParseError> parse_rfc3339_relaxed(std::string_view text);
// What the JSON readers of an instant name as expected when the value is not a string.
inline constexpr std::string_view kRfc3339Expected = "an RFC 3339 formatted date and time string";

// Every form a stored timestamp column may hold, the first that reads the whole text wins:
// RFC 3339, the lenient RFC 3339 reading, then, taken as UTC, "%Y-%m-%d %H:%M:%S" and
// "%Y-%m-%dT%H:%M:%S", each with an optional fraction (".5", ".123456"). None when no form
// reads (a bare date, for instance).
std::optional<Timestamp> parse_stored_timestamp(std::string_view text);

// "%Y-%m-%d" as a whole: a four-digit year (or a sign and four or more digits, as the writer
// gives years outside 0000..9999), two-digit month and day, and the day must exist.
std::expected<Date, TimeParseError> parse_date(std::string_view text);

// The lenient date reading of supplied JSON: as `parse_date`, plus ASCII white space at the
// start, before each number, before each "-" and at the end.
std::expected<Date, TimeParseError> parse_date_relaxed(std::string_view text);

}  // namespace velmora::core
