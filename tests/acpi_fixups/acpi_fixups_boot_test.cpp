// AcpiFixups booted with the table store on boards made for each case: the platform NVS
// block field by field, the names PNVB and PNVL in the DSDT (also real machines' DSDTs,
// read back by iasl), the resume script, the events and the serial I/O power-down.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>

#include "aml_name_patcher/patcher_test_support.h"
#include "nvs_block_test_oracle.h"
#include "sim/acpi/acpi_checker.h"
#include "sim/acpi/table_placer.h"
#include "sim/board/default_board.h"
#include "sim/board/guid_text.h"
#include "sim/boot/boot_session.h"
#include "sim/testing/host_harness.h"
#include "sim/testing/image_modes.h"
#include "support/uefi/hob.h"

namespace {

using namespace patcher_test;

constexpr std::size_t kBlockSize = 889;
constexpr EFI_GUID kPlatformNvsBlockProtocol = "2E058B2B-EDC1-4431-87D9-C6C4EA102BE3"_guid;
constexpr EFI_GUID kPchConfigHob = "524ED3CA-B250-49F5-94D9-A2BAFFC70E14"_guid;
const fs::path kCorpus = ACPI_CORPUS_DIR;

// Every scenario runs with both builds of the drivers (the suites below set the mode).
sim::ImageMode gMode = sim::ImageMode::kHost;

class AcpiFixupsBlock : public ::testing::TestWithParam<sim::ImageMode> {
 protected:
  void SetUp() override { gMode = GetParam(); }
};
class AcpiFixupsBoot : public ::testing::TestWithParam<sim::ImageMode> {
 protected:
  void SetUp() override { gMode = GetParam(); }
};
INSTANTIATE_WITH_BOTH_IMAGE_MODES(AcpiFixupsBlock);
INSTANTIATE_WITH_BOTH_IMAGE_MODES(AcpiFixupsBoot);

std::unique_ptr<sim::BootSession> Session(const sim::Board& board) {
  const sim::BootOptions options = sim::testing::BuildBootOptions(gMode);
  std::string error;
  auto s = sim::BootSession::Create(board, options, &error);
  EXPECT_NE(nullptr, s) << error;
  return s;
}

// The default board with only the table store and AcpiFixups.
sim::Board FixupsBoard() { return sim::testing::BoardWith(R"({"drivers": ["AcpiTableManager", "AcpiFixups"]})"); }

// The default board with only the two drivers, its DSDT read from `file`.
sim::Board BoardWithDsdt(const fs::path& file) {
  sim::Board board = FixupsBoard();
  for (sim::BoardHob& h : board.hobs.hobs)
    if (auto* t = std::get_if<sim::AcpiTablesHob>(&h))
      std::replace(t->tables.begin(), t->tables.end(), std::string("dsdt.aml"), file.string());
  return board;
}

// The bytes of the DSDT the store publishes; empty when there is none.
Bytes PublishedDsdt(const sim::DxeCore& core) {
  const sim::AcpiCheck check = sim::CheckAcpiTables(core);
  if (!check.dsdt) return {};
  const auto* base = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(check.dsdt->address));
  return Bytes(base, base + check.dsdt->length);
}

void SetConfig(sim::Board& board, std::uint8_t device, std::uint8_t function, std::uint64_t reg, std::uint64_t value,
               unsigned width) {
  for (sim::PciDevice& d : board.pci_devices)
    if (d.bus == 0 && d.device == device && d.function == function) d.config.push_back(sim::MakeRun(reg, value, width));
}

void SetMmio(sim::Board& board, std::uint64_t address, std::uint64_t value, unsigned width) {
  for (sim::MmioRegion& r : board.mmio_regions)
    if (address >= r.base && address < r.base + r.size)
      r.contents.push_back(sim::MakeRun(address - r.base, value, width));
}

void SetSideband(sim::Board& board, std::uint8_t port, std::uint64_t offset, std::uint64_t value) {
  for (sim::SidebandPort& p : board.sideband)
    if (p.port_id == port) {
      p.registers.push_back(sim::MakeRun(offset, value, 4));
      return;
    }
  board.sideband.push_back(sim::SidebandPort{port, {sim::MakeRun(offset, value, 4)}});
}

