// Progress codes: a 16-bit write to I/O port 0x80, echoed as a debug line.
#pragma once

#include "support/uefi/uefi.h"

inline constexpr UINT16 kProgressCodePort = 0x80;

void PostCode(UINT16 code);
