// Tests of the timestamp and date writers, their readers (strict, lenient, stored forms) and
// the calendar arithmetic.
#include "core/time.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::core {
namespace {

// Pins down how dates and timestamps are written, read and calculated with. Tables of cases drive
// the writer and the strict, relaxed and stored readers; a reader's result is written back as
// text, or its error turned into a message, and compared with the table. Plain tests then cover
// the calendar, date and month arithmetic, and the limits where a calculation returns nothing or
// saturates. ymd and at build the inputs, and ymd also reports a date that does not exist.
Date ymd(int y, int m, int d) {
  auto date = Date::from_ymd(y, m, d);
  EXPECT_TRUE(date.has_value()) << y << "-" << m << "-" << d;
  return date.value_or(Date{});
}

// Nanoseconds count forward from the second, also before the epoch: at(-1, 500'000'000) is half a
// second before 1970, not one and a half.
Timestamp at(std::int64_t seconds, std::uint32_t nanos = 0) {
  return Timestamp::from_unix(seconds, nanos).value();
}

constexpr std::int64_t kMay1Noon2024 = 1714564800;  // 2024-05-01T12:00:00Z

// ---- Writing -------------------------------------------------------------------------------

struct WriteCase {
  Timestamp t;
  // Text in the default style, with the offset as +00:00; z is the same instant with the Z suffix.
  std::string numeric;
  std::string z;
};

class Rfc3339Write : public ::testing::TestWithParam<WriteCase> {};

TEST_P(Rfc3339Write, WritesTheFewestFractionDigitsThatHoldTheInstant) {
  EXPECT_EQ(format_rfc3339(GetParam().t), GetParam().numeric);
  EXPECT_EQ(format_rfc3339(GetParam().t, UtcOffsetStyle::Z), GetParam().z);
  // The prefix shows that appending keeps what the string already holds.
  std::string appended = "x=";
  append_rfc3339(appended, GetParam().t);
  EXPECT_EQ(appended, "x=" + GetParam().numeric);
}

// The fraction has 0, 3, 6 or 9 digits, whichever is the shortest that loses nothing: 500'000'000
// ns gives .500, 1'000 ns gives .000001 and 1 ns gives .000000001. Years 0 to 9999 take four
// digits without a sign; outside that range the sign is written, as in +10000 and -0001.
INSTANTIATE_TEST_SUITE_P(
    Instants, Rfc3339Write,
    ::testing::Values(
        WriteCase{at(kMay1Noon2024), "2024-05-01T12:00:00+00:00", "2024-05-01T12:00:00Z"},
        WriteCase{at(kMay1Noon2024 + 1, 500'000'000), "2024-05-01T12:00:01.500+00:00",
                  "2024-05-01T12:00:01.500Z"},
        WriteCase{at(kMay1Noon2024, 100'000'000), "2024-05-01T12:00:00.100+00:00",
                  "2024-05-01T12:00:00.100Z"},
        WriteCase{at(kMay1Noon2024, 1'000), "2024-05-01T12:00:00.000001+00:00",
                  "2024-05-01T12:00:00.000001Z"},
        WriteCase{at(kMay1Noon2024, 123'456'000), "2024-05-01T12:00:00.123456+00:00",
                  "2024-05-01T12:00:00.123456Z"},
        WriteCase{at(kMay1Noon2024, 1), "2024-05-01T12:00:00.000000001+00:00",
                  "2024-05-01T12:00:00.000000001Z"},
        WriteCase{at(kMay1Noon2024, 123'456'789), "2024-05-01T12:00:00.123456789+00:00",
                  "2024-05-01T12:00:00.123456789Z"},
        WriteCase{at(0), "1970-01-01T00:00:00+00:00", "1970-01-01T00:00:00Z"},
        WriteCase{at(-1, 500'000'000), "1969-12-31T23:59:59.500+00:00",
                  "1969-12-31T23:59:59.500Z"},
        WriteCase{Timestamp::start_of_day(ymd(10000, 1, 1)), "+10000-01-01T00:00:00+00:00",
                  "+10000-01-01T00:00:00Z"},
        WriteCase{Timestamp::start_of_day(ymd(0, 1, 1)), "0000-01-01T00:00:00+00:00",
                  "0000-01-01T00:00:00Z"},
        WriteCase{Timestamp::start_of_day(ymd(-1, 12, 31)), "-0001-12-31T00:00:00+00:00",
                  "-0001-12-31T00:00:00Z"},
        WriteCase{Timestamp::start_of_day(ymd(9999, 12, 31)).plus_seconds(86399),
                  "9999-12-31T23:59:59+00:00", "9999-12-31T23:59:59Z"}));

TEST(FormatUtc, WritesDocumentNumberStamps) {
  // 2024-05-01T09:05:07.599999999Z: milliseconds are cut, not rounded.
  const Timestamp t = at(kMay1Noon2024 - 3 * 3600 + 5 * 60 + 7, 599'999'999);
  // Noon less three hours, plus 5 minutes and 7 seconds, is 09:05:07. Fields are padded with
  // zeros, so stamps of one pattern keep one length here.
  EXPECT_EQ(format_utc(t, "%Y%m%d%H%M%S%3f"), "20240501090507599");
  EXPECT_EQ(format_utc(t, "%Y%m%d%H%M%S"), "20240501090507");
  EXPECT_EQ(format_utc(t, "%Y%m%d%H%M"), "202405010905");
  EXPECT_EQ(format_utc(t, "%Y%m%d"), "20240501");
  EXPECT_EQ(format_utc(t, "%H%M%S"), "090507");
  // The number in the pattern sets how many digits are kept, and the rest is dropped at six digits
  // just as at three.
  EXPECT_EQ(format_utc(t, "%6f|%9f"), "599999|599999999");
  // A doubled percent sign gives one, while the unknown %q and a lone percent sign at the end are
  // copied through unchanged.
  EXPECT_EQ(format_utc(t, "INV-%Y-%%-%q-%"), "INV-2024-%-%q-%");
}

// ---- Reading RFC 3339 ------------------------------------------------------------------------

struct ReadCase {
  std::string text;
  std::string utc;  // the instant written back, or the failure message
};

class Rfc3339Read : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Rfc3339Read, ReadsTheInstantInUtc) {
  auto t = parse_rfc3339(GetParam().text);
  ASSERT_TRUE(t.has_value()) << time_parse_error_message(t.error());
  // Comparing the written text instead of the instant checks the conversion to UTC and shows a
  // readable difference on failure.
  EXPECT_EQ(format_rfc3339(*t), GetParam().utc);
}

// The offset is subtracted to reach UTC: 00:15 at +05:30 is 18:45 on the day before, which is 29
// February in 2024 but 28 February in 2023. A lower-case t or z and a space as separator are
// accepted, and -00:00 counts as UTC. Fraction digits after the ninth are cut. One hour off the
// start of year 0 lands in year -1.
INSTANTIATE_TEST_SUITE_P(
    Accepted, Rfc3339Read,
    ::testing::Values(
        ReadCase{"2024-03-01T10:00:00+02:00", "2024-03-01T08:00:00+00:00"},
        ReadCase{"2024-03-01T10:00:00+05:30", "2024-03-01T04:30:00+00:00"},
        ReadCase{"2024-03-01T00:15:00+05:30", "2024-02-29T18:45:00+00:00"},
        ReadCase{"2023-03-01T00:15:00+05:30", "2023-02-28T18:45:00+00:00"},
        ReadCase{"2024-12-31T23:00:00-02:00", "2025-01-01T01:00:00+00:00"},
        ReadCase{"2024-03-01T10:00:00-00:00", "2024-03-01T10:00:00+00:00"},
        ReadCase{"2024-03-01t10:00:00z", "2024-03-01T10:00:00+00:00"},
        ReadCase{"2024-03-01 10:00:00Z", "2024-03-01T10:00:00+00:00"},
        ReadCase{"2024-01-01T10:00:00.123Z", "2024-01-01T10:00:00.123+00:00"},
        ReadCase{"2024-01-01T10:00:00.5+00:00", "2024-01-01T10:00:00.500+00:00"},
        ReadCase{"2024-01-01T10:00:00.000000001Z", "2024-01-01T10:00:00.000000001+00:00"},
        ReadCase{"2024-01-01T10:00:00.1234567899999Z", "2024-01-01T10:00:00.123456789+00:00"},
        ReadCase{"2024-02-29T00:00:00Z", "2024-02-29T00:00:00+00:00"},
        ReadCase{"2000-02-29T23:59:59Z", "2000-02-29T23:59:59+00:00"},
        ReadCase{"0000-01-01T00:00:00+01:00", "-0001-12-31T23:00:00+00:00"}));

class Rfc3339Refused : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Rfc3339Refused, FailsWithTheParserMessage) {
  auto t = parse_rfc3339(GetParam().text);
  // The streamed text is evaluated only when the assertion fails, that is when t holds a value, so
  // the dereference is valid there.
  ASSERT_FALSE(t.has_value()) << format_rfc3339(*t);
  // In this table the utc field holds the expected message.
  EXPECT_EQ(time_parse_error_message(t.error()), GetParam().utc);
}

