/*
 * Records S3 boot-script entries so that resume replays the hub's power-management register
 * settings, a write to a resume port and a software SMI. Each function first reads or changes the
 * live hardware, or reads a protocol's first 16-bit field. It then records the matching entry only
 * when a save-state protocol was passed.
 */
#include "acpi_fixups/resume_script.h"

#include "acpi_fixups/fixup_guids.h"
#include "support/frame/driver_frame.h"
#include "support/hw/hw.h"

namespace {

constexpr UINTN kPchPmEntriesWord = 14964;  // bit 0: make the power-management entries
constexpr UINT16 kPmControlPort = 0x1830;
constexpr UINTN kPmRegisterA = 0xFE001021;
constexpr UINTN kPmRegisterB = 0xFE001024;
constexpr UINT16 kSoftwareSmiPort = 0xB2;

// The first 16-bit field of a located protocol's interface; 0 when it is absent.
bool FirstField(const EFI_GUID& guid, UINT16* value) {
  void* interface = nullptr;
  // Returns false both on an error status and on a null interface, and leaves *value untouched in
  // either case.
  if (EfiError(gBS->LocateProtocol(&guid, nullptr, &interface)) || interface == nullptr) return false;
  *value = *static_cast<const UINT16*>(interface);
  return true;
}

}  // namespace

// Statuses of the script writes are not examined.
void PowerManagementEntriesAdd(const EFI_S3_SAVE_STATE_PROTOCOL* s3, const ByteWindow& pchConfig) {
  if ((pchConfig.U32(kPchPmEntriesWord) & 1) == 0) return;
  const UINT32 v = hw::IoRead32(kPmControlPort);
  if (v & 1) {
    // The entry reads the port on resume, ANDs the result with the all-ones mask and ORs in v as
    // read now, which puts back every bit that is set at this moment.
    const UINT32 data = v | 1, mask = 0xFFFFFFFF;
    if (s3 != nullptr)
      s3->Write(s3, EFI_BOOT_SCRIPT_IO_READ_WRITE_OPCODE, EfiBootScriptWidthUint32, UINT64{kPmControlPort}, &data,
                &mask);
  }
  if (v & (1u << 28)) {
    // Clears bits 1 and 6 and sets bit 0 now, so 0xFF becomes 0xBD. The entry, with data 1 and
    // mask 0xBD, repeats the same read-modify-write on resume.
    hw::MmioWrite8(kPmRegisterA, static_cast<UINT8>((hw::MmioRead8(kPmRegisterA) & 0xBD) | 1));
    const UINT8 data = 1, mask = 0xBD;
    if (s3 != nullptr)
      s3->Write(s3, EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE, EfiBootScriptWidthUint8, UINT64{kPmRegisterA}, &data, &mask);
  }
  // Sets bit 4 now, so 0x4A becomes 0x5A. The entry is a plain write of that byte, not a
  // read-modify-write.
  const UINT8 b = static_cast<UINT8>(hw::MmioRead8(kPmRegisterB) | 0x10);
  hw::MmioWrite8(kPmRegisterB, b);
  if (s3 != nullptr)
    s3->Write(s3, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, EfiBootScriptWidthUint8, UINT64{kPmRegisterB}, UINTN{1}, &b);
}

UINT16 ResumePortEntryAdd(const EFI_S3_SAVE_STATE_PROTOCOL* s3) {
  UINT16 port = 0;
  // A missing protocol and a port field of 0 both return 0, and neither records an entry.
  if (!FirstField(kResumePortProtocolGuid, &port)) return 0;
  if (port != 0 && s3 != nullptr) {
    const UINT32 zero = 0;
    s3->Write(s3, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, EfiBootScriptWidthUint32, UINT64{port}, UINTN{1}, &zero);
  }
  return port;
}

void ResumeSmiEntryAdd(const EFI_S3_SAVE_STATE_PROTOCOL* s3) {
  UINT16 value = 0;
  if (!FirstField(kResumeSmiProtocolGuid, &value) || value == 0 || s3 == nullptr) return;
  // Only the low byte goes to port 0xB2, so a field of 0x12B5 writes 0xB5.
  const UINT8 data = static_cast<UINT8>(value);
  s3->Write(s3, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, EfiBootScriptWidthUint8, UINT64{kSoftwareSmiPort}, UINTN{1}, &data);
}