std::vector<std::uint8_t>* HobData(sim::Board& board, const EFI_GUID& guid) {
  for (sim::BoardHob& h : board.hobs.hobs)
    if (auto* g = std::get_if<sim::GuidHob>(&h); g != nullptr && g->name == guid) return &g->data;
  return nullptr;
}

void DropHob(sim::Board& board, const EFI_GUID& guid) {
  std::erase_if(board.hobs.hobs, [&](const sim::BoardHob& h) {
    const auto* g = std::get_if<sim::GuidHob>(&h);
    return g != nullptr && g->name == guid;
  });
}

void SetSignature(sim::Board& board, std::uint32_t eax) {
  for (sim::Processor& p : board.processors)
    for (sim::CpuidEntry& e : p.cpuid)
      if (e.leaf == 1) e.eax = eax;
}

std::uint8_t* Block(sim::BootSession& s) {
  void* interface = nullptr;
  if (EfiError(s.core().BootServices()->LocateProtocol(&kPlatformNvsBlockProtocol, nullptr, &interface)))
    return nullptr;
  return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(*static_cast<const UINT64*>(interface)));
}

// The data of a GUID HOB in the session's HOB list.
std::uint8_t* SessionHob(sim::BootSession& s, const EFI_GUID& guid) {
  const EFI_SYSTEM_TABLE* st = s.core().SystemTable();
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
    if (!(st->ConfigurationTable[i].VendorGuid == kHobListGuid)) continue;
    auto* at = static_cast<std::uint8_t*>(st->ConfigurationTable[i].VendorTable);
    for (;;) {
      const auto* h = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(at);
      if (h->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) return nullptr;
      if (h->HobType == EFI_HOB_TYPE_GUID_EXTENSION && reinterpret_cast<const EFI_HOB_GUID_TYPE*>(at)->Name == guid)
        return at + sizeof(EFI_HOB_GUID_TYPE);
      at += h->HobLength;
    }
  }
  return nullptr;
}

// The value of the first "NameOp NAME prefix" declaration in the published DSDT.
std::optional<std::uint64_t> DsdtInteger(const sim::DxeCore& core, const char* name, std::uint8_t prefix) {
  const Bytes table = PublishedDsdt(core);
  if (table.empty()) return std::nullopt;
  const std::optional<std::size_t> at = DeclaredValueOffset(table, name, prefix);
  if (!at) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t i = prefix == 0x0C ? 4 : 2; i-- > 0;) v = (v << 8) | table[*at + i];
  return v;
}

nvs_oracle::Facts FactsOf(sim::BootSession& s, std::uint8_t processorClass) {
  nvs_oracle::Facts facts;
  facts.processorClass = processorClass;
  for (const sim::AcpiTableRef& t : sim::CheckAcpiTables(s.core()).entries)
    if (t.signature == "NHLT") facts.nhlt = {t.address, t.length};
  return facts;
}

std::uint32_t U32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Boots to end of DXE and compares every byte of the block with the fields the oracle
// writes from the layout; unlisted bytes must be 0. Returns the block's bytes.
std::vector<std::uint8_t> ExpectBlockAsLaidOut(const sim::Board& board, std::uint8_t processorClass) {
  auto s = Session(board);
  if (s == nullptr) return {};
  EXPECT_TRUE(s->Dispatch() && s->PciEnumerationComplete() && s->EndOfDxe());
  const std::uint8_t* block = Block(*s);
  EXPECT_NE(nullptr, block);
  if (block == nullptr) return {};
  EXPECT_LT(reinterpret_cast<std::uintptr_t>(block) + kBlockSize, 0x100000000ull);
  const nvs_oracle::Facts facts = FactsOf(*s, processorClass);
  std::vector<bool> listed(kBlockSize, false);
  for (const nvs_oracle::Field& f : nvs_oracle::ExpectedFields(board, facts)) {
    std::uint64_t actual = 0;
    for (std::size_t i = f.width; i-- > 0;) actual = (actual << 8) | block[f.offset + i];
    EXPECT_EQ(f.value, actual) << f.name << " at offset " << f.offset;
    for (std::size_t i = 0; i < f.width; ++i) listed[f.offset + i] = true;
  }
  for (std::size_t o = 0; o < kBlockSize; ++o)
    if (!listed[o]) EXPECT_EQ(0, block[o]) << "unlisted offset " << o;
  // The fill marks the hub configuration HOB itself.
  const std::uint8_t* pch = SessionHob(*s, kPchConfigHob);
  if (pch != nullptr) EXPECT_EQ(1, pch[14968] & 1);
  // The DSDT names point at the block.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block), DsdtInteger(s->core(), "PNVB", 0x0C));
  EXPECT_EQ(0x0379u, DsdtInteger(s->core(), "PNVL", 0x0B));
  return std::vector<std::uint8_t>(block, block + kBlockSize);
}

