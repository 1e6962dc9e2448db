// SetupDefaults' board hooks on a simulated board: the board-type gate, board
// initialisation of both types, the variable refresh, the ready-to-boot flag and the
// root-port flag.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hot_plug_padding/root_port_map.h"
#include "setup_defaults/board_hooks.h"
#include "setup_defaults/located_protocols.h"
#include "setup_defaults/startup.h"
#include "sim/board_protocols/volatile_info.h"
#include "sim/testing/host_harness.h"
#include "support/frame/driver_frame.h"
#include "support/lib/lookup.h"
#include "support/uefi/guids.h"

namespace {

constexpr EFI_GUID kSetupGuid = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"_guid;
// GUID under which the refresh creates "BoardInfoSetup".
constexpr EFI_GUID kBoardInfoSetupGuid = "1E785E1A-8EC4-49E4-8275-FBBDEDED18E7"_guid;

// A board with SetupDefaults' frame values recorded.
struct Rig {
  // Each rig builds its own simulated board from a JSON patch and clears the protocol pointers
  // SetupDefaults kept from an earlier rig.
  explicit Rig(const std::string& patch = "{}") : h(sim::testing::BoardWith(patch)) {
    FrameRecordTablesKeepRuntime(nullptr, h.SystemTable());
    FrameLocateHobList(nullptr, h.SystemTable());
    SetupDefaultsProtocolsForget();
    HubClassForget();
  }
  ~Rig() { FrameReset(); }

  // The test's own writes land in the same write log as the driver's, which is why tests take a
  // mark before calling the driver.
  void Set8(UINTN token, UINT64 v) { h.pcd()->Set(false, nullptr, token, sim::PcdType::kUint8, v, "test"); }
  void Set16(UINTN token, UINT64 v) { h.pcd()->Set(false, nullptr, token, sim::PcdType::kUint16, v, "test"); }
  void SetBool(UINTN token, bool v) { h.pcd()->Set(false, nullptr, token, sim::PcdType::kBool, v, "test"); }

  // Tokens written by the driver (the test's own writes come before `from`).
  std::map<std::uint64_t, std::uint64_t> WrittenSince(std::size_t from) {
    std::map<std::uint64_t, std::uint64_t> out;
    const auto& writes = h.pcd()->Writes();
    // A token written more than once keeps its last value.
    for (std::size_t i = from; i < writes.size(); ++i) out[writes[i].token] = writes[i].value;
    return out;
  }

  // Null when nothing is installed under the board hooks GUID.
  BoardHooksProtocol* Hooks() {
    void* p = nullptr;
    return EfiError(gBS->LocateProtocol(&kBoardHooksProtocolGuid, nullptr, &p)) ? nullptr
                                                                                : static_cast<BoardHooksProtocol*>(p);
  }

  // A first call with no buffer asks for the size; any status other than EFI_BUFFER_TOO_SMALL
  // counts as no variable.
  std::optional<std::vector<std::uint8_t>> Variable(const char16_t* name, const EFI_GUID& guid, UINT32* attributes) {
    UINTN size = 0;
    if (h.runtime().Table()->GetVariable(reinterpret_cast<const CHAR16*>(name), &guid, nullptr, &size, nullptr) !=
        EFI_BUFFER_TOO_SMALL)
      return std::nullopt;
    std::vector<std::uint8_t> data(size);
    // The second call's status is not checked; `attributes` may be null when the caller has no use
    // for them.
    h.runtime().Table()->GetVariable(reinterpret_cast<const CHAR16*>(name), &guid, attributes, &size, data.data());
    return data;
  }

