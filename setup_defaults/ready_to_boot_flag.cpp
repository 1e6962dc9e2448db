// Slot 1 of the board hooks: the board status HOB's memory-channel bytes raise a flag.
#include "setup_defaults/board_hooks.h"
#include "setup_defaults/located_protocols.h"
#include "support/lib/lookup.h"

namespace {

constexpr EFI_GUID kBoardStatusHobGuid = "9B2071D4-B054-4E0C-8D09-11CF8B9F0323"_guid;
constexpr UINTN kToken257 = 257;
constexpr UINTN kTokenFlag = 541;
// Data bytes (after the 24-byte GUID HOB header) the flag depends on, in two pairs.
constexpr UINTN kFirstPresent = 458, kFirstAbsent = 522, kSecondPresent = 911, kSecondAbsent = 975;

}  // namespace

EFI_STATUS EFIAPI ReadyToBootFlag() {
  const auto* hob = static_cast<const UINT8*>(HobFindGuid(kBoardStatusHobGuid));
  if (hob == nullptr) return EFI_SUCCESS;
  PCD_TOKEN_PROTOCOL* pcd = SetupDefaultsPcd();
  if (pcd == nullptr) return EFI_SUCCESS;
  const UINT8 mode = pcd->Get8(kToken257);
  if (mode != 2 && mode != 3 && mode != 4) return EFI_SUCCESS;
  // A HOB too short to hold the bytes read says nothing about them.
  const UINT16 length = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(hob)->HobLength;
  if (length < kHobGuidPayloadOffset + kSecondAbsent + 1) return EFI_SUCCESS;
  const UINT8* data = hob + kHobGuidPayloadOffset;
  if ((data[kFirstPresent] != 0 && data[kFirstAbsent] == 0) || (data[kSecondPresent] != 0 && data[kSecondAbsent] == 0))
    pcd->SetBool(kTokenFlag, 1);
  return EFI_SUCCESS;
}