// Four kinds of failure are told apart. Text that stops too soon, even inside the offset as in
// +02, is premature; a wrong character or field width is invalid; well-formed fields with an
// impossible value are out of range; anything after a complete timestamp is trailing. The strict
// form needs the colon in the offset, and second 60 is refused, so leap seconds cannot be read.
INSTANTIATE_TEST_SUITE_P(
    Refused, Rfc3339Refused,
    ::testing::Values(
        ReadCase{"", "premature end of input"},
        ReadCase{"2024-03-01", "premature end of input"},
        ReadCase{"2024-03-01T10:00:00", "premature end of input"},
        ReadCase{"2024-03-01T10:00:00+02", "premature end of input"},
        ReadCase{"2024/03/01T10:00:00Z", "input contains invalid characters"},
        ReadCase{"2024-03-01X10:00:00Z", "input contains invalid characters"},
        ReadCase{" 2024-03-01T10:00:00Z", "input contains invalid characters"},
        ReadCase{"2024-3-01T10:00:00Z", "input contains invalid characters"},
        ReadCase{"2024-03-01T10:00:00.Z", "input contains invalid characters"},
        ReadCase{"2024-03-01T10:00:00+0200", "input contains invalid characters"},
        ReadCase{"2024-03-01T10:00:00 UTC", "input contains invalid characters"},
        ReadCase{"+2024-03-01T10:00:00Z", "input contains invalid characters"},
        ReadCase{"2024-13-01T10:00:00Z", "input is out of range"},
        ReadCase{"2024-00-01T10:00:00Z", "input is out of range"},
        ReadCase{"2024-02-30T10:00:00Z", "input is out of range"},
        ReadCase{"2023-02-29T10:00:00Z", "input is out of range"},
        ReadCase{"1900-02-29T10:00:00Z", "input is out of range"},
        ReadCase{"2024-04-31T10:00:00Z", "input is out of range"},
        ReadCase{"2024-03-01T24:00:00Z", "input is out of range"},
        ReadCase{"2024-03-01T23:60:00Z", "input is out of range"},
        ReadCase{"2024-03-01T23:59:60Z", "input is out of range"},
        ReadCase{"2024-03-01T10:00:00+24:00", "input is out of range"},
        ReadCase{"2024-03-01T10:00:00Zx", "trailing input"},
        ReadCase{"2024-03-01T10:00:00+02:00 ", "trailing input"}));

