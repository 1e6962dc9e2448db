// The root-port flag of board initialisation: PCH root port index 2 (on device 28) is
// present and bit 6 of its configuration byte 0x1A is set.
#include "hot_plug_padding/root_port_map.h"
#include "setup_defaults/board_hooks.h"
#include "support/lib/pci.h"

namespace {

constexpr UINTN kRootPortIndex = 2;
constexpr UINT8 kRootPortDevice = 28;

}  // namespace

BOOLEAN RootPortFlag() {
  const HubClassInfo hub = HubClassGet();
  if (hub.hubClass != kHubClass4 && hub.hubClass != kHubClass5) return 0;
  UINT8 device = 0, function = 0;
  if (EfiError(RootPortDeviceFunction(kRootPortIndex, &device, &function))) return 0;
  UINT16 vendor = 0xFFFF;
  UINT8 byte1A = 0;
  PciExpressConfigRead(PciExpressAddress(0, kRootPortDevice, function, 0), 2, &vendor);
  if (vendor == 0xFFFF) return 0;
  PciExpressConfigRead(PciExpressAddress(0, kRootPortDevice, function, 0x1A), 1, &byte1A);
  return (byte1A & 0x40) != 0 ? 1 : 0;
}
