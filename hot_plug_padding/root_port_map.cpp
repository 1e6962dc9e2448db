/*
 * Reads the hub class once from the Device ID at 0:31.0 and keeps it in file-scope globals until
 * HubClassForget. RootPortDeviceFunction uses that class's port count and register offset: the
 * index picks a controller row, then a field of that controller's function-assignment register in
 * the sideband window.
 */
#include "hot_plug_padding/root_port_map.h"

#include "support/hw/hw.h"
#include "support/lib/pci.h"

namespace {

constexpr UINTN kSidebandBase = 0xE0000000;
constexpr UINT64 kHubBridgeDeviceId = PciExpressAddress(0, 31, 0, 0x02);

// One row per root-port controller; each serves four consecutive root-port indexes.
struct RootPortController {
  UINT8 device;
  UINT8 sidebandPortId;
};
constexpr RootPortController kRootPortControllerTable[] = {
    {28, 0x80}, {28, 0x81}, {29, 0x82}, {29, 0x83}, {27, 0x84}, {27, 0x85}, {26, 0x86},
};
constexpr UINTN kPortsPerController = 4;
static_assert(sizeof kRootPortControllerTable / sizeof kRootPortControllerTable[0] * kPortsPerController == 28,
              "the largest hub class has 28 root ports");

bool gHubClassKnown = false;
HubClassInfo gHubClass = {kHubClassNone, 0, 0};

}  // namespace

HubClassInfo HubClassFromDeviceId(UINT16 deviceId) {
  // Clearing the low five bits lets 32 IDs share a class: 0x519F and 0x5180 both give class 5.
  switch (deviceId & 0xFFE0) {
    case 0x5180:
      return {kHubClass5, 12, 0x0000};
    case 0x7A00:
    case 0x7A80:
      return {kHubClass4, 28, 0x3E00};
    default:
      return {kHubClassNone, 0, 0};
  }
}

HubClassInfo HubClassGet() {
  if (!gHubClassKnown) {
    UINT16 deviceId = 0xFFFF;
    PciExpressConfigRead(kHubBridgeDeviceId, sizeof deviceId, &deviceId);
    gHubClass = HubClassFromDeviceId(deviceId);
    gHubClassKnown = true;
  }
  return gHubClass;
}

void HubClassForget() { gHubClassKnown = false; }

EFI_STATUS RootPortDeviceFunction(UINTN index, UINT8* device, UINT8* function) {
  const HubClassInfo hub = HubClassGet();
  // A class of none has zero ports, so every index fails here before any sideband read.
  if (index >= hub.rootPortCount) return EFI_INVALID_PARAMETER;
  const UINTN k = index / kPortsPerController;
  const RootPortController& row = kRootPortControllerTable[k];
  const UINT32 assignment =
      hw::MmioRead32(kSidebandBase + (UINTN{row.sidebandPortId} << 16) + hub.functionRegisterOffset);
  // Example: index 6 gives k = 1 (device 28, port ID 0x81) and j = 2, so the function is bits 8-10
  // of that register.
  const UINTN j = index - kPortsPerController * k;
  *device = row.device;
  *function = static_cast<UINT8>((assignment >> (4 * j)) & 0x7);
  return EFI_SUCCESS;
}