  sim::testing::HostHarness h;
};

TEST(BoardHooks, TheBoardTypeDecidesTheProtocolAndTheEventsCallItsSlots) {
  // Type 3 has no hook table here: no protocol is installed and no event writes anything.
  for (const UINT8 type : {1, 3, 5}) {
    Rig rig;
    // Value 287 holds the board type that start-up reads.
    rig.Set8(287, type);
    const std::size_t mark = rig.h.pcd()->Writes().size();
    // Start-up succeeds for every type, including the one that installs nothing.
    ASSERT_EQ(EFI_SUCCESS, SetupDefaultsStart(nullptr, rig.h.SystemTable()));
    BoardHooksProtocol* hooks = rig.Hooks();
    if (type == 3) {
      EXPECT_EQ(nullptr, hooks);
    } else {
      ASSERT_NE(nullptr, hooks) << int(type);
      EXPECT_EQ(type == 1 ? &kBoardHooksType1 : &kBoardHooksType5, hooks);
    }
    // The three boot stages: board initialisation writes configuration values only when
    // a protocol is installed; slot 2 does nothing.
    rig.h.core().InstallProtocol(nullptr, kPciEnumerationCompleteProtocolGuid, nullptr);
    rig.h.core().SignalEventGroup(kEventGroupReadyToBoot);
    rig.h.core().SignalEventGroup(kEventGroupExitBootServices);
    const auto written = rig.WrittenSince(mark);
    // Only board initialisation writes 534, so its presence shows slot 0 ran at PCI enumeration
    // complete.
    EXPECT_EQ(type != 3, written.count(534) == 1) << int(type);
    if (type == 3) EXPECT_TRUE(written.empty());
  }
}

TEST(BoardHooks, BoardInitialisationPublishesEntriesCallbackAndValues) {
  struct Case {
    UINT8 type;
    UINT16 id;
    std::vector<std::array<UINT8, 3>> entries;
    bool sets558;
  };
  // Only the type 1 board with identifier 0x33 leaves 558 and 559 unwritten; type 5 writes them
  // whatever the identifier.
  const Case cases[] = {
      {1, 0x10, {{1, 0, 0}, {1, 1, 0}, {1, 2, 1}}, true},
      {1, 0x33, {{1, 0, 0}, {1, 1, 0}, {1, 2, 1}}, false},  // 558 and 559 stay as they are
      {5, 0x33, {{1, 0, 1}, {1, 1, 1}}, true},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.Set16(31, c.id);
    const std::size_t mark = rig.h.pcd()->Writes().size();
    // BoardInit is called directly, without start-up or any event.
    ASSERT_EQ(EFI_SUCCESS, BoardInit(c.type));
    const auto w = rig.WrittenSince(mark);
    ASSERT_EQ(1u, w.count(534));
    // Value 534 is the address of the published array, read back here as entries.
    const auto* entries = reinterpret_cast<const BoardEntry*>(w.at(534));
    EXPECT_EQ(entries, gBoardEntryArray);
    // Value 533 counts the published entries: three for type 1, two for type 5.
    ASSERT_EQ(c.entries.size(), w.at(533));
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(0u, entries[i].word);
      EXPECT_EQ(c.entries[i], (std::array<UINT8, 3>{entries[i].b4, entries[i].b5, entries[i].b6})) << i;
      // The tail of each entry stays zero after the copy.
      EXPECT_EQ(std::vector<UINT8>(13, 0), std::vector<UINT8>(entries[i].zero, entries[i].zero + 13));
    }
    // The callback published in 543 returns the board identifier.
    ASSERT_EQ(1u, w.count(543));
    UINT16 id = 0;
    // The pointer stored in 543 is called as a function and must return the identifier set in 31.
    EXPECT_EQ(EFI_SUCCESS, reinterpret_cast<EFI_STATUS(EFIAPI*)(UINT16*)>(w.at(543))(&id));
    EXPECT_EQ(c.id, id);
    EXPECT_EQ(4u, w.at(91));
    EXPECT_EQ(c.sets558, w.count(558) == 1) << int(c.type) << " " << c.id;
    EXPECT_EQ(c.sets558, w.count(559) == 1);
    if (c.sets558) {
      EXPECT_EQ(0x0807000Fu, w.at(558));
      EXPECT_EQ(0x08070017u, w.at(559));
    }
    // 563 must hold the pointer of value 32 when the simulation has bytes for it, else null.
    EXPECT_EQ(reinterpret_cast<std::uint64_t>(rig.h.pcd()->Bytes(32) ? SetupDefaultsPcd()->GetPtr(32) : nullptr),
              w.at(563));
    // 546 is written whatever the root-port flag's value.
    EXPECT_EQ(1u, w.count(546));
  }
}

