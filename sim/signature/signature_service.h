// The platform's signature service as the simulated board provides it: HashRegions over
// OpenSSL's EVP digests (SHA-1, SHA-256, SHA-384, SHA-512). The boot layer installs the
// instance under kSignatureServiceProtocolGuid.
#pragma once

#include "support/uefi/signature_service.h"

// The one instance, valid for the life of the process. Its PKCS#7 operation is not
// provided yet and fails with EFI_UNSUPPORTED.
SignatureServiceProtocol* SimSignatureService();
