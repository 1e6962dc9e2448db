/*
 * Locates, powers down and describes the hub's serial I/O controllers, each named by a kind (SPI,
 * I2C or UART) and an index. A controller's configuration space is reached at its bus-0 device and
 * function through the PCI Express window, or at a fixed memory window when the controller is
 * hidden. SerialIoConfigAddress encodes both cases in one value, and SerialIoRegisterAddress turns
 * that value into an MMIO address, so callers must pass on its result rather than a raw offset.
 * The per-controller mode bytes in the hub configuration data, together with the function-0 rule,
 * decide which controllers get resume-script entries and which are put in D3hot. UART device paths
 * are built from a template and installed for modes 2 and 3.
 */
#include "acpi_fixups/serial_io.h"

#include "hot_plug_padding/root_port_map.h"
#include "support/devpath/device_path_text.h"
#include "support/frame/driver_frame.h"
#include "support/hw/hw.h"
#include "support/lib/pci.h"
#include "support/lib/pool.h"

namespace {

// Compared with SerialIoPlatform's maskedPchDeviceId to choose between the two Device ID tables
// used by SerialIoHidden.
constexpr UINT16 kMaskedId7A00 = 0x7A00;

// Bus-0 locations, as (device, function).
constexpr SerialIoLocation kSpiHub4[kSerialIoSpiCount] = {{30, 2}, {30, 3}, {18, 6}, {19, 0},
                                                          {19, 1}, {17, 4}, {17, 5}};
constexpr SerialIoLocation kSpiOther[kSerialIoSpiCount] = {{30, 2}, {30, 3}, {18, 6}, {19, 0},
                                                           {19, 1}, {19, 2}, {19, 3}};
constexpr SerialIoLocation kI2c[kSerialIoI2cCount] = {{21, 0}, {21, 1}, {21, 2}, {21, 3},
                                                      {25, 0}, {25, 1}, {16, 0}, {16, 1}};
constexpr SerialIoLocation kUart[kSerialIoUartCount] = {{30, 0}, {30, 1}, {25, 2}, {17, 0}, {17, 1}, {17, 2}, {17, 3}};

// Device IDs a hidden controller shows at its window + 2, by the masked hub Device ID.
constexpr UINT16 kSpiIds7A00[kSerialIoSpiCount] = {0x7A2A, 0x7A2B, 0x7A7B, 0x7A79, 0x7A7A, 0x7A6E, 0x7A6F};
// A hidden SPI or I2C controller is recognised when the word at its window + 2 equals its entry
// here. For example, SPI 0 on a 0x7A00 hub shows 0x7A2A.
constexpr UINT16 kSpiIdsOther[kSerialIoSpiCount] = {0x7AAA, 0x7AAB, 0x7AFB, 0x7AF9, 0x7AFA, 0x7AEE, 0x7AEF};
constexpr UINT16 kI2cIds7A00[kSerialIoI2cCount] = {0x7A4C, 0x7A4D, 0x7A4E, 0x7A4F, 0x7A7C, 0x7A7D, 0x7A5A, 0x7A5B};
constexpr UINT16 kI2cIdsOther[kSerialIoI2cCount] = {0x7ACC, 0x7ACD, 0x7ACE, 0x7ACF, 0x7AFC, 0x7AFD, 0x7ADA, 0x7ADB};

constexpr UINT64 kSpiWindowBase = 0xFE031000;
constexpr UINT64 kI2cWindowBase = 0xFE021000;
constexpr UINT64 kUartWindowBase = 0xFE03F000;
// The window of index i is base + 0x2000 * i, so I2C 3 is at 0xFE021000 + 0x6000 = 0xFE027000.
constexpr UINT64 kWindowStride = 0x2000;
// Configuration addresses at or above this are windows; below it, offsets in the PCI
// Express window.
constexpr UINT64 kWindowAddressFloor = 0xFE020000;
// Bit k set: UART k is hidden.
constexpr UINTN kUartHiddenRegister = 0xE0CB0618;

// Offsets in the hub configuration data.
constexpr UINTN kSpiModeOffset = 544, kSpiModeStride = 28;
// A controller's mode byte is at offset + stride * index, so I2C 2 is at 740 + 24 = 764. The UART
// exclusion byte is the byte right after each UART mode byte.
constexpr UINTN kI2cModeOffset = 740, kI2cModeStride = 12;
constexpr UINTN kUartModeOffset = 860, kUartModeStride = 28;
constexpr UINTN kUartExclusionOffset = 861;

constexpr UINT32 kRegCommand = 0x04;
constexpr UINT32 kRegBar0Low = 0x10;
constexpr UINT32 kRegBar0High = 0x14;
constexpr UINT32 kRegPowerControl = 0x84;
// OR-ing this value sets both power-state bits, which gives state 3 (D3hot) whatever the state was
// before.
constexpr UINT32 kPowerStateD3Hot = 0x3;
// These two bits are cleared in the command value that the resume script writes back.
constexpr UINT32 kCommandMemoryAndMaster = 0x6;  // bits 1 and 2
constexpr UINT16 kCommandMemorySpace = 0x2;

// The Device ID of bus 0, device 31, function 0.
constexpr UINTN kPchDeviceIdAddress = PciExpressMmioAddress(PciExpressAddress(0, 31, 0, 2));

UINTN CountOf(SerialIoKind kind) {
  switch (kind) {
    case SerialIoKind::kSpi:
      return kSerialIoSpiCount;
    case SerialIoKind::kI2c:
      return kSerialIoI2cCount;
    case SerialIoKind::kUart:
      return kSerialIoUartCount;
  }
  return 0;
}

constexpr SerialIoKind kKindsInOrder[] = {SerialIoKind::kSpi, SerialIoKind::kI2c, SerialIoKind::kUart};

UINT16 PciDeviceId(UINT8 device, UINT8 function) {
  // Under PCI convention, a function that is not present reads 0xFFFF here.
  return hw::MmioRead16(PciExpressMmioAddress(PciExpressAddress(0, device, function, 2)));
}

// Enabled for the resume script and, for SPI and I2C, for power-down: mode 1 or the
// function-0 rule.
bool Mode1OrFunction0(const SerialIoPlatform& p, const ByteWindow& pch, SerialIoKind kind, UINTN index) {
  return SerialIoMode(pch, kind, index) == 1 || SerialIoFunction0Rule(p, pch, kind, index);
}

}  // namespace

