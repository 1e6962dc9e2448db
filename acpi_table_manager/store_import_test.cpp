// Adoption of the tables an earlier boot phase handed over in the ACPI table HOB, and
// its refusal of every inconsistent hand-over.
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "acpi_table_manager/store_test_fixture.h"
#include "sim/acpi/handover_findings.h"
#include "sim/acpi/table_placer.h"
#include "sim/board/hob_list.h"
#include "support/frame/driver_frame.h"
#include "support/lib/lookup.h"
#include "support/uefi/acpi_table_hob.h"

namespace store_test {
namespace {

namespace fs = std::filesystem;

sim::testing::HarnessOptions WithoutHobList() {
  sim::testing::HarnessOptions o;
  o.install_hob_list = false;
  return o;
}

// The default board's tables as the build compiles them, in the board's order.
std::vector<Bytes> DefaultBoardTables() {
  const char* build = std::getenv("FW_BUILD_DIR");
  const fs::path dir = build != nullptr ? fs::path(build) / "acpi" : sim::DefaultAcpiTableDir();
  std::vector<Bytes> tables;
  for (const char* name : {"facp", "facs", "dsdt", "apic", "mcfg", "hpet", "ssdt"}) {
    std::string error;
    auto bytes = sim::ReadAcpiTableFile(dir / (std::string(name) + ".aml"), &error);
    EXPECT_TRUE(bytes) << error;
    if (bytes) tables.push_back(*bytes);
  }
  return tables;
}

class ImportTest : public StoreTest {
 protected:
  ImportTest() : StoreTest(WithoutHobList()) {}

  // Publishes a HOB list whose only HOB is a GUID HOB with this payload.
  void HandOver(const Bytes& payload) {
    sim::Board board;
    board.hobs.hobs.push_back(sim::GuidHob{kAcpiTableHobGuid, payload, std::nullopt});
    const std::size_t size = sim::BuildHobList(board, 0).size();
    const EFI_PHYSICAL_ADDRESS at = h_.core().AllocatePages(EfiBootServicesData, EfiSizeToPages(size));
    const Bytes list = sim::BuildHobList(board, at);
    std::copy(list.begin(), list.end(), reinterpret_cast<UINT8*>(at));
    h_.core().InstallConfigurationTable(&kHobListGuid, reinterpret_cast<void*>(at));
    HobListCacheReset();
  }

  static Bytes Payload(std::uint64_t rsdp, UINT8 revision = 1, UINT16 length = 12, std::size_t size = 12) {
    Bytes p(size);
    p[0] = revision;
    std::memcpy(p.data() + 2, &length, 2);
    if (size >= 12) std::memcpy(p.data() + 4, &rsdp, 8);
    return p;
  }

  sim::PlacedAcpiTables Place(const std::vector<Bytes>& tables, const sim::AcpiPlacementOptions& options = {}) {
    std::string error;
    auto placed = sim::PlaceAcpiTables(h_.core(), tables, options, &error);
    EXPECT_TRUE(placed) << error;
    return placed ? *placed : sim::PlacedAcpiTables{};
  }

  // Signatures in enumeration order.
  std::vector<std::string> Enumerated() {
    std::vector<std::string> sigs;
    EFI_ACPI_SDT_HEADER* table = nullptr;
    EFI_ACPI_TABLE_VERSION version = 0;
    UINTN key = 0;
    for (UINTN i = 0; !EfiError(store_->sdt.GetAcpiTable(i, &table, &version, &key)); ++i)
      sigs.emplace_back(reinterpret_cast<const char*>(table), 4);
    return sigs;
  }

