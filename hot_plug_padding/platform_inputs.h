// What the padding rules read from the rest of the platform: the setup variables at their
// fixed sizes, the policy protocols and configuration blocks, and the HOBs.
#pragma once

#include "support/uefi/uefi.h"

inline constexpr EFI_GUID kSetupVariableGuid = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"_guid;
inline constexpr EFI_GUID kSaSetupVariableGuid = "72C5E28C-7783-43A1-8767-FAD73FCCAFA4"_guid;
inline constexpr EFI_GUID kPchSetupVariableGuid = "4570B7F1-ADE8-4943-8DC3-406472842384"_guid;
inline constexpr UINTN kSetupSize = 4606;
inline constexpr UINTN kSaSetupSize = 1400;
inline constexpr UINTN kPchSetupSize = 2125;

// System-agent port policy and its block naming the enabled SA ports (bytes 32-35).
inline constexpr EFI_GUID kSaPortPolicyProtocolGuid = "C6AA1F27-5597-4802-9F63-D62836598635"_guid;
inline constexpr EFI_GUID kSaPortConfigBlockGuid = "1ED2D6F1-A9D2-476E-8E74-ADD95B051082"_guid;
inline constexpr UINTN kSaPortEnableOffset = 32;

// Padding overrides: the override protocol's records from byte 16 (one per controller
// record), the padding policy block's records from byte 36 (four).
inline constexpr EFI_GUID kPaddingOverrideProtocolGuid = "714AEDBD-FBF6-4CF9-B5C7-B93ABD21E0CD"_guid;
inline constexpr EFI_GUID kPaddingPolicyProtocolGuid = "B0563C42-28EA-40E6-9984-D5BFF8B04056"_guid;
inline constexpr EFI_GUID kPaddingPolicyConfigBlockGuid = "196BF9E3-20D7-4B7B-89F9-31C27208C9B9"_guid;
inline constexpr UINTN kOverrideRecordsOffset = 16;
inline constexpr UINTN kPolicyRecordsOffset = 36;
inline constexpr UINTN kPaddingRecordSize = 8;

// Extra hot-plug ports handed over by the earlier boot phase: four 4-byte entries.
inline constexpr EFI_GUID kExtraHotPlugPortHobGuid = "74A81EAA-033C-4783-BE2B-848574A697B7"_guid;
inline constexpr UINTN kExtraHotPlugEntries = 4;
inline constexpr UINTN kExtraHotPlugEntrySize = 4;

// A setup variable read into a zeroed pool buffer of exactly `size` bytes (a shorter
// variable leaves the tail zero). Null when the variable is absent, larger than `size`, or
// memory is short. The caller frees the buffer.
UINT8* SetupVariableRead(const CHAR16* name, const EFI_GUID& vendor, UINTN size);

// The interface of a protocol, or null.
void* ProtocolLocate(const EFI_GUID& guid);

// The configuration block `guid` in the block table of the policy protocol `policy`, when
// its size (its stated size, clipped to what the table holds) covers at least `bytesUsed`
// bytes; otherwise null.
const UINT8* PolicyBlockFind(const EFI_GUID& policy, const EFI_GUID& guid, UINTN bytesUsed);

// The payload of the first GUID HOB `guid` when it holds at least `bytesUsed` bytes; its
// payload size goes to *payloadSize. Null otherwise.
const UINT8* HobPayloadFind(const EFI_GUID& guid, UINTN bytesUsed, UINTN* payloadSize);
