/*
 * Checks the calendar conversion against fixed instants, round-trips it in steps across years 1900
 * to 9999, and feeds EfiTimeIsValid one bad field at a time.
 */
#include "sim/vars/efi_time.h"

#include <gtest/gtest.h>

#include <cstring>

namespace sim {
namespace {

// Nanosecond and Daylight stay zero and the zone is unspecified, matching what EfiTimeFromSeconds
// builds from the same zone with daylight 0, so whole structs compare equal.
EFI_TIME Make(UINT16 year, UINT8 month, UINT8 day, UINT8 hour = 0, UINT8 minute = 0, UINT8 second = 0) {
  EFI_TIME t{};
  t.Year = year;
  t.Month = month;
  t.Day = day;
  t.Hour = hour;
  t.Minute = minute;
  t.Second = second;
  t.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return t;
}

TEST(EfiTimeTest, KnownInstants) {
  struct Case {
    EFI_TIME time;
    INT64 seconds;
  };
  const Case cases[] = {
      {Make(1900, 1, 1), 0},
      {Make(1900, 3, 1), 59 * 86400},  // 1900 is not a leap year
      {Make(1970, 1, 1), 2208988800},
      {Make(2000, 3, 1), 3160857600},  // 2000 is: 29 February lies before
      {Make(2024, 6, 1, 12), 3926232000},
      {Make(9999, 12, 31, 23, 59, 59), 255611289599},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time.Year);
    EXPECT_TRUE(EfiTimeIsValid(c.time));
    EXPECT_EQ(EfiTimeToSeconds(c.time), c.seconds);
    std::optional<EFI_TIME> back = EfiTimeFromSeconds(c.seconds, c.time.TimeZone, 0);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::memcmp(&*back, &c.time, sizeof(EFI_TIME)), 0);
  }
  // One second after the last valid instant, so the year would be 10000.
  EXPECT_FALSE(EfiTimeFromSeconds(255611289600, 0, 0).has_value());
  EXPECT_FALSE(EfiTimeFromSeconds(-1, 0, 0).has_value());
}

TEST(EfiTimeTest, RoundTripsAcrossTheRange) {
  // Steps by a prime number of seconds so that every field takes many values.
  for (INT64 s = 0; s < 255611289600; s += 1009LL * 86400 + 3607) {
    // A zone of 60 and a daylight bit must pass through unchanged.
    std::optional<EFI_TIME> t = EfiTimeFromSeconds(s, 60, EFI_TIME_IN_DAYLIGHT);
    ASSERT_TRUE(t.has_value()) << s;
    ASSERT_TRUE(EfiTimeIsValid(*t)) << s;
    ASSERT_EQ(EfiTimeToSeconds(*t), s);
    ASSERT_EQ(t->TimeZone, 60);
    ASSERT_EQ(t->Daylight, EFI_TIME_IN_DAYLIGHT);
  }
}

TEST(EfiTimeTest, RejectsOutOfRangeFields) {
  struct Case {
    const char* label;
    EFI_TIME time;
  };
  auto with = [](auto change) {
    // A valid base time, so each case fails only on its one changed field.
    EFI_TIME t = Make(2023, 5, 17, 10, 20, 30);
    change(t);
    return t;
  };
  // Each case breaks one limit by one step; 1900 has no 29 February because it is divisible by 100
  // but not by 400.
  const Case cases[] = {
      {"year 1899", with([](EFI_TIME& t) { t.Year = 1899; })},
      {"year 10000", with([](EFI_TIME& t) { t.Year = 10000; })},
      {"month 0", with([](EFI_TIME& t) { t.Month = 0; })},
      {"month 13", with([](EFI_TIME& t) { t.Month = 13; })},
      {"day 0", with([](EFI_TIME& t) { t.Day = 0; })},
      {"31 April", with([](EFI_TIME& t) { t.Month = 4, t.Day = 31; })},
      {"29 February 2023", with([](EFI_TIME& t) { t.Month = 2, t.Day = 29; })},
      {"29 February 1900", with([](EFI_TIME& t) { t.Year = 1900, t.Month = 2, t.Day = 29; })},
      {"hour 24", with([](EFI_TIME& t) { t.Hour = 24; })},
      {"minute 60", with([](EFI_TIME& t) { t.Minute = 60; })},
      {"second 60", with([](EFI_TIME& t) { t.Second = 60; })},
      {"nanosecond 10^9", with([](EFI_TIME& t) { t.Nanosecond = 1000000000; })},
      {"zone -1441", with([](EFI_TIME& t) { t.TimeZone = -1441; })},
      {"zone 1441", with([](EFI_TIME& t) { t.TimeZone = 1441; })},
      {"daylight bit 2", with([](EFI_TIME& t) { t.Daylight = 4; })},
  };
  for (const Case& c : cases) EXPECT_FALSE(EfiTimeIsValid(c.time)) << c.label;
  // The upper limits hold too: 29 February of leap year 2024 is valid, and so is zone -1440 with
  // both daylight bits set (3).
  EXPECT_TRUE(EfiTimeIsValid(with([](EFI_TIME& t) { t.Year = 2024, t.Month = 2, t.Day = 29; })));
  EXPECT_TRUE(EfiTimeIsValid(with([](EFI_TIME& t) { t.TimeZone = -1440, t.Daylight = 3; })));
}

}  // namespace
}  // namespace sim
