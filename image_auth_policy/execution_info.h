// The UEFI image execution information table, where refused images (and in audit mode
// every check) are recorded for the operating system, and the "db" authority locator
// table that tells other platform components which "db" entry verified the last image
// allowed by a certificate.
#pragma once

#include "support/uefi/uefi.h"

inline constexpr EFI_GUID kDbAuthorityLocatorTableGuid = "6683D10C-CF6E-4914-B5B4-AB8ED7370ED7"_guid;

// A new zeroed pool EFI_SIGNATURE_LIST holding one entry (zero owner) with `size` bytes
// of `data` under `type`; its size is size + 44. Null when the size cannot be expressed
// or memory is short.
VOID* BuildSignatureList(const VOID* data, UINTN size, const EFI_GUID& type);

// Size of a signature list built by BuildSignatureList (its SignatureListSize).
UINT32 SignatureListSizeOf(const VOID* list);

// Appends a record to the table and reinstalls it. Nothing is recorded without a device
// path, when the allocation fails, or when a record with the same name and the same
// first signature entry exists (both a name and a list given). A malformed device path
// is recorded as a lone end node, without a name.
void RecordImageExecution(UINT32 action, const CHAR16* name, const EFI_DEVICE_PATH_PROTOCOL* devicePath,
                          const VOID* signatureList, UINTN signatureListSize);

// One record per certificate of a certificate list (count byte, then 12-byte records:
// size u32, address u64), each certificate as an EFI_CERT_X509 list. Stops at the end of
// the buffer even when the count promises more.
void RecordCertificateList(const VOID* buffer, UINTN bufferSize, UINT32 action, const CHAR16* name,
                           const EFI_DEVICE_PATH_PROTOCOL* devicePath);

// Writes (offset, size) into the locator table, creating and installing it first when
// the configuration table has none; nothing is published when that fails.
void PublishAuthorityLocator(UINT32 offset, UINT32 size);

// Bytes of a well-formed device path: its node lengths up to the end node plus 4. 0 for a
// malformed one (a node of type 0, a node shorter than its 4-byte header, no end node
// within the largest device path); no byte past the first bad node is read.
UINTN RecordedDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* path);
