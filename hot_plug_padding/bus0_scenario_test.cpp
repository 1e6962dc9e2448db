// Root ports on bus 0: setup values by kind of port, the two override sources, the gate
// of "Setup" byte 2472 and the controller match against ControllerPortHob.
#include <gtest/gtest.h>

#include <cstring>

#include "hot_plug_padding/bus0_rule.h"
#include "hot_plug_padding/config_block.h"
#include "hot_plug_padding/scenario_test_support.h"
#include "sim/board/board.h"

namespace {

using namespace hot_plug_test;

const Port kRoot28 = {0, 0, {{28, 0}}};  // hub root port, port number 1: index 0
const Port kRoot29 = {0, 0, {{29, 0}}};  // port number 9: index 8

// A policy interface's block table holding one block with `guid` and the given bytes
// from byte 24 of the block on.
std::vector<std::uint8_t> BlockTable(const EFI_GUID& guid, std::uint16_t blockSize,
                                     std::map<UINTN, std::uint8_t> bytes) {
  std::vector<std::uint8_t> t(kConfigTableHeaderSize + blockSize, 0);
  const std::uint16_t total = static_cast<std::uint16_t>(t.size());
  std::memcpy(&t[kConfigTableTotalSizeOffset], &total, 2);
  t[kConfigTableBlockCountOffset] = 1;
  std::memcpy(&t[kConfigTableHeaderSize + kConfigBlockSizeOffset], &blockSize, 2);
  std::memcpy(&t[kConfigTableHeaderSize + kConfigBlockGuidOffset], &guid, sizeof guid);
  for (const auto& [offset, value] : bytes) t[kConfigTableHeaderSize + offset] = value;
  return t;
}

// The padding record form: bus count, memory alignment, memory MiB, prefetchable MiB,
// prefetchable alignment.
std::vector<std::uint8_t> Record(std::uint8_t buses, std::uint8_t memAlign, std::uint16_t mem, std::uint16_t pf,
                                 std::uint8_t pfAlign) {
  return {buses,
          memAlign,
          static_cast<std::uint8_t>(mem),
          static_cast<std::uint8_t>(mem >> 8),
          static_cast<std::uint8_t>(pf),
          static_cast<std::uint8_t>(pf >> 8),
          pfAlign,
          0xEE};
}

class Bus0 : public Scenario {
 protected:
  // Installs the override protocol (records for controller records 0 and 1) and the
  // padding policy with its block (record 0 for the device-31 port).
  void InstallOverrides() {
    overrides_.assign(kOverrideRecordsOffset, 0xAA);
    for (const auto& r : {Record(20, 12, 200, 400, 20), Record(30, 13, 300, 500, 21)})
      overrides_.insert(overrides_.end(), r.begin(), r.end());
    h_->core().InstallProtocol(nullptr, kPaddingOverrideProtocolGuid, overrides_.data());
    std::map<UINTN, std::uint8_t> block;
    const std::vector<std::uint8_t> r = Record(40, 14, 0x1234, 600, 22);
    for (std::size_t i = 0; i < r.size(); ++i) block[kPolicyRecordsOffset + i] = r[i];
    policy_ = BlockTable(kPaddingPolicyConfigBlockGuid, kPolicyRecordsOffset + 4 * kPaddingRecordSize, block);
    h_->core().InstallProtocol(nullptr, kPaddingPolicyProtocolGuid, policy_.data());
  }
  void SetSetup(std::map<UINTN, std::uint8_t> bytes) { SetSetupBytes(u"Setup", kSetupVariableGuid, kSetupSize, bytes); }

