// The platform's entry-list consumer protocol as the simulator provides it: it records
// every list a driver submits through SubmitEntries (slot 13). The function receives no
// instance, so it reaches the single live consumer.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/core/dxe_core.h"
#include "support/uefi/entry_list_consumer.h"

namespace sim {

struct EntryListSubmission {
  std::uint8_t count = 0;             // the count passed in
  std::vector<std::uint8_t> entries;  // count x 16 bytes as passed
  std::uint64_t reserved = 0;         // the third argument
  std::uint64_t address = 0;          // where the entries were
};

class EntryListConsumer {
 public:
  EntryListConsumer();
  ~EntryListConsumer();
  EntryListConsumer(const EntryListConsumer&) = delete;
  EntryListConsumer& operator=(const EntryListConsumer&) = delete;

  // Installs the protocol on a new handle of the core.
  EFI_HANDLE Install(DxeCore& core);
  ENTRY_LIST_CONSUMER_PROTOCOL* Protocol() { return &protocol_; }
  const std::vector<EntryListSubmission>& Submissions() const { return submissions_; }

 private:
  static EFI_STATUS EFIAPI SubmitEntries(VOID* entries, UINT8* count, UINTN reserved);
  ENTRY_LIST_CONSUMER_PROTOCOL protocol_{};
  std::vector<EntryListSubmission> submissions_;
};

}  // namespace sim
