// The S3 resume-script entries made when PCI enumeration completes, and the resume port
// they and the ready-to-boot handler share.
#pragma once

#include "acpi_fixups/byte_window.h"
#include "acpi_fixups/serial_io.h"
#include "support/uefi/s3_save_state.h"

// The hub's power-management entries (port 0x1830 and the registers at 0xFE001021 and
// 0xFE001024), made only when bit 0 of the hub configuration word 14964 is set; the
// register changes are made even without a save-state service, the entries are not.
void PowerManagementEntriesAdd(const EFI_S3_SAVE_STATE_PROTOCOL* s3, const ByteWindow& pchConfig);

// Reads the resume port from ResumePortProtocol (0 when absent) and, when it is
// non-zero, adds an entry that writes 0 to it. Returns the port.
UINT16 ResumePortEntryAdd(const EFI_S3_SAVE_STATE_PROTOCOL* s3);

// Adds an entry that writes ResumeSmiProtocol's value to the software SMI port, when the
// protocol is there and its value is non-zero.
void ResumeSmiEntryAdd(const EFI_S3_SAVE_STATE_PROTOCOL* s3);
