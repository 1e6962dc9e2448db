// Reading a UEFI variable of unknown size.
#pragma once

#include "support/uefi/uefi.h"

// Reads the whole variable into a new pool buffer owned by the caller. *buffer is null
// on every failure; a missing variable gives GetVariable's EFI_NOT_FOUND unchanged.
EFI_STATUS VariableReadAlloc(const CHAR16* name, const EFI_GUID& vendor, void** buffer);
