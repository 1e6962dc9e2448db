// Boots of the default board with hand-overs as real machines make them: an FADT with
// disagreeing link fields (the table store follows the 32-bit fields, the operating
// system finds a consistent set, and the report names the disagreement), and an FPDT
// pointing at the machine's own performance table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/acpi/acpi_checker.h"
#include "sim/acpi/sim_memory.h"
#include "sim/board/default_board.h"
#include "sim/boot/boot_session.h"
#include "sim/boot/report_text.h"
#include "sim/testing/image_modes.h"
#include "sim/trace/text.h"
#include "support/uefi/acpi.h"

namespace {

// Both builds of the drivers: the host shared objects and the firmware images.
class AcpiHandOverBoot : public ::testing::TestWithParam<sim::ImageMode> {};
INSTANTIATE_WITH_BOTH_IMAGE_MODES(AcpiHandOverBoot);

std::uint64_t HandedOverRsdp(const sim::Board& board) {
  for (const sim::BoardHob& hob : board.hobs.hobs)
    if (const auto* acpi = std::get_if<sim::AcpiTablesHob>(&hob)) return acpi->rsdp;
  return 0;
}

TEST_P(AcpiHandOverBoot, DisagreeingFadtLinksAreFollowedByTheirThirtyTwoBitFields) {
  const sim::BootOptions options = sim::testing::BuildBootOptions(GetParam());
  std::string error;
  auto s = sim::BootSession::Create(sim::DefaultBoard(), options, &error);
  ASSERT_NE(nullptr, s) << error;

  // The hand-over's FADT (XSDT entry 0): X_FIRMWARE_CTRL and X_DSDT name the last listed
  // table instead of the FACS and DSDT its 32-bit fields name.
  auto* rsdp = reinterpret_cast<std::uint8_t*>(HandedOverRsdp(s->board()));
  ASSERT_NE(nullptr, rsdp);
  std::uint64_t xsdt = 0, fadt = 0, last = 0;
  std::memcpy(&xsdt, rsdp + acpi::kRsdpXsdtAddress, 8);
  std::uint32_t xsdtLength = 0;
  std::memcpy(&xsdtLength, reinterpret_cast<std::uint8_t*>(xsdt) + 4, 4);
  std::memcpy(&fadt, reinterpret_cast<std::uint8_t*>(xsdt) + 36, 8);
  std::memcpy(&last, reinterpret_cast<std::uint8_t*>(xsdt) + xsdtLength - 8, 8);
  auto* f = reinterpret_cast<std::uint8_t*>(fadt);
  ASSERT_EQ(0, std::memcmp(f, "FACP", 4));
  std::uint32_t facs32 = 0, dsdt32 = 0, fadtLength = 0;
  std::memcpy(&facs32, f + acpi::kFadtFirmwareCtrl, 4);
  std::memcpy(&dsdt32, f + acpi::kFadtDsdt, 4);
  std::memcpy(&fadtLength, f + 4, 4);
  ASSERT_NE(0u, facs32);
  std::memcpy(f + acpi::kFadtXFirmwareCtrl, &last, 8);
  std::memcpy(f + acpi::kFadtXDsdt, &last, 8);
  f[acpi::kHeaderChecksum] = 0;
  std::uint8_t sum = 0;
  for (std::uint32_t i = 0; i < fadtLength; ++i) sum += f[i];
  f[acpi::kHeaderChecksum] = static_cast<std::uint8_t>(-sum);

  const sim::BootReport report = s->Run();
  for (const sim::DriverRun& d : report.drivers) EXPECT_EQ(EFI_SUCCESS, d.status) << d.name;
  const sim::AcpiCheck check = sim::CheckAcpiTables(s->core());
  EXPECT_TRUE(check.ok()) << check.Summary();
  ASSERT_TRUE(check.facs && check.dsdt);
  // The FACS stays where the 32-bit field put it; the DSDT is the board's (patched) one.
  EXPECT_EQ(facs32, check.facs->address);
  const sim::SimMemoryView memory(s->core());
  const auto handedOverDsdt = memory.Bytes(dsdt32, 36);
  ASSERT_TRUE(handedOverDsdt);
  EXPECT_EQ(0, std::memcmp(handedOverDsdt->data() + 10, reinterpret_cast<const void*>(check.dsdt->address + 10), 18))
      << "the DSDT's OEM identity is the handed-over DSDT's";

  ASSERT_EQ(2u, report.findings.size());
  EXPECT_NE(std::string::npos, report.findings[0].find("FIRMWARE_CTRL")) << report.findings[0];
  EXPECT_NE(std::string::npos, report.findings[1].find("X_DSDT")) << report.findings[1];
  std::ostringstream text;
  sim::WriteReport(report, s->machine(), text);
  EXPECT_NE(
      std::string::npos,
      text.str().find("Findings on what the earlier boot phase handed over:\n  ACPI hand-over: FADT: FIRMWARE_CTRL"))
      << text.str();
}

// A hand-over whose FPDT points at the machine's own basic boot performance table, as
// real machines' tables do: the earlier phase places a table there, PlatformServices
// reads the boot time from it at exit boot services, and the firmware records the boot's
// times in it instead of publishing a second FPDT.
TEST_P(AcpiHandOverBoot, TheFpdtsBasicBootTableIsPlacedAndTakesTheBootsTimes) {
  namespace fs = std::filesystem;
  // The FPDT: the basic boot performance table pointer record, at an address no board
  // memory holds.
  std::vector<std::uint8_t> fpdt(52, 0);
  std::memcpy(fpdt.data(), "FPDT", 4);
  fpdt[4] = 52;
  fpdt[8] = 1;
  std::memcpy(fpdt.data() + 10, "REALPC", 6);
  fpdt[36 + 2] = 16;
  fpdt[36 + 3] = 1;
  const std::uint64_t machineAddress = 0x7AB4E000;
  std::memcpy(fpdt.data() + 44, &machineAddress, 8);
  const fs::path file = fs::temp_directory_path() / ("fpdt_" + std::to_string(getpid()) + ".aml");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(fpdt.data()), fpdt.size());

