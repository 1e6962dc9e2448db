// ControllerPortHob: the earlier boot phase's description of the two external-port
// controllers and the root port each sits behind. A GUID-extension HOB whose payload
// holds, from payload offset 8, two 32-byte controller records.
#pragma once

#include "support/uefi/guid.h"

inline constexpr EFI_GUID kControllerPortHobGuid = "C2D628A1-DD7A-4865-A8EC-8961F357F863"_guid;

inline constexpr UINTN kControllerPortRecordsOffset = 8;  // within the payload
inline constexpr UINTN kControllerPortRecordSize = 32;
inline constexpr UINTN kControllerPortRecordCount = 2;
inline constexpr UINTN kControllerPortHobPayloadSize =
    kControllerPortRecordsOffset + kControllerPortRecordCount * kControllerPortRecordSize;
static_assert(kControllerPortHobPayloadSize == 72);

// Bytes of one record.
inline constexpr UINTN kControllerPortPresentOffset = 0;   // 1 = present
inline constexpr UINTN kControllerPortKindOffset = 1;      // kControllerPortKind*
inline constexpr UINTN kControllerPortRootPortOffset = 2;  // root-port number, counting from 1

// Port kinds: a root port of the platform controller hub, or one of the processor's
// system-agent ports (whose root-port number is its function number + 1).
inline constexpr UINT8 kControllerPortKindHub = 1;
inline constexpr UINT8 kControllerPortKindSystemAgent = 2;
