/*
 * Implements the root hot-plug controller entries of the PCI hot-plug init protocol.
 * GetResourcePadding turns the controller's device path text into a key that names its root
 * bridge. It takes the port's values from the padding cache, or computes them with the bus-0 or
 * downstream rule and caches them. It then writes the descriptor answer, with the SaSetup variable
 * choosing the prefetchable granularity on each call.
 */
#include "hot_plug_padding/hot_plug_protocol.h"

#include "hot_plug_padding/bus0_rule.h"
#include "hot_plug_padding/descriptor_fill.h"
#include "hot_plug_padding/downstream_rule.h"
#include "hot_plug_padding/location_list.h"
#include "hot_plug_padding/padding_cache.h"
#include "hot_plug_padding/platform_inputs.h"
#include "support/devpath/device_path_text.h"
#include "support/frame/driver_frame.h"
#include "support/lib/pool.h"

namespace {

constexpr UINTN kSaSetupPrefetchable64 = 126;

template <UINTN N>
bool StartsWith(const CHAR16* text, const char (&prefix)[N]) {
  // N counts the literal's terminating NUL, so only the N - 1 visible characters are compared.
  for (UINTN i = 0; i + 1 < N; ++i)
    if (text[i] != static_cast<CHAR16>(prefix[i])) return false;  // also stops at the text's NUL
  return true;
}

// "SaSetup" byte 126 = 1 asks for 64-bit prefetchable windows; read on every call.
bool Prefetchable64() {
  UINT8* saSetup = SetupVariableRead(u"SaSetup", kSaSetupVariableGuid, kSaSetupSize);
  if (saSetup == nullptr) return false;
  const bool wide = saSetup[kSaSetupPrefetchable64] == 1;
  gBS->FreePool(saSetup);
  return wide;
}

}  // namespace

UINT64 AddressKeyFromText(const CHAR16* text, UINT64 address) {
  // A root bridge's node reads PcieRoot when it is a PCI Express root bridge (PNP0A08).
  if (StartsWith(text, "PciRoot(0x0)") || StartsWith(text, "PcieRoot(0x0)")) return address & ~kKeyRootBridgeBit;
  if (StartsWith(text, "PciRoot(0x1)") || StartsWith(text, "PcieRoot(0x1)")) return address | kKeyRootBridgeBit;
  return address;
}

void PaddingTablesClear() {
  PaddingCacheClear();
  DownstreamBusTableClear();
}

EFI_STATUS EFIAPI HotPlugGetRootHpcList(EFI_PCI_HOT_PLUG_INIT_PROTOCOL*, UINTN* HpcCount, EFI_HPC_LOCATION** HpcList) {
  if (HpcCount == nullptr || HpcList == nullptr) return EFI_INVALID_PARAMETER;
  *HpcCount = LocationCount();
  *HpcList = LocationList();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HotPlugInitializeRootHpc(EFI_PCI_HOT_PLUG_INIT_PROTOCOL*, EFI_DEVICE_PATH_PROTOCOL*, UINT64,
                                           EFI_EVENT Event, EFI_HPC_STATE* HpcState) {
  if (HpcState == nullptr) return EFI_INVALID_PARAMETER;
  // The controller is reported as initialized at once, so the caller's event is signalled right
  // away.
  if (Event != nullptr) gBS->SignalEvent(Event);
  *HpcState = EFI_HPC_STATE_INITIALIZED;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HotPlugGetResourcePadding(EFI_PCI_HOT_PLUG_INIT_PROTOCOL*, EFI_DEVICE_PATH_PROTOCOL* HpcDevicePath,
                                            UINT64 HpcPciAddress, EFI_HPC_STATE* HpcState, VOID** Padding,
                                            EFI_HPC_PADDING_ATTRIBUTES* Attributes) {
  if (HpcState == nullptr || Padding == nullptr || Attributes == nullptr) return EFI_INVALID_PARAMETER;
  // *Padding is set before the null check, so on failure the caller sees a null buffer.
  auto* buffer = static_cast<UINT8*>(PoolAlloc(kPaddingBufferSize));
  *Padding = buffer;
  if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;

  CHAR16* text = DevicePathToText(HpcDevicePath, true, true);
  if (text == nullptr) return EFI_OUT_OF_RESOURCES;
  const UINT64 key = AddressKeyFromText(text, HpcPciAddress);
  gBS->FreePool(text);

  PortPaddingValues values = kPortPaddingDefaults;
  if (!PaddingCacheLookup(key, &values)) {
    // Ports off bus 0 take shares of their parent's cached values, which are found through
    // PaddingCacheLookup.
    if (KeyBus(key) != 0)
      DownstreamRule(key, &values, PaddingCacheLookup);
    else
      Bus0Rule(key, &values);
    PortPaddingValues cached;
    // Stores only when no row exists yet. The first values computed for a port stay cached, so a
    // child asked before its parent keeps the defaults.
    if (!PaddingCacheLookup(key, &cached)) PaddingCacheStore(key, values);
  }
  // Raised after caching: the cache keeps 0, while the descriptor fill needs a bus count of at
  // least 1.
  if (values.busCount == 0) values.busCount = 1;

  PaddingDescriptorsFill(buffer, values, Prefetchable64());
  *HpcState = EFI_HPC_STATE_INITIALIZED | EFI_HPC_STATE_ENABLED;
  *Attributes = EfiPaddingPciBus;
  return EFI_SUCCESS;
}
