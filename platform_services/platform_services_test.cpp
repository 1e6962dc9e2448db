// The start-up routine and its small handlers on simulated boards: progress codes, the
// "Setup" status, the register snapshot through the mailbox, the PCI Express window, the
// SMBIOS records of the default board, the aperture setup and the end-of-DXE resume-script
// entries.
#include <gtest/gtest.h>

#include <cstring>

#include "platform_services/aperture_setup.h"
#include "platform_services/mailbox.h"
#include "platform_services/mtrr_ready_to_boot.h"
#include "platform_services/platform_services_test_support.h"
#include "platform_services/register_snapshot.h"
#include "platform_services/s3_script.h"
#include "sim/board/default_board.h"
#include "sim/s3/s3_save_state.h"
#include "support/uefi/guids.h"
#include "support/uefi/platform_protocols.h"

namespace {

using platform_test::PlatformBoard;
using sim::testing::BoardWith;

std::uint32_t NvsSnapshotField(sim::BoardPlatform& p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p.NvsArea() + kSnapshotNvsOffset, 4);
  return v;
}

TEST(PlatformServicesStartup, DefaultBoardReportsProgressTakesTheSnapshotAndPublishesTheRecords) {
  PlatformBoard b(sim::DefaultBoard());
  EXPECT_EQ(EFI_SUCCESS, b.Start());

  const auto& codes = b.machine().ProgressCodes();
  ASSERT_GE(codes.size(), 2u);
  EXPECT_EQ(0x7600u, codes.front().value);
  EXPECT_EQ(2, codes.front().width);
  EXPECT_EQ(0x767Fu, codes.back().value);

  // The snapshot: 48 mailbox reads in group order, the values in the page the NVS area names.
  const auto& commands = b.platform().Mailbox().Commands();
  ASSERT_EQ(kSnapshotRegisters, commands.size());
  const std::uint32_t page = NvsSnapshotField(b.platform());
  ASSERT_NE(0u, page);
  EXPECT_EQ(0u, page & 0xFFF);
  const auto* values = reinterpret_cast<const std::uint32_t*>(static_cast<std::uintptr_t>(page));
  for (std::size_t i = 0; i < kSnapshotRegisters; ++i) {
    EXPECT_EQ(SnapshotRegisterOffset(i), commands[i].input[0]) << i;
    EXPECT_EQ(kMailboxCommandRead, commands[i].command) << i;
    // The default board's register file holds 0x5A000000 | group << 16 | offset.
    EXPECT_EQ(0x5A000000u | (i / 6) << 16 | SnapshotRegisterOffset(i), values[i]) << i;
  }
  EXPECT_EQ(0x1000u, commands.front().input[0]);
  EXPECT_EQ(0x1164u, commands.back().input[0]);

  // The PCI Express window became a runtime range of its configured length.
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR d{};
  ASSERT_EQ(EFI_SUCCESS, b.core().Gcd().GetDescriptor(0xC0000000, &d));
  EXPECT_NE(0u, d.Attributes & EFI_MEMORY_RUNTIME);
  EXPECT_EQ(0x10000000u, d.Length);

  // SMBIOS: the ready-made type 0 first, then three caches and the processor.
  const auto& records = b.platform().Smbios().Records();
  ASSERT_EQ(5u, records.size());
  const std::uint8_t types[] = {0, 7, 7, 7, 4};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(types[i], records[i].bytes[0]) << i;
  const std::uint8_t* cpu = records[4].bytes;
  for (int level = 0; level < 3; ++level)
    EXPECT_EQ(records[1 + level].handle, cpu[26 + 2 * level] | cpu[27 + 2 * level] << 8) << level;
  EXPECT_EQ(gPlatformServices.cacheHandles[0][2], records[3].handle);
}

