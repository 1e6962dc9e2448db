// EntryListFilter: reads "Setup" once, then hands the setup-filtered entry list to the
// entry-list consumer protocol when it appears, once, unless a platform switch is set or
// the boot is a recovery boot.
#include "entry_list_filter/startup.h"

#include "entry_list_filter/entry_list.h"
#include "support/frame/driver_frame.h"
#include "support/lib/events.h"
#include "support/lib/lookup.h"
#include "support/lib/mem.h"
#include "support/uefi/entry_list_consumer.h"

namespace {

// Platform switches that each stop the submission while TRUE.
constexpr UINTN kTokenSwitchA = 409;
constexpr UINTN kTokenSwitchB = 400;

UINT8 gSetup[kSetupVariableSize];
ProtocolCache gPcd = {&kPcdTokenProtocolGuid, nullptr};

// The boot mode the hand-over information HOB records; full configuration without one.
EFI_BOOT_MODE BootMode() {
  const UINT8* phit = HobFirst(HobListBounds(HobListGet()));
  if (phit == nullptr) return BOOT_WITH_FULL_CONFIGURATION;
  return reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE*>(phit)->BootMode;
}

void EFIAPI ConsumerArrived(EFI_EVENT event, void*) {
  // Without the configuration database the switches cannot be read: wait as if one were set.
  auto* pcd = ProtocolCacheGetAs<PCD_TOKEN_PROTOCOL>(gPcd);
  if (pcd == nullptr) return;
  const bool switchA = pcd->GetBool(kTokenSwitchA) != 0;
  const bool switchB = pcd->GetBool(kTokenSwitchB) != 0;
  if (switchA || switchB || BootMode() == BOOT_IN_RECOVERY_MODE) return;  // stays armed

  void* interface = nullptr;
  if (EfiError(gBS->LocateProtocol(&kEntryListConsumerProtocolGuid, nullptr, &interface)) || interface == nullptr)
    return;
  auto* consumer = static_cast<ENTRY_LIST_CONSUMER_PROTOCOL*>(interface);

  // Without the block there is nothing to hand over: the event stays armed, so the next
  // installation of the protocol tries again.
  void* block = nullptr;
  if (EfiError(gBS->AllocatePool(EfiBootServicesData, kEntryListEntrySize, &block)) || block == nullptr) return;
  MemZero(block, kEntryListEntrySize);
  UINT8 count = EntryListBuild(kEntryTemplateTable, 1, gSetup, static_cast<UINT8*>(block), 1);
  (void)consumer->SubmitEntries(block, &count, 0);  // the result is not examined
  gBS->FreePool(block);
  gBS->CloseEvent(event);  // submitted once
}

}  // namespace

EFI_STATUS EntryListFilterStart(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  gPcd.interface = nullptr;  // located on first use (hosts start the routine more than once)
  UINTN size = sizeof gSetup;
  const EFI_STATUS status = gST->RuntimeServices->GetVariable(u"Setup", &kSetupVariableGuid, nullptr, &size, gSetup);
  if (EfiError(status)) return status;
  // A shorter "Setup" is not the variable whose bytes the kinds are read from.
  if (size != kSetupVariableSize) return EFI_BAD_BUFFER_SIZE;
  // Signalled once at creation: a protocol already installed is handled at once.
  void* registration = nullptr;
  ProtocolNotifyEventCreate(kEntryListConsumerProtocolGuid, TPL_CALLBACK, ConsumerArrived, &registration);
  return EFI_SUCCESS;
}
