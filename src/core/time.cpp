// Calendar arithmetic, the timestamp and date writers and their readers; see time.hpp.
#include "core/time.hpp"

#include <algorithm>
#include <limits>

namespace velmora::core {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date. The era arithmetic (400-year cycles of
// 146097 days, years starting in March so the leap day falls last) keeps it exact and
// branch-light for negative years too.
constexpr std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // January and February count as the last months of the year before, which puts the leap day at
  // the end of the counted year.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // gives -400 / 400 = era -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;                                  // [0, 399]
  // The month term is the number of days before the month, counted from March: April is 1, and
  // (153 + 2) / 5 = 31, the length of March.
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;            // [0, 146096]
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. For the latter, era 4 gives 584388
  // and doe is 135080, which add up to 719468 and leave 0.
  return era * 146097 + doe - 719468;
}

struct Ymd {
  std::int64_t year;
  int month;
  int day;
};

// The inverse of days_from_civil: shifts the count to start at 0000-03-01, then peels off era,
// year, month and day.
constexpr Ymd civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;                                   // [0, 146096]
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);             // [0, 365]
  // Undoes the month term of days_from_civil: day 30 gives 152 / 153 = 0, still March, and day 31
  // gives 157 / 153 = 1, April.
  const std::int64_t mp = (5 * doy + 2) / 153;                                  // [0, 11]
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February go back to the calendar year they belong to.
  return Ymd{yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// The supported range, with both ends included. The seconds run from the first second of the first
// day to the last second of the last day.
constexpr std::int64_t kMinDays = days_from_civil(Date::kMinYear, 1, 1);
constexpr std::int64_t kMaxDays = days_from_civil(Date::kMaxYear, 12, 31);
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kMinSeconds = kMinDays * kSecondsPerDay;
constexpr std::int64_t kMaxSeconds = kMaxDays * kSecondsPerDay + kSecondsPerDay - 1;
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// Rounds down where plain division rounds toward zero. Second -1 belongs to day -1 (1969-12-31),
// but -1 / 86400 is 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// ---- Writing helpers -----------------------------------------------------------------------

void append_digits(std::string& out, std::uint64_t value, int width) {
  // Digits are produced from the lowest up and pushed out in reverse. 24 characters are enough, as
  // a 64-bit value has at most 20 digits. `width` is a minimum: a longer number is written whole,
  // not cut.
  char buf[24];
  int n = 0;
  // Runs at least once, so that zero still gives a digit.
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

// Years 0000..9999 as four digits; any other year with its sign and at least four digits, so
// the text still sorts and reads back unambiguously.
void append_year(std::string& out, std::int64_t year) {
  if (year >= 0 && year <= 9999) {
    append_digits(out, static_cast<std::uint64_t>(year), 4);
    return;
  }
  out.push_back(year < 0 ? '-' : '+');
  // Adds one before negating so that even the smallest 64-bit year would not overflow: -5 becomes
  // 4, then 5.
  const std::uint64_t magnitude =
      year < 0 ? static_cast<std::uint64_t>(-(year + 1)) + 1 : static_cast<std::uint64_t>(year);
  append_digits(out, magnitude, 4);
}

void append_ymd(std::string& out, const Ymd& ymd) {
  append_year(out, ymd.year);
  out.push_back('-');
  append_digits(out, static_cast<std::uint64_t>(ymd.month), 2);
  out.push_back('-');
  append_digits(out, static_cast<std::uint64_t>(ymd.day), 2);
}

// ---- Reading helpers -----------------------------------------------------------------------

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Beyond the offset, the mode decides whether white space is skipped and signed years are read
// (Relaxed alone), and whether a lower-case 't' may separate date and time (not in Naive).
enum class Mode : std::uint8_t {
  Strict,   // RFC 3339, offset required
  Relaxed,  // RFC 3339 with the leniencies of supplied JSON
  Naive,    // date and time without offset, taken as UTC
};

// What the reader gathers before any calendar check across fields. The defaults count: a text
// without a fraction keeps nanos 0, and Naive leaves the offset at 0, which is UTC. The offset is
// positive east of UTC.
struct Fields {
  std::int64_t year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanos = 0;
  std::int64_t offset_seconds = 0;
};

// A cursor over text it doesn't own, so the text must outlive it. A failed step may leave the
// cursor part of the way through, so another attempt needs a new Reader. Running out of text is
// TooShort, and a wrong character is Invalid.
class Reader {
 public:
  Reader(std::string_view text, bool lenient_space) : s_(text), lenient_space_(lenient_space) {}

  bool at_end() const { return pos_ >= s_.size(); }
  // Must not be called at the end; callers test at_end() first.
  char peek() const { return s_[pos_]; }
  bool remaining_starts_with(std::string_view p) const { return s_.substr(pos_).starts_with(p); }
  void advance(std::size_t n) { pos_ += n; }

  // Does nothing unless the reader is lenient, so the steps below can call it freely without
  // loosening the strict forms.
  void space() {
    if (!lenient_space_) return;
    while (!at_end() && is_ascii_space(peek())) ++pos_;
  }

  std::expected<void, TimeParseError> literal(char c) {
    space();
    if (at_end()) return std::unexpected(TimeParseError::TooShort);
    if (peek() != c) return std::unexpected(TimeParseError::Invalid);
    ++pos_;
    return {};
  }

  // Takes exactly `width` digits and leaves any further one for the next step to refuse. White
  // space may be skipped before the first digit, not between digits.
  std::expected<int, TimeParseError> fixed_digits(int width) {
    space();
    int value = 0;
    for (int i = 0; i < width; ++i) {
      if (at_end()) return std::unexpected(TimeParseError::TooShort);
      if (!is_digit(peek())) return std::unexpected(TimeParseError::Invalid);
      value = value * 10 + (peek() - '0');
      ++pos_;
    }
    return value;
  }

  // Four digits, or (when `signed_allowed`) a sign and four or more digits.
  std::expected<std::int64_t, TimeParseError> year(bool signed_allowed) {
    space();
    if (at_end()) return std::unexpected(TimeParseError::TooShort);
    if (signed_allowed && (peek() == '+' || peek() == '-')) {
      const bool negative = peek() == '-';
      ++pos_;
      std::int64_t value = 0;
      int count = 0;
      while (!at_end() && is_digit(peek())) {
        // Stops adding up once the value is past the limit, so a long run of digits can't
        // overflow; the digits are still consumed, and the range check below reports the year.
        if (value <= Date::kMaxYear) value = value * 10 + (peek() - '0');
        ++count;
        ++pos_;
      }
      // "+123" at the end of the text could have gone on, so it is TooShort; "+123-01" is Invalid.
      if (count < 4) {
        return std::unexpected(at_end() ? TimeParseError::TooShort : TimeParseError::Invalid);
      }
      if (value > Date::kMaxYear) return std::unexpected(TimeParseError::OutOfRange);
      return negative ? -value : value;
    }
    auto v = fixed_digits(4);
    if (!v) return std::unexpected(v.error());
    return *v;
  }

  // The day is held only to 1..31 here. Whether the month has that day is left to to_timestamp and
  // Date::from_ymd, so 2023-02-30 passes this step and fails there.
  std::expected<void, TimeParseError> date(Fields& f, bool signed_year) {
    auto y = year(signed_year);
    if (!y) return std::unexpected(y.error());
    f.year = *y;
    if (auto r = literal('-'); !r) return r;
    auto m = fixed_digits(2);
    if (!m) return std::unexpected(m.error());
    if (*m < 1 || *m > 12) return std::unexpected(TimeParseError::OutOfRange);
    f.month = *m;
    if (auto r = literal('-'); !r) return r;
    auto d = fixed_digits(2);
    if (!d) return std::unexpected(d.error());
    if (*d < 1 || *d > 31) return std::unexpected(TimeParseError::OutOfRange);
    f.day = *d;
    return {};
  }

  std::expected<void, TimeParseError> time(Fields& f) {
    auto h = fixed_digits(2);
    if (!h) return std::unexpected(h.error());
    if (*h > 23) return std::unexpected(TimeParseError::OutOfRange);
    if (auto r = literal(':'); !r) return r;
    auto mi = fixed_digits(2);
    if (!mi) return std::unexpected(mi.error());
    if (*mi > 59) return std::unexpected(TimeParseError::OutOfRange);
    if (auto r = literal(':'); !r) return r;
    auto se = fixed_digits(2);
    if (!se) return std::unexpected(se.error());
    // A leap second has no instant of its own in a count of seconds; refusing it beats
    // silently moving the value.
    if (*se > 59) return std::unexpected(TimeParseError::OutOfRange);
    // Stored only after all three have passed their checks.
    f.hour = *h;
    f.minute = *mi;
    f.second = *se;
    // The point must follow the seconds directly, even in the relaxed form. Without one, nanos
    // keeps its default.
    if (!at_end() && peek() == '.') {
      ++pos_;
      int count = 0;
      std::uint32_t nanos = 0;
      while (!at_end() && is_digit(peek())) {
        // Digits past the ninth are consumed but dropped, so a finer fraction is cut off rather
        // than rounded, and nanos stays below one second.
        if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(peek() - '0');
        ++count;
        ++pos_;
      }
      if (count == 0) {
        return std::unexpected(at_end() ? TimeParseError::TooShort : TimeParseError::Invalid);
      }
      // Scales a short fraction to nanoseconds: ".5" reads 5 and is multiplied by ten eight times,
      // giving 500000000.
      for (int i = count; i < 9; ++i) nanos *= 10;
      f.nanos = nanos;
    }
    return {};
  }

  std::expected<void, TimeParseError> offset(Fields& f, bool relaxed) {
    if (relaxed) space();
    if (at_end()) return std::unexpected(TimeParseError::TooShort);
    const char c = peek();
    if (c == 'Z' || c == 'z') {
      ++pos_;
      f.offset_seconds = 0;
      return {};
    }
    // Accepts "UTC" in any mix of case; setting bit 0x20 lowers an ASCII letter. The length test
    // comes first, so that the three reads stay inside the text.
    if (relaxed && s_.size() - pos_ >= 3 &&
        (s_[pos_] | 0x20) == 'u' && (s_[pos_ + 1] | 0x20) == 't' && (s_[pos_ + 2] | 0x20) == 'c') {
      pos_ += 3;
      f.offset_seconds = 0;
      return {};
    }
    int sign = 0;
    if (c == '+') {
      sign = 1;
      ++pos_;
    } else if (c == '-') {
      sign = -1;
      ++pos_;
    } else if (relaxed && remaining_starts_with("\xE2\x88\x92")) {  // U+2212 MINUS SIGN
      sign = -1;
      // The sign takes three bytes in UTF-8.
      pos_ += 3;
    } else {
      return std::unexpected(TimeParseError::Invalid);
    }
    auto hh = fixed_digits(2);
    if (!hh) return std::unexpected(hh.error());
    // The colon is optional here, so "+0530" and "+05:30" read alike.
    if (relaxed) {
      if (!at_end() && peek() == ':') ++pos_;
    } else {
      if (auto r = literal(':'); !r) return r;
    }
    auto mm = fixed_digits(2);
    if (!mm) return std::unexpected(mm.error());
    if (*hh > 23 || *mm > 59) return std::unexpected(TimeParseError::OutOfRange);
    // The sign covers the minutes too: "-05:30" is -19800 seconds, not -5 hours plus 30 minutes.
    f.offset_seconds = sign * (*hh * 3600 + *mm * 60);
    return {};
  }

  // Must come last. Anything left over makes the whole text fail, so a valid beginning alone is
  // never accepted.
  std::expected<void, TimeParseError> finish() {
    space();
    if (!at_end()) return std::unexpected(TimeParseError::TooLong);
    return {};
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  bool lenient_space_;
};

std::expected<Timestamp, TimeParseError> to_timestamp(const Fields& f) {
  // The first point where year, month and day are all known, so February 29 is settled here. The
  // year fits an int, since the reader has already limited its magnitude.
  if (f.day > Date::days_in_month(static_cast<int>(f.year), f.month)) {
    return std::unexpected(TimeParseError::OutOfRange);
  }
  const std::int64_t days = days_from_civil(f.year, f.month, f.day);
  // Local time is ahead of UTC by the offset, so it is subtracted: 2024-01-01T00:30:00+01:00
  // becomes 2023-12-31T23:30:00 UTC.
  const std::int64_t seconds =
      days * kSecondsPerDay + f.hour * 3600 + f.minute * 60 + f.second - f.offset_seconds;
  // The range is checked after the offset is applied, because the offset can carry a time near
  // either end of the range past it.
  auto t = Timestamp::from_unix(seconds, f.nanos);
  if (!t) return std::unexpected(TimeParseError::OutOfRange);
  return *t;
}

std::expected<Timestamp, TimeParseError> read_date_time(std::string_view text, Mode mode) {
  const bool relaxed = mode == Mode::Relaxed;
  Reader r(text, relaxed);
  Fields f;
  r.space();
  if (auto ok = r.date(f, relaxed); !ok) return std::unexpected(ok.error());
  // The separator is one character; white space around it is not skipped before it, or a
  // blank separator would be swallowed.
  if (r.at_end()) return std::unexpected(TimeParseError::TooShort);
  const char sep = r.peek();
  // A blank separator is accepted in all three modes.
  const bool sep_ok = mode == Mode::Naive ? (sep == 'T' || sep == ' ')
                                          : (sep == 'T' || sep == 't' || sep == ' ');
  if (!sep_ok) return std::unexpected(TimeParseError::Invalid);
  r.advance(1);
  if (auto ok = r.time(f); !ok) return std::unexpected(ok.error());
  // Naive doesn't look for an offset, so a trailing "Z" is left for finish() to refuse.
  if (mode != Mode::Naive) {
    if (auto ok = r.offset(f, relaxed); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = r.finish(); !ok) return std::unexpected(ok.error());
  return to_timestamp(f);
}

// Signed years are read in both forms here, unlike in read_date_time, where only Relaxed takes
// them; `relaxed` governs white space alone.
std::expected<Date, TimeParseError> read_date(std::string_view text, bool relaxed) {
  Reader r(text, relaxed);
  Fields f;
  r.space();
  if (auto ok = r.date(f, /*signed_year=*/true); !ok) return std::unexpected(ok.error());
  if (auto ok = r.finish(); !ok) return std::unexpected(ok.error());
  auto d = Date::from_ymd(static_cast<int>(f.year), f.month, f.day);
  if (!d) return std::unexpected(TimeParseError::OutOfRange);
  return *d;
}

}  // namespace

std::string_view time_parse_error_message(TimeParseError error) {
  switch (error) {
    case TimeParseError::OutOfRange:
      return "input is out of range";
    case TimeParseError::Invalid:
      return "input contains invalid characters";
    case TimeParseError::TooShort:
      return "premature end of input";
    case TimeParseError::TooLong:
      return "trailing input";
  }
  // Reached only with a value that is none of the enumerators.
  return "input contains invalid characters";
}

// ---- Date ----------------------------------------------------------------------------------

bool Date::is_leap_year(int year) {
  // 2000 is a leap year through the 400 rule; 1900 is not, being divisible by 100 alone.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int Date::days_in_month(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Zero days for a month that doesn't exist means a caller's day check refuses it too; from_ymd
  // relies on this and has no month check of its own.
  if (month < 1 || month > 12) return 0;
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[month - 1];
}

std::optional<Date> Date::from_ymd(int year, int month, int day) {
  if (year < kMinYear || year > kMaxYear) return std::nullopt;
  if (day < 1 || day > days_in_month(year, month)) return std::nullopt;
  Date d;
  d.days_ = days_from_civil(year, month, day);
  return d;
}

// A range check is enough, since each day count between the limits is a real date.
std::optional<Date> Date::from_days_since_epoch(std::int64_t days) {
  if (days < kMinDays || days > kMaxDays) return std::nullopt;
  Date d;
  d.days_ = days;
  return d;
}

// Only the day count is stored, so each of these three works out the whole date again; code here
// that needs several parts calls civil_from_days once.
int Date::year() const { return static_cast<int>(civil_from_days(days_).year); }
int Date::month() const { return civil_from_days(days_).month; }
int Date::day() const { return civil_from_days(days_).day; }

int Date::iso_weekday() const {
  // 1970-01-01 was a Thursday (ISO 4).
  const std::int64_t r = ((days_ % 7) + 7 + 3) % 7;  // 0 = Monday
  // The remainder of a negative day lies in -6..0, so 7 is added before the shift by 3. Day 0
  // gives 10 % 7 = 3, Thursday (4); day -1 gives 9 % 7 = 2, Wednesday (3).
  return static_cast<int>(r) + 1;
}

std::chrono::weekday Date::weekday() const {
  // std::chrono::weekday counts Sunday as 0, and ISO counts it as 7; the remainder maps one to the
  // other.
  return std::chrono::weekday(static_cast<unsigned>(iso_weekday() % 7));
}

std::optional<Date> Date::add_days(std::int64_t days) const {
  // No shift longer than the whole range can end inside it, and refusing it first keeps the sum
  // below from overflowing.
  if (days > kMaxDays - kMinDays || days < kMinDays - kMaxDays) return std::nullopt;
  return from_days_since_epoch(days_ + days);
}

std::optional<Date> Date::add_months(std::int64_t months) const {
  // The same guard in months: a larger shift can't land in a supported year, and would risk
  // overflow in the index.
  constexpr std::int64_t kSpan = static_cast<std::int64_t>(kMaxYear - kMinYear + 1) * 12;
  if (months > kSpan || months < -kSpan) return std::nullopt;
  const Ymd ymd = civil_from_days(days_);
  // Months counted from January of year 0, so year and month carry over in one step.
  const std::int64_t index = ymd.year * 12 + (ymd.month - 1) + months;
  // Must round down for years before 0: index -1 gives year -1 and month -1 + 12 + 1 = 12,
  // December.
  const std::int64_t year = floor_div(index, 12);
  const int month = static_cast<int>(index - year * 12) + 1;
  if (year < kMinYear || year > kMaxYear) return std::nullopt;
  // The day is pulled back to the month's last: January 31 plus one month is February 29 in 2024
  // and February 28 in 2023. Steps therefore don't add up: two single months from 2024-01-31 end
  // on March 29, one step of two on March 31.
  const int last = days_in_month(static_cast<int>(year), month);
  return from_ymd(static_cast<int>(year), month, std::min(ymd.day, last));
}

std::string Date::to_string() const {
  std::string out;
  out.reserve(10);
  append_ymd(out, civil_from_days(days_));
  return out;
}

// ---- Timestamp -----------------------------------------------------------------------------

Timestamp Timestamp::now() {
  return from_sys_time(std::chrono::time_point_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now()));
}

std::optional<Timestamp> Timestamp::from_unix(std::int64_t seconds, std::uint32_t nanos) {
  if (nanos >= kNanosPerSecond || seconds < kMinSeconds || seconds > kMaxSeconds) {
    return std::nullopt;
  }
  return Timestamp(seconds, nanos);
}

Timestamp Timestamp::from_sys_time(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  const std::int64_t ns = t.time_since_epoch().count();
  // Rounding down keeps the nanoseconds non-negative before 1970: -1 ns becomes second -1 with
  // 999999999 ns.
  const std::int64_t s = floor_div(ns, kNanosPerSecond);
  return Timestamp(s, static_cast<std::uint32_t>(ns - s * kNanosPerSecond));
}

std::optional<Timestamp> Timestamp::from_civil(Date date, int hour, int minute, int second,
                                               std::uint32_t nanosecond) {
  // Only the time of day is checked; the date was checked when the Date was made.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      nanosecond >= kNanosPerSecond) {
    return std::nullopt;
  }
  return Timestamp(date.days_since_epoch() * kSecondsPerDay + hour * 3600 + minute * 60 + second,
                   nanosecond);
}

Timestamp Timestamp::start_of_day(Date date) {
  return Timestamp(date.days_since_epoch() * kSecondsPerDay, 0);
}

bool in_four_digit_years(Timestamp t) {
  // The first second of year 1 and of year 10000, known at build time.
  constexpr std::int64_t kFirst = days_from_civil(1, 1, 1) * kSecondsPerDay;
  // The upper bound is excluded, so the last second of 9999 still counts with any fraction.
  constexpr std::int64_t kPastLast = days_from_civil(10000, 1, 1) * kSecondsPerDay;
  return t.unix_seconds() >= kFirst && t.unix_seconds() < kPastLast;
}

// Year 0 is left out here, although append_year writes it with four digits.
bool in_four_digit_years(Date d) { return d.year() >= 1 && d.year() <= 9999; }

// Tells whether the last of `months` consecutive months, the first being that of `first`, is no
// later than December 9999. From November 9999, two months fit (1 <= 1) and three don't (2 > 1).
bool monthly_periods_in_four_digit_years(Date first, std::uint64_t months) {
  if (!in_four_digit_years(first)) return false;
  if (months == 0) return true;
  constexpr std::int64_t kLastMonth = 9999 * 12 + 11;
  const std::int64_t first_month = static_cast<std::int64_t>(first.year()) * 12 + (first.month() - 1);
  // Comparing months - 1 with the room left avoids adding a huge unsigned count to a signed month.
  // The zero case has returned above, so the subtraction can't wrap, and the check on `first`
  // keeps the room non-negative.
  return months - 1 <= static_cast<std::uint64_t>(kLastMonth - first_month);
}

// The nanoseconds count forward from the second, so this rounds down before 1970 too: second -1
// with 999999999 ns gives -1000 + 999 = -1.
std::int64_t Timestamp::unix_millis() const { return seconds_ * 1000 + nanos_ / 1'000'000; }

std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> Timestamp::to_sys_time() const {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // A 64-bit count of nanoseconds spans only about 292 years on either side of 1970, so the
  // product is formed in 128 bits and tested before it is narrowed.
  const __int128 ns = static_cast<__int128>(seconds_) * kNanosPerSecond + nanos_;
  if (ns > kMax || ns < kMin) return std::nullopt;
  return std::chrono::sys_time<std::chrono::nanoseconds>(
      std::chrono::nanoseconds(static_cast<std::int64_t>(ns)));
}

Date Timestamp::date() const {
  // The dereference relies on seconds_ lying within kMinSeconds..kMaxSeconds, the range from_unix
  // checks and the sums below clamp to.
  return *Date::from_days_since_epoch(floor_div(seconds_, kSecondsPerDay));
}

CivilTime Timestamp::civil() const {
  // Rounding down leaves secs in 0..86399 for instants before 1970 as well: second -1 is 23:59:59
  // of the day before.
  const std::int64_t days = floor_div(seconds_, kSecondsPerDay);
  const std::int64_t secs = seconds_ - days * kSecondsPerDay;
  CivilTime c;
  c.date = *Date::from_days_since_epoch(days);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  c.nanosecond = nanos_;
  return c;
}

// Goes past neither end of the range: a sum beyond it stops at the last or first representable
// instant, without telling the caller.
Timestamp Timestamp::plus(std::chrono::nanoseconds d) const {
  const __int128 total = static_cast<__int128>(seconds_) * kNanosPerSecond + nanos_ + d.count();
  __int128 s = total / kNanosPerSecond;
  __int128 n = total % kNanosPerSecond;
  // The remainder takes the sign of the total. One nanosecond before the epoch gives s = 0 and n =
  // -1, which becomes second -1 and 999999999 ns.
  if (n < 0) {
    n += kNanosPerSecond;
    --s;
  }
  if (s > kMaxSeconds) return Timestamp(kMaxSeconds, kNanosPerSecond - 1);
  if (s < kMinSeconds) return Timestamp(kMinSeconds, 0);
  return Timestamp(static_cast<std::int64_t>(s), static_cast<std::uint32_t>(n));
}

// Clamps as plus does. Whole seconds leave the nanoseconds alone, except at a limit, where they
// are replaced too.
Timestamp Timestamp::plus_seconds(std::int64_t seconds) const {
  const __int128 s = static_cast<__int128>(seconds_) + seconds;
  if (s > kMaxSeconds) return Timestamp(kMaxSeconds, kNanosPerSecond - 1);
  if (s < kMinSeconds) return Timestamp(kMinSeconds, 0);
  return Timestamp(static_cast<std::int64_t>(s), nanos_);
}

// The difference is formed in 128 bits and held to what a 64-bit nanosecond count can express, so
// instants more than about 292 years apart give the largest or smallest duration. The nanoseconds
// are widened before subtracting, since they are unsigned and the difference may be negative.
std::chrono::nanoseconds operator-(Timestamp a, Timestamp b) {
  const __int128 diff = (static_cast<__int128>(a.seconds_) - b.seconds_) * kNanosPerSecond +
                        (static_cast<__int128>(a.nanos_) - b.nanos_);
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (diff > kMax) return std::chrono::nanoseconds(kMax);
  if (diff < kMin) return std::chrono::nanoseconds(kMin);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(diff));
}