class Rfc3339Relaxed : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Rfc3339Relaxed, ReadsTheLenientForms) {
  auto t = parse_rfc3339_relaxed(GetParam().text);
  ASSERT_TRUE(t.has_value()) << time_parse_error_message(t.error());
  EXPECT_EQ(format_rfc3339(*t), GetParam().utc);
}

// Beyond the strict forms, this reader takes white space around the parts, UTC in place of an
// offset, an offset without a colon, and signed years. The three escaped bytes are the UTF-8 minus
// sign U+2212. The literal is split after them because a hex escape runs on through any hex
// digits, so the 0 and 2 of the offset would otherwise become part of it.
INSTANTIATE_TEST_SUITE_P(
    Accepted, Rfc3339Relaxed,
    ::testing::Values(
        ReadCase{"2024-05-01T12:00:00+02:00", "2024-05-01T10:00:00+00:00"},
        ReadCase{"2024-05-01 12:00:00.5z", "2024-05-01T12:00:00.500+00:00"},
        ReadCase{" 2024-05-01T12:00:00+02:00 \n", "2024-05-01T10:00:00+00:00"},
        ReadCase{"2024 - 05 - 01T 12 : 00 : 00 Z", "2024-05-01T12:00:00+00:00"},
        ReadCase{"2024-05-01T12:00:00 UTC", "2024-05-01T12:00:00+00:00"},
        ReadCase{"2024-05-01T12:00:00utc", "2024-05-01T12:00:00+00:00"},
        ReadCase{"2024-05-01T12:00:00+0530", "2024-05-01T06:30:00+00:00"},
        ReadCase{"2024-05-01T12:00:00\xE2\x88\x92" "02:00", "2024-05-01T14:00:00+00:00"},
        ReadCase{"+10000-01-01T00:00:00+00:00", "+10000-01-01T00:00:00+00:00"},
        ReadCase{"-0001-12-31T23:00:00+00:00", "-0001-12-31T23:00:00+00:00"}));