SerialIoPlatform SerialIoPlatformRead(UINT8 hubClass) {
  // Dropping the low five bits makes every hub Device ID from 0x7A00 through 0x7A1F compare equal
  // to kMaskedId7A00.
  return SerialIoPlatform{hubClass, static_cast<UINT16>(hw::MmioRead16(kPchDeviceIdAddress) & 0xFFE0)};
}

SerialIoLocation SerialIoLocationOf(const SerialIoPlatform& platform, SerialIoKind kind, UINTN index) {
  switch (kind) {
    case SerialIoKind::kSpi:
      return platform.hubClass == kHubClass4 ? kSpiHub4[index] : kSpiOther[index];
    case SerialIoKind::kI2c:
      return kI2c[index];
    case SerialIoKind::kUart:
      return kUart[index];
  }
  return {};
}

UINT64 SerialIoWindow(SerialIoKind kind, UINTN index) {
  switch (kind) {
    case SerialIoKind::kSpi:
      return kSpiWindowBase + kWindowStride * index;
    case SerialIoKind::kI2c:
      return kI2cWindowBase + kWindowStride * index;
    case SerialIoKind::kUart:
      return kUartWindowBase + kWindowStride * index;
  }
  return 0;
}

bool SerialIoHidden(const SerialIoPlatform& platform, SerialIoKind kind, UINTN index) {
  // SPI and I2C are found hidden by a Device ID match in their windows, while UART uses one bit
  // per index in a fixed register.
  const bool id7A00 = platform.maskedPchDeviceId == kMaskedId7A00;
  switch (kind) {
    case SerialIoKind::kSpi:
      return hw::MmioRead16(SerialIoWindow(kind, index) + 2) == (id7A00 ? kSpiIds7A00 : kSpiIdsOther)[index];
    case SerialIoKind::kI2c:
      return hw::MmioRead16(SerialIoWindow(kind, index) + 2) == (id7A00 ? kI2cIds7A00 : kI2cIdsOther)[index];
    case SerialIoKind::kUart:
      return (hw::MmioRead32(kUartHiddenRegister) >> index) & 1;
  }
  return false;
}

