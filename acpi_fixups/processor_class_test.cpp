// The processor class table: every row, the edges of its Device-ID ranges, signature
// masking, and the reading of the running processor on a simulated board.
#include "acpi_fixups/processor_class.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sim/testing/host_harness.h"
#include "support/lib/pci.h"

namespace {

struct ClassCase {
  UINT32 signature;
  UINT16 deviceId;
  UINT8 expected;
};

// Listed pairs, neighbours that are not listed, and the same Device ID under another
// signature (0x4614 is class 2 for two signatures and unlisted for a third).
constexpr ClassCase kCases[] = {
    {0x00090670, 0x4610, 1}, {0x00090670, 0x4673, 1}, {0x00090670, 0x4633, 1}, {0x00090670, 0x4611, 4},
    {0x00090670, 0x4621, 4}, {0x000906A0, 0x4601, 0}, {0x000906A0, 0x4621, 0}, {0x000906A0, 0x4661, 0},
    {0x000906A0, 0x4622, 2}, {0x000906A0, 0x4602, 2}, {0x000906A0, 0x461C, 2}, {0x000906A0, 0x4623, 4},
    {0x000906A0, 0x4610, 4}, {0x000B0670, 0xA6FF, 4}, {0x000B0670, 0xA700, 1}, {0x000B0670, 0xA705, 1},
    {0x000B0670, 0xA706, 4}, {0x000B0670, 0xA716, 4}, {0x000B0670, 0xA717, 1}, {0x000B0670, 0xA71A, 1},
    {0x000B0670, 0xA71B, 4}, {0x000B0670, 0xA727, 4}, {0x000B0670, 0xA728, 1}, {0x000B0670, 0xA72B, 1},
    {0x000B0670, 0xA72C, 4}, {0x000B06E0, 0x4614, 2}, {0x000B06E0, 0x4618, 2}, {0x000B06E0, 0x4602, 4},
    {0x000B06F0, 0x4614, 4}, {0x000B06F0, 0x4647, 1}, {0x000B06F0, 0x4660, 1}, {0x000B06F0, 0x4633, 4},
    {0x00090680, 0x4610, 4}, {0x00000000, 0x0000, 4}, {0xFFFFFFFF, 0xFFFF, 4},
};

TEST(ProcessorClass, TableRowsAndTheirNeighbours) {
  for (const ClassCase& c : kCases)
    EXPECT_EQ(c.expected, ProcessorClassOf(c.signature, c.deviceId))
        << std::hex << "signature 0x" << c.signature << " device 0x" << c.deviceId;
}

// Stepping (bits 0-3), processor type (bits 12-13) and the reserved top nibble do not
// take part in the signature.
TEST(ProcessorClass, SignatureIsMaskedBeforeTheLookup) {
  const UINT32 rawSignatures[] = {0x000906A3, 0x000936AF, 0xF00906A0, 0x000906A0};
  for (UINT32 raw : rawSignatures) {
    EXPECT_EQ(0, ProcessorClassOf(raw, 0x4621)) << std::hex << raw;
    EXPECT_EQ(2, ProcessorClassOf(raw, 0x4622)) << std::hex << raw;
  }
  // A model bit inside the mask changes the signature.
  EXPECT_EQ(kProcessorClassOther, ProcessorClassOf(0x000906B0, 0x4621));
}

struct ReadCase {
  const char* leaf1Eax;
  UINT16 hostBridge;
  UINT8 expected;
};

TEST(ProcessorClass, ReadTakesCpuidAndTheHostBridgeOfTheBoard) {
  const ReadCase cases[] = {
      {"0x000B0671", 0xA700, 1}, {"0x000906A2", 0x4621, 0}, {"0x000906A2", 0x4622, 2}, {"0x000906A2", 0x4623, 4}};
  for (const ReadCase& c : cases) {
    const std::string patch =
        std::string(R"({"processor_defaults": {"cpuid": [{"leaf": 1, "eax": ")") + c.leaf1Eax + R"("}]}})";
    sim::testing::HostHarness h(sim::testing::BoardWith(patch));
    h.machine().PokeMmio(PciExpressMmioAddress(PciExpressAddress(0, 0, 0, 2)), 2, c.hostBridge);
    EXPECT_EQ(c.expected, ProcessorClassRead()) << c.leaf1Eax << " " << std::hex << c.hostBridge;
  }
}

}  // namespace
