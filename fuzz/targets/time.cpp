// Fuzz target of the RFC 3339, stored-timestamp and date readers: what each reads is written
// and read back to the same instant or day, the lenient readers accept all that the strict ones
// do, and the instants built from raw numbers survive the same round trip. The input is
// "<choice byte><8 bytes of seconds><text>"; the text is also tried as a stamp pattern.
#include <optional>
#include <string>
#include <utility>

#include "core/time.hpp"
#include "support.hpp"

namespace core = velmora::core;
using velmora::fuzz::printable;

namespace {

std::string shown(core::Timestamp t) {
  return std::to_string(t.unix_seconds()) + "." + std::to_string(t.subsec_nanos());
}

void check_instant(core::Timestamp t) {
  const core::CivilTime c = t.civil();
  auto rebuilt = core::Timestamp::from_civil(c.date, c.hour, c.minute, c.second, c.nanosecond);
  FUZZ_CHECK(rebuilt && *rebuilt == t, shown(t));
  FUZZ_CHECK(t.date() == c.date, shown(t));
  for (auto style : {core::UtcOffsetStyle::Numeric, core::UtcOffsetStyle::Z}) {
    const std::string text = core::format_rfc3339(t, style);
    // The writer's signed years outside 0000..9999 are for the lenient reader only.
    auto relaxed = core::parse_rfc3339_relaxed(text);
    FUZZ_CHECK(relaxed && *relaxed == t, text);
    auto stored = core::parse_stored_timestamp(text);
    FUZZ_CHECK(stored && *stored == t, text);
    if (c.date.year() >= 0 && c.date.year() <= 9999) {
      auto strict = core::parse_rfc3339(text);
      FUZZ_CHECK(strict && *strict == t, text);
    }
  }
}

void check_day(core::Date d) {
  auto rebuilt = core::Date::from_ymd(d.year(), d.month(), d.day());
  FUZZ_CHECK(rebuilt && *rebuilt == d, d.to_string());
  FUZZ_CHECK(d.day() >= 1 && d.day() <= core::Date::days_in_month(d.year(), d.month()), d.to_string());
  FUZZ_CHECK(d.iso_weekday() >= 1 && d.iso_weekday() <= 7, d.to_string());
  const std::string text = d.to_string();
  auto back = core::parse_date(text);
  FUZZ_CHECK(back && *back == d, text);
  auto relaxed = core::parse_date_relaxed(text);
  FUZZ_CHECK(relaxed && *relaxed == d, text);
  check_instant(core::Timestamp::start_of_day(d));
}

void check_arithmetic(core::Date d, std::int64_t days, std::int64_t months) {
  if (auto later = d.add_days(days)) {
    FUZZ_CHECK(d.days_until(*later) == days, d.to_string() + " + " + std::to_string(days));
    auto back = later->add_days(-days);
    FUZZ_CHECK(back && *back == d, d.to_string() + " + " + std::to_string(days));
    check_day(*later);
  }
  if (auto moved = d.add_months(months)) {
    FUZZ_CHECK(moved->day() <= d.day(), d.to_string() + " + " + std::to_string(months) + " months");
    check_day(*moved);
  }
}

// ---- An independent reading of strict RFC 3339 ---------------------------------------------

// Days from 1970-01-01 to a day of the proleptic Gregorian calendar, counted by 400-year eras.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool digits_at(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// "YYYY-MM-DD" + one of "Tt " + "HH:MM:SS" + optional "." digits + "Z", "z" or "+HH:MM"/"-HH:MM",
// every field in range and the day in its month; seconds since the epoch and nanoseconds.
std::optional<std::pair<std::int64_t, std::uint32_t>> reference_rfc3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  if (!digits_at(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits_at(s, 5, 2, mo) || s[7] != '-' ||
      !digits_at(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits_at(s, 11, 2, h) ||
      s[13] != ':' || !digits_at(s, 14, 2, mi) || s[16] != ':' || !digits_at(s, 17, 2, se))
    return std::nullopt;
  std::size_t at = 19;
  std::uint32_t nanos = 0;
  if (at < s.size() && s[at] == '.') {
    std::size_t n = 0;
    for (++at; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at, ++n)
      if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[at] - '0');
    if (n == 0) return std::nullopt;
    for (; n < 9; ++n) nanos *= 10;
  }
  std::int64_t offset = 0;
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    int oh, om;
    if (!digits_at(s, at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' || !digits_at(s, at + 4, 2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    offset = (s[at] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || se > 59) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[mo - 1] + (mo == 2 && leap ? 1 : 0)) return std::nullopt;
  const std::int64_t seconds =
      days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + se - offset;
  return std::pair{seconds, nanos};
}

}  // namespace

VELMORA_FUZZ_TARGET(time, data) {
  velmora::fuzz::Input in(data);
  const std::uint8_t choice = in.byte();
  const auto raw = static_cast<std::int64_t>(in.u64());
  const std::string_view text = in.rest();

  if (choice & 1) {
    // Seconds within the calendar's range (about +-3.2e13) and any nanosecond count.
    const std::int64_t seconds = raw % 40'000'000'000'000;
    const auto nanos = static_cast<std::uint32_t>((raw >> 20) % 1'000'000'000);
    if (auto t = core::Timestamp::from_unix(seconds, nanos)) {
      check_instant(*t);
      if (text.size() <= 64) core::format_utc(*t, text);
      check_arithmetic(t->date(), (raw >> 8) % 800'000'000, (raw >> 16) % 30'000'000);
    }
  }

  auto strict = core::parse_rfc3339(text);
  auto relaxed = core::parse_rfc3339_relaxed(text);
  auto stored = core::parse_stored_timestamp(text);
  // Years 0000..9999 with any offset stay inside the calendar's range, so the two readings
  // accept the same texts.
  const auto reference = reference_rfc3339(text);
  FUZZ_CHECK(strict.has_value() == reference.has_value(), printable(text));
  if (strict) {
    FUZZ_CHECK(strict->unix_seconds() == reference->first && strict->subsec_nanos() == reference->second,
               printable(text) + " read as " + shown(*strict));
  }
  if (strict) {
    FUZZ_CHECK(relaxed && *relaxed == *strict, printable(text));
    FUZZ_CHECK(stored && *stored == *strict, printable(text));
    check_instant(*strict);
  } else {
    FUZZ_CHECK(!core::time_parse_error_message(strict.error()).empty(), printable(text));
  }
  if (relaxed) {
    FUZZ_CHECK(stored && *stored == *relaxed, printable(text));
    check_instant(*relaxed);
  }
  if (stored) check_instant(*stored);

  auto date = core::parse_date(text);
  auto date_relaxed = core::parse_date_relaxed(text);
  if (date) {
    FUZZ_CHECK(date_relaxed && *date_relaxed == *date, printable(text));
    check_day(*date);
  }
  if (date_relaxed) check_day(*date_relaxed);
}
