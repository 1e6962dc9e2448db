/*
 * Maps a FixedRegion's pages (4096 bytes each) at exactly its base address with
 * MAP_FIXED_NOREPLACE, so an existing mapping there is never replaced, and unmaps them in the
 * destructor.
 */
#include "sim/core/fixed_region.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

FixedRegion::FixedRegion(std::uint64_t base, std::uint64_t pages, std::uint32_t type)
    : base_(base), pages_(pages), type_(type) {
  const std::uint64_t size = pages * 4096;
  void* want = reinterpret_cast<void*>(base);
  void* got = mmap(want, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  // A mapping placed at any other address is reported as EEXIST and released before the abort.
  if (got != want) {
    const int error = got == MAP_FAILED ? errno : EEXIST;
    if (got != MAP_FAILED) munmap(got, size);
    std::fprintf(stderr, "sim core: cannot map the fixed region [0x%llx, 0x%llx): %s\n",
                 static_cast<unsigned long long>(base), static_cast<unsigned long long>(base + size),
                 std::strerror(error));
    std::abort();
  }
}

FixedRegion::~FixedRegion() { munmap(reinterpret_cast<void*>(base_), pages_ * 4096); }

}  // namespace sim
