// Choosing the override sets that apply to a board, merging them and publishing them.
#pragma once

#include "setup_defaults/override_sets.h"

// What the choice depends on.
struct OverrideInputs {
  UINT16 boardId;      // 16-bit configuration value 31
  bool token411;       // boolean configuration value 411
  UINT8 token257;      // 8-bit configuration value 257
  UINT8 hostBridgeFc;  // configuration byte 0xFC of bus 0, device 0, function 0
  UINT16 packageTdp;   // PackageTdpHundredths
};

// The sets for board type 1 or 5, in merge order; returns their number (at most 8).
UINTN OverrideSetsChoose(UINT8 boardType, const OverrideInputs& in, const OverrideSet** sets);

// Reads the inputs from the configuration database and the hardware.
OverrideInputs OverrideInputsRead();

// Builds the list for the board type, publishes it and frees it.
void SetupOverridesPublish(UINT8 boardType);

// The package power limit in hundredths of a watt: bits 0-14 of MSR 0x614 over the
// power unit of MSR 0x606 (bits 0-3), in integer arithmetic, as a 16-bit value. A unit
// of 8 or more (a divisor that 8 bits cannot hold) divides by 1.
UINT16 PackageTdpHundredths();
