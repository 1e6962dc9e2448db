// The register mailbox: four input words, a command, a busy/error status polled every
// 10 microseconds, four output words.
#pragma once

#include "support/uefi/uefi.h"

inline constexpr UINT32 kMailboxBase = 0xFE000000;
inline constexpr UINT32 kMailboxCommandRead = 0x000020A0;
inline constexpr UINTN kMailboxMaxWaits = 100001;
inline constexpr UINT64 kMailboxPollMicroseconds = 10;

// Sends `input` to the mailbox at `base` and waits for it. EFI_DEVICE_ERROR when the
// status shows the error bit (even if still busy), EFI_TIMEOUT when busy outlasts the
// waits; on success and with `output` non-null, the four output words are read.
EFI_STATUS MailboxCommand(UINT32 base, const UINT32 (&input)[4], UINT32 (*output)[4]);