// Relaxed reading still demands an offset and a day that exists, and GMT is not taken as a zone
// name. A sign does not excuse a short year: +999 is refused although +10000 and -0001 are read.
TEST(Rfc3339Relaxed, RefusesWhatIsNoDateTime) {
  const std::pair<std::string, std::string> cases[] = {
      {"2024-05-01T12:00:00", "premature end of input"},
      {"2024-05-01", "premature end of input"},
      {"2024-05-01T12:00:00Zx", "trailing input"},
      {"2024-05-01X12:00:00Z", "input contains invalid characters"},
      {"2024-05-01T12:00:00 GMT", "input contains invalid characters"},
      {"2024-02-30T12:00:00Z", "input is out of range"},
      {"+999-01-01T00:00:00Z", "input contains invalid characters"},
  };
  for (const auto& [text, message] : cases) {
    auto t = parse_rfc3339_relaxed(text);
    ASSERT_FALSE(t.has_value()) << text;
    EXPECT_EQ(time_parse_error_message(t.error()), message) << text;
  }
}

// ---- Stored timestamps ----------------------------------------------------------------------

class StoredTimestamp : public ::testing::TestWithParam<ReadCase> {};

TEST_P(StoredTimestamp, ReadsEveryStoredForm) {
  auto t = parse_stored_timestamp(GetParam().text);
  ASSERT_TRUE(t.has_value()) << GetParam().text;
  EXPECT_EQ(format_rfc3339(*t), GetParam().utc);
}

// Text without an offset is taken as UTC, whether a space or a T separates date and time. The
// other rows carry an offset or zone and are converted as in the readers above.
INSTANTIATE_TEST_SUITE_P(
    Forms, StoredTimestamp,
    ::testing::Values(
        ReadCase{"2024-03-01T10:00:00+02:00", "2024-03-01T08:00:00+00:00"},
        ReadCase{"2024-03-01T10:00:00.250+00:00", "2024-03-01T10:00:00.250+00:00"},
        ReadCase{"2024-03-01T10:00:00.123Z", "2024-03-01T10:00:00.123+00:00"},  // trigger text
        ReadCase{"2024-03-01 10:00:00", "2024-03-01T10:00:00+00:00"},  // datetime('now')
        ReadCase{"2024-03-01 10:00:00.123456", "2024-03-01T10:00:00.123456+00:00"},
        ReadCase{"2024-03-01T10:00:00", "2024-03-01T10:00:00+00:00"},
        ReadCase{"2024-03-01T10:00:00.5", "2024-03-01T10:00:00.500+00:00"},
        ReadCase{"2024-05-01T12:00:00 UTC", "2024-05-01T12:00:00+00:00"},
        ReadCase{"+10000-01-01T00:00:00+00:00", "+10000-01-01T00:00:00+00:00"}));

