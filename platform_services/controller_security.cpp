/*
 * Reads the security level of up to two external-port controllers listed in a GUIDed HOB. Each
 * record marked present is mapped from its port kind and number to a bus-0 root port.
 * AskController lends that port bus 0x3F when it has none, wakes a flagged processor port, and
 * waits for the controller's device ID. For a listed ID, it writes a command and polls for the
 * answer. Records are asked in order, so a later answer overwrites an earlier one.
 */
#include "platform_services/controller_security.h"

#include "acpi_fixups/processor_class.h"
#include "hot_plug_padding/root_port_map.h"
#include "platform_services/post_code.h"
#include "support/frame/driver_frame.h"
#include "support/hw/hw.h"
#include "support/lib/lookup.h"
#include "support/lib/pci.h"
#include "support/lib/timer.h"

namespace {

constexpr UINTN kRecordsAt = kControllerPortRecordsOffset;
constexpr UINTN kRecordSize = kControllerPortRecordSize;
constexpr UINT8 kPortKindHub = kControllerPortKindHub;
constexpr UINT8 kPortKindProcessor = kControllerPortKindSystemAgent;
constexpr UINT8 kTemporaryBus = 0x3F;
constexpr UINT8 kNoAnswer = 0xFF;
constexpr UINT16 kSupportedControllers[] = {0x1133, 0x1136, 0x1576, 0x1578, 0x15C0, 0x15D3, 0x15DA, 0x15E7, 0x15EA};
constexpr UINT32 kPollReads = 5000;
constexpr UINT32 kDeviceIdReads = 500;

// 0xFF means not yet read; a read that itself returns 0xFF is repeated on the next call.
UINT8 gProcessorClass = 0xFF;  // derived once

UINT8 ProcessorClass() {
  if (gProcessorClass == 0xFF) gProcessorClass = ProcessorClassRead();
  return gProcessorClass;
}

UINTN Mmio(UINT8 bus, UINT8 device, UINT8 function, UINT16 reg) {
  return PciExpressMmioAddress(PciExpressAddress(bus, device, function, reg));
}

// The root port of a controller record: bus 0, device and function. False for an
// unknown port kind or a port number beyond the kind's count.
bool RootPortOf(UINT8 kind, UINT8 number, UINT8* device, UINT8* function) {
  if (number == 0) return false;
  const UINT8 index = static_cast<UINT8>(number - 1);
  if (kind == kPortKindProcessor) {
    const UINT8 cls = ProcessorClass();
    // Class 2 has one processor port and every other class has three. Ports 1 and 2 are 6.0 and
    // 1.0; port 3 is 1.1 for class 1 and 6.2 otherwise.
    const UINT8 count = cls == 2 ? 1 : 3;
    if (index >= count) return false;
    static constexpr UINT8 kDevice[] = {6, 1, 1};
    *device = index == 2 && cls != 1 ? 6 : kDevice[index];
    *function = index == 0 ? 0 : index == 1 ? 0 : (cls == 1 ? 1 : 2);
    return true;
  }
  if (kind == kPortKindHub) return !EfiError(RootPortDeviceFunction(index, device, function));
  return false;
}

// Reads the 32-bit register until bit 0 equals `set`: at most 5000 reads 1 ms apart;
// all ones fails at once.
bool Poll(UINTN address, bool set, UINT32* value) {
  for (UINT32 i = 0; i < kPollReads; ++i) {
    *value = hw::MmioRead32(address);
    if (*value == 0xFFFFFFFF) return false;
    if (((*value & 1) != 0) == set) return true;
    MicrosecondStall(1000);
  }
  return false;
}

bool Supported(UINT16 deviceId) {
  for (UINT16 id : kSupportedControllers)
    if (id == deviceId) return true;
  return false;
}

// One controller behind root port (0, device, function): its level, or `result` unchanged
// when the device is not a supported controller.
UINT8 AskController(UINT8 kind, UINT8 device, UINT8 function, UINT8 result) {
  // Offsets 0x19 and 0x1A are the bridge's secondary and subordinate bus numbers. A port without a
  // secondary bus gets 0x3F in both so the controller below it becomes reachable, and both go back
  // to 0 at the end.
  const UINTN secondary = Mmio(0, device, function, 0x19);
  UINT8 bus = hw::MmioRead8(secondary);
  bool temporary = false;
  if (bus == 0) {
    hw::MmioWrite8(secondary, kTemporaryBus);
    hw::MmioWrite8(Mmio(0, device, function, 0x1A), kTemporaryBus);
    bus = kTemporaryBus;
    temporary = true;
  }
  // A processor port with bit 4 of 0xB0 set is woken: 0xB0 0x13 becomes 0x03, 0xC20 0x3F becomes
  // 0x0F, 0xC38 0x0F becomes 0x07, and 0x508 0x01 becomes 0x03. It then waits up to 16 times 2 ms
  // for bit 1 of 0x11A to clear, going on either way.
  if (kind == kPortKindProcessor && (hw::MmioRead8(Mmio(0, device, function, 0xB0)) & 0x10) != 0) {
    auto clearBits = [&](UINT16 reg, UINT8 bits) {
      const UINTN a = Mmio(0, device, function, reg);
      hw::MmioWrite8(a, static_cast<UINT8>(hw::MmioRead8(a) & ~bits));
    };
    clearBits(0xC20, 0x30);
    clearBits(0xC38, 0x08);
    clearBits(0xB0, 0x10);
    const UINTN r508 = Mmio(0, device, function, 0x508);
    hw::MmioWrite8(r508, static_cast<UINT8>(hw::MmioRead8(r508) | 0x02));
    const UINTN r11a = Mmio(0, device, function, 0x11A);
    for (int i = 0; i < 16 && (hw::MmioRead8(r11a) & 0x02) != 0; ++i) gBS->Stall(2000);
  }
  // The controller may still be training its link: at most 500 reads, 1 ms apart.
  UINT16 deviceId = hw::MmioRead16(Mmio(bus, 0, 0, 2));
  for (UINT32 reads = 1; reads < kDeviceIdReads && deviceId == 0xFFFF; ++reads) {
    gBS->Stall(1000);
    deviceId = hw::MmioRead16(Mmio(bus, 0, 0, 2));
  }
  if (Supported(deviceId)) {
    PostCode(0x7680);
    // Command 0x13 goes to 0x54C; bit 0 of 0x548 marks the answer and bits 8-15 hold the level, so
    // 0x0501 gives 5. A supported controller that never answers sets 0xFF over any earlier level.
    hw::MmioWrite32(Mmio(bus, 0, 0, 0x54C), 0x13);
    UINT32 value = 0;
    result = Poll(Mmio(bus, 0, 0, 0x548), true, &value) ? static_cast<UINT8>(value >> 8) : kNoAnswer;
    hw::MmioWrite32(Mmio(bus, 0, 0, 0x54C), 0);
    (void)Poll(Mmio(bus, 0, 0, 0x548), false, &value);  // its outcome is not examined
    PostCode(0x7681);
  }
  if (temporary) {
    hw::MmioWrite8(secondary, 0);
    hw::MmioWrite8(Mmio(0, device, function, 0x1A), 0);
  }
  return result;
}

const UINT8* HobRecords() {
  const auto* hob = static_cast<const UINT8*>(HobFindGuid(kControllerPortHobGuid));
  if (hob == nullptr) return nullptr;
  // The 16-bit little-endian length at bytes 2-3 must cover the payload, or the HOB counts as
  // absent.
  const UINT16 length = static_cast<UINT16>(hob[2] | (hob[3] << 8));
  if (length < kHobGuidPayloadOffset + kControllerPortHobPayloadSize) return nullptr;
  return hob + kHobGuidPayloadOffset + kRecordsAt;
}

}  // namespace

bool ControllerPresentFlags(UINT8 present[2]) {
  const UINT8* records = HobRecords();
  if (records == nullptr) return false;
  present[0] = records[0];
  present[1] = records[kRecordSize];
  return true;
}

UINT8 ControllerSecurityLevel(const UINT8 present[2]) {
  const UINT8* records = HobRecords();
  if (records == nullptr) return kNoAnswer;
  UINT8 result = kNoAnswer;
  for (UINTN i = 0; i < 2; ++i) {
    if (present[i] != 1) continue;
    const UINT8* r = records + i * kRecordSize;
    const UINT8 kind = r[kControllerPortKindOffset];
    UINT8 device = 0, function = 0;
    if (!RootPortOf(kind, r[kControllerPortRootPortOffset], &device, &function)) continue;
    result = AskController(kind, device, function, result);
  }
  return result;
}
