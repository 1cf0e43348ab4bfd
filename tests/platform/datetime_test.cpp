/*
 * Checks the platform date-time helpers, which hold a moment as a floating day count: the whole
 * part counts days from a fixed epoch and the fraction is the time of day. The tests cover
 * encoding and decoding to parts, fixed and pattern formats, weekday numbering, conversion to and
 * from time_t in local time, and parsing of clock text. They also cover the process-wide test
 * clock, which SetNow freezes, AdvanceNow moves and ResetClock returns to real time. The clock
 * test ends with a reset, so other tests that read Now see real time.
 */
#include "platform/datetime.h"

#include <ctime>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(DateTime, EncodesDaysSinceTheEpochOf1899) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  // Day zero is the epoch itself, and the first day of the following year is two days later, so it
  // encodes as 2.0.
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDate(1970, 1, 1), kUnixEpoch);
  EXPECT_EQ(EncodeDate(2000, 3, 1), 36586.0);
}

TEST(DateTime, DecodesDateAndTimeRoundingToTheMillisecond) {
  TDateTime t = EncodeDateTime(2026, 12, 8, 23, 59, 59, 999);
  DateParts d = DecodeDate(t);
  TimeParts h = DecodeTime(t);
  EXPECT_EQ(d.year, 2026);
  EXPECT_EQ(d.month, 12);
  EXPECT_EQ(d.day, 8);
  EXPECT_EQ(h.hour, 23);
  EXPECT_EQ(h.minute, 59);
  EXPECT_EQ(h.second, 59);
  EXPECT_EQ(h.msec, 999);
  // A hair below a second boundary rounds up to it.
  TimeParts r = DecodeTime(EncodeTime(10, 0, 1, 0) - 1e-12);
  // 1e-12 of a day is far below a millisecond, so rounding to the nearest millisecond lands on the
  // whole second rather than giving 0 seconds and 999 ms.
  EXPECT_EQ(r.second, 1);
  EXPECT_EQ(r.msec, 0);
}

TEST(DateTime, FixedFormats) {
  TDateTime t = EncodeDateTime(2026, 1, 5, 7, 8, 9);
  EXPECT_EQ(FormatShortDate(t), "2026-01-05");
  EXPECT_EQ(FormatTime(t), "07:08:09");
  EXPECT_EQ(FormatDateTime(t), "2026-01-05 07:08:09");
}

TEST(DateTime, DayOfWeekStartsOnSunday) {
  // Numbering runs from 1 for Sunday to 7 for Saturday, so day zero gives 7.
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);  // Saturday
  EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 6)), 1);   // Sunday
  EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 8)), 3);   // Tuesday
}

TEST(DateTime, TimeTRoundTripsInLocalTime) {
  std::time_t t = 1796000000;
  EXPECT_EQ(ToTimeT(FromTimeT(t)), t);
  // The same value, to the bit, whether the second was converted just
  // before (with other milliseconds) or not.
  for (std::time_t at : {t, t, t + 1, t}) {
    for (int ms : {0, 999, 1, 500}) {
      std::tm tm{};
      localtime_r(&at, &tm);
      // The expected value is built from the localtime_r fields; tm_year counts from 1900 and
      // tm_mon from 0, hence the offsets.
      EXPECT_EQ(FromTimeT(at, ms), EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                                  tm.tm_min, tm.tm_sec, ms));
    }
  }
}

TEST(DateTime, TestClockFreezesAdvancesAndResets) {
  TDateTime at = EncodeDateTime(2026, 6, 1, 12, 0, 0);
  SetNow(at);
  EXPECT_TRUE(ClockIsFrozen());
  EXPECT_EQ(Now(), at);
  AdvanceNow(1.5);
  // The difference in days is scaled to seconds, and NEAR allows for floating-point error in the
  // day fraction.
  EXPECT_NEAR((Now() - at) * kSecondsPerDay, 1.5, 1e-6);
  ResetClock();
  EXPECT_FALSE(ClockIsFrozen());
  EXPECT_GT(Now(), EncodeDate(2020, 1, 1));
}

TEST(DateTime, ParsesTheClockText) {
  TDateTime t;
  ASSERT_TRUE(ParseDateTime("2026-02-28 13:14:15.250", t));
  EXPECT_EQ(t, EncodeDateTime(2026, 2, 28, 13, 14, 15, 250));
  // Each text is refused for one fault: an impossible day, no seconds field, or trailing
  // characters.
  EXPECT_FALSE(ParseDateTime("2026-02-30 13:14:15", t));
  EXPECT_FALSE(ParseDateTime("2026-02-28 13:14", t));
  EXPECT_FALSE(ParseDateTime("2026-02-28 13:14:15x", t));
}

}  // namespace
}  // namespace platform

TEST(DateTimeFormats, DayMonthAndShortTimeOfTheGraph) {
  using platform::EncodeDateTime;
  using platform::FormatDateTime;
  EXPECT_EQ(FormatDateTime("d-mmm", EncodeDateTime(2026, 3, 2, 9, 5, 7)), "2-Mar");
  EXPECT_EQ(FormatDateTime("d-mmm", EncodeDateTime(2026, 12, 31, 23, 59, 59)), "31-Dec");
  EXPECT_EQ(FormatDateTime("t", EncodeDateTime(2026, 3, 2, 9, 5, 7)), "09:05:07");
  EXPECT_EQ(FormatDateTime("t", 0), "00:00:00");
  EXPECT_EQ(FormatDateTime("d-mmm", 0), "30-Dec");  // day 0 is 1899-12-30
  EXPECT_EQ(FormatDateTime("yyyy", 0), "");
  EXPECT_EQ(platform::ShortMonthName(1), "Jan");
  // A month outside 1 to 12 yields empty text rather than failing.
  EXPECT_EQ(platform::ShortMonthName(13), "");
}
