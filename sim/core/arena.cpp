/*
 * Reserves one fixed host range as simulated physical memory and makes it usable chunk by chunk.
 * The constructor reserves the whole range with no access and no backing. Commit turns chunks
 * read-write and poisons them, with one flag per chunk. The destructor unpoisons the committed
 * chunks and unmaps the range.
 */
#include "sim/core/arena.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/core/asan.h"

namespace sim {

namespace {

// Reports the failing half-open range and the system error text, then aborts; reservation and
// commit failures have no recovery path.
[[noreturn]] void Fatal(const char* what, std::uint64_t base, std::uint64_t size, int error) {
  std::fprintf(stderr, "sim core: %s [0x%llx, 0x%llx): %s\n", what, static_cast<unsigned long long>(base),
               static_cast<unsigned long long>(base + size), std::strerror(error));
  std::abort();
}

}  // namespace

// There is one committed flag per 1 MiB chunk, so the default 0x20000000-byte arena gets 512.
// PROT_NONE with MAP_NORESERVE takes no backing until Commit. MAP_FIXED_NOREPLACE makes an
// occupied address fail instead of being replaced.
Arena::Arena(std::uint64_t base, std::uint64_t size) : base_(base), size_(size), committed_(size / kChunk, false) {
  if (base % kChunk != 0 || size % kChunk != 0 || size == 0)
    Fatal("arena bounds not chunk-aligned", base, size, EINVAL);
  void* want = reinterpret_cast<void*>(base);
  void* got = mmap(want, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (got == MAP_FAILED) Fatal("cannot reserve the memory arena", base, size, errno);
  if (got != want) {
    // A kernel without MAP_FIXED_NOREPLACE treats the address as a hint.
    munmap(got, size);
    Fatal("the memory arena is not free at its fixed address", base, size, EEXIST);
  }
}

Arena::~Arena() {
  // The sanitizer keeps shadow state for the range after unmapping; clear what was
  // poisoned so that whatever maps the range next starts clean.
  for (std::size_t i = 0; i < committed_.size(); ++i)
    if (committed_[i]) UnpoisonRange(base_ + i * kChunk, kChunk);
  munmap(reinterpret_cast<void*>(base_), size_);
}

bool Arena::Contains(std::uint64_t address, std::uint64_t length) const {
  // Compares length with the room left instead of computing address + length, so a huge length
  // cannot wrap. With base 0x40000000, size 0x100000, address 0x400FFFF0 and length 0x10, the
  // range fits exactly.
  return address >= base_ && address <= End() && length <= End() - address;
}

void Arena::Commit(std::uint64_t address, std::uint64_t length) {
  if (length == 0) return;
  // These are the chunk indexes of the first and last byte: base + 0xFFFFF with length 2 spans
  // chunks 0 and 1.
  const std::uint64_t first = (address - base_) / kChunk;
  const std::uint64_t last = (address + length - 1 - base_) / kChunk;
  for (std::uint64_t i = first; i <= last; ++i) {
    // Chunks that are already committed are left alone, so live allocations in them are not
    // poisoned again.
    if (committed_[i]) continue;
    const std::uint64_t chunk = base_ + i * kChunk;
    if (mprotect(reinterpret_cast<void*>(chunk), kChunk, PROT_READ | PROT_WRITE) != 0)
      Fatal("cannot commit arena memory", chunk, kChunk, errno);
    committed_[i] = true;
    PoisonRange(chunk, kChunk);
  }
}

}  // namespace sim