  std::vector<std::uint8_t> overrides_, policy_;
};

// Controller records: the first names hub root port 1 (index 0), the second SA function 1.
void WithControllerHob(sim::Board& b) { b.hobs.hobs.push_back(sim::ControllerPortsHob{{{1, 1, 1}, {1, 2, 2}}}); }

const Answer kOverride0 = {20, 0, 200, 0xFFF, 400, 0xFFFFF, 32};
const Answer kOverride1 = {30, 0, 300, 0x1FFF, 500, 0x1FFFFF, 32};
const Answer kPolicy = {40, 0, 0x1234, 0x3FFF, 600, 0x3FFFFF, 32};

TEST_F(Bus0, SetupValuesByKindOfPort) {
  Start();
  SetSetupBytes(u"SaSetup", kSaSetupVariableGuid, kSaSetupSize,
                {{101, 6}, {105, 0x00}, {106, 0x01}, {113, 8}, {102, 3}, {107, 50}, {114, 2}});
  SetSetupBytes(u"PchSetup", kPchSetupVariableGuid, kPchSetupSize, {{1311 + 27, 7}, {1339 + 54, 77}, {1395 + 27, 9}});
  struct Case {
    const char* name;
    Port port;
    Answer expected;
  };
  const Case cases[] = {
      {"hub root port index 0", kRoot28, Plain(10, 4, 100, 0)},
      {"hub root port index 8", kRoot29, Plain(4, 4, 64, 0)},
      {"SA port 1.0", {0, 0, {{1, 0}}}, Plain(6, 8, 256, 0)},
      {"SA port 6.0 uses the bytes of 1.0", {0, 0, {{6, 0}}}, Plain(6, 8, 256, 0)},
      {"SA port 1.1", {0, 0, {{1, 1}}}, Plain(3, 2, 50, 0)},
      {"a device that is no port kind", {0, 0, {{20, 0}}}, Plain(1, 0, 0, 0)},
      {"device 31 without the padding policy", {0, 0, {{31, 0}}}, Plain(1, 0, 0, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, Ask(c.port)) << c.name;
}

// The index comes from the port number in Link Capabilities: 28 is index 27, the last
// one with setup bytes; 0 and 29 fall outside and take none.
TEST_F(Bus0, RootPortIndexFromLinkCapabilities) {
  struct Case {
    int portNumber;
    Answer expected;
  };
  for (const Case& c : {Case{28, Plain(7, 9, 77, 0)}, Case{0, Plain(1, 0, 0, 0)}, Case{29, Plain(1, 0, 0, 0)},
                        Case{1, Plain(10, 4, 100, 0)}}) {
    Start(R"({"pcie_topology": [{"device": 28, "hot_plug": true, "port_number": )" + std::to_string(c.portNumber) +
          "}]}");
    SetSetupBytes(u"PchSetup", kPchSetupVariableGuid, kPchSetupSize, {{1311 + 27, 7}, {1339 + 54, 77}, {1395 + 27, 9}});
    EXPECT_EQ(c.expected, Ask(kRoot28)) << "port number " << c.portNumber;
  }
}

// Byte 2472 must be 1 for either override; 1946 gates the controller ports, 1947 the
// device-31 port.
TEST_F(Bus0, SetupByte2472GatesBothOverrides) {
  struct Case {
    std::uint8_t allowed, kinds12, kind128;
    Answer root, device31;
  };
  const Answer setup28 = Plain(10, 4, 100, 0), none = Plain(1, 0, 0, 0);
  const Case cases[] = {
      {1, 1, 1, kOverride0, kPolicy}, {0, 1, 1, setup28, none}, {2, 1, 1, setup28, none}, {1, 0, 1, setup28, kPolicy},
      {1, 1, 0, kOverride0, none},    {0, 0, 0, setup28, none}, {1, 2, 2, setup28, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "2472=" << int(c.allowed) << " 1946=" << int(c.kinds12)
                                    << " 1947=" << int(c.kind128));
    Start("{}", WithControllerHob);
    InstallOverrides();
    SetSetup({{2472, c.allowed}, {1946, c.kinds12}, {1947, c.kind128}, {1959, 1}, {1960, 1}, {1997, 1}});
    EXPECT_EQ(c.root, Ask(kRoot28));
    EXPECT_EQ(c.device31, Ask({0, 0, {{31, 0}}}));
  }
}

TEST_F(Bus0, ControllerMatch) {
  struct Case {
    const char* name;
    std::vector<sim::ControllerPortRecord> records;  // empty: no HOB
    std::uint8_t enable0, enable1;
    Port port;
    Answer expected;
  };
  const Answer setup28 = Plain(10, 4, 100, 0), sa11 = Plain(1, 0, 0, 0);
  const Case cases[] = {
      {"record 0 names the port", {{1, 1, 1}, {1, 2, 2}}, 1, 1, kRoot28, kOverride0},
      {"record 1 names SA function 1", {{1, 1, 1}, {1, 2, 2}}, 1, 1, {0, 0, {{1, 1}}}, kOverride1},
      {"the first match wins", {{1, 1, 1}, {1, 1, 1}}, 1, 1, kRoot28, kOverride0},
      {"record 0 disabled in Setup", {{1, 1, 1}, {1, 1, 1}}, 0, 1, kRoot28, kOverride1},
      {"both disabled", {{1, 1, 1}, {1, 1, 1}}, 0, 0, kRoot28, setup28},
      {"not present", {{2, 1, 1}, {0, 1, 1}}, 1, 1, kRoot28, setup28},
      {"other kind", {{1, 2, 1}}, 1, 1, kRoot28, setup28},
      {"other root port", {{1, 1, 9}}, 1, 1, kRoot28, setup28},
      {"record 1 names index 8", {{1, 1, 1}, {1, 1, 9}}, 1, 1, kRoot29, kOverride1},
      {"no ControllerPortHob", {}, 1, 1, kRoot28, setup28},
      {"SA port without a record", {{1, 1, 1}, {1, 2, 2}}, 1, 1, {0, 0, {{1, 2}}}, sa11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start("{}", [&](sim::Board& b) {
      if (!c.records.empty()) b.hobs.hobs.push_back(sim::ControllerPortsHob{c.records});
    });
    InstallOverrides();
    SetSetup({{2472, 1}, {1946, 1}, {1959, c.enable0}, {1960, c.enable1}});
    EXPECT_EQ(c.expected, Ask(c.port));
  }
}

TEST_F(Bus0, MissingSourcesDisableOnlyWhatNeedsThem) {
  // Without "Setup" no override applies; the setup values of "PchSetup" still do.
  Start("{}", WithControllerHob);
  InstallOverrides();
  SetSetup({{2472, 1}, {1946, 1}, {1959, 1}});
  DeleteVariable(u"Setup", kSetupVariableGuid);
  EXPECT_EQ(Plain(10, 4, 100, 0), Ask(kRoot28));

  // Without "PchSetup" the override still replaces the (default) values.
  Start("{}", WithControllerHob);
  InstallOverrides();
  SetSetup({{2472, 1}, {1946, 1}, {1959, 1}});
  DeleteVariable(u"PchSetup", kPchSetupVariableGuid);
  EXPECT_EQ(kOverride0, Ask(kRoot28));

  // Without the override protocol the controller ports keep their setup values.
  Start("{}", WithControllerHob);
  SetSetup({{2472, 1}, {1946, 1}, {1959, 1}});
  EXPECT_EQ(Plain(10, 4, 100, 0), Ask(kRoot28));
}

// A padding policy block smaller than its first record is treated as absent, so
// device 31 is then no port kind at all.
TEST_F(Bus0, PolicyBlockTooSmallForItsRecord) {
  Start();
  policy_ = BlockTable(kPaddingPolicyConfigBlockGuid, kPolicyRecordsOffset + kPaddingRecordSize - 1, {{36, 40}});
  h_->core().InstallProtocol(nullptr, kPaddingPolicyProtocolGuid, policy_.data());
  SetSetup({{2472, 1}, {1947, 1}, {1997, 1}});
  EXPECT_EQ(Plain(1, 0, 0, 0), Ask({0, 0, {{31, 0}}}));
}

}  // namespace
