// The serial I/O controllers of the platform controller hub: 7 SPI, 8 I2C and 7 UART.
// A controller sits on PCI bus 0 or is hidden, with its configuration registers in a
// fixed memory window. Here: where each controller is, how its registers are reached,
// which ones count as enabled, their resume-script entries, their power-down, and the
// device paths of UARTs that the operating system drives through ACPI.
#pragma once

#include "acpi_fixups/byte_window.h"
#include "support/uefi/s3_save_state.h"
#include "support/uefi/uefi.h"

enum class SerialIoKind : UINT8 { kSpi, kI2c, kUart };

inline constexpr UINTN kSerialIoSpiCount = 7;
inline constexpr UINTN kSerialIoI2cCount = 8;
inline constexpr UINTN kSerialIoUartCount = 7;

// What the controllers' placement depends on: the hub class (5, 4 or 255) and the
// Device ID of bus 0, device 31, function 0 masked with 0xFFE0.
struct SerialIoPlatform {
  UINT8 hubClass;
  UINT16 maskedPchDeviceId;
};

// The platform as read from the hub's bridge, with the hub class given.
SerialIoPlatform SerialIoPlatformRead(UINT8 hubClass);

struct SerialIoLocation {
  UINT8 device;
  UINT8 function;
};

// Bus-0 device and function of a controller. `index` must be below the kind's count.
SerialIoLocation SerialIoLocationOf(const SerialIoPlatform& platform, SerialIoKind kind, UINTN index);

// Physical address of the controller's fixed configuration window.
UINT64 SerialIoWindow(SerialIoKind kind, UINTN index);

// True when the controller's registers appear only in its window.
bool SerialIoHidden(const SerialIoPlatform& platform, SerialIoKind kind, UINTN index);

// Configuration address: the window address for a hidden controller, else the offset of
// its registers in the PCI Express window of bus 0.
UINT64 SerialIoConfigAddress(const SerialIoPlatform& platform, SerialIoKind kind, UINTN index);

// Physical address of register `reg` of a controller with configuration address `config`.
UINTN SerialIoRegisterAddress(UINT64 config, UINT32 reg);

// The controller's mode from the hub configuration data (0 when it does not fit).
UINT8 SerialIoMode(const ByteWindow& pchConfig, SerialIoKind kind, UINTN index);

// A UART whose exclusion byte is 1 is never powered down.
bool SerialIoUartExcluded(const ByteWindow& pchConfig, UINTN index);

// A mode-0 controller at function 0 still counts as enabled when another function of
// its device answers with a Device ID other than 0xFFFF.
bool SerialIoFunction0Rule(const SerialIoPlatform& platform, const ByteWindow& pchConfig, SerialIoKind kind,
                           UINTN index);

// Two writes per enabled controller (power state D3hot; memory space and bus master
// off), SPI, then I2C, then UART: PCI configuration writes for a controller on PCI,
// memory writes to the window of a hidden one, and none for a controller whose power
// control word reads all ones (no function there). Statuses of the writes are not examined.
void SerialIoResumeEntriesAdd(const EFI_S3_SAVE_STATE_PROTOCOL* s3, const SerialIoPlatform& platform,
                              const ByteWindow& pchConfig);

// Puts the enabled controllers in D3hot and, except UARTs in mode 2, turns off their
// memory space and clears their first base address. Touches registers only.
void SerialIoPowerDown(const SerialIoPlatform& platform, const ByteWindow& pchConfig);

// Size of a UART device path.
inline constexpr UINTN kSerialIoUartPathSize = 43;

// Fills `path` with the device path of UART `index`: PciRoot(0) and an expanded ACPI
// node whose _HID is (index << 16) | 0x5432 and _HIDSTR "UARTn", then the Device ID
// read from the UART's window and the index, then the end node.
void SerialIoUartPathFill(UINT8 (&path)[kSerialIoUartPathSize], UINTN index);

// Installs a device path on a new handle for every UART in mode 2 or 3.
void SerialIoUartPathsInstall(const ByteWindow& pchConfig);
