#include "image_auth_policy/startup.h"

#include "image_auth_policy/auth_handlers.h"
#include "image_auth_policy/deferred_images.h"
#include "image_auth_policy/load_source_handlers.h"
#include "image_auth_policy/security_services.h"
#include "image_auth_policy/trusted_volumes.h"
#include "support/frame/driver_frame.h"
#include "support/uefi/image_policy_protocols.h"

namespace {

VOID* gArmRegistration = nullptr;

}  // namespace

// Wires the driver up in a fixed order: the firmware-volume descriptors and the tracking
// of trusted volumes, the veto handler, the arming notification (not signalled now:
// verification is armed by the next installation of the policy-start protocol), the
// measurement handler, the two security services on one new handle, the deferred image
// load protocol on another, and the deferral events.
EFI_STATUS ImageAuthPolicyStart(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  LoadFvDescriptors();
  TrustedVolumeTrackingStart();
  // Start-up always succeeds: a handler, event or protocol that cannot be had leaves only
  // its own work undone, so the statuses below are not examined.
  RegisterAuthHandler(VetoHandler, kAuthWithBufferFileAuthentication | kAuthWithoutBuffer);
  EFI_EVENT arm = nullptr;
  if (!EfiError(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ArmVerification, nullptr, &arm)))
    gBS->RegisterProtocolNotify(&kPolicyStartProtocolGuid, arm, &gArmRegistration);
  RegisterAuthHandler(MeasureHandler, kAuthWithBufferLast | kAuthVerifierMark);

  EFI_HANDLE security = nullptr;
  gBS->InstallMultipleProtocolInterfaces(&security, &kSecurity2ArchProtocolGuid, &gSecurity2Arch,
                                         &kSecurityArchProtocolGuid, &gSecurityArch, nullptr);
  EFI_HANDLE deferred = nullptr;
  gBS->InstallMultipleProtocolInterfaces(&deferred, &kDeferredImageLoadProtocolGuid, &gDeferredImageLoad, nullptr);
  DeferralEventsCreate();
  return EFI_SUCCESS;
}
