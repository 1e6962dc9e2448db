// The platform health assessment table: built at ready-to-boot and on every signal of
// the refresh event group, each run replacing the table installed by the one before.
#pragma once

#include "support/uefi/uefi.h"

// Builds the records, installs the table and brings the hardware-error records up to
// date with it.
void PhatBuild();

// Ready-to-boot: closes its event, builds the table and joins the refresh group.
void EFIAPI PhatReadyToBootHandler(EFI_EVENT event, void* context);
// Refresh group: builds the table again.
void EFIAPI PhatRefreshHandler(EFI_EVENT event, void* context);

// Installs a table of the 36-byte header and `records`, replacing the one installed
// before (whose uninstall failing ends the run with that status).
EFI_STATUS PhatInstall(const UINT8* records, UINTN size);

// The installed table's key, and whether one is installed.
struct PhatInstallState {
  UINTN tableKey;
  bool installed;
};
const PhatInstallState& PhatInstalled();
// Forgets the installed table (tests that start a new board).
void PhatForget();
