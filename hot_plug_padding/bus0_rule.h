// Padding for a port on bus 0 (a root port): the setup values of its kind of port, then at
// most one platform policy override for ports a hot-plug controller is attached to.
#pragma once

#include "hot_plug_padding/padding_values.h"

// Port kinds.
inline constexpr UINT8 kPortKindHubRootPort = 1;
inline constexpr UINT8 kPortKindSystemAgent = 2;
inline constexpr UINT8 kPortKindDevice31 = 128;

// "Setup" bytes that gate the overrides.
inline constexpr UINTN kSetupOverrideKinds1And2 = 1946;
inline constexpr UINTN kSetupOverrideKind128 = 1947;
inline constexpr UINTN kSetupControllerEnabled = 1959;  // + k, k = 0, 1
inline constexpr UINTN kSetupKind128Enabled = 1997;     // + i, i = 0-3
inline constexpr UINTN kSetupOverridesAllowed = 2472;

// Setup values per port.
inline constexpr UINTN kSaSetupBusCount = 101;    // + f
inline constexpr UINTN kSaSetupMemory = 105;      // + 2f, 16 bits
inline constexpr UINTN kSaSetupIo = 113;          // + f
inline constexpr UINTN kPchSetupBusCount = 1311;  // + i
inline constexpr UINTN kPchSetupMemory = 1339;    // + 2i, 16 bits
inline constexpr UINTN kPchSetupIo = 1395;        // + i
inline constexpr UINTN kPchSetupPorts = 28;

// Link Capabilities of a hub root port; bits 24-31 are its port number (index + 1).
inline constexpr UINT16 kRootPortLinkCapabilities = 0x4C;

// Fills `values` for the bus-0 port `key` (the caller has set the defaults).
void Bus0Rule(UINT64 key, PortPaddingValues* values);
