// The protocols SetupDefaults calls, each located once and kept: the configuration
// database and the volatile information protocol.
#pragma once

#include "support/uefi/uefi.h"

inline constexpr EFI_GUID kVolatileInfoProtocolGuid = "FD0F4478-0EFD-461D-BA2D-E58C45FD5F5E"_guid;

// The volatile information protocol: its second function returns a value of which
// SetupDefaults keeps the low 16 bits.
struct VolatileInfoProtocol {
  VOID* first;
  UINTN(EFIAPI* Value)();
};

// The token-number protocol, or null while it is not installed.
PCD_TOKEN_PROTOCOL* SetupDefaultsPcd();
// The volatile information protocol, or null while it is not installed.
VolatileInfoProtocol* SetupDefaultsVolatileInfo();
// Forgets the kept pointers (hosts that start the image's code more than once).
void SetupDefaultsProtocolsForget();
