// The memory-population prompt in a booted PlatformServices image: value 541, the
// consoles and the key script decide between no prompt, continuing and shutting down.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sim/boot/boot_session.h"
#include "sim/testing/host_harness.h"
#include "sim/testing/image_modes.h"

namespace {

// Both builds of the drivers: the host shared objects and the firmware images.
class MemoryPopulationPrompt : public ::testing::TestWithParam<sim::ImageMode> {};
class PlatformServicesBoot : public ::testing::TestWithParam<sim::ImageMode> {};
INSTANTIATE_WITH_BOTH_IMAGE_MODES(MemoryPopulationPrompt);
INSTANTIATE_WITH_BOTH_IMAGE_MODES(PlatformServicesBoot);

const std::string kPromptText =
    "Error...! Invalid DIMM Population."
    "Slot 0 can't be populated when Slot 1 is not populated on the same channel"
    "Press <Y> to Continue. <N> to Shutdown";

sim::Board PromptBoard(bool invalidPopulation, const std::string& console) {
  return sim::testing::BoardWith(R"({"drivers": ["PlatformServices"], "pcd": [
      {"token": 541, "type": "bool", "value": )" +
                                 std::string(invalidPopulation ? "true" : "false") + R"(},
      {"token": 411, "type": "bool", "value": false}, {"token": 344, "type": "bool", "value": false},
      {"token": 296, "type": "uint8", "value": 2}, {"token": 567, "type": "uint32", "value": 0},
      {"token": 568, "type": "uint32", "value": 0},
      {"token_space": "977C97C1-47E1-4B6B-9669-436699CBE45B", "token": "0x200001", "type": "uint32", "value": "0x10000000"}],
      "platform": {"console": )" +
                                 console + "}}");
}

TEST_P(MemoryPopulationPrompt, ValueConsolesAndKeysDecideTheBoot) {
  struct Case {
    const char* name;
    bool invalidPopulation;
    std::string console;
    std::string output;  // what ConOut shows
    std::size_t keysRead;
    std::string reset;  // the report's reset line, empty when none
    bool stopped;       // waiting for a key the script did not have
  };
  const Case cases[] = {
      {"value 541 FALSE: no message, no wait", false, R"({"keys": ["N"]})", "", 0, "", false},
      {"no console input", true, R"({"input": false, "keys": ["N"]})", "", 0, "", false},
      {"no console at all", true, R"({"input": false, "output": false})", "", 0, "", false},
      {"'x', Enter and F1 are ignored, 'y' continues", true, R"({"keys": ["x", "Enter", "F1", "y", "N"]})", kPromptText,
       4, "", false},
      {"'Y' continues", true, R"({"keys": ["Y"]})", kPromptText, 1, "", false},
      {"'N' shuts down", true, R"({"keys": ["x", "N", "y"]})", kPromptText, 2,
       "ResetSystem during boot-phase signal (EfiResetShutdown)", false},
      {"'n' shuts down", true, R"({"keys": ["n"]})", kPromptText, 1,
       "ResetSystem during boot-phase signal (EfiResetShutdown)", false},
      {"no key left", true, R"({"keys": ["x"]})", kPromptText, 1, "", true},
  };
  for (const Case& c : cases) {
    const sim::BootOptions options = sim::testing::BuildBootOptions(GetParam());
    std::string error;
    auto s = sim::BootSession::Create(PromptBoard(c.invalidPopulation, c.console), options, &error);
    ASSERT_NE(nullptr, s) << error;
    const sim::BootReport report = s->Run();
    ASSERT_EQ(1u, report.drivers.size());
    EXPECT_EQ(EFI_SUCCESS, report.drivers[0].status) << c.name;
    const sim::TextConsole* console = s->platform().Console();
    EXPECT_EQ(c.output, console ? console->Output() : "") << c.name;
    EXPECT_EQ(c.keysRead, console ? console->KeysRead() : 0) << c.name;
    EXPECT_EQ(c.reset, report.reset.value_or("")) << c.name;
    EXPECT_EQ(c.stopped, report.stopped.has_value()) << c.name;
    const bool completed = c.reset.empty() && !c.stopped;
    EXPECT_EQ(completed, report.phases.back().name == "exit boot services") << c.name;
    if (!c.reset.empty()) {
      ASSERT_TRUE(s->runtime().LastReset().has_value()) << c.name;
      EXPECT_EQ(EFI_SUCCESS, s->runtime().LastReset()->status) << c.name;
      EXPECT_TRUE(s->runtime().LastReset()->data.empty()) << c.name;
    }
    for (const std::string& p : report.problems)
      EXPECT_EQ(std::string::npos, p.find("configuration value")) << c.name << ": " << p;
  }
}

}  // namespace

namespace {

// An image whose entry reports failure is unloaded; it took back the handlers it
// registered before returning, so none of them runs in the later phases and nothing
// calls into the freed image.
TEST_P(PlatformServicesBoot, AFailedStartUnloadsTheImageAndNothingOfItRunsLater) {
  const sim::BootOptions options = sim::testing::BuildBootOptions(GetParam());
  std::string error;
  auto s = sim::BootSession::Create(sim::testing::BoardWith(R"({"drivers": ["PlatformServices"], "variables": [
      {"name": "SaSetup", "guid": "72C5E28C-7783-43A1-8767-FAD73FCCAFA4", "attributes": "0x7", "size": 1400}]})"),
                                    options, &error);
  ASSERT_NE(nullptr, s) << error;
  const sim::BootReport report = s->Run();
  EXPECT_EQ(EFI_NOT_FOUND, report.drivers.at(0).status);
  EXPECT_NE(std::string::npos, report.drivers.at(0).note.find("unloaded"));
  EXPECT_EQ("exit boot services", report.phases.back().name);
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
  EXPECT_EQ(0u, s->platform().Cpu().AttributeRequests().size());  // no aperture at PCI enumeration
  bool versionRecord = false;
  for (const auto& r : s->platform().Smbios().Records()) versionRecord = versionRecord || r.bytes[0] == 221;
  EXPECT_FALSE(versionRecord);  // no record builder at the boot-phase signal
}

}  // namespace