  sim::Board board = sim::DefaultBoard();
  board.platform_health.os_loader_start_ns = 7'500'000'000;
  for (sim::BoardHob& hob : board.hobs.hobs)
    if (auto* acpi = std::get_if<sim::AcpiTablesHob>(&hob)) acpi->tables.push_back(file.string());
  std::string error;
  auto s = sim::BootSession::Create(board, sim::testing::BuildBootOptions(GetParam()), &error);
  fs::remove(file);
  ASSERT_NE(nullptr, s) << error;
  const sim::BootReport report = s->Run();
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();

  const std::uint8_t* fbpt = s->health().BasicBootTable();
  ASSERT_NE(nullptr, fbpt);
  EXPECT_TRUE(s->health().FpdtHandedOver());
  EXPECT_FALSE(s->health().FpdtInstalled());
  ASSERT_EQ(1u, report.findings.size());
  EXPECT_EQ(
      "ACPI hand-over: FPDT: the basic boot performance table pointer (record at offset 36) 0x7AB4E000 "
      "rewritten to " +
          sim::HexText(reinterpret_cast<std::uint64_t>(fbpt)) + ", reserved memory holding a minimal table of 56 bytes",
      report.findings[0]);
  // One FPDT is published, the handed-over one, pointing at the placed table.
  const sim::AcpiCheck check = sim::CheckAcpiTables(s->core());
  EXPECT_TRUE(check.ok()) << check.Summary();
  int fpdts = 0;
  for (const sim::AcpiTableRef& t : check.entries) {
    if (t.signature != "FPDT") continue;
    ++fpdts;
    std::uint64_t pointer = 0;
    std::memcpy(&pointer, reinterpret_cast<const std::uint8_t*>(t.address) + 44, 8);
    EXPECT_EQ(reinterpret_cast<std::uint64_t>(fbpt), pointer);
    EXPECT_EQ(0, std::memcmp(reinterpret_cast<const std::uint8_t*>(t.address) + 10, "REALPC", 6));
  }
  EXPECT_EQ(1, fpdts);
  // The driver averaged the boot time it read there: the first boot's is the average.
  std::uint64_t startImage = 0;
  std::memcpy(&startImage, fbpt + 32, 8);
  EXPECT_EQ(7'500'000'000u, startImage);
  bool found = false;
  for (const sim::VariableRecord& v : s->variables().List()) {
    if (v.name != u"MotherBoardHealth") continue;
    found = true;
    ASSERT_EQ(16u, v.data.size());
    std::uint64_t average = 0;
    std::uint16_t count = 0;
    std::memcpy(&average, v.data.data(), 8);
    std::memcpy(&count, v.data.data() + 8, 2);
    EXPECT_EQ(7'500'000'000u, average);
    EXPECT_EQ(1u, count);
  }
  EXPECT_TRUE(found);
}

}  // namespace
