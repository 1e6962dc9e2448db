// The descriptor fill read back through the test's own QWORD descriptor reader.
#include "hot_plug_padding/descriptor_fill.h"

#include <gtest/gtest.h>

#include <vector>

#include "hot_plug_padding/padding_reader_test_support.h"

using hot_plug_test::ReadPaddingAnswer;

TEST(DescriptorFill, ValuesBecomeLengthsAndMasks) {
  struct Case {
    PortPaddingValues values;
    bool prefetchable64;
    std::uint64_t busLength, memoryLength, memoryMask, prefetchLength, prefetchMask, prefetchGranularity, ioLength;
  };
  // PortPaddingValues are bus count, I/O KiB, memory MiB, memory alignment bits, prefetchable MiB
  // and prefetchable alignment bits. So {5, 4, 100, 1, 300, 1} gives bus length 4, I/O 4096,
  // memory 100 << 20 and prefetchable 300 << 20.
  const Case cases[] = {
      {{1, 0, 0, 1, 0, 1}, false, 0, 0, 1, 0, 1, 32, 0},
      {{5, 4, 100, 1, 300, 1}, false, 4, 100ull << 20, 1, 300ull << 20, 1, 32, 4096},
      {{255, 255, 4096, 20, 0xFFFF, 31}, true, 254, 1ull << 32, 0xFFFFF, 0xFFFFull << 20, 0x7FFFFFFF, 64, 255 * 1024},
      {{2, 1, 1, 0, 1, 63}, true, 1, 1 << 20, 0, 1 << 20, 0x7FFFFFFFFFFFFFFFull, 64, 1024},
      // Counts from a policy record are outside data: one the window cannot use counts as
      // absent and the default alignment (2^1) applies.
      {{2, 1, 1, 64, 1, 255}, false, 1, 1 << 20, 1, 1 << 20, 1, 32, 1024},
      {{2, 1, 1, 200, 1, 200}, true, 1, 1 << 20, 1, 1 << 20, 1, 64, 1024},
      {{2, 1, 1, 32, 1, 32}, false, 1, 1 << 20, 1, 1 << 20, 1, 32, 1024},
      {{2, 1, 1, 32, 1, 32}, true, 1, 1 << 20, 1, 1 << 20, 0xFFFFFFFF, 64, 1024},
      {{2, 1, 1, 31, 1, 64}, true, 1, 1 << 20, 0x7FFFFFFF, 1 << 20, 1, 64, 1024},
  };
  for (const Case& c : cases) {
    // Pre-filling with 0xEE makes any byte the fill skipped show up in the read-back.
    std::vector<std::uint8_t> buffer(kPaddingBufferSize, 0xEE);
    PaddingDescriptorsFill(buffer.data(), c.values, c.prefetchable64);
    const auto answer = ReadPaddingAnswer(buffer.data(), buffer.size());
    ASSERT_TRUE(answer);
    EXPECT_EQ(c.busLength, answer->bus.length);
    EXPECT_EQ(0u, answer->bus.granularity);
    EXPECT_EQ(0u, answer->bus.rangeMaximum);
    EXPECT_EQ(0, answer->bus.typeFlags);
    EXPECT_EQ(c.memoryLength, answer->memory.length);
    EXPECT_EQ(32u, answer->memory.granularity);
    EXPECT_EQ(c.memoryMask, answer->memory.rangeMaximum);
    EXPECT_EQ(0, answer->memory.typeFlags);
    EXPECT_EQ(c.prefetchLength, answer->prefetchable.length);
    EXPECT_EQ(c.prefetchGranularity, answer->prefetchable.granularity);
    EXPECT_EQ(c.prefetchMask, answer->prefetchable.rangeMaximum);
    // The prefetchable descriptor alone carries the prefetchable type flag. The other two
    // memory-type checks expect 0.
    EXPECT_EQ(6, answer->prefetchable.typeFlags);
    EXPECT_EQ(c.ioLength, answer->io.length);
    EXPECT_EQ(0u, answer->io.granularity);
    EXPECT_EQ(1u, answer->io.rangeMaximum);
  }
}
