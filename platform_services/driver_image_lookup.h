// Finding a driver image of the firmware by the file GUID its loaded-image file path ends in.
#pragma once

#include "support/uefi/uefi.h"

// The handles with EFI_LOADED_IMAGE_PROTOCOL whose file path's last node before the end
// is a media firmware-file node naming `file`, in handle order; `visit` is called for
// each and the search ends when it returns true. Paths are walked within a bound, and
// a node shorter than its header ends the walk.
void DriverImagesWithFile(const EFI_GUID& file, bool (*visit)(EFI_HANDLE handle, void* context), void* context);
