// Last update times of the firmware images, for the board health record, and the
// "LastUpdateTime" variables kept from the capsule reports.
#include "platform_services/le_bytes.h"
#include "platform_services/phat_layout.h"
#include "platform_services/phat_sources.h"
#include "support/frame/driver_frame.h"
#include "support/lib/mem.h"
#include "support/lib/strings.h"
#include "support/lib/variables.h"
#include "support/print/format.h"
#include "support/uefi/firmware_management.h"

namespace {

constexpr CHAR16 kLastUpdateTime[] = u"LastUpdateTime";
constexpr CHAR16 kCapsuleLast[] = u"CapsuleLast";
constexpr CHAR16 kCapsulePrefix[] = u"Capsule";
// The offset of the first hexadecimal digit in a report name, just past the seven characters of
// "Capsule".
constexpr UINTN kCapsuleDigitsAt = 7;
// Written only with boot-service access, so the times are kept across resets but are not visible
// at runtime.
constexpr UINT32 kLastUpdateTimeAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

bool IsHexDigit(CHAR16 c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'); }

// The report number M of "CapsuleLast" ("Capsule" and four hexadecimal digits); false
// when the variable is absent or does not hold such a name.
bool LastReportNumber(UINT32* number) {
  // Room for 32 characters: a longer "CapsuleLast" value makes GetVariable fail, and the function
  // returns false.
  CHAR16 name[32] = {};
  UINTN size = sizeof(name);
  if (EfiError(gST->RuntimeServices->GetVariable(kCapsuleLast, &kCapsuleReportGuid, nullptr, &size, name)))
    return false;
  // The stated size must reach past "Capsule" and four digits, 11 characters or 22 bytes; a value
  // such as "Capsule" alone is refused here rather than read past its end.
  if (size < (kCapsuleDigitsAt + 4) * sizeof(CHAR16)) return false;
  UINT32 n = 0;
  for (UINTN i = 0; i < 4; ++i) {
    const CHAR16 c = name[kCapsuleDigitsAt + i];
    if (!IsHexDigit(c)) return false;
    // Digits are folded most significant first, so "Capsule00A3" gives 0x00A3.
    n = (n << 4) | HexDigitValue(c);
  }
  *number = n;
  return true;
}

// Writes "LastUpdateTime" under `imageType` from every successful capsule report of that
// image, the later reports last.
void RecordCapsuleUpdates(const EFI_GUID& imageType) {
  UINT32 last = 0;
  if (!LastReportNumber(&last)) return;
  // Reports Capsule0000 through CapsuleM are visited in rising number, so the time of the latest
  // successful report of this image is the one left in the variable.
  for (UINT32 n = 0; n <= last; ++n) {
    CHAR16 name[16];
    // Sixteen characters hold "Capsule", four digits and the terminator.
    FormatWide(name, sizeof(name), u"%s%04X", kCapsulePrefix, n);
    UINTN size = 0;
    // A zero-size probe: only EFI_BUFFER_TOO_SMALL shows that the report exists with data, and
    // reports shorter than the FMP result layout are skipped before any field is read.
    EFI_STATUS status = gST->RuntimeServices->GetVariable(name, &kCapsuleReportGuid, nullptr, &size, nullptr);
    if (status != EFI_BUFFER_TOO_SMALL || size < kCapsuleResultFmpMinSize) continue;
    void* report = nullptr;
    if (EfiError(VariableReadAlloc(name, kCapsuleReportGuid, &report))) continue;
    const auto* r = static_cast<const UINT8*>(report);
    // Only a report whose stored status is not an error and whose update image type matches
    // counts.
    if (!EfiError(LeLoad64(r + kCapsuleResultStatus)) && GuidLoad(r + kCapsuleResultUpdateImageType) == imageType)
      (void)gST->RuntimeServices->SetVariable(kLastUpdateTime, &imageType, kLastUpdateTimeAttributes, sizeof(EFI_TIME),
                                              r + kCapsuleResultProcessed);  // a failed write keeps the old time
    gBS->FreePool(report);
  }
}

}  // namespace

EFI_STATUS PhatUpdateTimesCollect(PoolBytes* out) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EFI_STATUS status = gBS->LocateHandleBuffer(ByProtocol, &kFirmwareManagementProtocolGuid, nullptr, &count, &handles);
  // A board with no firmware management instances gives an empty list, not a failure.
  if (status == EFI_NOT_FOUND) return EFI_SUCCESS;
  if (EfiError(status)) return status;
  status = EFI_SUCCESS;
  // The first failed append ends the walk, and that status is returned after the handle buffer is
  // freed.
  for (UINTN i = 0; i < count && !EfiError(status); ++i) {
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL* fmp = nullptr;
    if (EfiError(gBS->HandleProtocol(handles[i], &kFirmwareManagementProtocolGuid, reinterpret_cast<void**>(&fmp))))
      continue;
    UINTN size = 0;
    UINT32 descriptorVersion = 0, packageVersion = 0;
    UINT8 descriptorCount = 0;
    UINTN descriptorSize = 0;
    CHAR16* packageName = nullptr;
    // A size probe with no buffer: only an instance whose whole image info is exactly one
    // descriptor is used; any other size is passed over.
    if (fmp->GetImageInfo(fmp, &size, nullptr, &descriptorVersion, &descriptorCount, &descriptorSize, &packageVersion,
                          &packageName) != EFI_BUFFER_TOO_SMALL ||
        size != kFmpDescriptorSize)
      continue;
    UINT8 descriptor[kFmpDescriptorSize] = {};
    // Cleared so that only a name returned by the second call is freed below.
    packageName = nullptr;
    if (EfiError(fmp->GetImageInfo(fmp, &size, descriptor, &descriptorVersion, &descriptorCount, &descriptorSize,
                                   &packageVersion, &packageName)))
      continue;
    if (packageName != nullptr) gBS->FreePool(packageName);
    const EFI_GUID imageType = GuidLoad(descriptor + kFmpDescriptorImageTypeId);
    // The capsule reports are applied before the time is read, so the entry reflects them.
    RecordCapsuleUpdates(imageType);
    UINT8 entry[kUpdateTimeEntrySize] = {};
    UINTN timeSize = sizeof(EFI_TIME);
    EFI_TIME time{};
    // A missing or wrongly sized "LastUpdateTime" leaves an all-zero time, but the entry is still
    // appended.
    if (EfiError(gST->RuntimeServices->GetVariable(kLastUpdateTime, &imageType, nullptr, &timeSize, &time)) ||
        timeSize != sizeof(EFI_TIME))
      time = EFI_TIME{};
    // Entry layout: the EFI_TIME first, then the image type GUID right after it.
    MemMove(entry, &time, sizeof(EFI_TIME));
    GuidStore(entry + sizeof(EFI_TIME), imageType);
    status = PoolBytesAppend(out, entry, sizeof(entry));
  }
  gBS->FreePool(handles);
  return status;
}
