// The image the board's image sources carry: a boot-service driver whose entry point
// returns at once. The boot loads it from every origin (unsigned and signed copies) so
// the security services decide on it; it is never started.
#include "support/uefi/uefi.h"

extern "C" EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; }
