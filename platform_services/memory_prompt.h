// The memory-population prompt: when the earlier phase found an invalid population of
// memory modules (boolean configuration value 541), the console asks whether to boot
// anyway ('Y') or to power off ('N') once the boot-phase signal arrives.
#pragma once

#include "support/uefi/uefi.h"

inline constexpr UINTN kInvalidMemoryPopulationToken = 541;

// Registers the prompt on the boot-phase signal when value 541 is TRUE; not signalled now.
void MemoryPopulationPromptRegister();

// Notification on BootPhaseSignalProtocol (TPL_CALLBACK). Returns without doing anything
// when either console is absent; otherwise blocks until 'Y' or 'y'.
VOID EFIAPI MemoryPopulationPrompt(EFI_EVENT event, VOID* context);
