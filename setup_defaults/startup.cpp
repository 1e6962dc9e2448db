#include "setup_defaults/startup.h"

// The image starts and returns; its services are added here as they are built.
EFI_STATUS SetupDefaultsStart(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; }
