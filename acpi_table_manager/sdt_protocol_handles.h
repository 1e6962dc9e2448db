// The SDT handle records shared by the protocol's sources: creating one, and checking
// that a handle a caller passes still describes bytes of an installed table before any
// of them is read or written.
#pragma once

#include "acpi_table_manager/aml/aml_decode.h"
#include "acpi_table_manager/table_store.h"

// A new handle record, or null when the pool is exhausted.
SdtHandle* SdtHandleNew(UINT32 signature, UINT8* buffer, UINT64 size, const AmlOpcodeInfo* encoding);

// The table handle behind `handle`: signature "EARH" and, like OpenSdt made it, the body
// of a table that is still installed. Null otherwise.
SdtHandle* SdtTableHandle(EFI_ACPI_HANDLE handle);

// The object handle behind `handle`: signature "EAHS", an opcode row, and an object that
// lies wholly inside a table that is still installed. Null otherwise.
SdtHandle* SdtObjectHandle(EFI_ACPI_HANDLE handle);

// The object an object handle records, as the AML decoders take it.
inline AmlObject SdtHandleObject(const SdtHandle* h) { return AmlObject{h->buffer, h->size, h->encoding}; }
