// A driver whose entry point returns an error is unloaded, as a DXE core unloads it: a
// later call into its code (an event it left behind) is refused and reported, and a
// driver that fails after registering takes everything back first.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sim/board/default_board.h"
#include "sim/sweep_cmd/sweep_command.h"
#include "sim/testing/host_harness.h"
#include "sim/testing/image_modes.h"

namespace fs = std::filesystem;

namespace {

using sim::ImageMode;

int Shell(const std::string& command) {
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The leaky image runs under a deliverable's name (a board lists only known drivers).
constexpr const char* kLeakyName = "HotPlugPadding";

// Joins the end-of-DXE group and then fails, leaving the event behind. Built as a
// firmware image and as a host image from the same source.
constexpr const char* kLeakySource = R"(
#define EXPORT extern "C" __attribute__((visibility("default")))
using Status = unsigned long long;
struct Guid { unsigned int a; unsigned short b, c; unsigned char d[8]; };
using Notify = void(__attribute__((ms_abi)) *)(void*, void*);
using CreateEventEx = Status(__attribute__((ms_abi)) *)(unsigned int, unsigned long long, Notify, const void*,
                                                        const Guid*, void**);
namespace {
void __attribute__((ms_abi)) LeftBehind(void*, void*) {}
constexpr Guid kEndOfDxe = {0x02CE967A, 0xDD7E, 0x4FFC, {0x9E, 0xE7, 0x81, 0x0C, 0xF0, 0x47, 0x08, 0x80}};
}  // namespace
EXPORT __attribute__((ms_abi)) Status DriverEntry(void*, void* systemTable) {
  // SystemTable->BootServices at offset 96; CreateEventEx at offset 368 of the table.
  char* bs = *reinterpret_cast<char**>(static_cast<char*>(systemTable) + 96);
  auto create = *reinterpret_cast<CreateEventEx*>(bs + 368);
  void* event = nullptr;
  create(0x00000200, 8, LeftBehind, nullptr, &kEndOfDxe, &event);
  return 0x800000000000000EULL;  // EFI_NOT_FOUND
}
EXPORT void SimHwBind(const void*) {}
EXPORT const unsigned char* DriverDepex(unsigned long long* size) {
  static const unsigned char kTrue[] = {0x06, 0x08};
  *size = sizeof kTrue;
  return kTrue;
}
)";

// Writes through the buffer AllocatePool returns without looking at the status: fine
// until the allocation fails.
constexpr const char* kCarelessSource = R"(
#define EXPORT extern "C" __attribute__((visibility("default")))
using Status = unsigned long long;
using AllocatePool = Status(__attribute__((ms_abi)) *)(unsigned int, unsigned long long, void**);
EXPORT __attribute__((ms_abi)) Status DriverEntry(void*, void* systemTable) {
  // SystemTable->BootServices at offset 96; AllocatePool at offset 64 of the table.
  char* bs = *reinterpret_cast<char**>(static_cast<char*>(systemTable) + 96);
  auto allocate = *reinterpret_cast<AllocatePool*>(bs + 64);
  void* buffer = nullptr;
  allocate(4, 16, &buffer);
  *static_cast<volatile char*>(buffer) = 1;
  return 0;
}
EXPORT void SimHwBind(const void*) {}
EXPORT const unsigned char* DriverDepex(unsigned long long* size) {
  static const unsigned char kTrue[] = {0x06, 0x08};
  *size = sizeof kTrue;
  return kTrue;
}
)";

// Builds `source` as <dir>/HotPlugPadding.efi (with its .depex) and .so.
void BuildTestImage(const fs::path& dir, const char* source) {
  fs::create_directories(dir);
  const fs::path file = dir / "image.cpp";
  std::ofstream(file) << source;
  const fs::path object = dir / "image.obj";
  const std::string efi = (dir / (std::string(kLeakyName) + ".efi")).string();
  ASSERT_EQ(0, Shell(std::string(EFI_CLANG) +
                     " --target=x86_64-unknown-windows -O2 -ffreestanding -fno-exceptions -fno-rtti "
                     "-fno-stack-protector -mno-red-zone -mno-stack-arg-probe -c " +
                     file.string() + " -o " + object.string()));
  ASSERT_EQ(0, Shell(std::string(EFI_LINKER) +
                     " /nologo /subsystem:efi_boot_service_driver /entry:DriverEntry /nodefaultlib /dynamicbase "
                     "/out:" +
                     efi + " " + object.string()));
  std::ofstream(dir / (std::string(kLeakyName) + ".depex"), std::ios::binary) << '\x06' << '\x08';
  ASSERT_EQ(0, Shell(std::string(HOST_CXX) + " -std=c++20 -O1 -fPIC -shared -fvisibility=hidden " + file.string() +
                     " -o " + (dir / (std::string(kLeakyName) + ".so")).string()));
}

class LeakyImage : public ::testing::TestWithParam<ImageMode> {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("test_images_" + std::to_string(getpid()));
    BuildTestImage(dir_ / "leaky", kLeakySource);
    BuildTestImage(dir_ / "careless", kCarelessSource);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  // Boots with the test image of `folder` in place of the drivers.
  static sim::BootOptions OptionsFor(ImageMode mode, const std::string& folder) {
    sim::BootOptions options = sim::testing::BuildBootOptions(mode);
    options.image_dir = (dir_ / folder).string();
    options.efi_dir = (dir_ / folder).string();
    return options;
  }
  static fs::path dir_;
};

fs::path LeakyImage::dir_;

