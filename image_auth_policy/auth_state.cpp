/*
 * Holds the one shared decision state, statically set to the pre-arming values, and puts those
 * same values back on reset, so each start-up in a process begins alike.
 */
#include "image_auth_policy/auth_state.h"

constinit ImageAuthState gImageAuth = {kSecureBootSetupDefault,  1,      0, nullptr, {nullptr, 0}, 0,
                                       {kDigestNone, 0, {}, {}}, {0, 0}, 0};

void ImageAuthStateReset() {
  gImageAuth.Setup = kSecureBootSetupDefault;
  gImageAuth.SecureBootEnabled = 1;
  gImageAuth.AuditModeValue = 0;
  gImageAuth.SignatureService = nullptr;
  gImageAuth.Image = ImageBuffer{nullptr, 0};
  gImageAuth.PeHeaderOffset = 0;
  ImageDigestClear(&gImageAuth.Digest);
  gImageAuth.Locator = AuthorityLocator{0, 0};
  gImageAuth.SigningTime = 0;
}