TEST_P(AcpiFixupsBlock, DefaultBoardHubClass4) {
  sim::Board board = FixupsBoard();
  const std::vector<std::uint8_t> block = ExpectBlockAsLaidOut(board, 1);  // signature 0x000B0670, bridge 0xA700
  ASSERT_EQ(kBlockSize, block.size());
  // Both records' word 4 is 0 in the HOB, so hub class 4 takes its defaults.
  EXPECT_EQ(0x080E0013u, U32(&block[771]));
  EXPECT_EQ(0x08110016u, U32(&block[775]));
  EXPECT_EQ(0xFE025000u, U32(&block[358 + 8 * 2]));  // I2C 2 is hidden: its window
}

// Hub class 5: twelve root ports with their function registers at offset 0 of the
// root-port controllers, SPI 5 and 6 on device 19, the other row of hidden IDs, a record
// word given (no hub-class-4 defaults), and a 64-bit base address at 0:20.1.
TEST_P(AcpiFixupsBlock, HubClass5Board) {
  sim::Board board = FixupsBoard();
  SetConfig(board, 31, 0, 0, 0x51848086, 4);
  for (std::uint8_t port = 0x80; port <= 0x82; ++port) SetSideband(board, port, 0, port == 0x81 ? 0x7654 : 0x3210);
  SetConfig(board, 20, 1, 0x10, 0xFE600004, 4);  // 64-bit, high half 0
  std::vector<std::uint8_t>* pch = HobData(board, kPchConfigHob);
  ASSERT_NE(nullptr, pch);
  (*pch)[15399] = 0x78;                       // record 0 word 4 = 0x78
  SetMmio(board, 0xFE021000 + 2, 0x7ACC, 2);  // I2C 0 hidden under the other row
  const std::vector<std::uint8_t> block = ExpectBlockAsLaidOut(board, 1);
  ASSERT_EQ(kBlockSize, block.size());
  EXPECT_EQ(0x78u, U32(&block[771]));
  EXPECT_EQ(0u, U32(&block[775]));  // no defaults outside hub class 4
  EXPECT_EQ(0xFE021000u, U32(&block[358]));
}

// No hub class: no root ports, zero hub counts, the other pad register; without
// NvsSourceHobB-E and without the policy protocol; a GPE key of 15; another processor.
TEST_P(AcpiFixupsBlock, BoardWithoutHubClass) {
  sim::Board board = FixupsBoard();
  SetConfig(board, 31, 0, 0, 0x12348086, 4);
  for (const char* g : {"FF91F620-069E-4191-8373-11609F2490EB", "8C83C9AA-C908-4CDA-B999-5EA5E0CB72AB",
                        "9D95DCE7-7FB8-4CF4-BCD1-A1DAA11A9647", "8A256978-34F9-4005-8096-9CBBF593CEB6"})
    DropHob(board, *sim::ParseGuidText(g));
  std::erase_if(board.protocols,
                [](const sim::BoardProtocol& p) { return p.guid == "543D5C93-6A28-4513-859A-82A7B912CBBE"_guid; });
  SetMmio(board, 0xFE001920, 0x21F, 4);
  SetSignature(board, 0x000906A2);
  SetConfig(board, 0, 0, 2, 0x4621, 2);
  ExpectBlockAsLaidOut(board, 0);
}

// Keys whose group is known, and a pad register with bit 11 set, on hub class 4.
TEST_P(AcpiFixupsBlock, GpeKeysAndPadOnHubClass4) {
  sim::Board board = FixupsBoard();
  SetMmio(board, 0xFE001920, 0xC5A, 4);  // keys 10, 5, 12
  SetSideband(board, 0x6E, 0x0A48, 0x00000800);
  ExpectBlockAsLaidOut(board, 1);
}

const sim::DriverRun* FixupsRun(sim::BootSession& s) {
  for (const sim::DriverRun& d : s.Report().drivers)
    if (d.name == "AcpiFixups") return &d;
  return nullptr;
}

