// Calendar arithmetic for EFI_TIME (UEFI 2.10 section 8.3): validation and conversion to
// and from a count of seconds, for the simulated real-time clock.
#pragma once

#include <optional>

#include "support/uefi/tables.h"

namespace sim {

// True when every field lies in the range UEFI allows: year 1900-9999, a day that exists in
// its month, hour < 24, minute and second < 60, nanosecond < 10^9, time zone within
// +/-1440 minutes or EFI_UNSPECIFIED_TIMEZONE, and only the two defined daylight bits.
bool EfiTimeIsValid(const EFI_TIME& time);

// Seconds since 1900-01-01 00:00:00 of the calendar fields; the time zone, daylight and
// nanosecond fields are not part of the count.
INT64 EfiTimeToSeconds(const EFI_TIME& time);

// The calendar time `seconds` after 1900-01-01 00:00:00 with the given zone and daylight
// fields and zero nanoseconds; empty when it falls outside years 1900-9999.
std::optional<EFI_TIME> EfiTimeFromSeconds(INT64 seconds, INT16 time_zone, UINT8 daylight);

}  // namespace sim
