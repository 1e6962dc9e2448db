// The platform controller hub's class and the mapping of its root-port indexes to PCI
// devices and functions. Compiled into every image that needs the hub's root ports
// (HOT_PLUG_SHARED_SOURCES).
#pragma once

#include "support/uefi/uefi.h"

// Hub class values as stored for the operating system: 5, 4, or 255 when the hub's
// bridge at 0:31.0 has a Device ID this platform does not know.
inline constexpr UINT8 kHubClass5 = 5;
inline constexpr UINT8 kHubClass4 = 4;
inline constexpr UINT8 kHubClassNone = 255;

// What a hub class implies: how many root ports it has and where each root-port
// controller keeps its function-assignment register in its sideband space.
struct HubClassInfo {
  UINT8 hubClass;
  UINT8 rootPortCount;
  UINT16 functionRegisterOffset;
};

// The class for a Device ID of the hub's bridge (the ID is masked with 0xFFE0 here).
HubClassInfo HubClassFromDeviceId(UINT16 deviceId);

// The hub class of this board, read from 0:31.0 on the first call and remembered.
HubClassInfo HubClassGet();

// Forgets the remembered hub class, so the next HubClassGet reads the hardware again.
void HubClassForget();

// Root-port index (0-27) to bus-0 device and function. EFI_INVALID_PARAMETER for an
// index at or above the hub class's root-port count (every index without a hub class).
EFI_STATUS RootPortDeviceFunction(UINTN index, UINT8* device, UINT8* function);
