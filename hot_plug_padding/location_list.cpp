/*
 * Fills a fixed array of root hot-plug controller locations from the "PchSetup" switches, then the
 * SA port policy block, then the extra hot-plug port entries. Each location is a pool copy of a
 * device-path template with its device and function bytes patched. gCount is the fill level shared
 * by the build, the accessors and both emptying calls.
 */
#include "hot_plug_padding/location_list.h"

#include "hot_plug_padding/config_block.h"
#include "hot_plug_padding/platform_inputs.h"
#include "hot_plug_padding/root_port_map.h"
#include "support/frame/driver_frame.h"
#include "support/lib/pool.h"

namespace {

EFI_HPC_LOCATION gLocations[kHotPlugLocationMax];
UINT64 gCount;

// PciRoot(0x0)/Pci(0x0,0x0): ACPI node (PNP0A03, _UID 0), PCI node, end node.
constexpr UINT8 kLocationTemplate[kLocationPathSize] = {
    0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0,  // ACPI
    0x01, 0x01, 6,  0, 0,    0,                             // PCI: function, device
    0x7F, 0xFF, 4,  0,                                      // end
};
// Offsets into the template: the 12-byte ACPI node puts the PCI node at 12, its function byte at
// 16 and its device byte at 17.
constexpr UINTN kFunctionByte = 16;
constexpr UINTN kDeviceByte = 17;

struct SaPort {
  UINT8 device, function;
};
constexpr SaPort kSaPorts[] = {{1, 0}, {1, 1}, {1, 2}, {6, 0}};

EFI_STATUS Append(UINT8 device, UINT8 function) {
  // A full list drops the port but reports success, so the later sources still run.
  if (gCount >= kHotPlugLocationMax) return EFI_SUCCESS;
  auto* path = static_cast<UINT8*>(PoolDuplicate(kLocationPathSize, kLocationTemplate));
  if (path == nullptr) return EFI_OUT_OF_RESOURCES;
  path[kFunctionByte] = function;
  path[kDeviceByte] = device;
  auto* node = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);
  // Both path fields share one allocation, which LocationListFree frees once through
  // HpcDevicePath.
  gLocations[gCount] = {node, node};
  ++gCount;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS LocationListBuild(const void* extraHotPlugPortPayload, UINTN payloadSize) {
  if (UINT8* pchSetup = SetupVariableRead(u"PchSetup", kPchSetupVariableGuid, kPchSetupSize)) {
    EFI_STATUS status = EFI_SUCCESS;
    for (UINTN i = 0; i < kHubSwitchPorts && !EfiError(status); ++i) {
      UINT8 device = 0, function = 0;
      if (pchSetup[kPchSetupHotPlugSwitch + i] == 0) continue;
      // A switch whose root-port index yields no device and function is skipped.
      if (EfiError(RootPortDeviceFunction(i, &device, &function))) continue;
      status = Append(device, function);
    }
    // Freed on every path, including after a failed append and before its error is returned.
    gBS->FreePool(pchSetup);
    if (EfiError(status)) return status;
  }

  if (const UINT8* block = PolicyBlockFind(kSaPortPolicyProtocolGuid, kSaPortConfigBlockGuid,
                                           kSaPortEnableOffset + sizeof kSaPorts / sizeof kSaPorts[0])) {
    for (UINTN i = 0; i < sizeof kSaPorts / sizeof kSaPorts[0]; ++i) {
      if (block[kSaPortEnableOffset + i] == 0) continue;
      const EFI_STATUS status = Append(kSaPorts[i].device, kSaPorts[i].function);
      if (EfiError(status)) return status;
    }
  }

  const auto* entries = static_cast<const UINT8*>(extraHotPlugPortPayload);
  for (UINTN e = 0; entries != nullptr && e < kExtraHotPlugEntries; ++e) {
    // An entry counts only if all of it lies inside the payload.
    if ((e + 1) * kExtraHotPlugEntrySize > payloadSize) break;
    if (entries[e * kExtraHotPlugEntrySize] == 0) continue;
    UINT8 device = 0, function = 0;
    // Without that root port, entry e falls back to device 26, function e; e = 2 gives
    // Pci(0x1A,0x2).
    if (EfiError(RootPortDeviceFunction(kExtraEntryFirstRootPort + e, &device, &function))) {
      device = kExtraEntryDevice;
      function = static_cast<UINT8>(e);
    }
    const EFI_STATUS status = Append(device, function);
    if (EfiError(status)) return status;
  }
  return EFI_SUCCESS;
}

UINT64 LocationCount() { return gCount; }
EFI_HPC_LOCATION* LocationList() { return gLocations; }

void LocationListForget() { gCount = 0; }

void LocationListFree() {
  // Frees from the top down, zeroing each slot so no stale path remains.
  while (gCount > 0) {
    --gCount;
    gBS->FreePool(gLocations[gCount].HpcDevicePath);
    gLocations[gCount] = {};
  }
}