// ---- Writing -------------------------------------------------------------------------------

void append_rfc3339(std::string& out, Timestamp t, UtcOffsetStyle style) {
  const CivilTime c = t.civil();
  append_ymd(out, civil_from_days(c.date.days_since_epoch()));
  out.push_back('T');
  append_digits(out, static_cast<std::uint64_t>(c.hour), 2);
  out.push_back(':');
  append_digits(out, static_cast<std::uint64_t>(c.minute), 2);
  out.push_back(':');
  append_digits(out, static_cast<std::uint64_t>(c.second), 2);
  const std::uint32_t n = c.nanosecond;
  // The fraction takes the shortest of 3, 6 or 9 digits that loses nothing, and is left out when
  // zero: 500000000 ns is ".500", 1000 ns is ".000001" and 1500 ns is ".000001500". Texts of
  // differing precision therefore differ in length.
  if (n != 0) {
    out.push_back('.');
    if (n % 1'000'000 == 0) {
      append_digits(out, n / 1'000'000, 3);
    } else if (n % 1'000 == 0) {
      append_digits(out, n / 1'000, 6);
    } else {
      append_digits(out, n, 9);
    }
  }
  if (style == UtcOffsetStyle::Z) {
    out.push_back('Z');
  } else {
    out.append("+00:00");
  }
}

std::string format_rfc3339(Timestamp t, UtcOffsetStyle style) {
  std::string out;
  // The longest text with a four-digit year: 19 characters of date and time, 10 of fraction and 6
  // of offset.
  out.reserve(35);
  append_rfc3339(out, t, style);
  return out;
}

std::string format_utc(Timestamp t, std::string_view pattern) {
  const CivilTime c = t.civil();
  const Ymd ymd = civil_from_days(c.date.days_since_epoch());
  std::string out;
  out.reserve(pattern.size() + 16);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char ch = pattern[i];
    // A '%' at the very end has nothing to apply to and is copied as it is.
    if (ch != '%' || i + 1 >= pattern.size()) {
      out.push_back(ch);
      continue;
    }
    const char spec = pattern[i + 1];
    // How many pattern characters after the '%' this conversion takes; the loop's own step covers
    // the '%' itself.
    std::size_t used = 1;
    switch (spec) {
      case 'Y':
        append_year(out, ymd.year);
        break;
      case 'm':
        append_digits(out, static_cast<std::uint64_t>(ymd.month), 2);
        break;
      case 'd':
        append_digits(out, static_cast<std::uint64_t>(ymd.day), 2);
        break;
      case 'H':
        append_digits(out, static_cast<std::uint64_t>(c.hour), 2);
        break;
      case 'M':
        append_digits(out, static_cast<std::uint64_t>(c.minute), 2);
        break;
      case 'S':
        append_digits(out, static_cast<std::uint64_t>(c.second), 2);
        break;
      case '%':
        out.push_back('%');
        break;
      case '3':
      case '6':
      case '9':
        if (i + 2 < pattern.size() && pattern[i + 2] == 'f') {
          const int digits = spec - '0';
          std::uint32_t v = c.nanosecond;
          // Drops the lower digits without rounding: 123456789 ns under "%3f" gives 123. Leading
          // zeros are put back by the width below.
          for (int k = digits; k < 9; ++k) v /= 10;
          append_digits(out, v, digits);
          used = 2;
          break;
        }
        // Without the 'f' the digit is no conversion, and is treated like any other unknown
        // letter.
        [[fallthrough]];
      default:
        // Writes the '%' alone and takes nothing more, so the next round copies the following
        // character: "%q" comes out as "%q".
        out.push_back('%');
        used = 0;
        break;
    }
    i += used;
  }
  return out;
}