TEST(PlatformServicesStartup, WithoutSetupTheWorkIsDoneTheRegistrationsUndoneAndTheReadStatusReturned) {
  PlatformBoard b(BoardWith(R"({"variables": [
      {"name": "SaSetup", "guid": "72C5E28C-7783-43A1-8767-FAD73FCCAFA4", "attributes": "0x7", "size": 1400}]})"));
  const std::size_t events = b.core().Events().LiveEvents();
  EXPECT_EQ(EFI_NOT_FOUND, b.Start());
  EXPECT_EQ(kSnapshotRegisters, b.platform().Mailbox().Commands().size());
  EXPECT_NE(0u, NvsSnapshotField(b.platform()));
  EXPECT_EQ(5u, b.platform().Smbios().Records().size());
  EXPECT_EQ(0x767Fu, b.machine().ProgressCodes().back().value);
  // The image is unloaded after a failed start: every event it created is closed again,
  // so the aperture handler no longer answers the end of PCI enumeration.
  EXPECT_EQ(events, b.core().Events().LiveEvents());
  b.core().InstallProtocol(nullptr, kPciEnumerationCompleteProtocolGuid, nullptr);
  EXPECT_EQ(0u, b.platform().Cpu().AttributeRequests().size());
}

TEST(PlatformServicesStartup, ASystemTableBelowRevision2RegistersNeitherReadyToBootHandler) {
  // The same start on a 2.x and a 1.10 system table: the older one creates two events
  // fewer (health table and MTRRs), and ready-to-boot leaves the MTRRs as they were.
  std::size_t created[2];
  std::optional<std::uint64_t> defaultType[2];
  const UINT32 revisions[2] = {0x00020046, 0x0001000A};
  for (int i = 0; i < 2; ++i) {
    PlatformBoard b(sim::DefaultBoard());
    b.harness().SystemTable()->Hdr.Revision = revisions[i];
    const std::size_t before = b.core().Events().LiveEvents();
    ASSERT_EQ(EFI_SUCCESS, b.Start());
    created[i] = b.core().Events().LiveEvents() - before;
    ASSERT_EQ(EFI_SUCCESS, b.core().SignalEventGroup(kEventGroupReadyToBoot));
    defaultType[i] = b.machine().Msr(0, 0x2FF);
  }
  EXPECT_EQ(created[0] - 2, created[1]);
  EXPECT_EQ(std::optional<std::uint64_t>(0xC06), defaultType[0]) << "write-back became the default";
  EXPECT_EQ(std::optional<std::uint64_t>(0xC00), defaultType[1]) << "untouched";
}

TEST(PlatformServicesStartup, AFailingMailboxCommandEndsTheSnapshotAndLeavesTheNvsField) {
  struct Case {
    const char* name;
    const char* mailbox;
    EFI_STATUS status;
    std::uint64_t statusReads;  // of the one command
  };
  const Case cases[] = {
      {"busy for good", R"({"never_ready": true})", EFI_TIMEOUT, 1 + kMailboxMaxWaits},
      {"error bit", R"({"error": true})", EFI_DEVICE_ERROR, 1},
      {"error while busy", R"({"error": true, "never_ready": true})", EFI_DEVICE_ERROR, 1 + kMailboxMaxWaits},
  };
  for (const Case& c : cases) {
    // A PM-timer read costs 10 us here, so each 10 us wait is a single read.
    PlatformBoard b(BoardWith(std::string(R"({"machine": {"costs": {"io_ns": 10000}}, "platform": {"mailbox": )") +
                              c.mailbox + "}}"));
    std::memcpy(b.platform().NvsArea() + kSnapshotNvsOffset, "\xEF\xBE\xAD\xDE", 4);
    const UINT32 input[4] = {0x1000, 0, 0, 0};
    UINT32 output[4] = {1, 2, 3, 4};
    EXPECT_EQ(c.status, MailboxCommand(kMailboxBase, input, &output)) << c.name;
    EXPECT_EQ(1u, output[0]) << c.name << ": outputs are read only on success";
    EXPECT_EQ(c.statusReads, b.platform().Mailbox().StatusReads()) << c.name;
    RegisterSnapshotTake();
    EXPECT_EQ(2u, b.platform().Mailbox().Commands().size()) << c.name << ": the loop ends at the first failure";
    EXPECT_EQ(0xDEADBEEFu, NvsSnapshotField(b.platform())) << c.name;
  }
}

TEST(PlatformServicesStartup, ABusyMailboxThatBecomesReadyGivesItsOutputWords) {
  PlatformBoard b(BoardWith(R"({"platform": {"mailbox": {"busy_reads": 40,
      "registers": [{"offset": "0x1030", "width": 4, "value": "0x11223344"}]}}})"));
  const UINT32 input[4] = {0x1030, 0, 0, 0};
  UINT32 output[4] = {9, 9, 9, 9};
  ASSERT_EQ(EFI_SUCCESS, MailboxCommand(kMailboxBase, input, &output));
  EXPECT_EQ(0x11223344u, output[0]);
  EXPECT_EQ(0u, output[1]);
  EXPECT_EQ(41u, b.platform().Mailbox().StatusReads());
}

