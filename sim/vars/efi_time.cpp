/*
 * Validates EFI_TIME fields and converts them to and from seconds since 1900-01-01 by way of a day
 * count from 1970-01-01. DaysFromCivil and CivilFromDays do the calendar work, and kDays1900
 * shifts the origin around them. The time of day is plain arithmetic on the remainder of a day.
 */
#include "sim/vars/efi_time.h"

namespace sim {
namespace {

constexpr INT64 kSecondsPerDay = 86400;

constexpr bool IsLeapYear(INT64 year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

constexpr int DaysInMonth(INT64 year, int month) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given proleptic Gregorian date, by counting 400-year eras
// that start on March 1 (so the leap day ends each era's year).
constexpr INT64 DaysFromCivil(INT64 year, unsigned month, unsigned day) {
  // January and February count as months of the previous year, so the leap day falls last;
  // 1970-01-01 is handled as month 1 of year 1969, in era 4.
  year -= month <= 2;
  const INT64 era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  // March is day 0, and the 153/5 step gives the month starts 0, 31, 61 and so on; January 1 is
  // day 306.
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // For 1970-01-01: 4 * 146097 + 135080 = 719468, which the offset cancels to zero.
  return era * 146097 + static_cast<INT64>(day_of_era) - 719468;
}

// The inverse of DaysFromCivil.
constexpr void CivilFromDays(INT64 days, INT64* year, unsigned* month, unsigned* day) {
  days += 719468;
  const INT64 era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
  // Removing leap days before dividing by 365 keeps each 29 February in its own year: day 1460,
  // the leap day ending the fourth year, gives (1460 - 1) / 365 = 3.
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned mp = (5 * day_of_year + 2) / 153;
  *day = day_of_year - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<INT64>(year_of_era) + era * 400 + (*month <= 2);
}

constexpr INT64 kDays1900 = DaysFromCivil(1900, 1, 1);
static_assert(DaysFromCivil(1970, 1, 1) == 0);
static_assert(kDays1900 == -25567);

}  // namespace

bool EfiTimeIsValid(const EFI_TIME& time) {
  if (time.Year < 1900 || time.Year > 9999) return false;
  if (time.Month < 1 || time.Month > 12) return false;
  // Year and month are checked first, so DaysInMonth indexes kDays only with a month in 1..12.
  if (time.Day < 1 || time.Day > DaysInMonth(time.Year, time.Month)) return false;
  if (time.Hour > 23 || time.Minute > 59 || time.Second > 59) return false;
  if (time.Nanosecond > 999999999) return false;
  if (time.TimeZone != EFI_UNSPECIFIED_TIMEZONE && (time.TimeZone < -1440 || time.TimeZone > 1440)) return false;
  if (time.Daylight & ~(EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT)) return false;
  return true;
}

INT64 EfiTimeToSeconds(const EFI_TIME& time) {
  const INT64 days = DaysFromCivil(time.Year, time.Month, time.Day) - kDays1900;
  return days * kSecondsPerDay + time.Hour * 3600 + time.Minute * 60 + time.Second;
}

std::optional<EFI_TIME> EfiTimeFromSeconds(INT64 seconds, INT16 time_zone, UINT8 daylight) {
  // Negative counts lie before 1900; for any other count, rest stays within 0..86399.
  if (seconds < 0) return std::nullopt;
  INT64 days = seconds / kSecondsPerDay;
  INT64 rest = seconds % kSecondsPerDay;
  INT64 year;
  unsigned month, day;
  CivilFromDays(days + kDays1900, &year, &month, &day);
  // Seconds beyond 9999-12-31 23:59:59 fall outside the years EFI_TIME allows.
  if (year > 9999) return std::nullopt;
  EFI_TIME time{};
  time.Year = static_cast<UINT16>(year);
  time.Month = static_cast<UINT8>(month);
  time.Day = static_cast<UINT8>(day);
  time.Hour = static_cast<UINT8>(rest / 3600);
  time.Minute = static_cast<UINT8>(rest / 60 % 60);
  time.Second = static_cast<UINT8>(rest % 60);
  time.TimeZone = time_zone;
  time.Daylight = daylight;
  return time;
}

}  // namespace sim
