// Debug lines to the hardware trace channel (master 72, channel 14), emitted only when
// the debug-output switch in the upper CMOS bank (index 3) is 1 and the trace hardware
// reports itself present and enabled.
#pragma once

#include "support/print/format.h"
#include "support/uefi/uefi.h"

inline constexpr UINTN kDebugMessageBufferSize = 256;  // with the terminating NUL
inline constexpr UINT8 kDebugSwitchCmosIndex = 3;
inline constexpr UINTN kTraceStatusRegister = 0xFE1000E8;
inline constexpr UINT32 kTraceMaster = 72;
inline constexpr UINT32 kTraceChannel = 14;
// (master x 128 + channel) x 64 - 0x1E20000, taken modulo 2^32.
inline constexpr UINT32 kTraceChannelAddress = (kTraceMaster * 128 + kTraceChannel) * 64 - 0x1E20000u;
static_assert(kTraceChannelAddress == 0xFE270380);
// A string record whose origin GUID and 16-bit length follow the header.
inline constexpr UINT32 kTraceStringRecordHeader = 0x01000042 | (0xFFu << 16) | (1u << 9);
static_assert(kTraceStringRecordHeader == 0x01FF0242);
inline constexpr EFI_GUID kTraceOriginGuid = "C5046EFD-7BC3-4206-987C-32DA45026E6D"_guid;

// Formats an ASCII message (the conversions of FormatCore) and writes it to the trace
// channel when the switch and the hardware allow. Longer messages are cut to 255
// characters.
void DebugMessageArgs(const CHAR8* format, FormatArgs args);

template <typename... T>
void DebugMessage(const CHAR8* format, T... values) {
  const auto slots = MakeFormatArgs(values...);
  DebugMessageArgs(format, slots.List());
}

// The trace channel handle: created at the first emitted message, from runtime-services
// pool, and kept for the driver's lifetime.
struct TraceChannelDescriptor {
  UINT32 Master;
  UINT32 Channel;
  UINT64 ChannelAddress;
  UINT8 Reserved[88];
};
static_assert(sizeof(TraceChannelDescriptor) == 104);

struct TraceChannelHandle {
  TraceChannelDescriptor* Descriptor;  // null in the fallback handle
  UINT32 Master;
  UINT32 Channel;
  UINT64 ChannelAddress;
  UINT8 OriginField;   // 0xFF: the origin GUID follows the header
  UINT8 DropsRecords;  // the fallback handle writes nothing
  UINT8 Reserved0[6];
  EFI_GUID Origin;
  UINT8 Reserved[72];
};
static_assert(sizeof(TraceChannelHandle) == 120);
static_assert(offsetof(TraceChannelHandle, Origin) == 32);

// The handle, creating it on first use; the static fallback when pool is short.
TraceChannelHandle* TraceChannelHandleGet();
// Forgets the handle. An image never needs it (each load starts fresh); tests that link
// the driver code directly call it between boards.
void TraceChannelHandleForget();
// Writes one string record of `length` bytes.
void TraceChannelWriteString(const TraceChannelHandle& handle, const CHAR8* text, UINT16 length);
