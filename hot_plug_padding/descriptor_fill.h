// The answer of GetResourcePadding: four ACPI QWORD address-space descriptors (bus,
// memory, prefetchable memory, I/O) and an end tag, 186 bytes in all.
#pragma once

#include "hot_plug_padding/padding_values.h"

inline constexpr UINTN kPaddingBufferSize = 186;
inline constexpr UINTN kBusDescriptorOffset = 0;
inline constexpr UINTN kMemoryDescriptorOffset = 46;
inline constexpr UINTN kPrefetchableDescriptorOffset = 92;
inline constexpr UINTN kIoDescriptorOffset = 138;
inline constexpr UINTN kEndTagOffset = 184;

// The mask of an alignment of 2^bits in a window of `windowBits` address bits (32 or 64).
// A count the window cannot use (windowBits or more, from an override record) counts as
// absent: the default alignment applies.
UINT64 AlignmentMask(UINT8 bits, UINT8 windowBits);

// Writes all 186 bytes of `buffer` for `values` (whose bus count is at least 1). The
// prefetchable descriptor has granularity 64 when `prefetchable64` is set, else 32.
void PaddingDescriptorsFill(UINT8* buffer, const PortPaddingValues& values, bool prefetchable64);
