// The platform's entry-list consumer protocol: it takes a list of 16-byte entries. Only
// its fourteenth function (slot 13) is called by this system; the others keep the layout.
#pragma once

#include "support/uefi/guid.h"
#include "support/uefi/tables.h"

inline constexpr EFI_GUID kEntryListConsumerProtocolGuid = "2AD8E2D2-2E91-4CD1-95F5-E78FE5EBE316"_guid;

inline constexpr UINTN kEntryListEntrySize = 16;

struct ENTRY_LIST_CONSUMER_PROTOCOL {
  VOID* Reserved[13];  // slots 0-12
  // Takes `*count` entries of 16 bytes; `reserved` is 0.
  EFI_STATUS(EFIAPI* SubmitEntries)(VOID* entries, UINT8* count, UINTN reserved);  // slot 13
};
static_assert(offsetof(ENTRY_LIST_CONSUMER_PROTOCOL, SubmitEntries) == 13 * 8);