// Globals, since the logging wrappers are plain function pointers and cannot capture state.
std::vector<std::u16string> gCalls;
// The harness's real services, which the logging wrappers call through to.
decltype(EFI_RUNTIME_SERVICES::GetVariable) gRealGet;
decltype(EFI_RUNTIME_SERVICES::SetVariable) gRealSet;

EFI_STATUS EFIAPI LoggedGet(const CHAR16* n, const EFI_GUID* g, UINT32* a, UINTN* s, VOID* d) {
  gCalls.push_back(u"get " + std::u16string(reinterpret_cast<const char16_t*>(n)));
  return gRealGet(n, g, a, s, d);
}

std::u16string gRefusedSet;  // a variable whose write fails

// The refused name is logged but never reaches the real store, returning EFI_WRITE_PROTECTED
// instead.
EFI_STATUS EFIAPI LoggedSet(const CHAR16* n, const EFI_GUID* g, UINT32 a, UINTN s, const VOID* d) {
  const std::u16string name(reinterpret_cast<const char16_t*>(n));
  gCalls.push_back(u"set " + name);
  if (name == gRefusedSet) return EFI_WRITE_PROTECTED;
  return gRealSet(n, g, a, s, d);
}

// Runs the refresh with every variable call logged by name.
std::vector<std::u16string> RefreshLogged(sim::testing::HostHarness& h) {
  gCalls.clear();
  EFI_RUNTIME_SERVICES* rt = h.runtime().Table();
  gRealGet = rt->GetVariable;
  gRealSet = rt->SetVariable;
  // The wrappers go in only for the refresh and the real services come back before returning, so
  // later Variable reads are not logged.
  rt->GetVariable = LoggedGet;
  rt->SetVariable = LoggedSet;
  BoardVariablesRefresh();
  rt->GetVariable = gRealGet;
  rt->SetVariable = gRealSet;
  return gCalls;
}

// "Setup" and "SetupVolatileData" as a board seeds them; "BoardInfoSetup" does not exist.
constexpr const char* kRefreshVariables = R"({"variables": [
    {"name": "Setup", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "attributes": "0x7", "size": 4606,
     "data": [{"offset": 85, "width": 1, "value": "0x11"}, {"offset": 4605, "width": 1, "value": "0x22"}]},
    {"name": "SetupVolatileData", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "attributes": "0x2", "size": 109}]})";

