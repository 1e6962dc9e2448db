// The AmlNamePatcher image booted by the simulator after the table store's image, on
// small boards made for each case: the DSDT it finds, the platform block it reads, the
// providers it needs and the allocations that can fail under it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "aml_name_patcher/patcher_test_support.h"
#include "sim/acpi/acpi_checker.h"
#include "sim/acpi/sim_memory.h"
#include "sim/board/default_board.h"
#include "sim/boot/boot_session.h"
#include "sim/testing/host_harness.h"

namespace {

using namespace patcher_test;

const fs::path kFixtures = PATCHER_FIXTURE_DIR;

std::string BuildDir() {
  const char* build = std::getenv("FW_BUILD_DIR");
  return build == nullptr ? "" : build;
}

// The default board with only the table store and the patcher, the DSDT file given (none
// when empty) and, when given, other platform block bytes.
sim::Board PatcherBoard(const std::string& dsdt = "dsdt.aml", const std::optional<Bytes>& block = std::nullopt,
                        const char* drivers = R"(["AcpiTableManager", "AmlNamePatcher"])") {
  sim::Board board = sim::testing::BoardWith(std::string(R"({"drivers": )") + drivers + "}");
  for (sim::BoardHob& hob : board.hobs.hobs) {
    auto* tables = std::get_if<sim::AcpiTablesHob>(&hob);
    if (tables == nullptr) continue;
    tables->tables = {"facp.aml", "facs.aml", "apic.aml"};
    if (!dsdt.empty()) tables->tables.push_back(dsdt);
  }
  if (block)
    for (sim::MmioRegion& r : board.mmio_regions)
      if (r.base == 0xFE410F00) r.contents = {sim::ByteRun{0, *block}};
  return board;
}

// Every scenario runs with both builds of the drivers (see AmlNamePatcherBoot below).
sim::ImageMode gMode = sim::ImageMode::kHost;

std::unique_ptr<sim::BootSession> Session(const sim::Board& board) {
  sim::BootOptions options;
  options.images = gMode;
  options.image_dir = BuildDir() + "/lib";
  options.efi_dir = BuildDir() + "/efi";
  options.acpi_dir = BuildDir() + "/acpi";
  std::string error;
  auto s = sim::BootSession::Create(board, options, &error);
  EXPECT_NE(nullptr, s) << error;
  return s;
}

const sim::DriverRun& DriverOf(const sim::BootSession& s, const char* name) {
  for (const sim::DriverRun& d : s.Report().drivers)
    if (d.name == name) return d;
  std::abort();
}

// What the boot left: the published DSDT, and the patcher's NVS pages.
struct Outcome {
  Bytes dsdt;  // empty when none is published
  std::vector<std::uint64_t> nvsPages;
  sim::AcpiCheck check;
};

Outcome Look(sim::BootSession& s) {
  Outcome o;
  o.check = sim::CheckAcpiTables(s.core());
  const sim::SimMemoryView memory(s.core());
  if (o.check.dsdt) {
    const auto bytes = memory.Bytes(o.check.dsdt->address, o.check.dsdt->length);
    if (bytes) o.dsdt.assign(bytes->begin(), bytes->end());
  }
  for (const sim::AllocationInfo& a : s.core().Outstanding("AmlNamePatcher"))
    if (a.kind == sim::AllocationInfo::Kind::kPages && a.memoryType == EfiACPIMemoryNVS)
      o.nvsPages.push_back(a.address);
  return o;
}

std::uint64_t Integer(const Bytes& dsdt, const char* name, std::uint8_t prefix, std::size_t size) {
  const std::optional<std::size_t> at = DeclaredValueOffset(dsdt, name, prefix);
  EXPECT_TRUE(at.has_value()) << name;
  return at ? Le(dsdt, *at, size) : ~0ull;
}

Bytes Block33(sim::BootSession& s, std::uint64_t address) {
  const auto bytes = sim::SimMemoryView(s.core()).Bytes(address, 33);
  return bytes ? Bytes(bytes->begin(), bytes->end()) : Bytes{};
}

bool ReadThePlatformBlock(sim::BootSession& s) {
  for (const sim::Access& a : s.machine().Accesses())
    if (a.kind == sim::AccessKind::kMmioRead && a.address >= 0xFE410F00 && a.address < 0xFE410F80) return true;
  return false;
}

class AmlNamePatcherBoot : public ::testing::TestWithParam<sim::ImageMode> {
 protected:
  void SetUp() override { gMode = GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Images, AmlNamePatcherBoot, ::testing::Values(sim::ImageMode::kHost, sim::ImageMode::kEfi),
                         [](const auto& info) { return std::string(sim::ImageModeName(info.param)); });

TEST_P(AmlNamePatcherBoot, PointsEpnbAndEpnlAtTheFilledBlock) {
  const sim::Board board = PatcherBoard();
  auto s = Session(board);
  ASSERT_NE(nullptr, s);
  s->Dispatch();
  ASSERT_TRUE(DriverOf(*s, "AmlNamePatcher").dispatched);
  EXPECT_EQ(EFI_SUCCESS, DriverOf(*s, "AmlNamePatcher").status);

  const Outcome o = Look(*s);
  EXPECT_TRUE(o.check.ok()) << o.check.Summary();
  ASSERT_EQ(1u, o.nvsPages.size());
  const std::uint64_t page = o.nvsPages[0];
  EXPECT_EQ(0u, page % 4096);
  EXPECT_LT(page, 0x100000000u);
  EXPECT_EQ(page, Integer(o.dsdt, "EPNB", 0x0C, 4));
  EXPECT_EQ(33u, Integer(o.dsdt, "EPNL", 0x0B, 2));
  // The names of the later NVS block are not touched.
  EXPECT_EQ(0xFFFF0000u, Integer(o.dsdt, "PNVB", 0x0C, 4));
  EXPECT_EQ(0xFFFFu, Integer(o.dsdt, "PNVL", 0x0B, 2));

  const Bytes expected = ExpectedInformationBlock(BoardPlatformBlock(board));
  EXPECT_EQ(1, expected[0]) << "the default board's platform block is valid";
  EXPECT_EQ(expected, Block33(*s, page));
  EXPECT_EQ(0u, s->core().BadFrees());
}

struct DsdtCase {
  const char* what;
  std::string dsdt;  // empty: no DSDT handed over
  EFI_STATUS status;
  bool epnbPatched, epnlPatched;
};

TEST_P(AmlNamePatcherBoot, TheDsdtDecidesWhatIsPatched) {
  const DsdtCase cases[] = {
      {"EPNB first declared with a BytePrefix value", (kFixtures / "epnb_byte_first.aml").string(), EFI_BAD_BUFFER_SIZE,
       false, false},
      {"EPNB referenced in a method before its declaration", (kFixtures / "epnb_referenced_first.aml").string(),
       EFI_SUCCESS, true, true},
      {"EPNL declared as a DWord", (kFixtures / "epnl_dword.aml").string(), EFI_BAD_BUFFER_SIZE, true, false},
      {"no DSDT", "", EFI_NOT_FOUND, false, false},
  };
  for (const DsdtCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = Session(PatcherBoard(c.dsdt));
    ASSERT_NE(nullptr, s);
    s->machine().SetRecording(true);
    s->Dispatch();
    EXPECT_EQ(c.status, DriverOf(*s, "AmlNamePatcher").status);
    const Outcome o = Look(*s);
    EXPECT_TRUE(o.check.ok()) << o.check.Summary();
    // The page is reserved in every case and kept when a patch fails.
    ASSERT_EQ(1u, o.nvsPages.size());
    // Only a fully patched DSDT leads to the block being read.
    EXPECT_EQ(c.status == EFI_SUCCESS, ReadThePlatformBlock(*s));
    if (c.dsdt.empty()) {
      EXPECT_TRUE(o.dsdt.empty());
      continue;
    }
    const Bytes original = ReadFile(c.dsdt);
    ASSERT_EQ(original.size(), o.dsdt.size());
    const std::size_t b = *DeclaredValueOffset(original, "EPNB", 0x0C);
    const std::uint8_t epnlPrefix = c.dsdt.find("epnl_dword") != std::string::npos ? 0x0C : 0x0B;
    const std::size_t l = *DeclaredValueOffset(original, "EPNL", epnlPrefix);
    EXPECT_EQ(c.epnbPatched ? o.nvsPages[0] : 0xFFFF0000u, Le(o.dsdt, b, 4));
    EXPECT_EQ(c.epnlPatched ? 33u : Le(original, l, 2), Le(o.dsdt, l, 2));
    // Nothing else changed: not the byte-valued first declaration, not the reference.
    for (std::size_t at : Differences(original, o.dsdt))
      EXPECT_TRUE(at == 9 || (at >= b && at < b + 4) || (at >= l && at < l + 2)) << "byte " << at << " changed";
  }
}

TEST_P(AmlNamePatcherBoot, WithoutTheAcpiProtocolsItIsNotDispatched) {
  auto s = Session(PatcherBoard("dsdt.aml", std::nullopt, R"(["AmlNamePatcher"])"));
  ASSERT_NE(nullptr, s);
  s->Dispatch();
  const sim::DriverRun& run = DriverOf(*s, "AmlNamePatcher");
  EXPECT_FALSE(run.dispatched);
  EXPECT_NE(std::string::npos, run.note.find("dependency never satisfied")) << run.note;
  EXPECT_TRUE(s->core().Outstanding("AmlNamePatcher").empty());
}

struct BlockCase {
  const char* what;
  std::function<void(Bytes&)> change;  // applied to the default board's block
  bool valid;
};

TEST_P(AmlNamePatcherBoot, TheBlockIsCopiedOnlyWhenSignatureAndSumAreRight) {
  const Bytes base = BoardPlatformBlock(sim::DefaultBoard());
  ASSERT_EQ(0, Sum8(base));
  const BlockCase cases[] = {
      // Raising two unused bytes by 0x80 each keeps the 8-bit sum 0 while the plain sum
      // of the bytes grows by 0x100.
      {"plain sum 0x100 higher, 8-bit sum still 0", [](Bytes& b) { b[100] += 0x80, b[101] += 0x80; }, true},
      {"sum 1", [](Bytes& b) { b[100] += 1; }, false},
      {"wrong signature", [](Bytes& b) { b[3] = 'h', b[100] -= 'h' - 'H'; }, false},
      {"all bits set (nothing behind the address)", [](Bytes& b) { std::fill(b.begin(), b.end(), 0xFF); }, false},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes block = base;
    c.change(block);
    auto s = Session(PatcherBoard("dsdt.aml", block));
    ASSERT_NE(nullptr, s);
    s->Dispatch();
    EXPECT_EQ(EFI_SUCCESS, DriverOf(*s, "AmlNamePatcher").status);
    const Outcome o = Look(*s);
    ASSERT_EQ(1u, o.nvsPages.size());
    EXPECT_EQ(o.nvsPages[0], Integer(o.dsdt, "EPNB", 0x0C, 4));
    EXPECT_EQ(33u, Integer(o.dsdt, "EPNL", 0x0B, 2));
    const Bytes filled = Block33(*s, o.nvsPages[0]);
    ASSERT_EQ(33u, filled.size());
    EXPECT_EQ(c.valid ? 1 : 0, filled[0]);
    EXPECT_EQ(ExpectedInformationBlock(block), filled);
  }
}

TEST_P(AmlNamePatcherBoot, EveryAllocationFailureDuringDispatchIsContained) {
  // Fails the k-th allocation of the dispatch, for every k that is reached. Whatever
  // fails, a store that started keeps a DSDT linked from the FADT with valid checksums;
  // EPNB holds either the placeholder or the patcher's page, never anything else.
  const sim::Board board = PatcherBoard();
  int pageFailures = 0, patcherFailures = 0;
  for (std::uint64_t k = 0; k < 400; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    auto s = Session(board);
    ASSERT_NE(nullptr, s);
    s->core().FailAllocationsAfter(k, 1);
    s->Dispatch();
    const bool injected = s->core().Memory().InjectedFailures() > 0;
    s->core().StopFailingAllocations();
    if (!injected) break;  // k is past the last allocation of the dispatch
    if (DriverOf(*s, "AcpiTableManager").status != EFI_SUCCESS || !DriverOf(*s, "AmlNamePatcher").dispatched) continue;
    EXPECT_EQ(0u, s->core().BadFrees());
    const EFI_STATUS status = DriverOf(*s, "AmlNamePatcher").status;
    const Outcome o = Look(*s);
    if (status == EFI_NOT_FOUND) {
      // The store's import failed, so it holds no DSDT to patch.
      EXPECT_TRUE(o.dsdt.empty());
      continue;
    }
    EXPECT_TRUE(o.check.ok()) << o.check.Summary();
    ASSERT_FALSE(o.dsdt.empty());
    const std::uint64_t epnb = Integer(o.dsdt, "EPNB", 0x0C, 4);
    if (status == EFI_SUCCESS) {
      ASSERT_EQ(1u, o.nvsPages.size());
      EXPECT_EQ(o.nvsPages[0], epnb);
      continue;
    }
    ++patcherFailures;
    // An allocation failed (EFI_OUT_OF_RESOURCES), or the store could not refresh the
    // configuration table after keeping a patched DSDT (EFI_ABORTED).
    EXPECT_TRUE(status == EFI_OUT_OF_RESOURCES || status == EFI_ABORTED) << std::hex << status;
    if (o.nvsPages.empty()) {
      ++pageFailures;  // the page itself: nothing else happened
      EXPECT_EQ(EFI_OUT_OF_RESOURCES, status);
      EXPECT_EQ(0xFFFF0000u, epnb);
      EXPECT_EQ(0xFFFFu, Integer(o.dsdt, "EPNL", 0x0B, 2));
    } else {
      // The block was not filled; whatever EPNB holds, the page says it is empty.
      EXPECT_TRUE(epnb == 0xFFFF0000u || epnb == o.nvsPages[0]) << std::hex << epnb;
      EXPECT_EQ(Bytes(33, 0), Block33(*s, o.nvsPages[0]));
    }
  }
  EXPECT_EQ(1, pageFailures);
  EXPECT_GT(patcherFailures, 1);
}

}  // namespace