std::vector<std::string> FixupsScript(sim::BootSession& s) {
  std::vector<std::string> lines;
  for (const sim::S3ScriptEntry& e : s.s3().Entries())
    if (e.owner == "AcpiFixups") lines.push_back(sim::S3EntryText(e));
  return lines;
}

// The whole resume script of the default board, in the order the handler makes it; the
// resume port is cleared at ready-to-boot, and exit from boot services powers the
// controllers down.
TEST_P(AcpiFixupsBoot, ResumeScriptReadyToBootAndPowerDown) {
  auto s = Session(FixupsBoard());
  ASSERT_NE(nullptr, s);
  ASSERT_TRUE(s->Dispatch());
  EXPECT_TRUE(FixupsScript(*s).empty());  // the protocol is not installed yet
  // UART 0 (mode 2) and UART 1 (mode 3) get device paths, shown in the boot report.
  EXPECT_EQ((std::vector<std::string>{"PciRoot(0x0)/AcpiEx(UAR0000,@@@0000,0x0,UART0,,)",
                                      "PciRoot(0x0)/AcpiEx(UAR0001,@@@0000,0x0,UART1,,)"}),
            FixupsRun(*s)->device_paths);
  ASSERT_TRUE(s->PciEnumerationComplete());
  const std::vector<std::string> script = FixupsScript(*s);
  ASSERT_EQ(4u + 12u, script.size());
  const char* const head[] = {
      "IO_READ_WRITE opcode=0x01 width=Uint32 address=0x1830 value=0x00000003 mask=0xFFFFFFFF by=AcpiFixups",
      "MEM_WRITE opcode=0x02 width=Uint8 address=0xFE001024 count=1 value=0x10 by=AcpiFixups",
      "IO_WRITE opcode=0x00 width=Uint32 address=0x1840 count=1 value=0x00000000 by=AcpiFixups",
      "IO_WRITE opcode=0x00 width=Uint8 address=0xB2 count=1 value=0xB5 by=AcpiFixups"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(head[i], script[i]);
  // SPI 0, I2C 0, I2C 2, I2C 4, UART 2, UART 3: configuration writes to the functions on
  // PCI; the hidden I2C 2 and UART 2 no longer decode configuration cycles, so theirs are
  // memory writes to their windows, where the power-down reaches them too.
  const char* const configWrite = "PCI_CONFIG_WRITE opcode=0x04 width=Uint32 address=";
  const char* const memoryWrite = "MEM_WRITE opcode=0x02 width=Uint32 address=";
  const std::pair<const char*, const char*> controllers[] = {{configWrite, "0x1E02"},   {configWrite, "0x1500"},
                                                             {memoryWrite, "0xFE0250"}, {configWrite, "0x1900"},
                                                             {memoryWrite, "0xFE0430"}, {configWrite, "0x1100"}};
  for (std::size_t c = 0; c < 6; ++c) {
    const auto [form, at] = controllers[c];
    EXPECT_EQ(0u, script[4 + 2 * c].find(std::string(form) + at + "84 count=1")) << script[4 + 2 * c];
    EXPECT_EQ(0u, script[5 + 2 * c].find(std::string(form) + at + "04 count=1")) << script[5 + 2 * c];
  }
  ASSERT_TRUE(s->EndOfDxe() && s->SmmReadyToLock());
  EXPECT_EQ(0x00010001u, s->machine().PeekIo(0x1840, 4));
  ASSERT_TRUE(s->ReadyToBoot());
  EXPECT_EQ(0u, s->machine().PeekIo(0x1840, 4));
  EXPECT_EQ(0x8u, s->machine().PeekMmio(0xC00F2084, 4));  // SPI 0 still in D0
  ASSERT_TRUE(s->ExitBootServices());
  EXPECT_EQ(0xBu, s->machine().PeekMmio(0xC00F2084, 4));  // SPI 0 in D3hot
  EXPECT_EQ(0xBu, s->machine().PeekMmio(0xFE025084, 4));  // hidden I2C 2, through its window
  EXPECT_EQ(0x8u, s->machine().PeekMmio(0xFE043084, 4));  // UART 2 is excluded
  EXPECT_TRUE(s->core().FaultLog().empty()) << s->core().FaultLog().front();
}

// A protocol already installed when the driver starts is handled by the immediate signal.
TEST_P(AcpiFixupsBoot, PciEnumerationAlreadyCompleteIsHandledAtStartUp) {
  auto s = Session(FixupsBoard());
  ASSERT_NE(nullptr, s);
  s->core().InstallProtocol(nullptr, kPciEnumerationCompleteProtocolGuid, nullptr);
  ASSERT_TRUE(s->Dispatch());
  EXPECT_EQ(16u, FixupsScript(*s).size());
}

// A system table older than 2.0 gets events 1, 2 and 4 only: no port clear at
// ready-to-boot and no power-down at a legacy boot, but one at exit from boot services.
TEST_P(AcpiFixupsBoot, SystemTableBeforeRevision2) {
  auto s = Session(FixupsBoard());
  ASSERT_NE(nullptr, s);
  s->core().SystemTable()->Hdr.Revision = 0x00010010;
  ASSERT_TRUE(s->Dispatch() && s->PciEnumerationComplete() && s->EndOfDxe());
  ASSERT_NE(nullptr, Block(*s));
  s->core().SignalEventGroup(kEventGroupLegacyBoot);
  EXPECT_EQ(0x8u, s->machine().PeekMmio(0xC00F2084, 4));
  ASSERT_TRUE(s->ReadyToBoot());
  EXPECT_EQ(0x00010001u, s->machine().PeekIo(0x1840, 4));
  ASSERT_TRUE(s->ExitBootServices());
  EXPECT_EQ(0xBu, s->machine().PeekMmio(0xC00F2084, 4));
}

// With the revision at 2.0 a legacy boot powers the controllers down.
TEST_P(AcpiFixupsBoot, LegacyBootPowersDown) {
  auto s = Session(FixupsBoard());
  ASSERT_NE(nullptr, s);
  ASSERT_TRUE(s->Dispatch());
  s->core().SignalEventGroup(kEventGroupLegacyBoot);
  EXPECT_EQ(0xBu, s->machine().PeekMmio(0xC00F2084, 4));
}

// Without the hub configuration HOB: the block is still published and filled from what
// is there, but no controller counts as enabled, so there are no serial I/O entries, no
// device paths and no power-down.
TEST_P(AcpiFixupsBoot, WithoutTheHubConfigurationHob) {
  sim::Board board = FixupsBoard();
  DropHob(board, kPchConfigHob);
  auto s = Session(board);
  ASSERT_NE(nullptr, s);
  ASSERT_TRUE(s->Dispatch() && s->PciEnumerationComplete() && s->EndOfDxe());
  const std::uint8_t* block = Block(*s);
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(4, block[0]);
  EXPECT_EQ(0u, block[422]);  // UART 0 mode
  const std::vector<std::string> script = FixupsScript(*s);
  ASSERT_EQ(2u, script.size());  // resume port and resume SMI only
  ASSERT_TRUE(s->ReadyToBoot() && s->ExitBootServices());
  EXPECT_EQ(0x8u, s->machine().PeekMmio(0xC00F2084, 4));
  EXPECT_EQ(EFI_SUCCESS, FixupsRun(*s)->status);
  EXPECT_TRUE(FixupsRun(*s)->device_paths.empty());
}

// Real machines' DSDTs that declare PNVB and PNVL, booted as the board's DSDT: iasl reads
// PNVB as the block's address and PNVL as 0x0379.
TEST_P(AcpiFixupsBoot, RealDsdtsPointAtTheBlock) {
  if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "no corpus at " << kCorpus;
  if (!HaveTool("iasl")) GTEST_SKIP() << "iasl is not installed";
  ScratchDir scratch("fixups_real");
  int booted = 0;
  std::vector<fs::path> dsdts;
  for (const auto& e : fs::directory_iterator(kCorpus))
    if (fs::exists(e.path() / "DSDT.dat")) dsdts.push_back(e.path() / "DSDT.dat");
  std::sort(dsdts.begin(), dsdts.end());
  for (const fs::path& file : dsdts) {
    const Bytes original = ReadFile(file);
    if (!DeclaredValueOffset(original, "PNVB", 0x0C) || !DeclaredValueOffset(original, "PNVL", 0x0B)) continue;
    const std::string name = file.parent_path().filename().string();
    SCOPED_TRACE(name);
    auto s = Session(BoardWithDsdt(file));
    ASSERT_NE(nullptr, s);
    ASSERT_TRUE(s->Dispatch() && s->PciEnumerationComplete() && s->EndOfDxe());
    const std::uint8_t* block = Block(*s);
    ASSERT_NE(nullptr, block);
    const Bytes dsdt = PublishedDsdt(s->core());
    ASSERT_FALSE(dsdt.empty());
    std::string log;
    const std::optional<std::string> dsl = IaslDisassemble(dsdt, scratch.path(), name, &log);
    ASSERT_TRUE(dsl.has_value()) << log;
    char expected[64];
    std::snprintf(expected, sizeof expected, R"(Name \(PNVB, 0x%08lX\))",
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(block)));
    EXPECT_TRUE(std::regex_search(*dsl, std::regex(expected))) << expected;
    EXPECT_TRUE(std::regex_search(*dsl, std::regex(R"(Name \(PNVL, 0x0379\))")));
    ++booted;
  }
  if (booted == 0) GTEST_SKIP() << "no DSDT in the corpus declares PNVB and PNVL";
}