TEST(BoardHooks, TheVariableRefreshWritesTheTablesFields) {
  Rig rig(kRefreshVariables);
  // Distinct non-zero values for every source of "BoardInfoSetup".
  rig.Set16(35, 0x3501);
  rig.Set16(20, 0x2002);
  // With 74 FALSE, byte 4 of the table is 0 and "Setup" is left alone.
  rig.SetBool(74, false);
  rig.Set8(63, 0x63);
  rig.Set8(71, 0x71);
  rig.Set8(72, 0x72);
  rig.Set16(31, 0x3108);
  rig.SetBool(292, true);
  rig.Set8(258, 0x58);
  rig.Set16(58, 0x5812);
  rig.Set8(73, 0x73);
  // The refresh must create the variable rather than update one.
  ASSERT_FALSE(rig.Variable(u"BoardInfoSetup", kBoardInfoSetupGuid, nullptr));
  UINT32 setupAttributes = 0;
  // "Setup" is captured with its attributes to compare byte for byte afterwards.
  const auto setupBefore = rig.Variable(u"Setup", kSetupGuid, &setupAttributes);
  ASSERT_TRUE(setupBefore);

  // Token 74 FALSE: "Setup" is neither read nor written.
  EXPECT_EQ((std::vector<std::u16string>{u"get SetupVolatileData", u"get BoardInfoSetup", u"set SetupVolatileData",
                                         u"set BoardInfoSetup"}),
            RefreshLogged(rig.h));
  EXPECT_EQ(setupBefore, rig.Variable(u"Setup", kSetupGuid, nullptr));

  // "BoardInfoSetup" was created with attributes 3 and only the table's fields are set.
  UINT32 attributes = 0;
  const auto info = rig.Variable(u"BoardInfoSetup", kBoardInfoSetupGuid, &attributes);
  ASSERT_TRUE(info);
  EXPECT_EQ(3u, attributes);
  // Trace: 16-bit values are stored little-endian, so 0x3501 gives 01 35 at 0-1 and 0x2002 gives
  // 02 20 at 2-3; 74 FALSE gives 0 at 4; 63, 71, 72 fill 5-7; 0x3108 fills 8-9; 292 TRUE gives 1
  // at 10; 258 at 11; 0x5812 at 12-13; 73 at 14; bytes 15-30 of the 31-byte variable stay zero.
  const std::vector<std::uint8_t> expected = {0x01, 0x35, 0x02, 0x20, 0x00, 0x63, 0x71, 0x72, 0x08, 0x31, 0x01,
                                              0x58, 0x12, 0x58, 0x73, 0,    0,    0,    0,    0,    0,    0,
                                              0,    0,    0,    0,    0,    0,    0,    0,    0};
  EXPECT_EQ(expected, *info);
}

// Where the refresh stops: without "SetupVolatileData" nothing is written; a refused
// "SetupVolatileData" write leaves "BoardInfoSetup" alone; a refused "BoardInfoSetup" write
// is not examined.
TEST(BoardHooks, TheRefreshStopsWhereVolatileDataFails) {
  // Only "Setup": the refresh finds no "SetupVolatileData" and stops after its first read.
  const std::string setupOnly = R"({"variables": [
    {"name": "Setup", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "attributes": "0x7", "size": 4606}]})";
  struct Case {
    const char* what;
    std::string variables;
    std::u16string refused;
    std::vector<std::u16string> calls;
    bool boardInfoWritten;
  };
  // The refused "BoardInfoSetup" write is logged yet never stored, so the variable stays absent
  // even though the call was made.
  const Case cases[] = {
      {"no SetupVolatileData", setupOnly, u"", {u"get SetupVolatileData"}, false},
      {"SetupVolatileData refused",
       kRefreshVariables,
       u"SetupVolatileData",
       {u"get SetupVolatileData", u"get BoardInfoSetup", u"set SetupVolatileData"},
       false},
      {"BoardInfoSetup refused",
       kRefreshVariables,
       u"BoardInfoSetup",
       {u"get SetupVolatileData", u"get BoardInfoSetup", u"set SetupVolatileData", u"set BoardInfoSetup"},
       false},
  };
  for (const Case& c : cases) {
    Rig rig(c.variables);
    rig.SetBool(74, false);
    // LoggedSet consults this name; it is cleared after each case so it reaches no later test.
    gRefusedSet = c.refused;
    EXPECT_EQ(c.calls, RefreshLogged(rig.h)) << c.what;
    gRefusedSet.clear();
    EXPECT_EQ(c.boardInfoWritten, rig.Variable(u"BoardInfoSetup", kBoardInfoSetupGuid, nullptr).has_value()) << c.what;
  }
}

