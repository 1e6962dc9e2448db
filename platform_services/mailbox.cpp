/*
 * Runs one mailbox transaction. It writes the four input words, issues the read command, then
 * polls the status register until busy clears or the wait budget runs out. On success it copies
 * the four output words back.
 */
#include "platform_services/mailbox.h"

#include "support/hw/hw.h"
#include "support/lib/timer.h"

namespace {

constexpr UINT32 kCommand = 0x00, kStatus = 0x04, kInput = 0x80, kOutput = 0x90;
constexpr UINT32 kBusy = 1u << 0, kError = 1u << 1;

}  // namespace

EFI_STATUS MailboxCommand(UINT32 base, const UINT32 (&input)[4], UINT32 (*output)[4]) {
  for (UINT32 i = 0; i < 4; ++i) hw::MmioWrite32(base + kInput + 4 * i, input[i]);
  hw::MmioWrite32(base + kCommand, kMailboxCommandRead);
  UINT32 status = hw::MmioRead32(base + kStatus);
  // 100001 polls 10 microseconds apart bound the wait at about one second.
  for (UINTN waits = 0; (status & kBusy) != 0 && waits < kMailboxMaxWaits; ++waits) {
    MicrosecondStall(kMailboxPollMicroseconds);
    status = hw::MmioRead32(base + kStatus);
  }
  // Error is tested before busy, so a set error bit wins even while busy persists.
  if ((status & kError) != 0) return EFI_DEVICE_ERROR;
  if ((status & kBusy) != 0) return EFI_TIMEOUT;
  if (output != nullptr)
    for (UINT32 i = 0; i < 4; ++i) (*output)[i] = hw::MmioRead32(base + kOutput + 4 * i);
  return EFI_SUCCESS;
}