  bool Published() {
    void* t = nullptr;
    return !EfiError(ConfigTableFind(kAcpi20TableGuid, &t)) || !EfiError(ConfigTableFind(kAcpi10TableGuid, &t));
  }
};

TEST_F(ImportTest, TheDefaultBoardsTablesAreAdoptedAndPublished) {
  const std::vector<Bytes> tables = DefaultBoardTables();
  ASSERT_EQ(7u, tables.size());
  for (const bool withXsdt : {true, false}) {
    Renew();
    sim::AcpiPlacementOptions options;
    options.with_xsdt = withXsdt;
    const sim::PlacedAcpiTables placed = Place(tables, options);
    HandOver(Payload(placed.rsdp));
    ASSERT_EQ(EFI_SUCCESS, StoreImportEarlyTables(store_)) << "XSDT " << withXsdt;
    // The FADT first, its FACS and DSDT right after it, then the listed tables in order.
    EXPECT_EQ((std::vector<std::string>{"FACP", "FACS", "DSDT", "APIC", "MCFG", "HPET", "SSDT"}), Enumerated());
    const sim::AcpiCheck c = Check();
    ASSERT_TRUE(c.facs && c.dsdt);
    // The FACS stays where the earlier phase put it (ACPI NVS); everything else is copied.
    EXPECT_EQ(placed.tables[1], c.facs->address);
    EXPECT_NE(placed.tables[2], c.dsdt->address);
    ASSERT_EQ(4u, c.entries.size());
    for (std::size_t i = 0; i < 4; ++i) {
      const Bytes& original = tables[3 + i];
      EXPECT_NE(placed.tables[3 + i], c.entries[i].address);
      EXPECT_EQ(0, std::memcmp(reinterpret_cast<const void*>(c.entries[i].address), original.data(), original.size()))
          << c.entries[i].signature;
    }
  }
}

TEST_F(ImportTest, AFacsOutsideAcpiNvsMemoryIsCopied) {
  sim::AcpiPlacementOptions options;
  options.facs_memory = EfiRuntimeServicesData;
  const sim::PlacedAcpiTables placed = Place(DefaultBoardTables(), options);
  HandOver(Payload(placed.rsdp));
  ASSERT_EQ(EFI_SUCCESS, StoreImportEarlyTables(store_));
  const sim::AcpiCheck c = Check();  // the checker requires the FACS in ACPI NVS memory
  ASSERT_TRUE(c.facs);
  EXPECT_NE(placed.tables[1], c.facs->address);
}

TEST_F(ImportTest, AMalformedHobImportsNothing) {
  const sim::PlacedAcpiTables placed = Place(DefaultBoardTables());
  struct Case {
    const char* what;
    Bytes payload;
  };
  const Case cases[] = {
      {"revision 2", Payload(placed.rsdp, 2)},
      {"length 11", Payload(placed.rsdp, 1, 11)},
      {"length beyond the payload", Payload(placed.rsdp, 1, 20)},
      {"a 4-byte payload", Payload(placed.rsdp, 1, 4, 4)},
  };
  EXPECT_EQ(EFI_NOT_FOUND, StoreImportEarlyTables(store_)) << "no HOB";
  for (const Case& c : cases) {
    Renew();
    HandOver(c.payload);
    EXPECT_EQ(EFI_NOT_FOUND, StoreImportEarlyTables(store_)) << c.what;
    EXPECT_EQ(0u, TableCount()) << c.what;
    EXPECT_FALSE(Published()) << c.what;
  }
}

void Rechecksum(std::uint64_t table) {
  auto* t = reinterpret_cast<UINT8*>(table);
  table_bytes::ChecksumSet(t, acpi::kHeaderChecksum, table_bytes::Read32(t, acpi::kHeaderLength));
}

void Put32(std::uint64_t at, UINT32 v) { std::memcpy(reinterpret_cast<void*>(at), &v, 4); }
void Put64(std::uint64_t at, UINT64 v) { std::memcpy(reinterpret_cast<void*>(at), &v, 8); }

TEST_F(ImportTest, AnInconsistentHandOverIsRefusedAndLeavesNothingBehind) {
  const std::vector<Bytes> tables = DefaultBoardTables();
  // Indexes into the placed tables: 0 FADT, 1 FACS, 2 DSDT, 3 APIC, 4 MCFG, 5 HPET, 6 SSDT.
  struct Case {
    const char* what;
    std::function<std::uint64_t(sim::PlacedAcpiTables&, sim::DxeCore&)> corrupt;  // returns the RSDP to hand over
    EFI_STATUS expected;
  };
  auto freePage = [](sim::DxeCore& core) {
    const EFI_PHYSICAL_ADDRESS page = core.AllocatePages(EfiACPIReclaimMemory, 1);
    core.FreePages(page, 1);
    return page;
  };
  const std::uint64_t xsdtEntry0 = acpi::kHeaderSize;
  const Case cases[] = {
      {"RSDP address 0", [](auto&, auto&) { return std::uint64_t{0}; }, EFI_ABORTED},
      {"RSDP in free memory", [&](auto&, auto& core) { return freePage(core); }, EFI_ABORTED},
      {"RSDP outside memory", [](auto&, auto&) { return std::uint64_t{0x1000}; }, EFI_ABORTED},
      {"RSDP with a bad signature",
       [](auto& p, auto&) {
         reinterpret_cast<UINT8*>(p.rsdp)[0] = 'X';
         return p.rsdp;
       },
       EFI_ABORTED},
      {"RSDP with a bad checksum",
       [](auto& p, auto&) {
         reinterpret_cast<UINT8*>(p.rsdp)[acpi::kRsdpChecksum] ^= 1;
         return p.rsdp;
       },
       EFI_ABORTED},
      {"RSDP with a bad extended checksum",
       [](auto& p, auto&) {
         reinterpret_cast<UINT8*>(p.rsdp)[acpi::kRsdpExtendedChecksum] ^= 1;
         return p.rsdp;
       },
       EFI_ABORTED},
      {"XSDT in free memory",
       [&](auto& p, auto& core) {
         Put64(p.rsdp + acpi::kRsdpXsdtAddress, freePage(core));
         auto* r = reinterpret_cast<UINT8*>(p.rsdp);
         table_bytes::ChecksumSet(r, acpi::kRsdpExtendedChecksum, acpi::kRsdpSize2);
         return p.rsdp;
       },
       EFI_ABORTED},
      {"XSDT without entries (Length 36)",
       [](auto& p, auto&) {
         Put32(p.xsdt + acpi::kHeaderLength, 36);
         Rechecksum(p.xsdt);
         return p.rsdp;
       },
       EFI_ABORTED},
      {"XSDT Length past its allocation",
       [](auto& p, auto&) {
         Put32(p.xsdt + acpi::kHeaderLength, 0x2000);
         return p.rsdp;
       },
       EFI_ABORTED},
      {"XSDT with a bad checksum",
       [](auto& p, auto&) {
         reinterpret_cast<UINT8*>(p.xsdt)[acpi::kHeaderChecksum] ^= 1;
         return p.rsdp;
       },
       EFI_ABORTED},
      {"an entry outside memory",
       [=](auto& p, auto&) {
         Put64(p.xsdt + xsdtEntry0 + 8 * 2, 0xFFFF0000);
         Rechecksum(p.xsdt);
         return p.rsdp;
       },
       EFI_ABORTED},
      {"an entry whose Length is below 36",
       [](auto& p, auto&) {
         Put32(p.tables[4] + acpi::kHeaderLength, 20);
         return p.rsdp;
       },
       EFI_ABORTED},
      {"an entry whose Length runs past its pages",
       [](auto& p, auto&) {
         Put32(p.tables[3] + acpi::kHeaderLength, 0x4000000);  // 64 MiB: beyond every allocation
         return p.rsdp;
       },
       EFI_ABORTED},
      {"FIRMWARE_CTRL naming the DSDT",
       [](auto& p, auto&) {
         Put32(p.tables[0] + acpi::kFadtFirmwareCtrl, static_cast<UINT32>(p.tables[2]));
         return p.rsdp;
       },
       EFI_ABORTED},
      {"FACS Length shorter than a table header",
       [](auto& p, auto&) {
         Put32(p.tables[1] + 4, 32);
         return p.rsdp;
       },
       EFI_ABORTED},
      {"DSDT link naming the MADT",
       [](auto& p, auto&) {
         Put32(p.tables[0] + acpi::kFadtDsdt, static_cast<UINT32>(p.tables[3]));
         Put64(p.tables[0] + acpi::kFadtXDsdt, 0);
         return p.rsdp;
       },
       EFI_ABORTED},
      {"the FADT listed twice",
       [=](auto& p, auto&) {
         Put64(p.xsdt + xsdtEntry0 + 8 * 3, p.tables[0]);
         Rechecksum(p.xsdt);
         return p.rsdp;
       },
       EFI_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    Renew();
    const std::set<std::uint64_t> before = AcpiPages();
    sim::PlacedAcpiTables placed = Place(tables);
    const std::uint64_t rsdp = c.corrupt(placed, h_.core());
    std::set<std::uint64_t> handedOver = AcpiPages();
    HandOver(Payload(rsdp));
    EXPECT_EQ(c.expected, StoreImportEarlyTables(store_)) << c.what;
    EXPECT_EQ(0u, TableCount()) << c.what;
    EXPECT_FALSE(Published()) << c.what;
    // Every copy made before the failure was released; the handed-over tables stay.
    EXPECT_EQ(handedOver, AcpiPages()) << c.what;
    EXPECT_EQ(0u, h_.core().BadFrees()) << c.what;
    EXPECT_LE(before.size(), handedOver.size());
  }
}

// Memory an earlier phase left in use above 4 GiB, mapped at its own address (an address
// the sanitizer's layout leaves to the program).
constexpr std::uint64_t kHighMemory = 0x200000000000ULL;

// Hand-overs that real boards ship and the store takes as they are. For each: what the
// operating system then finds from the published RSDPs, and what the simulator notes.
TEST_F(ImportTest, WhatRealBoardsHandOverIsImported) {
  const std::vector<Bytes> tables = DefaultBoardTables();
  ASSERT_TRUE(h_.core().Memory().AddFixedRegion(kHighMemory, 1, EfiACPIMemoryNVS, "earlier phase"));
  // Indexes into the placed tables: 0 FADT, 1 FACS, 2 DSDT, 3 APIC, 4 MCFG, 5 HPET, 6 SSDT.
  struct Case {
    const char* what;
    sim::AcpiPlacementOptions options;
    std::function<void(sim::PlacedAcpiTables&)> change;  // applied after placement
    bool facsInPlace;                                    // the FACS found is the handed-over one
    const char* finding;                                 // part of what the simulator notes
  };
  const auto withTableMemory = [](EFI_MEMORY_TYPE type, EFI_MEMORY_TYPE facsType) {
    sim::AcpiPlacementOptions o;
    o.table_memory = type;
    o.facs_memory = facsType;
    return o;
  };
  const auto withFacs = [](std::uint64_t at, std::uint64_t offset) {
    sim::AcpiPlacementOptions o;
    o.facs_at = at;
    o.facs_offset = offset;
    return o;
  };
  sim::AcpiPlacementOptions rsdtOnly;
  rsdtOnly.with_xsdt = false;
  const auto nothing = [](sim::PlacedAcpiTables&) {};
  // A second FACS and DSDT for the 64-bit links to name; the 32-bit links win.
  const auto disagreeing = [](sim::PlacedAcpiTables& p) {
    Put64(p.tables[0] + acpi::kFadtXFirmwareCtrl, p.tables[5]);
    Put64(p.tables[0] + acpi::kFadtXDsdt, p.tables[6]);
    Rechecksum(p.tables[0]);
  };
  const auto trailing = [](std::uint64_t root, UINT32 extra) {
    // The root's allocation is whole pages: the extra bytes are there and cleared.
    Put32(root + acpi::kHeaderLength, table_bytes::Read32(reinterpret_cast<void*>(root), acpi::kHeaderLength) + extra);
    Rechecksum(root);
  };
  const Case cases[] = {
      {"FADT link fields both set and different", {}, disagreeing, true, "are both set and differ"},
      {"every table in boot-services data memory", withTableMemory(EfiBootServicesData, EfiACPIMemoryNVS), nothing,
       true, "lies in boot-services memory"},
      // Copied: a FACS left where the operating system reclaims memory would not survive.
      {"the FACS in boot-services data memory too", withTableMemory(EfiBootServicesData, EfiBootServicesData), nothing,
       false, "lies in boot-services memory"},
      {"FACS above 4 GiB through X_FIRMWARE_CTRL only", withFacs(kHighMemory, 0), nothing, true, "above 4 GiB"},
      {"FACS at an unaligned address", withFacs(0, 8), nothing, true, "not 64-byte aligned"},
      {"XSDT with 4 trailing bytes", {}, [&](auto& p) { trailing(p.xsdt, 4); }, true, "partial trailing entry of 4"},
      {"RSDT with 2 trailing bytes", rsdtOnly, [&](auto& p) { trailing(p.rsdt, 2); }, true,
       "partial trailing entry of 2"},
      {"FACS Length 48", {}, [](auto& p) { Put32(p.tables[1] + 4, 48); }, true, "Length 48 is below 64"},
  };
  for (const Case& c : cases) {
    Renew();
    sim::PlacedAcpiTables placed = Place(tables, c.options);
    c.change(placed);
    const std::vector<std::string> findings = sim::AcpiHandOverFindings(h_.core(), placed.rsdp);
    EXPECT_TRUE(std::any_of(findings.begin(), findings.end(), [&](const std::string& f) {
      return f.find(c.finding) != std::string::npos;
    })) << c.what;
    HandOver(Payload(placed.rsdp));
    ASSERT_EQ(EFI_SUCCESS, StoreImportEarlyTables(store_)) << c.what;

    // From the RSDPs: every table reachable, every checksum and link right.
    const sim::AcpiCheck check = sim::CheckAcpiTables(h_.core());
    EXPECT_TRUE(check.ok()) << c.what << ":\n" << check.Summary();
    ASSERT_TRUE(check.fadt && check.facs && check.dsdt) << c.what;
    ASSERT_EQ(4u, check.entries.size()) << c.what;
    for (std::size_t i = 0; i < 4; ++i)
      EXPECT_EQ(0, std::memcmp(reinterpret_cast<const void*>(check.entries[i].address), tables[3 + i].data(),
                               tables[3 + i].size()))
          << c.what << " " << check.entries[i].signature;
    // The FACS and DSDT the 32-bit links named, not the 64-bit ones.
    EXPECT_EQ(c.facsInPlace, check.facs->address == placed.tables[1]) << c.what;
    EXPECT_EQ(0, std::memcmp(reinterpret_cast<const void*>(check.facs->address), "FACS", 4)) << c.what;
    EXPECT_EQ(tables[2].size(), check.dsdt->length) << c.what;
    EXPECT_EQ(0, std::memcmp(reinterpret_cast<const UINT8*>(check.dsdt->address) + 10, tables[2].data() + 10,
                             tables[2].size() - 10))
        << c.what;
    const auto* fadt = reinterpret_cast<const UINT8*>(check.fadt->address);
    const std::uint64_t facs = check.facs->address;
    EXPECT_EQ(facs < 0x100000000ULL ? facs : 0, Read32(fadt, acpi::kFadtFirmwareCtrl)) << c.what;
    EXPECT_EQ(facs < 0x100000000ULL ? 0 : facs, Read64(fadt, acpi::kFadtXFirmwareCtrl)) << c.what;
  }
}

// Tables dumped from real machines (outside input the store must take as it is).
TEST_F(ImportTest, RealMachinesTablesRoundTrip) {
  const char* source = std::getenv("FW_SOURCE_DIR");
  const fs::path corpus = fs::path(source != nullptr ? source : ".") / ".." / "shared" / "corpora" / "acpi-real";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  int machines = 0;
  for (const fs::directory_entry& machine : fs::directory_iterator(corpus)) {
    if (!machine.is_directory()) continue;
    std::vector<Bytes> tables;
    for (const fs::directory_entry& file : fs::directory_iterator(machine.path())) {
      // One table per .dat file; the folder also holds the machine's acpidump text.
      if (file.path().extension() != ".dat") continue;
      std::string error;
      auto bytes = sim::ReadAcpiTableFile(file.path(), &error);
      ASSERT_TRUE(bytes) << error;
      tables.push_back(*bytes);
    }
    // The FADT first so that its FACS and DSDT follow it in the enumeration.
    std::stable_sort(tables.begin(), tables.end(), [](const Bytes& a, const Bytes& b) {
      return std::memcmp(a.data(), "FACP", 4) == 0 && std::memcmp(b.data(), "FACP", 4) != 0;
    });
    // As an earlier phase leaves them in ACPI memory, and in boot-services data memory.
    for (const EFI_MEMORY_TYPE type : {EfiACPIReclaimMemory, EfiBootServicesData}) {
      sim::AcpiPlacementOptions options;
      options.table_memory = type;
      options.facs_memory = type == EfiACPIReclaimMemory ? EfiACPIMemoryNVS : type;
      Renew();
      const sim::PlacedAcpiTables placed = Place(tables, options);
      HandOver(Payload(placed.rsdp));
      ASSERT_EQ(EFI_SUCCESS, StoreImportEarlyTables(store_)) << machine.path() << " memory type " << type;
      EXPECT_EQ(tables.size(), TableCount()) << machine.path();
      Check();
      // Every table arrived byte for byte, apart from the checksum, the FADT's links and
      // the FPDT's performance table pointers, which the earlier phase rewrote.
      for (std::size_t i = 0; i < tables.size(); ++i) {
        EFI_ACPI_SDT_HEADER* table = nullptr;
        EFI_ACPI_TABLE_VERSION version = 0;
        UINTN key = 0;
        ASSERT_EQ(EFI_SUCCESS, store_->sdt.GetAcpiTable(i, &table, &version, &key));
        const auto* bytes = reinterpret_cast<const UINT8*>(table);
        const std::string sig(reinterpret_cast<const char*>(bytes), 4);
        const auto original = std::find_if(tables.begin(), tables.end(), [&](const Bytes& t) {
          return t.size() == table->Length && std::memcmp(t.data(), bytes, 4) == 0 &&
                 std::memcmp(t.data() + 10, bytes + 10, t.size() - 10) == 0;
        });
        if (sig != "FACP" && sig != "FPDT") EXPECT_NE(tables.end(), original) << machine.path() << " " << sig;
      }
    }
    ++machines;
  }
  EXPECT_GT(machines, 0);
}

}  // namespace
}  // namespace store_test