// ---- Reading -------------------------------------------------------------------------------

std::expected<Timestamp, TimeParseError> parse_rfc3339(std::string_view text) {
  return read_date_time(text, Mode::Strict);
}

std::expected<Timestamp, TimeParseError> parse_rfc3339_relaxed(std::string_view text) {
  return read_date_time(text, Mode::Relaxed);
}

std::optional<Timestamp> parse_stored_timestamp(std::string_view text) {
  // The system's own RFC 3339 text comes first: it is by far the most common, and the lenient
  // reading accepts a superset of it.
  if (auto t = read_date_time(text, Mode::Strict)) return *t;
  // Each attempt starts again from the beginning of the text, and its error is dropped; the caller
  // learns only that no form matched.
  if (auto t = read_date_time(text, Mode::Relaxed)) return *t;
  // Last, for texts without an offset, which both earlier forms refuse; the time is then taken as
  // UTC.
  if (auto t = read_date_time(text, Mode::Naive)) return *t;
  return std::nullopt;
}

std::expected<Date, TimeParseError> parse_date(std::string_view text) {
  return read_date(text, /*relaxed=*/false);
}

std::expected<Date, TimeParseError> parse_date_relaxed(std::string_view text) {
  return read_date(text, /*relaxed=*/true);
}

}  // namespace velmora::core
