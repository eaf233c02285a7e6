// Fuzz target of the RFC 3339, stored-timestamp and date readers: what each reads is written
// and read back to the same instant or day, the lenient readers accept all that the strict ones
// do, and the instants built from raw numbers survive the same round trip. The input is
// "<choice byte><8 bytes of seconds><text>"; the text is also tried as a stamp pattern.
#include <string>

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