// Leaving out the offset is allowed, but not the time or its seconds. A point without digits after
// it, trailing words and a bare count of seconds are refused as well.
TEST(StoredTimestamp, RefusesTextsThatAreNoTimestamp) {
  for (std::string text : {"", "2024-03-01", "2024-03-01 10:00", "2024-03-01 10:00:00 junk",
                           "2024-03-01T10:00:00.", "2024-02-30 10:00:00", "yesterday",
                           "1709287200"}) {
    EXPECT_FALSE(parse_stored_timestamp(text).has_value()) << text;
  }
}

// The instants cover the fraction widths of 0, 3, 6 and 9 digits, a time before the epoch and both
// kinds of signed year. 29 February 10000 exists because 10000 is divisible by 400.
TEST(StoredTimestamp, EveryWrittenInstantReadsBackExactly) {
  const Timestamp instants[] = {
      at(0),
      at(kMay1Noon2024, 1),
      at(kMay1Noon2024, 120'000'000),
      at(kMay1Noon2024, 999'999'999),
      at(-86400 * 365, 7'000),
      Timestamp::start_of_day(ymd(-1, 1, 1)),
      Timestamp::start_of_day(ymd(10000, 2, 29)).plus_seconds(3723),
  };
  for (Timestamp t : instants) {
    const std::string text = format_rfc3339(t);
    // The reader returns an optional, and an empty one never equals t, so a refused text fails
    // here without a separate check.
    EXPECT_EQ(parse_stored_timestamp(text), t) << text;
    EXPECT_EQ(parse_stored_timestamp(format_rfc3339(t, UtcOffsetStyle::Z)), t) << text;
  }
}

// ---- Dates ----------------------------------------------------------------------------------

struct DateCase {
  std::string text;
  std::string result;  // the date written back, or the failure message
};

class DateRead : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateRead, ReadsOnlyDaysThatExist) {
  auto d = parse_date(GetParam().text);
  // Folds success and failure into one string, so a single table can hold both.
  const std::string got = d ? d->to_string() : std::string(time_parse_error_message(d.error()));
  EXPECT_EQ(got, GetParam().result);
}

// Century years are leap years only when divisible by 400, hence 2000-02-29 is read and 1900-02-29
// refused. The strict reader wants two-digit months and days and at least four year digits, and
// takes no white space on either side.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateRead,
    ::testing::Values(DateCase{"2024-05-01", "2024-05-01"},
                      DateCase{"2024-02-29", "2024-02-29"},
                      DateCase{"2000-02-29", "2000-02-29"},
                      DateCase{"0000-01-01", "0000-01-01"},
                      DateCase{"+10000-01-01", "+10000-01-01"},
                      DateCase{"-0001-12-31", "-0001-12-31"},
                      DateCase{"2023-02-29", "input is out of range"},
                      DateCase{"1900-02-29", "input is out of range"},
                      DateCase{"2024-02-30", "input is out of range"},
                      DateCase{"2024-06-31", "input is out of range"},
                      DateCase{"2024-13-01", "input is out of range"},
                      DateCase{"2024-00-10", "input is out of range"},
                      DateCase{"2024-01-00", "input is out of range"},
                      DateCase{"2024/01/01", "input contains invalid characters"},
                      DateCase{"2024-1-05", "input contains invalid characters"},
                      DateCase{"24-01-05", "input contains invalid characters"},
                      DateCase{" 2024-01-05", "input contains invalid characters"},
                      DateCase{"", "premature end of input"},
                      DateCase{"2024-01", "premature end of input"},
                      DateCase{"2024-01-05T00:00:00", "trailing input"},
                      DateCase{"2024-01-05 ", "trailing input"}));

TEST(DateRead, RelaxedReadingAllowsWhiteSpaceAroundTheParts) {
  EXPECT_EQ(parse_date_relaxed(" 2024 - 01 -05 \t").value().to_string(), "2024-01-05");
  // Only white space is relaxed: a time after the date is still left-over input, and the day must
  // still exist.
  EXPECT_EQ(parse_date_relaxed("2024-01-31T00:00:00Z").error(), TimeParseError::TooLong);
  EXPECT_EQ(parse_date_relaxed("2024-02-30").error(), TimeParseError::OutOfRange);
}

