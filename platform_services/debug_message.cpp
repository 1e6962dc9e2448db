/*
 * Sends formatted debug text to a trace hardware channel over MMIO, but only when a CMOS debug
 * switch reads 1 and the trace status register reports ready. The channel handle is allocated in
 * runtime pool on the first message and then cached. If either allocation fails, a static handle
 * marked to drop records is returned without being cached, so the next message tries again;
 * TraceChannelHandleForget clears both handles. A string goes out as a header write, the 16-byte
 * origin GUID, the 16-bit length, the text in 8-, 4-, 2- and 1-byte pieces, and an end write.
 */
#include "platform_services/debug_message.h"

#include "support/frame/driver_frame.h"
#include "support/hw/hw.h"
#include "support/lib/mem.h"

namespace {

constexpr UINT16 kCmosIndexPort = 0x72;
constexpr UINT16 kCmosDataPort = 0x73;
constexpr UINTN kRecordHeader = 0x10, kRecordData = 0x00, kRecordEnd = 0x30;

TraceChannelHandle* gTraceHandle;         // created at the first emitted message
TraceChannelHandle gFallbackTraceHandle;  // used when pool is short; drops every record

// Interrupts stay off between the index write and the data read so nothing can move the CMOS index
// in between; they are turned back on only if they were on before.
UINT8 DebugSwitchRead() {
  const bool interrupts = (hw::FlagsRead() & hw::kFlagsInterruptEnable) != 0;
  hw::InterruptsOff();
  hw::IoWrite8(kCmosIndexPort, kDebugSwitchCmosIndex);
  const UINT8 value = hw::IoRead8(kCmosDataPort);
  if (interrupts) hw::InterruptsOn();
  return value;
}

// Present (not 0xFF), enabled (bit 0) and bit 2 of the mode field set.
bool TraceHardwareReady() {
  const UINT8 status = hw::MmioRead8(kTraceStatusRegister);
  return status != 0xFF && (status & 1) != 0 && (status & 4) != 0;
}

UINT64 Load64(const UINT8* p) {
  UINT64 v = 0;
  MemMove(&v, p, sizeof v);
  return v;
}

}  // namespace

TraceChannelHandle* TraceChannelHandleGet() {
  if (gTraceHandle != nullptr) return gTraceHandle;
  void* descriptor = nullptr;
  void* handle = nullptr;
  if (EfiError(gBS->AllocatePool(EfiRuntimeServicesData, sizeof(TraceChannelDescriptor), &descriptor))) {
    gFallbackTraceHandle.DropsRecords = 1;
    return &gFallbackTraceHandle;
  }
  if (EfiError(gBS->AllocatePool(EfiRuntimeServicesData, sizeof(TraceChannelHandle), &handle))) {
    gBS->FreePool(descriptor);
    gFallbackTraceHandle.DropsRecords = 1;
    return &gFallbackTraceHandle;
  }
  auto* d = static_cast<TraceChannelDescriptor*>(descriptor);
  MemZero(d, sizeof *d);
  d->Master = kTraceMaster;
  d->Channel = kTraceChannel;
  d->ChannelAddress = kTraceChannelAddress;
  auto* h = static_cast<TraceChannelHandle*>(handle);
  MemZero(h, sizeof *h);
  h->Descriptor = d;
  h->Master = kTraceMaster;
  h->Channel = kTraceChannel;
  h->ChannelAddress = kTraceChannelAddress;
  h->OriginField = 0xFF;
  h->Origin = kTraceOriginGuid;
  gTraceHandle = h;
  return h;
}

void TraceChannelHandleForget() {
  gTraceHandle = nullptr;
  gFallbackTraceHandle = {};
}

void TraceChannelWriteString(const TraceChannelHandle& handle, const CHAR8* text, UINT16 length) {
  if (handle.DropsRecords) return;
  const UINTN channel = handle.ChannelAddress;
  hw::MmioWrite32(channel + kRecordHeader, kTraceStringRecordHeader);
  const auto* origin = reinterpret_cast<const UINT8*>(&handle.Origin);
  hw::MmioWrite64(channel + kRecordData, Load64(origin));
  hw::MmioWrite64(channel + kRecordData, Load64(origin + 8));
  hw::MmioWrite16(channel + kRecordData, length);
  const auto* bytes = reinterpret_cast<const UINT8*>(text);
  UINTN at = 0;
  // A length of 23 goes out as two 8-byte writes, then one write each of 4, 2 and 1 bytes.
  for (; length - at >= 8; at += 8) hw::MmioWrite64(channel + kRecordData, Load64(bytes + at));
  if (length - at >= 4) {
    UINT32 v = 0;
    MemMove(&v, bytes + at, 4);
    hw::MmioWrite32(channel + kRecordData, v);
    at += 4;
  }
  if (length - at >= 2) {
    UINT16 v = 0;
    MemMove(&v, bytes + at, 2);
    hw::MmioWrite16(channel + kRecordData, v);
    at += 2;
  }
  if (length - at >= 1) hw::MmioWrite8(channel + kRecordData, bytes[at]);
  hw::MmioWrite32(channel + kRecordEnd, 0);
}

void DebugMessageArgs(const CHAR8* format, FormatArgs args) {
  CHAR8 buffer[kDebugMessageBufferSize];
  const UINTN length = FormatWithFlagsArgs(buffer, sizeof buffer, 0, format, args);
  // Formatting happens before the switch is read; nothing is sent unless the switch reads exactly
  // 1 and the text is non-empty.
  if (DebugSwitchRead() != 1 || length == 0) return;
  if (!TraceHardwareReady()) return;
  TraceChannelWriteString(*TraceChannelHandleGet(), buffer, static_cast<UINT16>(length));
}
