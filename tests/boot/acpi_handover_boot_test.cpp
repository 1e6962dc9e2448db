// A boot of the default board whose earlier phase hands over an FADT with disagreeing
// link fields: the table store follows the 32-bit fields, the operating system finds a
// consistent set, and the report names the disagreement.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "sim/acpi/acpi_checker.h"
#include "sim/acpi/sim_memory.h"
#include "sim/board/default_board.h"
#include "sim/boot/boot_session.h"
#include "sim/boot/report_text.h"
#include "sim/testing/image_modes.h"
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

}  // namespace
