// The DSDT integer-name patch against the real table store, linked into the test and
// running on a simulated board.
#include "aml_name_patcher/dsdt_integer_name_patch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "acpi_table_manager/table_bytes.h"
#include "aml_name_patcher/acpi_protocols.h"
#include "aml_name_patcher/dsdt_copy_find.h"
#include "aml_name_patcher/patcher_store_fixture.h"
#include "sim/acpi/acpi_checker.h"
#include "support/frame/driver_frame.h"
#include "support/uefi/acpi.h"

namespace {

using namespace patcher_test;

constexpr UINT32 kEpnb = AmlName32("EPNB");
constexpr UINT32 kEpnl = AmlName32("EPNL");

using PatchTest = StoreFixture;

TEST_F(PatchTest, PatchesTheValueAndTheStoreRelinksTheNewDsdt) {
  StartStore();
  const Installed before = InstallBoardTables();
  const std::size_t pool = HostPool();
  const UINT32 address = 0x12345678;
  const UINT16 length = 0x21;
  ASSERT_EQ(EFI_SUCCESS, DsdtIntegerNamePatch(kEpnb, &address, 4));
  const Installed between = *Dsdt();
  ASSERT_EQ(EFI_SUCCESS, DsdtIntegerNamePatch(kEpnl, &length, 2));
  const Installed after = *Dsdt();

  // Each patch replaced the table: a new key each time, and the second one started from
  // what the first one installed.
  EXPECT_NE(before.key, between.key);
  EXPECT_NE(between.key, after.key);
  const std::size_t b = *DeclaredValueOffset(before.bytes, "EPNB", 0x0C);
  const std::size_t l = *DeclaredValueOffset(before.bytes, "EPNL", 0x0B);
  EXPECT_EQ(0x12345678u, Le(between.bytes, b, 4));
  EXPECT_EQ(0xFFFFu, Le(between.bytes, l, 2));
  EXPECT_EQ(0x12345678u, Le(after.bytes, b, 4));
  EXPECT_EQ(0x21u, Le(after.bytes, l, 2));

  // Only the six value bytes and the checksum changed, and the checksum is right again.
  ASSERT_EQ(before.bytes.size(), after.bytes.size());
  EXPECT_EQ((std::vector<std::size_t>{9, b, b + 1, b + 2, b + 3, l, l + 1}), Differences(before.bytes, after.bytes))
      << "0xFFFF0000 and 0x12345678 share no byte; 0xFFFF and 0x0021 differ in both";
  EXPECT_EQ(0, Sum8(after.bytes));

  // The FADT points at the new copy and every published table checks out.
  const sim::AcpiCheck c = sim::CheckAcpiTables(h_.core());
  EXPECT_TRUE(c.ok()) << c.Summary();
  ASSERT_TRUE(c.dsdt.has_value());
  EXPECT_EQ(after.address, c.dsdt->address);
  // The pool copy was released both times.
  EXPECT_EQ(pool, HostPool());
  EXPECT_EQ(0u, h_.core().BadFrees());
}

TEST_F(PatchTest, DifferencesAreExactlyTheValueBytes) {
  // Bytes of the old value equal to the new one stay as they were.
  StartStore();
  const Installed before = InstallBoardTables();
  const UINT32 address = 0xFFFF1234;  // the upper half equals the placeholder's
  ASSERT_EQ(EFI_SUCCESS, DsdtIntegerNamePatch(kEpnb, &address, 4));
  const Installed after = *Dsdt();
  const std::size_t b = *DeclaredValueOffset(before.bytes, "EPNB", 0x0C);
  EXPECT_EQ((std::vector<std::size_t>{9, b, b + 1}), Differences(before.bytes, after.bytes));
}

struct FailureCase {
  const char* what;
  bool tableProtocol, sdtProtocol;
  const char* dsdt;  // file under the fixtures or board tables; null: no DSDT installed
  UINT32 name;
  UINTN size;
  EFI_STATUS expected;
};

TEST_F(PatchTest, FailuresLeaveTheInstalledDsdtAsItWas) {
  const std::string board = (kBoardTables / "dsdt.aml").string();
  const std::string byteFirst = (kFixtures / "epnb_byte_first.aml").string();
  const FailureCase cases[] = {
      {"no ACPI protocols", false, false, nullptr, kEpnb, 4, EFI_NOT_READY},
      {"no ACPI Table protocol", false, true, nullptr, kEpnb, 4, EFI_NOT_READY},
      {"no ACPI SDT protocol", true, false, nullptr, kEpnb, 4, EFI_NOT_READY},
      {"no DSDT", true, true, nullptr, kEpnb, 4, EFI_NOT_FOUND},
      {"name not declared", true, true, board.c_str(), AmlName32("XXXX"), 4, EFI_NOT_FOUND},
      {"BytePrefix first, DWord later", true, true, byteFirst.c_str(), kEpnb, 4, EFI_BAD_BUFFER_SIZE},
      {"Word integer patched as a DWord", true, true, board.c_str(), kEpnl, 4, EFI_BAD_BUFFER_SIZE},
      {"DWord integer patched as a Word", true, true, board.c_str(), kEpnb, 2, EFI_BAD_BUFFER_SIZE},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    StartStore(c.tableProtocol, c.sdtProtocol);
    Install(ReadFile(kBoardTables / "facp.aml"));
    if (c.dsdt != nullptr) Install(ReadFile(c.dsdt));
    const std::optional<Installed> before = Dsdt();
    const std::size_t pool = HostPool();

    const UINT32 value = 0x12345678;
    EXPECT_EQ(c.expected, DsdtIntegerNamePatch(c.name, &value, c.size));

    const std::optional<Installed> after = Dsdt();
    ASSERT_EQ(before.has_value(), after.has_value());
    if (before) {
      EXPECT_EQ(before->key, after->key);
      EXPECT_EQ(before->bytes, after->bytes);
    }
    EXPECT_EQ(pool, HostPool());
  }
}

TEST_F(PatchTest, NullValueIsRefused) {
  StartStore();
  const Installed before = InstallBoardTables();
  EXPECT_EQ(EFI_INVALID_PARAMETER, DsdtIntegerNamePatch(kEpnb, nullptr, 4));
  EXPECT_EQ(before.key, Dsdt()->key);
}

TEST_F(PatchTest, CopyFindReturnsTheFirstDsdtWithItsKey) {
  StartStore();
  EFI_ACPI_SDT_HEADER* copy = reinterpret_cast<EFI_ACPI_SDT_HEADER*>(1);
  UINTN key = 0;
  EXPECT_EQ(EFI_NOT_FOUND, DsdtCopyFind(&copy, &key));
  EXPECT_EQ(nullptr, copy);
  EXPECT_EQ(EFI_INVALID_PARAMETER, DsdtCopyFind(nullptr, &key));

  const Installed dsdt = InstallBoardTables();
  ASSERT_EQ(EFI_SUCCESS, DsdtCopyFind(&copy, &key));
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(dsdt.key, key);
  EXPECT_NE(dsdt.address, reinterpret_cast<std::uint64_t>(copy));  // a copy, not the table itself
  const auto* p = reinterpret_cast<const std::uint8_t*>(copy);
  EXPECT_EQ(dsdt.bytes, Bytes(p, p + copy->Length));
  gBS->FreePool(copy);
}

// An SDT provider other than the store: index 0 is a table that claims to be a DSDT
// shorter than its own header, or every call fails.
struct OddProvider {
  static inline EFI_STATUS failure = EFI_SUCCESS;
  static inline EFI_ACPI_SDT_HEADER shortDsdt{};
  static EFI_STATUS EFIAPI GetAcpiTable(UINTN index, EFI_ACPI_SDT_HEADER** table, EFI_ACPI_TABLE_VERSION* version,
                                        UINTN* key) {
    if (EfiError(failure)) return failure;
    if (index > 0) return EFI_NOT_FOUND;
    std::memcpy(&shortDsdt.Signature, "DSDT", 4);
    shortDsdt.Length = 10;
    *table = &shortDsdt;
    *version = 0x3E;
    *key = 7;
    return EFI_SUCCESS;
  }
};

TEST_F(PatchTest, AProviderThatMisbehavesIsNotTrusted) {
  EFI_ACPI_SDT_PROTOCOL odd{};
  odd.GetAcpiTable = OddProvider::GetAcpiTable;
  ASSERT_NE(nullptr, h_.core().InstallProtocol(nullptr, kAcpiSdtProtocolGuid, &odd));
  const std::size_t pool = HostPool();
  EFI_ACPI_SDT_HEADER* copy = nullptr;
  UINTN key = 0;
  // A "DSDT" whose Length does not even cover its header is not copied.
  OddProvider::failure = EFI_SUCCESS;
  EXPECT_EQ(EFI_NOT_FOUND, DsdtCopyFind(&copy, &key));
  EXPECT_EQ(nullptr, copy);
  // A failure other than the end of the list ends the walk with that failure.
  OddProvider::failure = EFI_DEVICE_ERROR;
  EXPECT_EQ(EFI_DEVICE_ERROR, DsdtCopyFind(&copy, &key));
  EXPECT_EQ(nullptr, copy);
  EXPECT_EQ(pool, HostPool());
}

TEST_F(PatchTest, AProviderThatArrivesLaterIsFound) {
  // Before any provider the patch is not ready; once one is installed the next call
  // locates it.
  const UINT32 value = 0x12345678;
  EXPECT_EQ(EFI_NOT_READY, DsdtIntegerNamePatch(kEpnb, &value, 4));
  StartStore();
  InstallBoardTables();
  EXPECT_EQ(EFI_SUCCESS, DsdtIntegerNamePatch(kEpnb, &value, 4));
  EXPECT_EQ(&store_->acpiTable, gAcpiTableProtocol);
  EXPECT_EQ(&store_->sdt, gAcpiSdtProtocol);
}

TEST_F(PatchTest, EveryAllocationFailureLeavesOneDsdtInstalled) {
  // Fails the k-th allocation made during the patch, for every k that reaches it: the
  // copy, the store's duplicate of the new table, its pages, its record or the
  // configuration-table refresh. In every case a DSDT stays installed, linked from the
  // FADT with valid checksums: the original when the store dropped the patched table,
  // the patched one when only its publication failed.
  StartStore();
  const Installed original = InstallBoardTables();
  const std::size_t b = *DeclaredValueOffset(original.bytes, "EPNB", 0x0C);
  const UINT32 value = 0x12345678;
  bool copyFailed = false, installFailed = false, publishFailed = false;
  for (std::uint64_t k = 0; k < 100; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    const Installed before = *Dsdt();
    const std::size_t pool = HostPool();
    const std::uint64_t injected = h_.core().Memory().InjectedFailures();
    h_.core().FailAllocationsAfter(k, 1);
    const EFI_STATUS status = DsdtIntegerNamePatch(kEpnb, &value, 4);
    h_.core().StopFailingAllocations();
    if (h_.core().Memory().InjectedFailures() == injected) {
      EXPECT_EQ(EFI_SUCCESS, status);
      break;  // k is past the patch's last allocation
    }

    const std::optional<Installed> after = Dsdt();
    ASSERT_TRUE(after.has_value());
    const sim::AcpiCheck c = sim::CheckAcpiTables(h_.core());
    EXPECT_TRUE(c.ok()) << c.Summary();
    ASSERT_TRUE(c.dsdt.has_value());
    EXPECT_EQ(after->address, c.dsdt->address);
    EXPECT_EQ(pool, HostPool());
    if (status == EFI_SUCCESS) {
      EXPECT_EQ(0x12345678u, Le(after->bytes, b, 4));
    } else if (status == EFI_ABORTED) {
      // The store kept the patched table but could not refresh the configuration table.
      EXPECT_EQ(0x12345678u, Le(after->bytes, b, 4));
      publishFailed = true;
    } else {
      EXPECT_EQ(EFI_OUT_OF_RESOURCES, status);
      EXPECT_EQ(before.bytes, after->bytes);
      (after->key == before.key ? copyFailed : installFailed) = true;
    }
    // Undo for the next round: the placeholder value again.
    const UINT32 placeholder = 0xFFFF0000;
    ASSERT_EQ(EFI_SUCCESS, DsdtIntegerNamePatch(kEpnb, &placeholder, 4));
  }
  EXPECT_TRUE(copyFailed);     // the pool copy (nothing was uninstalled)
  EXPECT_TRUE(installFailed);  // inside InstallAcpiTable, after the old DSDT was uninstalled
  EXPECT_TRUE(publishFailed);
  EXPECT_EQ(0u, h_.core().BadFrees());
}

// A DSDT whose Length has 0x0B as its low byte: those four bytes decode as a WordPrefix
// object whose value is the Length's next two bytes, so an object handle on them would
// let SetOption raise the Length past what the store holds.
TEST_F(PatchTest, ALengthRaisedThroughSetOptionCannotWidenTheCopy) {
  StartStore();
  Install(ReadFile(kBoardTables / "facp.aml"));
  Bytes aml = {0x08, 'E', 'P', 'N', 'B', 0x0C, 0x00, 0x00, 0xFF, 0xFF};  // Name (EPNB, 0xFFFF0000)
  aml.resize(0x10B - 36, 0xA3);                                          // NoopOp padding
  Bytes dsdt(36);
  std::memcpy(dsdt.data(), "DSDT", 4);
  const UINT32 length = 0x10B;
  std::memcpy(dsdt.data() + 4, &length, 4);
  dsdt[8] = 2;
  dsdt.insert(dsdt.end(), aml.begin(), aml.end());
  Install(dsdt);
  const Installed before = *Dsdt();
  auto* stored = reinterpret_cast<UINT8*>(before.address);

  // The attempt: an object handle on the Length field, then SetOption on its value.
  EFI_ACPI_HANDLE handle = nullptr;
  const EFI_STATUS opened = store_->sdt.Open(stored + 4, &handle);
  if (!EfiError(opened)) {
    const UINT16 raised = 0x7FFF;
    EXPECT_EQ(EFI_SUCCESS, store_->sdt.SetOption(handle, 1, &raised, 2));
    store_->sdt.Close(handle);
  }
  EXPECT_EQ(EFI_INVALID_PARAMETER, opened) << "the header is not AML";
  EXPECT_EQ(length, table_bytes::Read32(stored, acpi::kHeaderLength));

  // The copy the patch works on is the stored table, no byte more.
  EFI_ACPI_SDT_HEADER* copy = nullptr;
  UINTN key = 0;
  ASSERT_EQ(EFI_SUCCESS, DsdtCopyFind(&copy, &key));
  EXPECT_EQ(before.key, key);
  EXPECT_EQ(length, copy->Length);
  EXPECT_EQ(0, std::memcmp(copy, stored, length));
  gBS->FreePool(copy);
  const UINT32 address = 0x12345678;
  EXPECT_EQ(EFI_SUCCESS, DsdtIntegerNamePatch(kEpnb, &address, 4));
  EXPECT_EQ(length, Dsdt()->bytes.size());
}

// Real client DSDTs declare PNVB as a DWord and PNVL as a Word. Each is installed in a
// fresh store and patched; iasl reads the new values back, and nothing else changed.
TEST_F(PatchTest, RealDsdtsTakeBothPatches) {
  if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "no corpus at " << kCorpus;
  if (!HaveTool("iasl")) GTEST_SKIP() << "iasl is not installed";
  ScratchDir scratch("patcher_real");
  int patched = 0, without = 0;
  std::vector<fs::path> machines;
  for (const auto& e : fs::directory_iterator(kCorpus))
    if (fs::exists(e.path() / "DSDT.dat")) machines.push_back(e.path());
  std::sort(machines.begin(), machines.end());
  for (const fs::path& machine : machines) {
    const std::string name = machine.filename().string();
    SCOPED_TRACE(name);
    StartStore();
    const Bytes original = ReadFile(machine / "DSDT.dat");
    Install(original);
    const std::optional<std::size_t> pnvb = DeclaredValueOffset(original, "PNVB", 0x0C);
    const std::optional<std::size_t> pnvl = DeclaredValueOffset(original, "PNVL", 0x0B);

    const UINT32 address = 0x7A5C3000;
    const UINT16 length = 0x0379;
    const EFI_STATUS first = DsdtIntegerNamePatch(AmlName32("PNVB"), &address, 4);
    const EFI_STATUS second = DsdtIntegerNamePatch(AmlName32("PNVL"), &length, 2);
    const Installed after = *Dsdt();
    if (!pnvb || !pnvl) {
      // Tables that do not declare the names stay exactly as they were.
      EXPECT_EQ(pnvb ? EFI_SUCCESS : EFI_NOT_FOUND, first);
      EXPECT_EQ(pnvl ? EFI_SUCCESS : EFI_NOT_FOUND, second);
      if (!pnvb && !pnvl) EXPECT_EQ(original, after.bytes);
      ++without;
      continue;
    }
    ASSERT_EQ(EFI_SUCCESS, first);
    ASSERT_EQ(EFI_SUCCESS, second);
    ++patched;

    ASSERT_EQ(original.size(), after.bytes.size());
    for (std::size_t at : Differences(original, after.bytes))
      EXPECT_TRUE(at == 9 || (at >= *pnvb && at < *pnvb + 4) || (at >= *pnvl && at < *pnvl + 2))
          << "byte " << at << " changed";
    EXPECT_EQ(0, Sum8(after.bytes));

    std::string log;
    const std::optional<std::string> dsl = IaslDisassemble(after.bytes, scratch.path(), name, &log);
    ASSERT_TRUE(dsl.has_value()) << log;
    EXPECT_EQ(std::string::npos, log.find("Incorrect checksum")) << log;
    EXPECT_TRUE(std::regex_search(*dsl, std::regex(R"(Name \(PNVB, 0x7A5C3000\))"))) << "PNVB not patched";
    EXPECT_TRUE(std::regex_search(*dsl, std::regex(R"(Name \(PNVL, 0x0379\))"))) << "PNVL not patched";
  }
  EXPECT_GT(patched, 0) << "no DSDT in the corpus declares PNVB and PNVL";
  EXPECT_EQ(machines.size(), static_cast<std::size_t>(patched + without));
}

}  // namespace