TEST(DateCalendar, LeapYearsAndMonthLengths) {
  EXPECT_TRUE(Date::is_leap_year(2024));
  EXPECT_TRUE(Date::is_leap_year(2000));
  // The Gregorian rule is carried back through year 0 and negative years: 0 is divisible by 400,
  // and -4 by 4 but not by 100.
  EXPECT_TRUE(Date::is_leap_year(0));
  EXPECT_TRUE(Date::is_leap_year(-4));
  EXPECT_FALSE(Date::is_leap_year(1900));
  EXPECT_FALSE(Date::is_leap_year(2023));
  EXPECT_EQ(Date::days_in_month(2024, 2), 29);
  EXPECT_EQ(Date::days_in_month(2023, 2), 28);
  EXPECT_EQ(Date::days_in_month(2024, 4), 30);
  EXPECT_EQ(Date::days_in_month(2024, 12), 31);
  // A month that does not exist has 0 days, so no day number can be valid in it.
  EXPECT_EQ(Date::days_in_month(2024, 13), 0);
  EXPECT_FALSE(Date::from_ymd(2024, 2, 30).has_value());
  // The first year past the limit is refused; kMaxYear itself is usable, as the saturation test
  // below relies on it.
  EXPECT_FALSE(Date::from_ymd(Date::kMaxYear + 1, 1, 1).has_value());
}

TEST(DateCalendar, FieldsAndWeekdays) {
  const Date d = ymd(2024, 2, 29);
  EXPECT_EQ(d.year(), 2024);
  EXPECT_EQ(d.month(), 2);
  EXPECT_EQ(d.day(), 29);
  EXPECT_EQ(ymd(1970, 1, 1).days_since_epoch(), 0);
  // ISO numbering runs from Monday as 1 to Sunday as 7.
  EXPECT_EQ(ymd(1970, 1, 1).iso_weekday(), 4);   // Thursday
  // Day -1 has to give 3. A remainder taken straight from a negative day count could come out
  // negative, so dates before the epoch need their own check.
  EXPECT_EQ(ymd(1969, 12, 31).iso_weekday(), 3); // Wednesday
  EXPECT_EQ(ymd(2024, 1, 1).iso_weekday(), 1);   // Monday
  EXPECT_EQ(ymd(2024, 5, 5).iso_weekday(), 7);   // Sunday
  EXPECT_EQ(ymd(2024, 5, 5).weekday(), std::chrono::Sunday);
  EXPECT_EQ(ymd(2024, 5, 6).weekday(), std::chrono::Monday);
}

TEST(DateArithmetic, AddsDaysAcrossMonthsYearsAndLeapDays) {
  // add_days returns an optional, and comparing it with a date fails if it is empty.
  EXPECT_EQ(ymd(2024, 2, 28).add_days(1), ymd(2024, 2, 29));
  EXPECT_EQ(ymd(2023, 2, 28).add_days(1), ymd(2023, 3, 1));
  EXPECT_EQ(ymd(2024, 12, 31).add_days(1), ymd(2025, 1, 1));
  EXPECT_EQ(ymd(2024, 3, 1).add_days(-1), ymd(2024, 2, 29));
  // 16 of the 30 days reach 31 January and the other 14 lead to 14 February.
  EXPECT_EQ(ymd(2024, 1, 15).add_days(30), ymd(2024, 2, 14));
  // The count excludes one end, so 1 January to 1 January is the length of the year, 366 for the
  // leap year 2024. It is negative when the other date is earlier.
  EXPECT_EQ(ymd(2024, 1, 1).days_until(ymd(2025, 1, 1)), 366);
  EXPECT_EQ(ymd(2023, 1, 1).days_until(ymd(2024, 1, 1)), 365);
  EXPECT_EQ(ymd(2024, 3, 1).days_until(ymd(2024, 2, 1)), -29);
  // About three billion years of days leave the supported range, and the result is empty instead
  // of wrapped.
  EXPECT_FALSE(ymd(2024, 1, 1).add_days(std::int64_t{1} << 40).has_value());
}

