// Faults inside a firmware image, each provoked by a small image built here with the
// firmware toolchain: the simulator reports the fault, ends that image's entry with an
// error status and the boot goes on with the next driver.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sim/boot/boot_session.h"
#include "sim/testing/host_harness.h"

namespace fs = std::filesystem;

namespace {

std::string BuildDir() {
  const char* build = std::getenv("FW_BUILD_DIR");
  return build == nullptr ? "build" : build;
}

// Each image's entry point does one thing wrong. Each is built under a deliverable's
// name (the board lists only known drivers) in a folder of its own.
struct FaultCase {
  const char* name;
  const char* body;      // the body of DriverEntry
  const char* reported;  // a phrase of the fault the report names
};
const FaultCase kFaults[] = {
    {"StackHog",
     "char frame[256 * 1024]; asm volatile(\"\" : : \"r\"(frame) : \"memory\"); frame[0] = 1;"
     "asm volatile(\"\" : : \"r\"(frame) : \"memory\"); return frame[0];",
     "stack overflow into the guard below the guest stack"},
    {"ForgedCall", "return ((Entry)0x12345678)();", "call to an unknown address 0x12345678"},
    {"Ud2", "__builtin_trap();", "invalid instruction"},
    {"Spinner", "for (;;) asm volatile(\"\"); return 0;", "ran past the budget"},
    {"WildRead", "return *(volatile unsigned long long*)0x20000000;", "read outside mapped memory at 0x20000000"},
};

constexpr const char* kFaultyName = "HotPlugPadding";

int Shell(const std::string& command) {
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

class FaultImages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("fault_images_" + std::to_string(getpid()));
    for (const FaultCase& f : kFaults) {
      const fs::path folder = dir_ / f.name;
      fs::create_directories(folder);
      // A well-behaved driver boots next to each faulty one.
      for (const char* ext : {".efi", ".depex"})
        fs::copy_file(BuildDir() + "/efi/EntryListFilter" + ext, folder / (std::string("EntryListFilter") + ext));
      const fs::path source = folder / "fault.cpp";
      std::ofstream(source) << "using Entry = unsigned long long(__attribute__((ms_abi)) *)();\n"
                            << "extern \"C\" __attribute__((ms_abi)) unsigned long long DriverEntry(void*, void*) {\n"
                            << f.body << "\n}\n";
      const fs::path object = folder / "fault.obj";
      const fs::path image = folder / (std::string(kFaultyName) + ".efi");
      ASSERT_EQ(0, Shell(std::string(EFI_CLANG) +
                         " --target=x86_64-unknown-windows -O2 -ffreestanding -fno-exceptions -fno-rtti "
                         "-fno-stack-protector -mno-red-zone -mno-stack-arg-probe -c " +
                         source.string() + " -o " + object.string()))
          << f.name;
      ASSERT_EQ(0, Shell(std::string(EFI_LINKER) +
                         " /nologo /subsystem:efi_boot_service_driver /entry:DriverEntry /nodefaultlib /dynamicbase "
                         "/out:" +
                         image.string() + " " + object.string()))
          << f.name;
      // Dispatch condition TRUE.
      std::ofstream(folder / (std::string(kFaultyName) + ".depex"), std::ios::binary) << '\x06' << '\x08';
    }
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static fs::path dir_;
};

fs::path FaultImages::dir_;

TEST_F(FaultImages, EachFaultIsReportedAndEndsOnlyThatImagesEntry) {
  for (const FaultCase& f : kFaults) {
    const sim::Board board =
        sim::testing::BoardWith(std::string(R"({"drivers": [")") + kFaultyName + R"(", "EntryListFilter"]})");
    sim::BootOptions options;
    options.images = sim::ImageMode::kEfi;
    options.efi_dir = (dir_ / f.name).string();
    options.acpi_dir = BuildDir() + "/acpi";
    options.guest.block_budget = 2'000'000;
    std::string error;
    auto s = sim::BootSession::Create(board, options, &error);
    ASSERT_NE(nullptr, s) << f.name << ": " << error;
    const sim::BootReport report = s->Run();
    ASSERT_EQ(2u, report.drivers.size());
    const sim::DriverRun& bad = report.drivers[0];
    const sim::DriverRun& good = report.drivers[1];
    EXPECT_TRUE(bad.dispatched) << f.name;
    EXPECT_EQ(EFI_ABORTED, bad.status) << f.name;
    EXPECT_TRUE(good.dispatched) << f.name;
    EXPECT_EQ(EFI_SUCCESS, good.status) << f.name;
    ASSERT_EQ(1u, report.problems.size()) << f.name;
    EXPECT_NE(std::string::npos, report.problems[0].find(f.reported)) << f.name << ": " << report.problems[0];
    EXPECT_NE(std::string::npos, report.problems[0].find(std::string("a call into ") + kFaultyName + "+0x"))
        << report.problems[0];
    ASSERT_FALSE(report.phases.empty()) << f.name;
    EXPECT_EQ("exit boot services", report.phases.back().name) << f.name << ": the boot goes on through every phase";
  }
}

}  // namespace