UINT64 SerialIoConfigAddress(const SerialIoPlatform& platform, SerialIoKind kind, UINTN index) {
  if (SerialIoHidden(platform, kind, index)) return SerialIoWindow(kind, index);
  const SerialIoLocation at = SerialIoLocationOf(platform, kind, index);
  // A controller that is not hidden gets its offset in the PCI Express window. Device 21, function
  // 2 gives 170 << 12 = 0xAA000. The largest such offset, 0xFF000, is far below
  // kWindowAddressFloor, so the two cases cannot be confused.
  return static_cast<UINT64>(at.device * 8 + at.function) << 12;
}

UINTN SerialIoRegisterAddress(UINT64 config, UINT32 reg) {
  if (config >= kWindowAddressFloor) return config + reg;
  return kPciExpressBase + config + reg;
}

UINT8 SerialIoMode(const ByteWindow& pchConfig, SerialIoKind kind, UINTN index) {
  switch (kind) {
    case SerialIoKind::kSpi:
      return pchConfig.U8(kSpiModeOffset + kSpiModeStride * index);
    case SerialIoKind::kI2c:
      return pchConfig.U8(kI2cModeOffset + kI2cModeStride * index);
    case SerialIoKind::kUart:
      return pchConfig.U8(kUartModeOffset + kUartModeStride * index);
  }
  return 0;
}

bool SerialIoUartExcluded(const ByteWindow& pchConfig, UINTN index) {
  // UART k's exclusion byte is at 861 + 28k.
  return pchConfig.U8(kUartExclusionOffset + kUartModeStride * index) == 1;
}

bool SerialIoFunction0Rule(const SerialIoPlatform& platform, const ByteWindow& pchConfig, SerialIoKind kind,
                           UINTN index) {
  const SerialIoLocation at = SerialIoLocationOf(platform, kind, index);
  // The rule applies only to a mode-0 controller at function 0. It holds when any of functions 1
  // to 7 of the same device reads a Device ID other than 0xFFFF.
  if (SerialIoMode(pchConfig, kind, index) != 0 || at.function != 0) return false;
  for (UINT8 f = 1; f < 8; ++f)
    if (PciDeviceId(at.device, f) != 0xFFFF) return true;
  return false;
}

void SerialIoResumeEntriesAdd(const EFI_S3_SAVE_STATE_PROTOCOL* s3, const SerialIoPlatform& platform,
                              const ByteWindow& pchConfig) {
  // With no save-state service the function records nothing and reads no hardware.
  if (s3 == nullptr) return;
  for (SerialIoKind kind : kKindsInOrder) {
    for (UINTN i = 0; i < CountOf(kind); ++i) {
      if (!Mode1OrFunction0(platform, pchConfig, kind, i)) continue;
      const UINT64 config = SerialIoConfigAddress(platform, kind, i);
      const UINT32 powerRead = hw::MmioRead32(SerialIoRegisterAddress(config, kRegPowerControl));
      // All ones: no function answers there, and writing it back would set every bit.
      if (powerRead == 0xFFFFFFFF) continue;
      // The recorded values come from reads made now: the power register with D3hot set, and the
      // command register with memory and bus-master cleared. Neither value is written now; they
      // are written only on resume.
      const UINT32 power = powerRead | kPowerStateD3Hot;
      const UINT32 command = hw::MmioRead32(SerialIoRegisterAddress(config, kRegCommand)) & ~kCommandMemoryAndMaster;
      // Statuses of the script writes are not examined.
      if (config >= kWindowAddressFloor) {
        // A hidden controller no longer decodes configuration cycles: its registers are
        // reached in its window, as the power-down reaches them.
        s3->Write(s3, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, EfiBootScriptWidthUint32,
                  UINT64{SerialIoRegisterAddress(config, kRegPowerControl)}, UINTN{1}, &power);
        s3->Write(s3, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, EfiBootScriptWidthUint32,
                  UINT64{SerialIoRegisterAddress(config, kRegCommand)}, UINTN{1}, &command);
        continue;
      }
      // A controller that is not hidden is recorded as PCI configuration writes to its bus-0
      // device and function, not as memory writes.
      const SerialIoLocation at = SerialIoLocationOf(platform, kind, i);
      s3->Write(s3, EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE, EfiBootScriptWidthUint32,
                S3PciAddress(0, at.device, at.function, kRegPowerControl), UINTN{1}, &power);
      s3->Write(s3, EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE, EfiBootScriptWidthUint32,
                S3PciAddress(0, at.device, at.function, kRegCommand), UINTN{1}, &command);
    }
  }
}