// Fails the k-th allocation of the dispatch, for every k that reaches the driver. When
// the block's allocation is the one that fails, the start ends with
// EFI_OUT_OF_RESOURCES before anything is installed or registered: no protocol, no
// script entries, no device paths, no port clear and no power-down.
TEST_P(AcpiFixupsBoot, AFailedBlockAllocationLeavesNothingBehind) {
  int withoutBlock = 0;
  for (std::uint64_t k = 0; k < 30; ++k) {
    // Without the board's other images, whose devices would add handles the driver's
    // start-up walks (one allocation each) before it reaches its block.
    auto s = Session(sim::testing::BoardWith(R"({"drivers": ["AcpiFixups"], "image_sources": null})"));
    ASSERT_NE(nullptr, s);
    s->core().FailAllocationsAfter(k, 1);
    s->Dispatch();
    s->core().StopFailingAllocations();
    const sim::DriverRun* run = FixupsRun(*s);
    ASSERT_NE(nullptr, run);
    // A failed end-of-DXE event also gives EFI_OUT_OF_RESOURCES, with the block in place.
    if (run->status != EFI_OUT_OF_RESOURCES || Block(*s) != nullptr) continue;
    ++withoutBlock;
    EXPECT_TRUE(run->protocols.empty()) << "allocation " << k;
    ASSERT_TRUE(s->PciEnumerationComplete() && s->EndOfDxe() && s->ReadyToBoot() && s->ExitBootServices());
    EXPECT_TRUE(FixupsScript(*s).empty()) << "allocation " << k;
    EXPECT_EQ(0x00010001u, s->machine().PeekIo(0x1840, 4)) << "allocation " << k;
    EXPECT_EQ(0x8u, s->machine().PeekMmio(0xC00F2084, 4)) << "allocation " << k;  // SPI 0 not powered down
    EXPECT_TRUE(s->core().FaultLog().empty()) << "allocation " << k;
  }
  EXPECT_EQ(1, withoutBlock);
}

