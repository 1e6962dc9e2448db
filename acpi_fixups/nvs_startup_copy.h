// The fields of the platform NVS block written at start-up, from NvsSourceHobA and
// NvsSourceHobB.
#pragma once

#include "acpi_fixups/byte_window.h"

// `block` is the whole block; `hobA` and `hobB` the HOBs' data (absent windows allowed).
// A source field that lies outside its HOB's data is treated like a missing HOB: its
// block field keeps its "without the HOB" value.
void PlatformNvsStartupCopy(const ByteWindow& block, const ByteWindow& hobA, const ByteWindow& hobB);