void SerialIoPowerDown(const SerialIoPlatform& platform, const ByteWindow& pchConfig) {
  for (SerialIoKind kind : kKindsInOrder) {
    for (UINTN i = 0; i < CountOf(kind); ++i) {
      const UINT8 mode = SerialIoMode(pchConfig, kind, i);
      // UARTs are also chosen in mode 2, and an excluded UART is dropped even when its mode or the
      // function-0 rule would choose it.
      bool selected = mode == 1 || SerialIoFunction0Rule(platform, pchConfig, kind, i);
      if (kind == SerialIoKind::kUart) selected = (selected || mode == 2) && !SerialIoUartExcluded(pchConfig, i);
      if (!selected) continue;
      const UINT64 config = SerialIoConfigAddress(platform, kind, i);
      const UINTN power = SerialIoRegisterAddress(config, kRegPowerControl);
      // In a window only the low byte of the power register is read, modified and written back; in
      // configuration space the whole dword is.
      if (config >= kWindowAddressFloor)
        hw::MmioWrite8(power, static_cast<UINT8>(hw::MmioRead8(power) | kPowerStateD3Hot));
      else
        hw::MmioWrite32(power, hw::MmioRead32(power) | kPowerStateD3Hot);
      if (kind == SerialIoKind::kUart && mode == 2) continue;  // the OS keeps using its registers
      const UINTN command = SerialIoRegisterAddress(config, kRegCommand);
      // Memory decoding is turned off first, and then both halves of BAR0 are zeroed.
      hw::MmioWrite16(command, static_cast<UINT16>(hw::MmioRead16(command) & ~kCommandMemorySpace));
      hw::MmioWrite32(SerialIoRegisterAddress(config, kRegBar0Low), 0);
      hw::MmioWrite32(SerialIoRegisterAddress(config, kRegBar0High), 0);
    }
  }
}

void SerialIoUartPathFill(UINT8 (&path)[kSerialIoUartPathSize], UINTN index) {
  static constexpr UINT8 kTemplate[kSerialIoUartPathSize] = {
      // PciRoot(0): ACPI node, _HID PNP0A03, _UID 0.
      0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0,
      // Expanded ACPI node of 27 bytes: _HID, _UID, _CID, then the strings and two
      // bytes of the controller.
      0x02, 0x02, 27, 0, 0x32, 0x54, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'U', 'A', 'R', 'T', '0', 0, 0, 0, 0, 0, 0,
      // End of the path.
      0x7F, 0xFF, 4, 0};
  for (UINTN i = 0; i < kSerialIoUartPathSize; ++i) path[i] = kTemplate[i];
  path[18] = static_cast<UINT8>(index);  // _HID bits 16-23
  // Byte 32 is the digit of the "UART0" string, which starts at byte 28, so index 3 gives "UART3".
  path[32] = static_cast<UINT8>('0' + index);
  // The Device ID is read from the UART's window whether or not the UART is hidden, and is stored
  // little-endian in bytes 36 and 37.
  const UINT16 deviceId = hw::MmioRead16(SerialIoWindow(SerialIoKind::kUart, index) + 2);
  path[36] = static_cast<UINT8>(deviceId);
  path[37] = static_cast<UINT8>(deviceId >> 8);
  path[38] = static_cast<UINT8>(index);
}

void SerialIoUartPathsInstall(const ByteWindow& pchConfig) {
  for (UINTN k = 0; k < kSerialIoUartCount; ++k) {
    const UINT8 mode = SerialIoMode(pchConfig, SerialIoKind::kUart, k);
    // Only modes 2 and 3 get a device path.
    if (mode != 2 && mode != 3) continue;
    UINT8 path[kSerialIoUartPathSize];
    SerialIoUartPathFill(path, k);
    // The path is checked before copying, so only a well-formed path is duplicated, and check.Size
    // sets how many bytes are copied.
    const DevicePathCheckResult check =
        DevicePathCheck(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path), sizeof path);
    if (check.Fault != DevicePathFault::kNone) continue;
    // The pool copy becomes the interface of the new handle's device path protocol and is not
    // freed here.
    void* copy = PoolDuplicate(check.Size, path);
    if (copy == nullptr) continue;
    EFI_HANDLE handle = nullptr;
    // The status of the installation is not examined.
    gBS->InstallMultipleProtocolInterfaces(&handle, &kDevicePathProtocolGuid, copy, nullptr);
  }
}
