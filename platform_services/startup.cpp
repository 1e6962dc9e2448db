#include "platform_services/startup.h"

// The image starts and returns; its services are added here as they are built.
EFI_STATUS PlatformServicesStart(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; }
