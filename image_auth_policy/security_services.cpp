/*
 * Builds the two architectural security protocols and the notification that arms image
 * verification. Both protocol entries run RunAuthHandlers with their own mask, and
 * FileAuthentication runs DeferralCheck first for buffered images not from firmware.
 * ArmVerification fills gImageAuth with the policy record, the SecureBoot state and the signature
 * service before registering VerifyImageHandler, so VerifyImage finds that state set once it is in
 * the chain.
 */
#include "image_auth_policy/security_services.h"

#include "image_auth_policy/auth_handlers.h"
#include "image_auth_policy/auth_state.h"
#include "image_auth_policy/deferred_images.h"
#include "image_auth_policy/image_origin.h"
#include "image_auth_policy/verify_image.h"
#include "support/frame/driver_frame.h"
#include "support/lib/variables.h"

namespace {

constexpr CHAR16 kSecureBootSetupName[] = u"SecureBootSetup";
constexpr CHAR16 kSecureBootName[] = u"SecureBoot";

EFI_STATUS EFIAPI FileAuthenticationState(const EFI_SECURITY_ARCH_PROTOCOL*, UINT32 authenticationStatus,
                                          const EFI_DEVICE_PATH_PROTOCOL* file) {
  // This service has no buffer, size or boot policy, so the chain gets null, 0 and 0.
  return RunAuthHandlers(kFileAuthenticationStateMask, authenticationStatus, file, nullptr, 0, 0);
}

EFI_STATUS EFIAPI FileAuthentication(const EFI_SECURITY2_ARCH_PROTOCOL*, const EFI_DEVICE_PATH_PROTOCOL* file,
                                     VOID* fileBuffer, UINTN fileSize, BOOLEAN bootPolicy) {
  // A null path counts as not firmware; a failed deferral check returns before any handler runs.
  if (fileBuffer != nullptr && (file == nullptr || ClassifyImageOrigin(file) != OriginFirmware)) {
    const EFI_STATUS status = DeferralCheck(file, bootPolicy);
    if (EfiError(status)) return status;
  }
  return RunAuthHandlers(kFileAuthenticationMask, 0, file, fileBuffer, fileSize, bootPolicy);
}

}  // namespace

EFI_SECURITY_ARCH_PROTOCOL gSecurityArch = {FileAuthenticationState};
EFI_SECURITY2_ARCH_PROTOCOL gSecurity2Arch = {FileAuthentication};

EFI_STATUS VerifyImageHandler(UINT32 authenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* file, VOID* fileBuffer,
                              UINTN fileSize, BOOLEAN bootPolicy) {
  return VerifyImage(authenticationStatus, file, fileBuffer, fileSize, bootPolicy);
}

void EFIAPI ArmVerification(EFI_EVENT, VOID*) {
  // A missing or odd-sized variable leaves the built-in record; the status is not needed.
  UINTN size = sizeof(gImageAuth.Setup);
  gRT->GetVariable(kSecureBootSetupName, &kSecureBootSetupGuid, nullptr, &size, &gImageAuth.Setup);
  // The three media policies are forced to deny on violation whatever the variable held.
  gImageAuth.Setup.OptionRomPolicy = kPolicyDenyOnViolation;
  gImageAuth.Setup.RemovableMediaPolicy = kPolicyDenyOnViolation;
  gImageAuth.Setup.FixedMediaPolicy = kPolicyDenyOnViolation;

  void* secureBoot = nullptr;
  // Starts as enabled, so a missing or unreadable SecureBoot variable keeps enforcement; otherwise
  // its first byte decides.
  gImageAuth.SecureBootEnabled = 1;
  if (!EfiError(VariableReadAlloc(kSecureBootName, kGlobalVariableGuid, &secureBoot)) && secureBoot != nullptr)
    gImageAuth.SecureBootEnabled = *static_cast<UINT8*>(secureBoot);
  if (secureBoot != nullptr) gBS->FreePool(secureBoot);

  VOID* service = nullptr;
  // A failed lookup leaves SignatureService null.
  if (EfiError(gBS->LocateProtocol(&kSignatureServiceProtocolGuid, nullptr, &service))) service = nullptr;
  gImageAuth.SignatureService = static_cast<SignatureServiceProtocol*>(service);
  // A chain that cannot grow leaves verification unarmed; a notification has no caller to
  // tell.
  RegisterAuthHandler(VerifyImageHandler, kAuthWithBufferFileAuthentication | kAuthVerifierMark);
}
