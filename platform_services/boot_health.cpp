/*
 * Keeps a running average of boot time in the MotherBoardHealth variable and writes it, with this
 * boot's time and the count, into the board health record of the PHAT; a slow boot clears the
 * record's healthy flag. The status-code listener drives this. On the exit-boot-services code it
 * finds the kept root table, reads the boot time through the FPDT, updates the variable and then
 * the record, and hands the PHAT to the hardware-error pass. It then unregisters itself.
 * gRscHandler holds the handler protocol from registration until unregistration.
 */
#include "platform_services/boot_health.h"

#include "platform_services/acpi_root_tables.h"
#include "platform_services/hw_error_records.h"
#include "platform_services/le_bytes.h"
#include "platform_services/phat_layout.h"
#include "support/frame/driver_frame.h"
#include "support/lib/mem.h"
#include "support/uefi/firmware_performance.h"

namespace {

constexpr CHAR16 kMotherBoardHealth[] = u"MotherBoardHealth";
constexpr UINT64 kMax = ~0ULL;

EFI_RSC_HANDLER_PROTOCOL* gRscHandler = nullptr;

// The stored average folded with this boot's time and written back, then the board
// record of the table.
void BootTimeUpdate(UINT8* phat, const UINT8* fpdt) {
  UINT8 stored[kMotherBoardHealthSize] = {};
  UINTN size = sizeof(stored);
  UINT32 attributes = 0;
  // Nothing is updated unless the variable already exists with exactly 16 bytes; a missing
  // variable or one of another size leaves both the variable and the table untouched.
  if (EfiError(
          gST->RuntimeServices->GetVariable(kMotherBoardHealth, &kMotherBoardHealthGuid, &attributes, &size, stored)) ||
      size != kMotherBoardHealthSize)
    return;
  UINT64 t = 0;
  if (!BootTimeFromFpdt(fpdt, &t)) return;
  BootTimeAverage a{LeLoad64(stored), LeLoad16(stored + 8)};
  if (EfiError(BootTimeAverageAdd(&a, t))) return;
  LeStore64(stored, a.average);
  LeStore16(stored + 8, a.count);
  if (EfiError(gST->RuntimeServices->SetVariable(kMotherBoardHealth, &kMotherBoardHealthGuid,
                                                 kMotherBoardHealthAttributes, sizeof(stored), stored)))
    return;
  // The record is edited only after the variable write succeeds, and only when the table has bytes
  // past its header.
  if (AcpiTableLength(phat) > acpi::kHeaderSize) (void)BoardHealthRecordUpdate(phat, a, t);
}

}  // namespace

EFI_STATUS BootTimeAverageAdd(BootTimeAverage* a, UINT64 t) {
  const UINT64 c = a->count;
  // Rejects the fold when c times the average, or that product plus t, would pass 64 bits. For
  // example, count 3, average 100 and t 200 give (300+200)/4 = 125 with count 4.
  if (c != 0 && (kMax / c <= a->average || kMax - t < a->average * c)) return EFI_INVALID_PARAMETER;
  const UINT32 divisor = static_cast<UINT32>(c) + 1;
  a->average = (c * a->average + t) / divisor;
  a->count = static_cast<UINT16>(c + 1);
  return EFI_SUCCESS;
}

bool BootTimeFromFpdt(const UINT8* fpdt, UINT64* t) {
  if (fpdt == nullptr || AcpiTableLength(fpdt) < acpi::kFpdtBasicBootPointer + 8) return false;
  const UINT64 address = LeLoad64(fpdt + acpi::kFpdtBasicBootPointer);
  if (address == 0) return false;
  const auto* fbpt = reinterpret_cast<const UINT8*>(static_cast<UINTN>(address));
  if (LeLoad32(fbpt + 4) < acpi::kFbptOsLoaderStartImageStart + 8) return false;
  *t = LeLoad64(fbpt + acpi::kFbptOsLoaderStartImageStart);
  return true;
}