TEST(PlatformServicesAperture, WriteCombiningRequestsFollowTheRegistersAndTheHob) {
  struct Request {
    std::uint64_t base, length, attributes;
  };
  struct Case {
    const char* name;
    const char* patch;
    std::uint32_t refusals;  // CPU arch requests that fail before the answers become normal
    std::vector<Request> requests;
  };
  constexpr std::uint64_t kBase = 0x4000000000;  // the default board's aperture BAR
  const std::string graphics = R"({"bus": 0, "device": 2, "function": 0, "config": [
      {"offset": "0x00", "width": 4, "value": "0xA7808086"},
      {"offset": "0x18", "width": 8, "value": "0x000000400000000C"},
      {"offset": "0x60", "width": 4, "value": ")";
  auto withField = [&](const char* value) { return R"({"pci_devices": [)" + graphics + value + R"("}]}]})"; };
  const std::string hob = R"({"hobs": {"list": [{"type": "guid", "guid": "3B682D57-D402-40A6-B134-A0C4F6311D09",
      "size": 1, "data": [{"offset": 0, "width": 1, "value": 1}]}]}})";
  const std::string field31 = withField("0x001F0000");
  const std::string field3 = withField("0x00030000");
  const Case cases[] = {
      {"default board: 2 x 128 MiB", "{}", 0, {{kBase, 0x10000000, EFI_MEMORY_WC}}},
      {"field 3: 512 MiB", field3.c_str(), 0, {{kBase, 0x20000000, EFI_MEMORY_WC}}},
      {"field 31 wraps to 0: refused, top of low memory uncached, tried again",
       field31.c_str(),
       0,
       {{kBase, 0, EFI_MEMORY_WC}, {0xFF000000, 0x01000000, EFI_MEMORY_UC}, {kBase, 0, EFI_MEMORY_WC}}},
      {"aperture HOB above 4 GiB: 128 GiB", hob.c_str(), 0, {{kBase, 0x2000000000, EFI_MEMORY_WC}}},
      {"refused once",
       "{}",
       1,
       {{kBase, 0x10000000, EFI_MEMORY_WC},
        {0xFF000000, 0x01000000, EFI_MEMORY_UC},
        {kBase, 0x10000000, EFI_MEMORY_WC}}},
      {"no graphics device", R"({"pci_devices": []})", 0, {}},
  };
  for (const Case& c : cases) {
    PlatformBoard b(BoardWith(c.patch));
    b.platform().Cpu().FailNextAttributeRequests(c.refusals, EFI_OUT_OF_RESOURCES);
    ASSERT_EQ(EFI_SUCCESS, b.Start()) << c.name;
    EXPECT_TRUE(b.platform().Cpu().AttributeRequests().empty()) << c.name << ": nothing before enumeration";
    b.core().InstallProtocol(nullptr, kPciEnumerationCompleteProtocolGuid, nullptr);
    b.core().InstallProtocol(nullptr, kPciEnumerationCompleteProtocolGuid, nullptr);  // the event is closed
    const auto& got = b.platform().Cpu().AttributeRequests();
    ASSERT_EQ(c.requests.size(), got.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(c.requests[i].base, got[i].base) << c.name << " " << i;
      EXPECT_EQ(c.requests[i].length, got[i].length) << c.name << " " << i;
      EXPECT_EQ(c.requests[i].attributes, got[i].attributes) << c.name << " " << i;
    }
  }
  static_assert(ApertureLength(0x001F0000) == 0);
}

