// A small physical memory for the NHLT search's tests and fuzz target: tables placed at
// chosen addresses, reads outside them refused.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "acpi_fixups/nhlt_search.h"

namespace nhlt_testing {

class Memory {
 public:
  void Place(std::uint64_t address, std::vector<std::uint8_t> bytes) { regions_[address] = std::move(bytes); }
  PhysicalReader Reader() { return PhysicalReader{this, Read}; }

  static bool Read(void* context, UINT64 address, UINTN size, void* out) {
    auto* self = static_cast<Memory*>(context);
    for (const auto& [base, bytes] : self->regions_) {
      if (address >= base && address - base <= bytes.size() && size <= bytes.size() - (address - base)) {
        std::memcpy(out, bytes.data() + (address - base), size);
        return true;
      }
    }
    return false;
  }

 private:
  std::map<std::uint64_t, std::vector<std::uint8_t>> regions_;
};

inline void PutLe(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A table of `length` bytes with `signature` and its length in the header.
inline std::vector<std::uint8_t> Table(const char* signature, std::size_t length) {
  std::vector<std::uint8_t> t(length, 0);
  std::memcpy(t.data(), signature, 4);
  PutLe(t, 4, length, 4);
  return t;
}

// A root table listing `entries` (8 bytes each for "XSDT", 4 for "RSDT").
inline std::vector<std::uint8_t> Root(const char* signature, const std::vector<std::uint64_t>& entries) {
  const std::size_t width = std::string(signature) == "XSDT" ? 8 : 4;
  std::vector<std::uint8_t> t = Table(signature, 36 + width * entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) PutLe(t, 36 + width * i, entries[i], width);
  return t;
}

// A root pointer of `revision` (20 bytes for revision 0 and 1, else 36).
inline std::vector<std::uint8_t> RootPointer(std::uint8_t revision, std::uint32_t rsdt, std::uint64_t xsdt) {
  std::vector<std::uint8_t> p(revision >= 2 ? 36 : 20, 0);
  std::memcpy(p.data(), "RSD PTR ", 8);
  p[15] = revision;
  PutLe(p, 16, rsdt, 4);
  if (revision >= 2) {
    PutLe(p, 20, 36, 4);
    PutLe(p, 24, xsdt, 8);
  }
  return p;
}

}  // namespace nhlt_testing
