/*
 * Records each entry list a caller submits through the protocol's SubmitEntries slot. The
 * constructor claims a file-level pointer and fills the slot, Install publishes the table on a new
 * core handle, and the static function reaches the instance only through that pointer. Destroying
 * the instance clears the pointer, so later calls are refused.
 */
#include "sim/board_protocols/entry_list_consumer.h"

#include <cstdio>
#include <cstdlib>

#include "sim/cost/service_failures.h"
namespace sim {

namespace {

EntryListConsumer* gLive = nullptr;

}  // namespace

EntryListConsumer::EntryListConsumer() {
  // A second live instance aborts the process, because the static function could reach only one of
  // them.
  if (gLive != nullptr) {
    std::fprintf(stderr, "sim: a second entry-list consumer while one lives\n");
    std::abort();
  }
  gLive = this;
  protocol_.SubmitEntries = SubmitEntries;
}

EntryListConsumer::~EntryListConsumer() { gLive = nullptr; }

EFI_HANDLE EntryListConsumer::Install(DxeCore& core) {
  return core.InstallProtocol(nullptr, kEntryListConsumerProtocolGuid, &protocol_);
}

EFI_STATUS EFIAPI EntryListConsumer::SubmitEntries(VOID* entries, UINT8* count, UINTN reserved) {
  ServiceScope service;
  // An injected failure returns its status before anything is checked or recorded.
  if (EFI_STATUS failed; ServiceFailures::Fail("EntryListConsumer.SubmitEntries", __builtin_return_address(0), &failed))
    return failed;
  // A null list is accepted only with a zero count. In that case nothing is copied and the
  // recorded address is 0.
  if (gLive == nullptr || count == nullptr || (entries == nullptr && *count != 0)) return EFI_INVALID_PARAMETER;
  EntryListSubmission s;
  s.count = *count;
  s.reserved = reserved;
  s.address = reinterpret_cast<std::uint64_t>(entries);
  const auto* bytes = static_cast<const std::uint8_t*>(entries);
  // The count is widened to size_t before it is multiplied, so 255 entries of 16 bytes give 4080
  // bytes copied.
  s.entries.assign(bytes, bytes + std::size_t{*count} * kEntryListEntrySize);
  gLive->submissions_.push_back(std::move(s));
  return EFI_SUCCESS;
}

}  // namespace sim