TEST_P(LeakyImage, AnEventLeftBehindIsNoticedAndNotCalled) {
  const sim::Board board = sim::testing::BoardWith(std::string(R"({"drivers": [")") + kLeakyName + R"("]})");
  std::string error;
  auto s = sim::BootSession::Create(board, OptionsFor(GetParam(), "leaky"), &error);
  ASSERT_NE(nullptr, s) << error;
  const sim::BootReport report = s->Run();
  ASSERT_EQ(1u, report.drivers.size());
  EXPECT_EQ(EFI_NOT_FOUND, report.drivers[0].status);
  EXPECT_NE(std::string::npos, report.drivers[0].note.find("unloaded")) << report.drivers[0].note;
  ASSERT_EQ(1u, report.problems.size());
  const std::string& p = report.problems[0];
  for (const char* phrase :
       {"call into an unloaded image: ", "notification of the EndOfDxe event group", "at HotPlugPadding+0x",
        "called by the platform during end of DXE", "its entry point returned EFI_NOT_FOUND", "the call was not made",
        "on a board it would run freed memory"})
    EXPECT_NE(std::string::npos, p.find(phrase)) << phrase << " in: " << p;
  // Refused before it ran: the handler never counts as called.
  for (const sim::HandlerRun& h : report.handlers) EXPECT_NE(kLeakyName, h.driver) << h.event;
  EXPECT_EQ("exit boot services", report.phases.back().name);
}

// The sweep fails each call in turn: the leaky image's failed event creation is reported
// by its status (surfaced); the careless image's failed allocation ends in a fault.
TEST_P(LeakyImage, TheSweepTellsSurfacedFromFaults) {
  const sim::Board board = sim::testing::BoardWith(std::string(R"({"drivers": [")") + kLeakyName + R"("]})");
  const struct {
    const char* folder;
    int status;
    const char* line;
    const char* summary;
  } kCases[] = {
      {"leaky", 0,
       "call 1  HotPlugPadding CreateEventEx EFI_OUT_OF_RESOURCES  surfaced (HotPlugPadding returned "
       "EFI_NOT_FOUND)\n",
       "sweep: 1 calls, 0 handled, 1 surfaced, 0 faults\n"},
      {"careless", 3, "call 1  HotPlugPadding AllocatePool EFI_OUT_OF_RESOURCES  fault (",
       "sweep: 1 calls, 0 handled, 0 surfaced, 1 faults\n"},
  };
  for (const auto& c : kCases) {
    sim::SweepOptions options;
    options.boot = OptionsFor(GetParam(), c.folder);
    options.jobs = 1;
    std::ostringstream out, err;
    EXPECT_EQ(c.status, sim::RunSweepCommand(board, options, out, err)) << c.folder << ": " << err.str();
    const std::string text = out.str();
    EXPECT_NE(std::string::npos, text.find(c.line)) << text;
    ASSERT_GE(text.size(), std::strlen(c.summary));
    EXPECT_EQ(c.summary, text.substr(text.size() - std::strlen(c.summary))) << text;
  }
}

INSTANTIATE_WITH_BOTH_IMAGE_MODES(LeakyImage);

// The default board without its "Setup" variable: PlatformServices reports the failed
// read after registering its handlers, takes them back, and nothing of it runs later.
class MissingSetup : public ::testing::TestWithParam<ImageMode> {};

TEST_P(MissingSetup, PlatformServicesFailsAndLeavesNothingBehind) {
  sim::Board board = sim::DefaultBoard();
  const auto before = board.variables.size();
  std::erase_if(board.variables, [](const sim::BoardVariable& v) { return v.name == u"Setup"; });
  ASSERT_EQ(before - 1, board.variables.size());
  std::string error;
  auto s = sim::BootSession::Create(board, sim::testing::BuildBootOptions(GetParam()), &error);
  ASSERT_NE(nullptr, s) << error;
  ASSERT_TRUE(s->Dispatch());
  const auto platformServices = [&] {
    std::vector<sim::HandlerRun> runs;
    for (const sim::HandlerRun& h : s->Report().handlers)
      if (h.driver == "PlatformServices") runs.push_back(h);
    return runs;
  };
  const std::vector<sim::HandlerRun> atStart = platformServices();
  const auto run = std::find_if(s->Report().drivers.begin(), s->Report().drivers.end(),
                                [](const sim::DriverRun& d) { return d.name == "PlatformServices"; });
  ASSERT_NE(s->Report().drivers.end(), run);
  EXPECT_EQ(EFI_NOT_FOUND, run->status);
  const std::size_t codesBefore = s->health().StatusCodes().Reported().size();
  ASSERT_TRUE(s->PciEnumerationComplete() && s->EndOfDxe() && s->SmmReadyToLock() && s->BootPhaseSignal() &&
              s->ReadyToBoot() && s->ExitBootServices());
  EXPECT_TRUE(s->core().FaultLog().empty()) << s->core().FaultLog().front();
  const std::vector<sim::HandlerRun> atEnd = platformServices();
  ASSERT_EQ(atStart.size(), atEnd.size());
  for (std::size_t i = 0; i < atEnd.size(); ++i) EXPECT_EQ(atStart[i].calls, atEnd[i].calls) << atEnd[i].event;
  // Status codes were reported after start-up, and no listener of PlatformServices heard them.
  const auto& codes = s->health().StatusCodes().Reported();
  ASSERT_GT(codes.size(), codesBefore);
  for (std::size_t i = codesBefore; i < codes.size(); ++i) EXPECT_EQ(0u, codes[i].listeners);
}

INSTANTIATE_WITH_BOTH_IMAGE_MODES(MissingSetup);

}  // namespace
