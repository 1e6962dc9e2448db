// The bus driver's check of the alignments a padding answer asks for.
#include "sim/pci_bus/pci_bus_driver.h"

#include <gtest/gtest.h>

namespace {

TEST(PciBusDriver, AlignmentsItCannotHonour) {
  struct Case {
    std::uint64_t length, mask;
    unsigned windowBits;
    std::string problem;
  };
  const Case cases[] = {
      {1 << 20, 1, 32, ""},
      {1 << 20, 0xFFFFFFFF, 32, ""},
      {1 << 20, 0x7FFFFFFFFFFFFFFF, 64, ""},
      {0, ~0ull, 32, ""},  // an empty window needs no place
      {1 << 20, ~0ull, 32, "alignment mask 0xFFFFFFFFFFFFFFFF is not a power of two less one"},
      {1 << 20, ~0ull, 64, "alignment mask 0xFFFFFFFFFFFFFFFF is not a power of two less one"},
      {1 << 20, 0x1FFFFFFFF, 32, "alignment mask 0x1FFFFFFFF does not fit a 32-bit window"},
      {1 << 20, 0xFFF0, 32, "alignment mask 0xFFF0 is not a power of two less one"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.problem, sim::UnhonouredAlignment(c.length, c.mask, c.windowBits)) << std::hex << c.mask;
}

}  // namespace
