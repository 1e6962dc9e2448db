#include "hot_plug_padding/downstream_rule.h"

#include "hot_plug_padding/config_space.h"
#include "support/lib/mem.h"

namespace {

DownstreamBusRecord gBusTable[kDownstreamBusRecords];

constexpr UINT8 kDevices = 32;
constexpr UINT8 kFunctions = 8;

// Calls `visit` for every present PCI-to-PCI bridge of `bus` in device and function
// order, skipping the rest of a device whose function 0 does not answer. Stops early when
// `visit` returns true.
template <typename Visit>
bool ForEachBridgeOnBus(UINT8 rootBridge, UINT8 bus, Visit visit) {
  for (UINT8 device = 0; device < kDevices; ++device) {
    for (UINT8 function = 0; function < kFunctions; ++function) {
      const PciFunction f = {rootBridge, bus, device, function};
      if (!FunctionPresent(f)) {
        if (function == 0) break;
        continue;
      }
      if (!FunctionIsPciBridge(f)) continue;
      if (visit(f)) return true;
    }
  }
  return false;
}

void TakeCensus(UINT8 rootBridge, UINT8 bus, DownstreamBusRecord* record) {
  ForEachBridgeOnBus(rootBridge, bus, [&](const PciFunction& f) {
    record->rootBridge = rootBridge;
    record->bus = bus;
    const UINT8 capability = PcieCapabilityFind(ConfigReaderOf(f));
    const bool hotPlug =
        capability != 0 && (ConfigRead8(f, capability + kPcieSlotCapabilitiesLow) & kSlotHotPlugCapable) != 0;
    if (hotPlug) {
      ++record->hotPlugCount;
      record->lastHotPlugDevice = f.device;
    } else {
      ++record->otherCount;
    }
    return false;
  });
}

}  // namespace

void DownstreamBusTableClear() { MemZero(gBusTable, sizeof gBusTable); }

DownstreamBusRecord BusCensus(UINT8 rootBridge, UINT8 bus) {
  for (DownstreamBusRecord& record : gBusTable) {
    if (record.bus == 0) {
      TakeCensus(rootBridge, bus, &record);
      DownstreamBusRecord result = record;
      result.rootBridge = rootBridge;
      result.bus = bus;
      return result;
    }
    if (record.rootBridge == rootBridge && record.bus == bus) return record;
  }
  DownstreamBusRecord scratch = {};
  TakeCensus(rootBridge, bus, &scratch);
  scratch.rootBridge = rootBridge;
  scratch.bus = bus;
  return scratch;
}

bool ParentSearch(UINT8 rootBridge, UINT8 bus, UINT64* parentKey) {
  UINT8 target = bus;
  // Each step through an upstream port moves to the bus above; a chain longer than the
  // number of buses can only be a loop in the bus numbers.
  for (UINTN hops = 0; hops <= 255; ++hops) {
    bool found = false;
    bool upstream = false;
    PciFunction match = {};
    for (UINTN scanBus = 0; scanBus <= 255 && !found; ++scanBus) {
      found = ForEachBridgeOnBus(rootBridge, static_cast<UINT8>(scanBus), [&](const PciFunction& f) {
        const UINT8 capability = PcieCapabilityFind(ConfigReaderOf(f));
        // Without a PCI Express capability the bridge is taken as a plain bridge above
        // its secondary bus.
        const UINT8 portType = capability != 0 ? ConfigRead8(f, capability + kPcieCapabilitiesLow) >> 4 : 0xFF;
        if (portType == 0 || ConfigRead8(f, kPciSecondaryBus) != target) return false;
        match = f;
        upstream = portType == kPortTypeSwitchUpstream;
        return true;
      });
    }
    if (!found) return false;
    if (!upstream) {
      *parentKey = PortKey(match.rootBridge, match.bus, match.device, match.function);
      return true;
    }
    target = match.bus;
  }
  return false;
}

void DownstreamRule(UINT64 key, PortPaddingValues* values, PaddingLookup lookup) {
  const UINT8 rootBridge = KeyRootBridge(key);
  const UINT8 bus = KeyBus(key);
  const UINT8 device = KeyDevice(key);

  UINT64 parentKey = 0;
  if (!ParentSearch(rootBridge, bus, &parentKey)) return;
  PortPaddingValues parent = kPortPaddingDefaults;
  if (!lookup(parentKey, &parent)) return;

  if (parent.busCount == 0) {
    values->memorySizeMiB = parent.memorySizeMiB;
    values->prefetchableSizeMiB = parent.prefetchableSizeMiB;
    values->ioSizeKiB = parent.ioSizeKiB;
    return;
  }

  const DownstreamBusRecord census = BusCensus(rootBridge, bus);
  const UINTN hotPlug = census.hotPlugCount;
  const UINTN other = census.otherCount;
  // No hot-plug-capable bridge to share among: the port keeps its defaults.
  if (hotPlug == 0) return;

  if (parent.busCount < hotPlug + other + 2) {
    values->busCount = 0;
  } else {
    const UINTN spare = parent.busCount - other - 2;
    UINTN share = spare / hotPlug;
    const UINTN remainder = spare % hotPlug;
    if (remainder != 0 && device == census.lastHotPlugDevice) share += remainder;
    values->busCount = static_cast<UINT8>(share);
  }
  values->memorySizeMiB =
      parent.memorySizeMiB < other ? 0 : static_cast<UINT16>((parent.memorySizeMiB - other) / hotPlug);
  values->prefetchableSizeMiB = static_cast<UINT16>(parent.prefetchableSizeMiB / hotPlug);
  values->ioSizeKiB = static_cast<UINT8>(parent.ioSizeKiB / hotPlug);
}
