// Fuzzes the NHLT search: every table pointer, length and signature comes from the input.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "acpi_fixups/nhlt_search.h"

namespace {

constexpr UINT64 kBase = 0x1000;

struct Image {
  const std::uint8_t* data;
  std::size_t size;
};

bool Read(void* context, UINT64 address, UINTN size, void* out) {
  const auto* image = static_cast<const Image*>(context);
  if (address < kBase || address - kBase > image->size || size > image->size - (address - kBase)) return false;
  std::memcpy(out, image->data + (address - kBase), size);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Image image{data, size};
  NhltLocation found{};
  if (NhltFind(PhysicalReader{&image, Read}, kBase, &found)) {
    // A result is always a readable table whose header says "NHLT".
    std::uint8_t head[4];
    if (!Read(&image, found.address, sizeof head, head) || std::memcmp(head, "NHLT", 4) != 0) __builtin_trap();
  }
  return 0;
}