// "SetupVolatileData" takes the protocol's value, the configuration values and the two PCI
// registers at their offsets; every other byte keeps what was read.
TEST(BoardHooks, TheVolatileDataTakesItsFields) {
  // 0xEE marks seeded bytes, so the expectation shows which of them the refresh overwrites and
  // which keep their read value.
  const std::string seeded = R"({"variables": [
    {"name": "SetupVolatileData", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "attributes": "0x2", "size": 109,
     "data": [{"offset": 0, "bytes": "EE EE EE EE EE EE EE EE"}, {"offset": 78, "width": 1, "value": "0xEE"},
              {"offset": 104, "bytes": "EE EE EE EE EE"}]}]})";
  struct Case {
    bool protocol;       // the volatile information protocol is installed
    bool token343;       // byte 105 is written
    bool bit23;          // bit 23 of 0:0.0 register 0xE4
    UINT16 hubDeviceId;  // device ID of 0:31.0
  };
  // The two cases flip every input: protocol, 343, bit 23, and whether the hub's device ID matches
  // 0x7A00 under mask 0xFFE0.
  for (const Case c : {Case{true, false, false, 0x7A04}, Case{false, true, true, 0x4384}}) {
    Rig rig(seeded);
    std::optional<sim::VolatileInfo> info;
    if (c.protocol) {
      // The protocol's value 0x12345A17 keeps its low 16 bits, 0x5A17, stored as 17 5A at bytes
      // 0-1.
      info.emplace(0x12345A17);
      info->Install(rig.h.core());
    }
    rig.Set8(257, 0x57);
    rig.Set8(259, 0x59);
    rig.Set8(37, 0x37);
    rig.SetBool(60, true);
    rig.Set8(296, 0x96);
    rig.Set8(311, 0x31);
    rig.SetBool(343, c.token343);
    rig.SetBool(344, true);
    // Configuration addresses are the window base 0xC0000000 plus device << 15 plus function << 12
    // plus the register, here 0:0.0 register 0xE4.
    const UINT64 hostBridgeE4 = 0xC0000000ull + 0xE4;
    rig.h.machine().PokeMmio(hostBridgeE4, 4, c.bit23 ? 1u << 23 : 0);
    // Device 31, function 0, offset 2: the 16-bit device ID.
    rig.h.machine().PokeMmio(0xC0000000ull + (31ull << 15) + 2, 2, c.hubDeviceId);
    BoardVariablesRefresh();
    const auto data = rig.Variable(u"SetupVolatileData", kSetupGuid, nullptr);
    ASSERT_TRUE(data);
    ASSERT_EQ(109u, data->size());
    std::vector<std::uint8_t> expected(109, 0);
    // Bytes seeded with 0xEE start that way; every other byte starts at 0.
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 78, 104, 105, 106, 107, 108}) expected[i] = 0xEE;
    // Without the protocol, bytes 0-1 keep 0xEE.
    if (c.protocol) expected[0] = 0x17, expected[1] = 0x5A;
    expected[2] = 0x57;
    expected[3] = 0x59;
    expected[4] = 0x37;
    // Byte 5 is 1 only when bit 23 is clear.
    expected[5] = c.bit23 ? 0 : 1;
    // Example: 0x7A04 & 0xFFE0 = 0x7A00 gives 9; 0x4384 & 0xFFE0 = 0x4380 gives 7.
    expected[6] = (c.hubDeviceId & 0xFFE0) == 0x7A00 ? 9 : 7;
    // Bytes 78 and 108 are 1, with the boolean values 60 and 344 both TRUE.
    expected[78] = 1;
    expected[104] = 0x96;
    // Byte 105 takes 311 only with 343 TRUE; otherwise it keeps 0xEE, as 106 and 107 always do.
    if (c.token343) expected[105] = 0x31;
    expected[108] = 1;
    EXPECT_EQ(expected, *data) << "protocol " << c.protocol;
  }
}

TEST(BoardHooks, WithToken74TheSetupByteIsRewritten) {
  Rig rig(kRefreshVariables);
  // With 74 TRUE, byte 85 of "Setup" takes value 73 and the attributes are written back unchanged.
  rig.SetBool(74, true);
  rig.Set8(73, 0x5A);
  UINT32 attributes = 0;
  auto before = rig.Variable(u"Setup", kSetupGuid, &attributes);
  ASSERT_TRUE(before);
  BoardVariablesRefresh();
  UINT32 after = 0;
  const auto setup = rig.Variable(u"Setup", kSetupGuid, &after);
  (*before)[85] = 0x5A;
  EXPECT_EQ(*before, *setup);
  EXPECT_EQ(attributes, after);
}