TEST(DateArithmetic, AddsMonthsClampingToTheLastDay) {
  // The month is moved in one step and the original day is then cut to the length of the target
  // month. So 31 January plus 3 months is 30 April, not the 29 that going through February would
  // leave. Going back 17 months from May 2024 crosses two year ends: 5 months back reach December
  // 2023, 12 more December 2022.
  const std::pair<Date, Date> cases[] = {
      {ymd(2024, 1, 31).add_months(1).value(), ymd(2024, 2, 29)},
      {ymd(2023, 1, 31).add_months(1).value(), ymd(2023, 2, 28)},
      {ymd(2024, 3, 31).add_months(-1).value(), ymd(2024, 2, 29)},
      {ymd(2024, 1, 31).add_months(3).value(), ymd(2024, 4, 30)},
      {ymd(2024, 11, 15).add_months(3).value(), ymd(2025, 2, 15)},
      {ymd(2024, 5, 31).add_months(-17).value(), ymd(2022, 12, 31)},
      {ymd(2024, 2, 29).add_months(12).value(), ymd(2025, 2, 28)},
      {ymd(2024, 2, 29).add_months(48).value(), ymd(2028, 2, 29)},
      {ymd(2024, 1, 1).add_months(0).value(), ymd(2024, 1, 1)},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got.to_string(), want.to_string());
  // Far more months than the year range holds must give an empty result, not an overflowed one.
  EXPECT_FALSE(ymd(2024, 1, 1).add_months(std::int64_t{1} << 50).has_value());
}

TEST(DateArithmetic, MonthlyPeriodsStayInTheFourDigitYears) {
  using velmora::core::monthly_periods_in_four_digit_years;
  // The count includes the month of the start date. January of year 1 to December 9999 is 9999 *
  // 12 = 119988 months, which fits exactly, and one more would fall in year 10000.
  EXPECT_TRUE(monthly_periods_in_four_digit_years(ymd(1, 1, 1), 9999 * 12));
  EXPECT_FALSE(monthly_periods_in_four_digit_years(ymd(1, 1, 1), 9999 * 12 + 1));
  EXPECT_TRUE(monthly_periods_in_four_digit_years(ymd(9999, 12, 31), 1));
  EXPECT_FALSE(monthly_periods_in_four_digit_years(ymd(9999, 12, 31), 2));
  // January 9990 to December 9999 is ten years, or 120 monthly periods; period 121 would be
  // January 10000.
  EXPECT_TRUE(monthly_periods_in_four_digit_years(ymd(9990, 1, 31), 120));
  EXPECT_FALSE(monthly_periods_in_four_digit_years(ymd(9990, 1, 31), 121));
  // The start must itself lie in years 1 to 9999: year 0 is refused, and year 10000 even with no
  // periods to add.
  EXPECT_FALSE(monthly_periods_in_four_digit_years(ymd(0, 12, 31), 1));
  EXPECT_FALSE(monthly_periods_in_four_digit_years(ymd(10000, 1, 1), 0));
  EXPECT_TRUE(monthly_periods_in_four_digit_years(ymd(2025, 1, 1), 0));
  // The largest count must be refused without overflowing when it is combined with the start
  // month.
  EXPECT_FALSE(monthly_periods_in_four_digit_years(ymd(2025, 1, 1), UINT64_MAX));
}

// ---- Timestamps -----------------------------------------------------------------------------

