// The ordered chain of authorization handlers the two security services run. Each entry
// carries a flags word: which calls it is eligible for, and whether it must stay after
// every entry without that mark.
#pragma once

#include "support/uefi/uefi.h"

using AuthHandler = EFI_STATUS (*)(UINT32 authenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* file, VOID* fileBuffer,
                                   UINTN fileSize, BOOLEAN bootPolicy);

inline constexpr UINT32 kAuthWithBufferFileAuthentication = 0x1;  // FileAuthentication calls with a buffer
inline constexpr UINT32 kAuthWithBuffer = 0x2;                    // any call with a buffer
inline constexpr UINT32 kAuthWithBufferLast = 0x4;                // calls with a buffer; kept last
inline constexpr UINT32 kAuthWithoutBuffer = 0x8;                 // FileAuthentication calls without a buffer
inline constexpr UINT32 kAuthState = 0x10;                        // FileAuthenticationState calls
inline constexpr UINT32 kAuthVerifierMark = 0x80000000;           // carried by verification and measurement

// Caller masks.
inline constexpr UINT32 kFileAuthenticationMask = 0x0F;
inline constexpr UINT32 kFileAuthenticationStateMask = 0x10;

// SUCCESS, or OUT_OF_RESOURCES when the chain cannot grow (the handler is then not added).
EFI_STATUS RegisterAuthHandler(AuthHandler handler, UINT32 flags);

// Runs the eligible handlers in order; the first status with the high bit set is
// returned at once. INVALID_PARAMETER when both the path and the buffer are null.
EFI_STATUS RunAuthHandlers(UINT32 mask, UINT32 authenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* file,
                           VOID* fileBuffer, UINTN fileSize, BOOLEAN bootPolicy);

// Frees the chain (tests that link the driver code run many start-ups in one process).
void AuthHandlersReset();