// The aperture HOB asks for the large aperture with its first payload byte; a HOB whose
// length states no payload asks for nothing, whatever byte follows its stated end.
TEST(PlatformServicesAperture, TheHobAsksForTheLargeApertureOnlyWithAPayloadByteOf1) {
  struct Case {
    const char* name;
    const char* hob;  // the aperture HOB's fields after its GUID, or null for none
    bool asks;
  };
  const Case cases[] = {
      {"payload byte 1", R"("size": 1, "data": [{"offset": 0, "width": 1, "value": 1}])", true},
      {"payload byte 2", R"("size": 1, "data": [{"offset": 0, "width": 1, "value": 2}])", false},
      {"no payload", R"("size": 0)", false},
      {"a 1 after a stated length of 24", R"("size": 8, "length": 24, "data": [{"offset": 0, "width": 1, "value": 1}])",
       false},
      {"no HOB", nullptr, false},
  };
  for (const Case& c : cases) {
    const std::string patch = c.hob == nullptr ? std::string(R"({"hobs": {"list": []}})")
                                               : std::string(R"({"hobs": {"list": [{"type": "guid", "guid": )") +
                                                     R"("3B682D57-D402-40A6-B134-A0C4F6311D09", )" + c.hob + "}]}}";
    PlatformBoard b(BoardWith(patch));
    EXPECT_EQ(c.asks, ApertureHobAsksLarge()) << c.name;
  }
}

TEST(PlatformServicesS3Script, EndOfDxeRecordsBothWritesOnceAndLeavesThePortsAlone) {
  // Register 0x1830 reads all ones: the entry carries it with bits 3, 6, 14 and 17 clear.
  PlatformBoard b(BoardWith(R"({"io_ports": [{"offset": "0x1800", "width": 2, "value": "0x0000"},
      {"offset": "0x1830", "width": 4, "value": "0xFFFFFFFF"}]})"));
  const sim::S3SaveState& s3 = *b.harness().s3();
  ASSERT_EQ(EFI_SUCCESS, b.Start());
  EXPECT_TRUE(s3.Entries().empty()) << "nothing before end of DXE";
  ASSERT_EQ(EFI_SUCCESS, b.core().SignalEventGroup(kEventGroupEndOfDxe));
  ASSERT_EQ(EFI_SUCCESS, b.core().SignalEventGroup(kEventGroupEndOfDxe));  // recorded once
  ASSERT_EQ(2u, s3.Entries().size());
  const sim::S3ScriptEntry& control = s3.Entries()[0];
  EXPECT_EQ(EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, control.opcode);
  EXPECT_EQ(std::optional<std::uint32_t>(EfiBootScriptWidthUint32), control.width);
  EXPECT_EQ(std::optional<std::uint64_t>(0x1830), control.address);
  EXPECT_EQ(std::optional<std::uint64_t>(1), control.count);
  EXPECT_EQ(std::vector<std::uint64_t>{0xFFFDBFB7}, control.values);
  const sim::S3ScriptEntry& status = s3.Entries()[1];
  EXPECT_EQ(EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, status.opcode);
  EXPECT_EQ(std::optional<std::uint32_t>(EfiBootScriptWidthUint16), status.width);
  EXPECT_EQ(std::optional<std::uint64_t>(0x1800), status.address);
  EXPECT_EQ(std::optional<std::uint64_t>(1), status.count);
  EXPECT_EQ(std::vector<std::uint64_t>{0x0010}, status.values);
  EXPECT_EQ(1, gPlatformServices.s3ScriptDone);
  // Only recorded: the ports keep what they held.
  EXPECT_EQ(0xFFFFFFFFu, b.machine().PeekIo(0x1830, 4));
  EXPECT_EQ(0u, b.machine().PeekIo(0x1800, 2));
}

TEST(PlatformServicesS3Script, WithoutTheSaveStateServiceNothingIsRecorded) {
  sim::testing::HarnessOptions options = platform_test::WithPlatform();
  options.install_s3_save_state = false;
  PlatformBoard b(sim::DefaultBoard(), options);
  ASSERT_EQ(EFI_SUCCESS, b.Start());
  ASSERT_EQ(EFI_SUCCESS, b.core().SignalEventGroup(kEventGroupEndOfDxe));
  EXPECT_EQ(0, gPlatformServices.s3ScriptDone);
  // The handler has closed its event: a service that appears later gets no entries.
  sim::S3SaveState s3;
  b.core().InstallProtocol(nullptr, kS3SaveStateProtocolGuid, s3.Protocol());
  ASSERT_EQ(EFI_SUCCESS, b.core().SignalEventGroup(kEventGroupEndOfDxe));
  EXPECT_TRUE(s3.Entries().empty());
}

}  // namespace
