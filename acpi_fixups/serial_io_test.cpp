// The serial I/O controllers on the default board (hub class 4): placement, hidden
// controllers, the function-0 rule, resume entries, power-down and UART device paths.
#include "acpi_fixups/serial_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "acpi_fixups/fixup_guids.h"
#include "sim/board/default_board.h"
#include "sim/s3/s3_save_state.h"
#include "sim/testing/host_harness.h"
#include "support/devpath/device_path_text.h"
#include "support/lib/pci.h"
#include "support/lib/pool.h"

namespace {

using sim::testing::HostHarness;

constexpr UINT8 kHub4 = 4;

struct AddressCase {
  SerialIoKind kind;
  UINTN index;
  UINT64 expected;
};

TEST(SerialIo, ConfigurationAddressesOfVisibleAndHiddenControllers) {
  HostHarness h(sim::DefaultBoard());
  const SerialIoPlatform p = SerialIoPlatformRead(kHub4);
  EXPECT_EQ(0x7A00, p.maskedPchDeviceId);
  const AddressCase cases[] = {
      {SerialIoKind::kSpi, 0, (30 * 8 + 2) << 12},  {SerialIoKind::kSpi, 5, (17 * 8 + 4) << 12},
      {SerialIoKind::kSpi, 6, (17 * 8 + 5) << 12},  {SerialIoKind::kI2c, 0, (21 * 8 + 0) << 12},
      {SerialIoKind::kI2c, 2, 0xFE025000},          {SerialIoKind::kI2c, 7, (16 * 8 + 1) << 12},
      {SerialIoKind::kUart, 0, (30 * 8 + 0) << 12}, {SerialIoKind::kUart, 2, 0xFE043000},
      {SerialIoKind::kUart, 3, (17 * 8 + 0) << 12},
  };
  for (const AddressCase& c : cases)
    EXPECT_EQ(c.expected, SerialIoConfigAddress(p, c.kind, c.index)) << int(c.kind) << " " << c.index;
  // Other hub classes place SPI 5 and 6 on device 19.
  const SerialIoPlatform other{5, 0x5180};
  EXPECT_EQ(UINT64{(19 * 8 + 2) << 12}, SerialIoConfigAddress(other, SerialIoKind::kSpi, 5));
  EXPECT_EQ(UINT64{(19 * 8 + 3) << 12}, SerialIoConfigAddress(other, SerialIoKind::kSpi, 6));
}

// The expected Device ID of a hidden SPI or I2C controller comes from the row of the
// masked hub ID: 0x7A00 has its own row, every other ID (also hub class 4's 0x7A80)
// the other row.
TEST(SerialIo, HiddenTestUsesTheRowOfTheMaskedHubId) {
  HostHarness h(sim::DefaultBoard());
  const UINTN i2c0Id = 0xFE021000 + 2;
  struct Case {
    UINT16 maskedHubId, windowId;
    bool hidden;
  };
  const Case cases[] = {{0x7A00, 0x7A4C, true},  {0x7A00, 0x7ACC, false}, {0x7A80, 0x7ACC, true},
                        {0x7A80, 0x7A4C, false}, {0x5180, 0x7ACC, true},  {0x7A00, 0xFFFF, false}};
  for (const Case& c : cases) {
    h.machine().PokeMmio(i2c0Id, 2, c.windowId);
    EXPECT_EQ(c.hidden, SerialIoHidden(SerialIoPlatform{kHub4, c.maskedHubId}, SerialIoKind::kI2c, 0))
        << std::hex << c.maskedHubId << " " << c.windowId;
  }
  // UART k is hidden by bit k of the sideband register 0xCB:0x0618.
  const SerialIoPlatform p = SerialIoPlatformRead(kHub4);
  for (UINTN k = 0; k < kSerialIoUartCount; ++k) EXPECT_EQ(k == 2, SerialIoHidden(p, SerialIoKind::kUart, k)) << k;
}

TEST(SerialIo, RegistersOfWindowsAndOfTheConfigurationWindow) {
  EXPECT_EQ(0xFE025084u, SerialIoRegisterAddress(0xFE025000, 0x84));
  EXPECT_EQ(0xFE020004u, SerialIoRegisterAddress(0xFE020000, 4));
  EXPECT_EQ(0xC00A8084u, SerialIoRegisterAddress(0xA8000, 0x84));
  EXPECT_EQ(0xC00F2010u, SerialIoRegisterAddress(0xF2000, 0x10));
}

TEST(SerialIo, FunctionZeroRuleNeedsModeZeroFunctionZeroAndASibling) {
  struct Case {
    bool sibling;       // 19.1 answers
    bool functionZero;  // 19.0 answers (its power-management word reads 8)
  };
  for (const Case c : {Case{false, false}, Case{true, true}, Case{true, false}}) {
    const bool sibling = c.sibling;
    SCOPED_TRACE(std::string(sibling ? "with" : "without") + " function 1, " + (c.functionZero ? "with" : "without") +
                 " function 0");
    sim::Board board = sim::DefaultBoard();
    // A disabled SPI controller at 19.0 whose device also carries a function 1.
    if (sibling) board.pci_devices.push_back(sim::PciDevice{0, 19, 1, {sim::MakeRun(0, 0x7A7A8086, 4)}});
    if (c.functionZero)
      board.pci_devices.push_back(sim::PciDevice{
          0, 19, 0, {sim::MakeRun(0, 0x7A798086, 4), sim::MakeRun(0x0E, 0x80, 1), sim::MakeRun(0x84, 8, 4)}});
    HostHarness h(board);
    const SerialIoPlatform p = SerialIoPlatformRead(kHub4);
    const ByteWindow pch = GuidHobData(kPchConfigHobGuid);
    ASSERT_TRUE(pch.Present());
    EXPECT_TRUE(SerialIoFunction0Rule(p, pch, SerialIoKind::kI2c, 4));   // 25.0, with 25.1 present
    EXPECT_FALSE(SerialIoFunction0Rule(p, pch, SerialIoKind::kI2c, 5));  // function 1
    EXPECT_FALSE(SerialIoFunction0Rule(p, pch, SerialIoKind::kI2c, 0));  // mode 1
    EXPECT_EQ(sibling, SerialIoFunction0Rule(p, pch, SerialIoKind::kSpi, 3));
    // It gets resume entries and is powered down like a mode-1 controller, when its
    // function answers: an absent one has nothing to restore.
    SerialIoResumeEntriesAdd(h.s3()->Protocol(), p, pch);
    bool entries = false;
    for (const sim::S3ScriptEntry& e : h.s3()->Entries())
      entries = entries || e.address == S3PciAddress(0, 19, 0, 0x84);
    EXPECT_EQ(sibling && c.functionZero, entries);
  }
}

// Two configuration writes per selected controller, in the order SPI, I2C, UART; the
// values come from the controllers' registers as the board holds them.
TEST(SerialIo, ResumeEntriesForEveryEnabledController) {
  HostHarness h(sim::DefaultBoard());
  const SerialIoPlatform p = SerialIoPlatformRead(kHub4);
  const ByteWindow pch = GuidHobData(kPchConfigHobGuid);
  SerialIoResumeEntriesAdd(h.s3()->Protocol(), p, pch);

  struct Selected {
    SerialIoKind kind;
    UINTN index;
    UINT8 device, function;
  };
  // SPI 0 (mode 1), I2C 0 (mode 1), I2C 2 (mode 1, hidden), I2C 4 (function-0 rule),
  // UART 2 (mode 1, hidden, excluded only from power-down), UART 3 (mode 1). A hidden
  // controller's function no longer decodes configuration cycles: its entries are memory
  // writes to its window.
  const Selected selected[] = {{SerialIoKind::kSpi, 0, 30, 2},  {SerialIoKind::kI2c, 0, 21, 0},
                               {SerialIoKind::kI2c, 2, 21, 2},  {SerialIoKind::kI2c, 4, 25, 0},
                               {SerialIoKind::kUart, 2, 25, 2}, {SerialIoKind::kUart, 3, 17, 0}};
  std::vector<std::string> expected;
  char line[160];
  for (const Selected& s : selected) {
    const UINT64 config = SerialIoConfigAddress(p, s.kind, s.index);
    const bool hidden = config >= 0xFE020000;
    EXPECT_EQ(hidden, s.index == 2) << int(s.kind);
    const auto power = static_cast<UINT32>(h.machine().PeekMmio(SerialIoRegisterAddress(config, 0x84), 4) | 3);
    const auto command = static_cast<UINT32>(h.machine().PeekMmio(SerialIoRegisterAddress(config, 4), 4) & ~6u);
    for (const auto& [reg, value] : {std::pair{0x84u, power}, std::pair{4u, command}}) {
      if (hidden)
        std::snprintf(line, sizeof line, "MEM_WRITE opcode=0x02 width=Uint32 address=0x%llX count=1 value=0x%08X",
                      static_cast<unsigned long long>(config + reg), value);
      else
        std::snprintf(line, sizeof line, "PCI_CONFIG_WRITE opcode=0x04 width=Uint32 address=0x%X count=1 value=0x%08X",
                      (s.device << 16) | (s.function << 8) | reg, value);
      expected.push_back(line);
    }
  }
  std::vector<std::string> actual;
  for (const sim::S3ScriptEntry& e : h.s3()->Entries()) actual.push_back(sim::S3EntryText(e));
  EXPECT_EQ(expected, actual);
}

// A selected controller without a function behind it (its registers read all ones) gets
// no entries: writing back what it read would set every bit of both registers.
TEST(SerialIo, ResumeEntriesSkipAControllerThatIsNotThere) {
  sim::Board board = sim::DefaultBoard();
  // UART 3 (17.0, mode 1) removed from the bus.
  std::erase_if(board.pci_devices,
                [](const sim::PciDevice& d) { return d.bus == 0 && d.device == 17 && d.function == 0; });
  HostHarness h(board);
  const SerialIoPlatform p = SerialIoPlatformRead(kHub4);
  const ByteWindow pch = GuidHobData(kPchConfigHobGuid);
  ASSERT_EQ(0xFFFFFFFFu, h.machine().PeekMmio(0xC0000000 + (17u << 15) + 0x84, 4));
  SerialIoResumeEntriesAdd(h.s3()->Protocol(), p, pch);
  for (const sim::S3ScriptEntry& e : h.s3()->Entries()) {
    const std::string text = sim::S3EntryText(e);
    EXPECT_EQ(std::string::npos, text.find("value=0xFFFFFFF")) << text;
    EXPECT_NE(S3PciAddress(0, 17, 0, 0x84), e.address) << text;
  }
  EXPECT_EQ(10u, h.s3()->Entries().size());  // the five other controllers
}

TEST(SerialIo, PowerDownByModeExclusionAndAccessWidth) {
  HostHarness h(sim::DefaultBoard());
  const SerialIoPlatform p = SerialIoPlatformRead(kHub4);
  const ByteWindow pch = GuidHobData(kPchConfigHobGuid);
  sim::Machine& m = h.machine();
  m.SetRecording(true);
  SerialIoPowerDown(p, pch);

  struct Expect {
    const char* what;
    UINT64 config;
    UINT32 power;    // register 0x84 after power-down
    UINT16 command;  // register 4
    UINT32 bar0;     // register 0x10
  };
  const Expect expects[] = {
      {"SPI 0, mode 1", 0xF2000, 0xB, 0x0004, 0},
      {"SPI 1, mode 0 at function 3", 0xF3000, 0x8, 0x0006, 0xFE703000},
      {"I2C 0, mode 1", 0xA8000, 0xB, 0x0004, 0},
      {"I2C 2, hidden", 0xFE025000, 0xB, 0x0004, 0},
      {"I2C 4, function-0 rule", 0xC8000, 0xB, 0x0004, 0},
      {"UART 0, mode 2: D3 only", 0xF0000, 0xB, 0x0006, 0xFE700000},
      {"UART 1, mode 3: untouched", 0xF1000, 0x8, 0x0006, 0xFE701000},
      {"UART 2, excluded", 0xFE043000, 0x8, 0x0006, 0xFE70A000},
      {"UART 3, mode 1", 0x88000, 0xB, 0x0004, 0},
  };
  for (const Expect& e : expects) {
    EXPECT_EQ(e.power, m.PeekMmio(SerialIoRegisterAddress(e.config, 0x84), 4)) << e.what;
    EXPECT_EQ(e.command, m.PeekMmio(SerialIoRegisterAddress(e.config, 4), 2)) << e.what;
    EXPECT_EQ(e.bar0, m.PeekMmio(SerialIoRegisterAddress(e.config, 0x10), 4)) << e.what;
  }
  // A window's power register is changed with byte accesses, a visible controller's
  // with 32-bit ones.
  for (const sim::Access& a : m.Accesses()) {
    if (a.address == 0xFE025084) EXPECT_EQ(1, a.width);
    if (a.address == SerialIoRegisterAddress(0xF2000, 0x84)) EXPECT_EQ(4, a.width);
  }
}

TEST(SerialIo, UartDevicePathCarriesItsIndexAndDeviceId) {
  HostHarness h(sim::DefaultBoard());
  UINT8 path[kSerialIoUartPathSize];
  SerialIoUartPathFill(path, 2);
  EXPECT_EQ(0x00025432u, path[16] | path[17] << 8 | path[18] << 16 | static_cast<UINT32>(path[19]) << 24);
  EXPECT_EQ("UART2", std::string(reinterpret_cast<const char*>(path + 28)));
  EXPECT_EQ(0x7A7E, path[36] | path[37] << 8);  // read at UART 2's window + 2
  EXPECT_EQ(2, path[38]);
  const DevicePathCheckResult check =
      DevicePathCheck(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path), sizeof path);
  EXPECT_EQ(DevicePathFault::kNone, check.Fault);
  EXPECT_EQ(kSerialIoUartPathSize, check.Size);
  CHAR16* text = DevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path), false, false);
  ASSERT_NE(nullptr, text);
  const std::u16string t(text);
  EXPECT_EQ(0u, t.find(u"PciRoot(0x0)/AcpiEx(")) << std::string(t.begin(), t.end());
  EXPECT_NE(std::u16string::npos, t.find(u"UART2")) << std::string(t.begin(), t.end());
  h.core().BootServices()->FreePool(text);
}

// One device path per UART in mode 2 or 3, each on its own handle.
TEST(SerialIo, DevicePathsAreInstalledForModesTwoAndThree) {
  HostHarness h(sim::DefaultBoard());
  SerialIoUartPathsInstall(GuidHobData(kPchConfigHobGuid));
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  ASSERT_EQ(EFI_SUCCESS, h.core().BootServices()->LocateHandleBuffer(ByProtocol, &kDevicePathProtocolGuid, nullptr,
                                                                     &count, &handles));
  std::vector<UINT8> indexes;
  for (UINTN i = 0; i < count; ++i) {
    void* path = nullptr;
    ASSERT_EQ(EFI_SUCCESS, h.core().BootServices()->HandleProtocol(handles[i], &kDevicePathProtocolGuid, &path));
    indexes.push_back(static_cast<const UINT8*>(path)[38]);
  }
  h.core().BootServices()->FreePool(handles);
  std::sort(indexes.begin(), indexes.end());
  EXPECT_EQ((std::vector<UINT8>{0, 1}), indexes);  // UART 0 (mode 2) and UART 1 (mode 3)
}

}  // namespace