TEST(BoardHooks, TheReadyToBootFlagNeedsMode2To4AndAnUnpairedChannel) {
  struct Case {
    UINT8 mode;
    std::map<int, UINT8> bytes;  // data bytes of the board status HOB
    bool raised;
  };
  // Raised in modes 2 to 4 when byte 458 is set with 522 clear, or byte 911 is set with 975 clear;
  // each partner sits 64 bytes later.
  const Case cases[] = {
      {1, {{458, 1}}, false},  // token 257 = 1: never
      {1, {{458, 1}, {911, 1}}, false},
      {5, {{458, 1}}, false},
      {2, {{458, 1}}, true},             // 458 set, 522 clear
      {3, {{911, 1}}, true},             // 911 set, 975 clear
      {4, {{458, 1}, {522, 1}}, false},  // each set byte has its partner
      {4, {{458, 1}, {522, 1}, {911, 2}}, true},
      {2, {}, false},
  };
  for (const Case& c : cases) {
    std::string data;
    // Builds the HOB's data entries as JSON objects joined by commas.
    for (const auto& [offset, value] : c.bytes)
      data += std::string(data.empty() ? "" : ", ") + R"({"offset": )" + std::to_string(offset) +
              R"(, "width": 1, "value": )" + std::to_string(value) + "}";
    // A 976-byte GUID HOB reaches offset 975, the last partner byte.
    Rig rig(R"({"hobs": {"list": [{"type": "guid", "guid": "9B2071D4-B054-4E0C-8D09-11CF8B9F0323", "size": 976,
                "data": [)" +
            data + "]}]}}");
    rig.Set8(257, c.mode);
    // 541 starts FALSE so that a raise shows up as a write of 1.
    rig.SetBool(541, false);
    const std::size_t mark = rig.h.pcd()->Writes().size();
    EXPECT_EQ(EFI_SUCCESS, ReadyToBootFlag());
    const auto w = rig.WrittenSince(mark);
    EXPECT_EQ(c.raised, w.count(541) == 1 && w.at(541) == 1) << int(c.mode);
  }
  // With an empty HOB list there is no board status HOB, so mode 2 alone writes nothing.
  Rig none(R"({"hobs": {"list": []}})");
  none.Set8(257, 2);
  const std::size_t mark = none.h.pcd()->Writes().size();
  EXPECT_EQ(EFI_SUCCESS, ReadyToBootFlag());
  EXPECT_TRUE(none.WrittenSince(mark).empty()) << "without the HOB nothing happens";
}

TEST(BoardHooks, TheRootPortFlagFollowsPortTwosByte1A) {
  Rig rig;
  UINT8 device = 0, function = 0;
  // Root port index 2 maps to device 28 on this board; its function is looked up, not assumed.
  ASSERT_EQ(EFI_SUCCESS, RootPortDeviceFunction(2, &device, &function));
  ASSERT_EQ(28, device);
  const UINT64 config = 0xC0000000ull + (28ull << 15) + (UINT64{function} << 12);
  // The original byte is kept so that only bit 6 changes between cases.
  const UINT8 original = static_cast<UINT8>(rig.h.machine().PeekMmio(config + 0x1A, 1));
  struct Case {
    UINT8 byte1A;
    BOOLEAN flag;
  };
  // Bit 6 set gives TRUE, bit 6 clear gives FALSE.
  for (const Case c : {Case{static_cast<UINT8>(original | 0x40), 1}, Case{static_cast<UINT8>(original & ~0x40), 0}}) {
    rig.h.machine().PokeMmio(config + 0x1A, 1, c.byte1A);
    EXPECT_EQ(c.flag, RootPortFlag()) << std::hex << int(c.byte1A);
  }
}

}  // namespace