bool BoardHealthRecordUpdate(UINT8* phat, const BootTimeAverage& a, UINT64 t) {
  const UINT32 length = AcpiTableLength(phat);
  // Walks the records while at least 6 bytes remain; a record length of 5 or less, or one that
  // runs past the table, ends the walk with false.
  for (UINT32 at = acpi::kHeaderSize; length - at > 5;) {
    UINT8* r = phat + at;
    const UINT16 recordLength = LeLoad16(r + kPhatRecordLength);
    if (recordLength <= 5 || recordLength > length - at) return false;
    // Advanced before the type check, so a record that is skipped still moves the walk on.
    at += recordLength;
    if (LeLoad16(r + kPhatRecordType) != kPhatHealthRecordType || recordLength < kPhatHealthHeaderSize ||
        !(GuidLoad(r + kPhatHealthSignature) == kBoardHealthSignature))
      continue;
    const UINT32 d = LeLoad32(r + kPhatHealthDataOffset);
    if (d > recordLength || recordLength - d < 19) return false;  // no room for average, time and count
    // d counts from the record's start, and the three fields begin one byte past it.
    LeStore64(r + d + 1, a.average);
    LeStore64(r + d + 9, t);
    LeStore16(r + d + 17, a.count);
    // Unhealthy when t exceeds 1.5 times the average: with an average of 1000, a t of 1600 exceeds
    // 1500.
    if (a.average > kBoardHealthAverageLimit || t > a.average + a.average * 50 / 100) r[kPhatHealthHealthy] = 0;
    AcpiTableChecksumSet(phat);
    return true;
  }
  return false;
}

EFI_STATUS EFIAPI HealthStatusCodeListener(EFI_STATUS_CODE_TYPE codeType, EFI_STATUS_CODE_VALUE value, UINT32,
                                           EFI_GUID*, EFI_STATUS_CODE_DATA*) {
  if ((codeType & EFI_STATUS_CODE_TYPE_MASK) != EFI_PROGRESS_CODE) return EFI_UNSUPPORTED;
  // The hand-off to BDS is answered with success but changes nothing; every other progress code is
  // unsupported.
  if (value == kStatusCodeDxeCoreHandoffToBds) return EFI_SUCCESS;
  if (value != kStatusCodeExitBootServices) return EFI_UNSUPPORTED;
  // At TPL 31 no protocol may be located: the table protocol is the one the health-table
  // builder kept at ready-to-boot; without it there is no table of this driver's to edit.
  const UINT8* root = AcpiRootTableFindKept();
  UINT8* phat = AcpiRootTableSearch(root, kSigPhat);
  if (phat != nullptr) {
    const UINT8* fpdt = AcpiRootTableSearch(root, kSigFpdt);
    if (fpdt != nullptr) BootTimeUpdate(phat, fpdt);
  }
  // Runs even when no PHAT was found, and then passes null.
  const EFI_STATUS status = HwErrPass(phat, HwErrPassKind::kExitBootServices);
  if (gRscHandler != nullptr) (void)gRscHandler->Unregister(HealthStatusCodeListener);  // once per boot
  return status;
}

EFI_STATUS HealthListenerRegister() {
  if (EfiError(gBS->LocateProtocol(&kRscHandlerProtocolGuid, nullptr, reinterpret_cast<void**>(&gRscHandler))) ||
      gRscHandler == nullptr) {
    // Cleared so a failed locate leaves no stale pointer behind for unregistering.
    gRscHandler = nullptr;
    return EFI_NOT_FOUND;
  }
  return gRscHandler->Register(HealthStatusCodeListener, TPL_HIGH_LEVEL);
}

void HealthListenerForget() { gRscHandler = nullptr; }

void HealthListenerUnregister() {
  if (gRscHandler != nullptr) (void)gRscHandler->Unregister(HealthStatusCodeListener);
  gRscHandler = nullptr;
}