// A DSDT that declares neither name: the patches leave it byte for byte as it was and
// the block is filled all the same. The names are renamed by swapping two letters, which
// keeps the table's checksum.
TEST_P(AcpiFixupsBoot, ADsdtWithoutTheNamesStaysAsItWas) {
  const char* build = std::getenv("FW_BUILD_DIR");
  const fs::path dir = build != nullptr ? fs::path(build) / "acpi" : sim::DefaultAcpiTableDir();
  Bytes dsdt = ReadFile(dir / "dsdt.aml");
  ASSERT_FALSE(dsdt.empty());
  int renamed = 0;
  for (std::size_t i = 0; i + 4 <= dsdt.size(); ++i)
    if (dsdt[i] == 'P' && dsdt[i + 1] == 'N' && dsdt[i + 2] == 'V' && (dsdt[i + 3] == 'B' || dsdt[i + 3] == 'L')) {
      std::swap(dsdt[i + 2], dsdt[i + 3]);  // PNBV, PNLV
      ++renamed;
    }
  ASSERT_GE(renamed, 2);
  ScratchDir scratch("fixups_no_names");
  const fs::path file = scratch.path() / "dsdt.aml";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(dsdt.data()), dsdt.size());

  auto s = Session(BoardWithDsdt(file));
  ASSERT_NE(nullptr, s);
  ASSERT_TRUE(s->Dispatch() && s->PciEnumerationComplete() && s->EndOfDxe());
  const std::uint8_t* block = Block(*s);
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(4, block[0]);
  EXPECT_EQ(0x73, block[728]);
  const sim::AcpiCheck check = sim::CheckAcpiTables(s->core());
  EXPECT_TRUE(check.ok()) << check.Summary();
  EXPECT_EQ(dsdt, PublishedDsdt(s->core()));
  EXPECT_EQ(EFI_SUCCESS, FixupsRun(*s)->status);
}

