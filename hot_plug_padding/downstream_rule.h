// Padding for a port on a non-zero bus (a switch's downstream port): an equal share of the
// values already cached for its parent port, found by walking the bridges above its bus.
#pragma once

#include "hot_plug_padding/padding_values.h"

inline constexpr UINTN kDownstreamBusRecords = 384;

// What the census of one bus found among its PCI-to-PCI bridges.
struct DownstreamBusRecord {
  UINT8 rootBridge;
  UINT8 bus;  // 0 marks a free record
  UINT8 lastHotPlugDevice;
  UINT8 hotPlugCount;
  UINT8 otherCount;
};

// Frees every record of DownstreamBusTable.
void DownstreamBusTableClear();

// The census of (rootBridge, bus), from the table or, the first time, by scanning the bus
// and filling the first free record. A bridge without a PCI Express capability counts as
// an other bridge. When the table is full the census is taken but not kept.
DownstreamBusRecord BusCensus(UINT8 rootBridge, UINT8 bus);

// The key of the port whose secondary bus is `bus`, looking through switch upstream ports
// to the port above the switch. False when no bridge on buses 0-255 has that secondary
// bus, or when upstream ports chain deeper than there are buses.
bool ParentSearch(UINT8 rootBridge, UINT8 bus, UINT64* parentKey);

// Fills bus count, memory, prefetchable and I/O sizes of the port `key` (bus non-zero)
// from its parent's cached values; the alignments stay as given. Without a parent, without
// cached values for it, or without a hot-plug-capable bridge on the bus the values stay
// as given.
void DownstreamRule(UINT64 key, PortPaddingValues* values, PaddingLookup lookup);