TEST(TimestampValue, CivilFieldsDatesAndMillis) {
  // 3723 seconds are 1 hour, 2 minutes and 3 seconds, so noon becomes 13:02:03.
  const Timestamp t = at(kMay1Noon2024 + 3723, 42'000'000);
  const CivilTime c = t.civil();
  EXPECT_EQ(c.date, ymd(2024, 5, 1));
  EXPECT_EQ(c.hour, 13);
  EXPECT_EQ(c.minute, 2);
  EXPECT_EQ(c.second, 3);
  EXPECT_EQ(c.nanosecond, 42'000'000u);
  EXPECT_EQ(t.date(), ymd(2024, 5, 1));
  EXPECT_EQ(t.unix_millis(), (kMay1Noon2024 + 3723) * 1000 + 42);
  // One nanosecond before the epoch is -1000 + 999 = -1 milliseconds. Rounding towards zero would
  // give 0 and place it on the epoch; the date likewise goes down to 31 December 1969.
  EXPECT_EQ(at(-1, 999'999'999).unix_millis(), -1);
  EXPECT_EQ(at(-1, 999'999'999).date(), ymd(1969, 12, 31));
  EXPECT_EQ(Timestamp::from_civil(ymd(2024, 5, 1), 12, 0, 0), at(kMay1Noon2024));
  // Hour 24 is not accepted as the end of a day, and a full 1'000'000'000 nanoseconds is not
  // carried into the next second but refused.
  EXPECT_FALSE(Timestamp::from_civil(ymd(2024, 5, 1), 24, 0, 0).has_value());
  EXPECT_FALSE(Timestamp::from_unix(0, 1'000'000'000).has_value());
}

TEST(TimestampValue, ArithmeticAndOrdering) {
  using namespace std::chrono_literals;
  const Timestamp t = at(kMay1Noon2024, 900'000'000);
  EXPECT_EQ(format_rfc3339(t + 900s), "2024-05-01T12:15:00.900+00:00");
  // The fractions add up to 1.1 seconds, so one second has to be carried.
  EXPECT_EQ(format_rfc3339(t + 200ms), "2024-05-01T12:00:01.100+00:00");
  // April has 30 days, so 30 days before 1 May is 1 April at the same time.
  EXPECT_EQ(format_rfc3339(t - std::chrono::hours(24 * 30)), "2024-04-01T12:00:00.900+00:00");
  // 1.9 seconds before 12:00:00.9 is exactly 11:59:59, so the fraction disappears from the text.
  EXPECT_EQ(format_rfc3339(t - 1s - 900ms), "2024-05-01T11:59:59+00:00");
  EXPECT_EQ((t + 900s) - t, std::chrono::nanoseconds(900s));
  EXPECT_EQ(t - (t + 1ns), -1ns);
  EXPECT_LT(t, t + 1ns);
  // Seconds are compared before nanoseconds; the large fraction on the left must not outweigh its
  // smaller second.
  EXPECT_LT(at(-1, 999'999'999), at(0));
  // Saturates rather than wrapping at the ends of the range.
  const Timestamp far = Timestamp::start_of_day(ymd(Date::kMaxYear, 12, 31)).plus_seconds(86399);
  // Adding the largest possible number of seconds to the last second of the range must stay on the
  // last day.
  EXPECT_EQ(far.plus_seconds(INT64_MAX).date(), ymd(Date::kMaxYear, 12, 31));
}

TEST(TimestampValue, NowAndSystemClockAgree) {
  // Two clock readings enclose the call to now, so the check needs no tolerance. It assumes that
  // the system clock is not set back in between.
  const auto before = std::chrono::time_point_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now());
  const Timestamp now = Timestamp::now();
  const auto after = std::chrono::time_point_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now());
  EXPECT_LE(Timestamp::from_sys_time(before), now);
  EXPECT_LE(now, Timestamp::from_sys_time(after));
  // Rebuilds the nanoseconds since the epoch from the two stored parts, to show that the
  // conversion loses none of them.
  EXPECT_EQ(now.to_sys_time().value(), std::chrono::sys_time<std::chrono::nanoseconds>(
                                           std::chrono::nanoseconds(now.unix_seconds() * 1'000'000'000 +
                                                                    now.subsec_nanos())));
  // A signed 64-bit count of nanoseconds spans about 292 years on either side of 1970 and ends in
  // 2262. Year 2300 is a valid Timestamp but does not fit, so the conversion returns nothing.
  EXPECT_FALSE(Timestamp::start_of_day(ymd(2300, 1, 1)).to_sys_time().has_value());
}

}  // namespace
}  // namespace velmora::core