// A DSDT declaring PNVB as Zero has no room for the block's address: the driver patches
// PNVL and passes over PNVB without a word, and the boot notes it as a finding. The
// default DSDT gives none.
TEST_P(AcpiFixupsBoot, ADsdtDeclaringPnvbAsZeroIsAFinding) {
  const char* build = std::getenv("FW_BUILD_DIR");
  const fs::path dir = build != nullptr ? fs::path(build) / "acpi" : sim::DefaultAcpiTableDir();
  Bytes dsdt = ReadFile(dir / "dsdt.aml");
  const std::optional<std::size_t> at = DeclaredValueOffset(dsdt, "PNVB", 0x0C);
  ASSERT_TRUE(at);
  // Name (PNVB, Zero) at the top level of the definition block, which has no package length.
  dsdt.erase(dsdt.begin() + static_cast<std::ptrdiff_t>(*at) - 1, dsdt.begin() + static_cast<std::ptrdiff_t>(*at) + 4);
  dsdt.insert(dsdt.begin() + static_cast<std::ptrdiff_t>(*at) - 1, 0x00);
  const auto length = static_cast<std::uint32_t>(dsdt.size());
  std::memcpy(dsdt.data() + 4, &length, 4);
  dsdt[9] = 0;
  dsdt[9] = static_cast<std::uint8_t>(-Sum8(dsdt));
  ScratchDir scratch("fixups_pnvb_zero");
  const fs::path file = scratch.path() / "dsdt.aml";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(dsdt.data()), dsdt.size());

  for (const bool zero : {false, true}) {
    SCOPED_TRACE(zero ? "PNVB as Zero" : "the default DSDT");
    auto s = Session(zero ? BoardWithDsdt(file) : FixupsBoard());
    ASSERT_NE(nullptr, s);
    ASSERT_TRUE(s->Dispatch() && s->PciEnumerationComplete() && s->EndOfDxe());
    EXPECT_EQ(EFI_SUCCESS, FixupsRun(*s)->status);
    const Bytes published = PublishedDsdt(s->core());
    ASSERT_TRUE(DeclaredValueOffset(published, "PNVL", 0x0B));
    EXPECT_EQ(0x0379u, Le(published, *DeclaredValueOffset(published, "PNVL", 0x0B), 2));
    EXPECT_EQ(zero ? std::vector<std::string>{"DSDT: PNVB is declared as Zero, too narrow for the 4-byte integer its "
                                              "driver writes"}
                   : std::vector<std::string>{},
              s->Report().findings);
  }
}

// A resume port of 0 gives no script entry and no port write at ready-to-boot.
TEST_P(AcpiFixupsBoot, ResumePortZeroIsNeverWritten) {
  sim::Board board = FixupsBoard();
  for (sim::BoardProtocol& p : board.protocols)
    if (p.guid == "0D66A1CF-79AD-494B-978B-B25981689334"_guid) p.interface.assign(p.interface.size(), 0);
  auto s = Session(board);
  ASSERT_NE(nullptr, s);
  ASSERT_TRUE(s->Dispatch() && s->PciEnumerationComplete() && s->EndOfDxe());
  const std::vector<std::string> script = FixupsScript(*s);
  ASSERT_EQ(15u, script.size());
  for (const std::string& line : script) EXPECT_NE(0u, line.find("IO_WRITE opcode=0x00 width=Uint32")) << line;
  EXPECT_EQ("IO_WRITE opcode=0x00 width=Uint8 address=0xB2 count=1 value=0xB5 by=AcpiFixups", script[2]);
  s->machine().SetRecording(true);
  ASSERT_TRUE(s->ReadyToBoot());
  for (const sim::Access& a : s->machine().Accesses())
    EXPECT_FALSE(a.kind == sim::AccessKind::kIoWrite && a.address == 0) << "a write to port 0";
}

}  // namespace
