/*
 * Serves one fixed value through the second slot of the protocol table and counts each call. The
 * single live instance is reached through a file-level pointer that the constructor sets; a second
 * live instance aborts the process.
 */
#include "sim/board_protocols/volatile_info.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

VolatileInfo* gLive = nullptr;

}  // namespace

VolatileInfo::VolatileInfo(std::uint64_t value) : value_(value) {
  if (gLive != nullptr) {
    std::fprintf(stderr, "sim: a second volatile information provider while one lives\n");
    std::abort();
  }
  gLive = this;
}

VolatileInfo::~VolatileInfo() { gLive = nullptr; }

EFI_HANDLE VolatileInfo::Install(DxeCore& core) {
  return core.InstallProtocol(nullptr, kVolatileInfoProtocolGuid, &table_);
}

UINTN EFIAPI VolatileInfo::Value() {
  // With no live provider the function returns 0 and counts nothing.
  if (gLive == nullptr) return 0;
  ++gLive->calls_;
  return gLive->value_;
}

}  // namespace sim
