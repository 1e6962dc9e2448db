/*
 * Finds the SMBIOS table through the configuration table, preferring the 64-bit entry point, and
 * walks its structures for a type 1 structure long enough to hold the UUID; any failure yields the
 * zero GUID.
 */
#include "platform_services/smbios_uuid.h"

#include "platform_services/le_bytes.h"
#include "support/lib/lookup.h"

namespace {

constexpr EFI_GUID kSmbios3TableGuid = "F2FD1544-9794-4A2C-992E-E5BBCF20E394"_guid;
constexpr EFI_GUID kSmbiosTableGuid = "EB9D2D31-2D88-11D3-9A16-0090273FC14D"_guid;
constexpr UINT8 kSmbiosEndOfTable = 127;
constexpr UINT8 kSystemInformation = 1;
constexpr UINTN kSystemUuid = 8;
constexpr UINTN kSystemUuidEnd = 24;

EFI_GUID UuidIn(const UINT8* table, UINTN size) {
  if (table == nullptr) return EFI_GUID{};
  UINTN at = 0;
  while (at + 4 <= size) {
    const UINT8 type = table[at];
    const UINT8 length = table[at + 1];
    // A length below the 4-byte header, or one running past the stated size, stops the walk.
    if (length < 4 || at + length > size) break;
    if (type == kSystemInformation && length >= kSystemUuidEnd + 1) return GuidLoad(table + at + kSystemUuid);
    if (type == kSmbiosEndOfTable) break;
    // The string set after the formatted part ends with two zero bytes.
    UINTN next = at + length;
    while (next + 1 < size && (table[next] != 0 || table[next + 1] != 0)) ++next;
    // Example: length 4 followed by bytes 'A', 0, 0 stops the scan at next = 5, so the next
    // structure begins at 7.
    at = next + 2;
  }
  return EFI_GUID{};
}

}  // namespace

EFI_GUID SmbiosSystemUuid() {
  void* entry = nullptr;
  // Once a 64-bit entry point is found it is used even if its walk yields zero; the 32-bit one is
  // then not tried.
  if (!EfiError(ConfigTableFind(kSmbios3TableGuid, &entry)) && entry != nullptr) {
    const auto* e = static_cast<const UINT8*>(entry);
    return UuidIn(reinterpret_cast<const UINT8*>(static_cast<UINTN>(LeLoad64(e + 16))), LeLoad32(e + 12));
  }
  if (!EfiError(ConfigTableFind(kSmbiosTableGuid, &entry)) && entry != nullptr) {
    const auto* e = static_cast<const UINT8*>(entry);
    return UuidIn(reinterpret_cast<const UINT8*>(static_cast<UINTN>(LeLoad32(e + 24))), LeLoad16(e + 22));
  }
  return EFI_GUID{};
}
