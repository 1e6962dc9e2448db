// The resume-script entries made when PCI enumeration completes: the hub's
// power-management entries, the resume port and the resume SMI.
#include "acpi_fixups/resume_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acpi_fixups/fixup_guids.h"
#include "sim/board/default_board.h"
#include "sim/s3/s3_save_state.h"
#include "sim/testing/host_harness.h"

namespace {

using sim::testing::HostHarness;

// Renders each recorded entry as text in recording order, so a whole script can be compared as one
// vector.
std::vector<std::string> Script(const sim::S3SaveState& s3) {
  std::vector<std::string> lines;
  for (const sim::S3ScriptEntry& e : s3.Entries()) lines.push_back(sim::S3EntryText(e));
  return lines;
}

// Scans the machine's recorded accesses for one at the address. The io argument chooses whether
// port accesses or memory accesses count.
bool Touched(const sim::Machine& m, UINT64 address, bool io) {
  for (const sim::Access& a : m.Accesses()) {
    const bool isIo = a.kind == sim::AccessKind::kIoRead || a.kind == sim::AccessKind::kIoWrite;
    if (isIo == io && a.address == address) return true;
  }
  return false;
}

TEST(ResumeScript, PowerManagementEntriesFollowPort1830AndTheHubFlag) {
  struct Case {
    const char* what;
    UINT32 port1830;
    bool flag;  // bit 0 of hub configuration word 14964
    std::vector<std::string> script;
  };
  // Bit 0 of the port value adds the read-write entry on 0x1830, and bit 28 adds the one on
  // 0xFE001021. The 0xFE001024 write appears whenever the flag is set, and the entries always come
  // in the order port, then 0xFE001021, then 0xFE001024.
  const std::vector<Case> cases = {
      {"bit 0 of the port",
       0x00000003,
       true,
       {"IO_READ_WRITE opcode=0x01 width=Uint32 address=0x1830 value=0x00000003 mask=0xFFFFFFFF",
        "MEM_WRITE opcode=0x02 width=Uint8 address=0xFE001024 count=1 value=0x5A"}},
      {"bit 28 of the port",
       0x10000000,
       true,
       {"MEM_READ_WRITE opcode=0x03 width=Uint8 address=0xFE001021 value=0x01 mask=0xBD",
        "MEM_WRITE opcode=0x02 width=Uint8 address=0xFE001024 count=1 value=0x5A"}},
      {"both bits",
       0x10000001,
       true,
       {"IO_READ_WRITE opcode=0x01 width=Uint32 address=0x1830 value=0x10000001 mask=0xFFFFFFFF",
        "MEM_READ_WRITE opcode=0x03 width=Uint8 address=0xFE001021 value=0x01 mask=0xBD",
        "MEM_WRITE opcode=0x02 width=Uint8 address=0xFE001024 count=1 value=0x5A"}},
      {"neither bit", 0x00000000, true, {"MEM_WRITE opcode=0x02 width=Uint8 address=0xFE001024 count=1 value=0x5A"}},
      {"flag clear", 0x10000001, false, {}},
  };
  for (const Case& c : cases) {
    HostHarness h(sim::DefaultBoard());
    sim::Machine& m = h.machine();
    // The seeds fix the expected results. 0xFE001024 starts at 0x4A, so setting bit 4 gives 0x5A.
    // 0xFE001021 starts at 0xFF, so the bit-28 path leaves 0xBD.
    m.PokeIo(0x1830, 4, c.port1830);
    m.PokeMmio(0xFE001021, 1, 0xFF);
    m.PokeMmio(0xFE001024, 1, 0x4A);
    const ByteWindow pch = GuidHobData(kPchConfigHobGuid);
    // Bit 0 of word 14964 is the first thing PowerManagementEntriesAdd checks, so clearing it must
    // stop everything that follows.
    pch.Write(14964, 4, c.flag ? 1 : 0);
    // Recording starts after the seeding pokes, so Touched sees only the accesses made by the
    // function under test.
    m.SetRecording(true);
    PowerManagementEntriesAdd(h.s3()->Protocol(), pch);
    EXPECT_EQ(c.script, Script(*h.s3())) << c.what;
    const bool bit28 = c.flag && (c.port1830 >> 28) & 1;
    EXPECT_EQ(bit28 ? 0xBD : 0xFF, m.PeekMmio(0xFE001021, 1)) << c.what;  // (0xFF AND 0xBD) OR 1
    EXPECT_EQ(c.flag ? 0x5A : 0x4A, m.PeekMmio(0xFE001024, 1)) << c.what;
    // With the flag clear, the function returns before any port or register access, so none of the
    // three addresses may show up.
    if (!c.flag) {
      EXPECT_FALSE(Touched(m, 0x1830, true)) << c.what;
      EXPECT_FALSE(Touched(m, 0xFE001021, false)) << c.what;
      EXPECT_FALSE(Touched(m, 0xFE001024, false)) << c.what;
    }
  }
}

// Without a save-state service the register changes are still made, but no entry is.
TEST(ResumeScript, RegisterChangesWithoutASaveStateService) {
  HostHarness h(sim::DefaultBoard());
  // Bit 4 OR-ed into 0x01 gives 0x11. The write happens even though no entry can be recorded.
  h.machine().PokeMmio(0xFE001024, 1, 0x01);
  PowerManagementEntriesAdd(nullptr, GuidHobData(kPchConfigHobGuid));
  EXPECT_EQ(0x11u, h.machine().PeekMmio(0xFE001024, 1));
  EXPECT_TRUE(h.s3()->Entries().empty());
}

TEST(ResumeScript, ResumePortAndResumeSmiEntries) {
  struct Case {
    const char* what;
    const char* protocols;  // the board's "protocols" list
    UINT16 port;
    std::vector<std::string> script;
  };
  // In the first case the SMI value 0x12B5 goes out as its low byte 0xB5. In the second case both
  // protocols exist but give 0, so neither entry is made and the returned port is 0.
  const std::vector<Case> cases = {
      {"both protocols",
       R"([{"guid": "0D66A1CF-79AD-494B-978B-B25981689334", "size": 2, "data": [{"offset": 0, "width": 2, "value": "0x1840"}]},
           {"guid": "901AD795-9ADA-4E92-A811-88FC27F1BCBE", "size": 2, "data": [{"offset": 0, "width": 2, "value": "0x12B5"}]}])",
       0x1840,
       {"IO_WRITE opcode=0x00 width=Uint32 address=0x1840 count=1 value=0x00000000",
        "IO_WRITE opcode=0x00 width=Uint8 address=0xB2 count=1 value=0xB5"}},
      {"resume port 0 and SMI value 0",
       R"([{"guid": "0D66A1CF-79AD-494B-978B-B25981689334", "size": 2},
           {"guid": "901AD795-9ADA-4E92-A811-88FC27F1BCBE", "size": 2}])",
       0,
       {}},
      {"neither protocol", "[]", 0, {}},
  };
  for (const Case& c : cases) {
    // Each case builds a fresh board whose protocol list is only the case's own list, so no
    // protocols carry over from earlier cases.
    HostHarness h(sim::testing::BoardWith(std::string(R"({"protocols": )") + c.protocols + "}"));
    EXPECT_EQ(c.port, ResumePortEntryAdd(h.s3()->Protocol())) << c.what;
    // Runs after ResumePortEntryAdd, which is why the expected script lists the port write before
    // the SMI write.
    ResumeSmiEntryAdd(h.s3()->Protocol());
    EXPECT_EQ(c.script, Script(*h.s3())) << c.what;
  }
}

}  // namespace
