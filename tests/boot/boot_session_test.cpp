// Booting boards through the dispatcher and the phases with the real host images.
#include "sim/boot/boot_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "sim/board/default_board.h"
#include "sim/board/guid_text.h"
#include "sim/testing/host_harness.h"
#include "support/uefi/guids.h"

namespace {

// When FW_BUILD_DIR is set, host images come from its lib subdirectory, so a run against a
// particular build loads that build's shared objects; otherwise the simulator's default image
// directory is used.
std::string ImageDir() {
  const char* build = std::getenv("FW_BUILD_DIR");
  return build ? std::string(build) + "/lib" : sim::DefaultImageDir();
}

// The same choice for EFI images: FW_BUILD_DIR/efi when the variable is set, the default EFI
// directory otherwise.
std::string EfiDir() {
  const char* build = std::getenv("FW_BUILD_DIR");
  return build ? std::string(build) + "/efi" : sim::DefaultEfiDir();
}

// Defaults to seed 0, host images and the ":memory:" variable store; the persistence test passes a
// file path in its place. A failed Create records a non-fatal failure carrying the error text and
// returns null.
std::unique_ptr<sim::BootSession> Session(const sim::Board& board, std::uint64_t seed = 0,
                                          const std::string& varstore = ":memory:",
                                          sim::ImageMode mode = sim::ImageMode::kHost) {
  sim::BootOptions options;
  options.seed = seed;
  options.images = mode;
  options.image_dir = ImageDir();
  options.efi_dir = EfiDir();
  options.varstore_path = varstore;
  std::string error;
  auto s = sim::BootSession::Create(board, options, &error);
  EXPECT_NE(nullptr, s) << error;
  return s;
}

// Places each dispatched driver's name at its d.order slot, so the orders of two sessions compare
// as plain vectors. Drivers that were never dispatched leave empty strings, and every order value
// must be below the number of drivers.
std::vector<std::string> DispatchOrder(const sim::BootReport& report) {
  std::vector<std::string> order(report.drivers.size());
  for (const auto& d : report.drivers)
    if (d.dispatched) order[d.order] = d.name;
  return order;
}

// The scenarios that boot images run with both builds of the drivers.
class BootModes : public ::testing::TestWithParam<sim::ImageMode> {
 protected:
  // Forwards the test's image mode, so each BootModes test runs once with host images and once
  // with EFI images.
  std::unique_ptr<sim::BootSession> Session(const sim::Board& board, std::uint64_t seed = 0,
                                            const std::string& varstore = ":memory:") {
    return ::Session(board, seed, varstore, GetParam());
  }
};

}  // namespace

// Instantiations are named by ImageModeName, so a failing case shows which image build it ran.
INSTANTIATE_TEST_SUITE_P(Images, BootModes, ::testing::Values(sim::ImageMode::kHost, sim::ImageMode::kEfi),
                         [](const auto& info) { return std::string(sim::ImageModeName(info.param)); });

TEST_P(BootModes, DefaultBoardDispatchesAllEightAndRunsEveryPhase) {
  auto s = Session(sim::DefaultBoard());
  ASSERT_NE(nullptr, s);
  const sim::BootReport report = s->Run();
  // The default board lists eight drivers; each one must be dispatched and return EFI_SUCCESS, and
  // the note explains any driver left undispatched.
  ASSERT_EQ(8u, report.drivers.size());
  for (const auto& d : report.drivers) {
    EXPECT_TRUE(d.dispatched) << d.name << ": " << d.note;
    EXPECT_EQ(EFI_SUCCESS, d.status) << d.name;
  }
  std::vector<std::string> phases;
  for (const auto& p : report.phases) phases.push_back(p.name);
  // Phases must run in exactly this order, ending with exit boot services, which the next check
  // confirms on the core.
  EXPECT_EQ((std::vector<std::string>{"start-up", "PCI enumeration complete", "end of DXE", "SMM ready-to-lock",
                                      "boot-phase signal", "ready-to-boot", "exit boot services"}),
            phases);
  EXPECT_TRUE(s->core().BootServicesExited());
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
  // Every image but AcpiTableManager performs the time-base wait of at least 364 ticks.
  for (const auto& d : report.drivers)
    if (d.name != "AcpiTableManager") EXPECT_GE(d.virtual_ns, 364u * 1000000000u / 3579545u) << d.name;
  // The protocols each entry installed are named, the standard ones as the UEFI and PI
  // specifications spell them.
  const std::map<std::string, std::vector<std::string>> protocols = {
      {"AcpiTableManager", {"EFI_ACPI_TABLE_PROTOCOL", "EFI_ACPI_SDT_PROTOCOL"}},
      {"ImageAuthPolicy", {"EFI_SECURITY2_ARCH_PROTOCOL", "EFI_DEFERRED_IMAGE_LOAD_PROTOCOL"}},
      {"HotPlugPadding", {"EFI_PCI_HOT_PLUG_INIT_PROTOCOL"}},
      {"AcpiFixups", {"PlatformNvsBlockProtocol", "EFI_DEVICE_PATH_PROTOCOL"}},
      {"SetupDefaults", {"BoardHooksProtocol"}},
  };
  for (const auto& d : report.drivers) {
    // Each reported protocol must be a name: text that parses as a GUID means the protocol was not
    // named.
    for (const std::string& p : d.protocols) EXPECT_FALSE(sim::ParseGuidText(p).has_value()) << d.name << ": " << p;
    // Drivers listed in the map must have installed at least these protocols; extra protocols are
    // allowed.
    if (const auto it = protocols.find(d.name); it != protocols.end())
      for (const std::string& p : it->second)
        EXPECT_NE(d.protocols.end(), std::find(d.protocols.begin(), d.protocols.end(), p)) << d.name << ": " << p;
  }
}

// Not parameterized: only host images are used. The session is never run, so the GCD map reflects
// the board's resource descriptors alone.
TEST(BootSession, GcdMapComesFromTheBoardsResourceDescriptors) {
  auto s = Session(sim::DefaultBoard());
  DXE_SERVICES* ds = s->core().DxeServices();
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR d{};
  // 0xC0000000 lies in memory-mapped I/O that carries the runtime capability, so setting UC plus
  // RUNTIME over 256 MiB from there succeeds.
  ASSERT_EQ(EFI_SUCCESS, ds->GetMemorySpaceDescriptor(0xC0000000, &d));
  EXPECT_EQ(EfiGcdMemoryTypeMemoryMappedIo, d.GcdMemoryType);
  EXPECT_NE(0u, d.Capabilities & EFI_MEMORY_RUNTIME);
  EXPECT_EQ(EFI_SUCCESS, ds->SetMemorySpaceAttributes(0xC0000000, 0x10000000, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME));
  // 0x1000000 (16 MiB) is system memory with write-back attributes.
  ASSERT_EQ(EFI_SUCCESS, ds->GetMemorySpaceDescriptor(0x1000000, &d));
  EXPECT_EQ(EfiGcdMemoryTypeSystemMemory, d.GcdMemoryType);
  EXPECT_EQ(EFI_MEMORY_WB, d.Attributes);
}

// For each of eight seeds, two fresh sessions must dispatch in the same order. Across the seeds,
// more than four distinct orders must appear, which shows the seed really shuffles the drivers
// that are ready.
TEST_P(BootModes, SeedShufflesReadyDriversAndRepeats) {
  std::set<std::vector<std::string>> orders;
  for (std::uint64_t seed = 0; seed < 8; ++seed) {
    auto a = Session(sim::DefaultBoard(), seed);
    a->Dispatch();
    const auto first = DispatchOrder(a->Report());
    a.reset();
    auto b = Session(sim::DefaultBoard(), seed);
    b->Dispatch();
    EXPECT_EQ(first, DispatchOrder(b->Report())) << "seed " << seed << " repeats";
    orders.insert(first);
  }
  EXPECT_GT(orders.size(), 4u) << "different seeds give different orders";
}

TEST_P(BootModes, BoardListsWhichDriversRun) {
  // A board whose driver list names only two drivers: exactly those are dispatched, and
  // AmlNamePatcher gets no image handle.
  const sim::Board board = sim::testing::BoardWith(R"({"drivers": ["AcpiFixups", "HotPlugPadding"]})");
  auto s = Session(board);
  s->Dispatch();
  std::set<std::string> names;
  for (const auto& d : s->Report().drivers) {
    EXPECT_TRUE(d.dispatched) << d.name;
    names.insert(d.name);
  }
  EXPECT_EQ((std::set<std::string>{"AcpiFixups", "HotPlugPadding"}), names);
  EXPECT_EQ(nullptr, s->ImageHandle("AmlNamePatcher"));
  EXPECT_NE(nullptr, s->ImageHandle("AcpiFixups"));
}

// Two loads of the same host image must have different entry addresses. A name with no image fails
// with null and an error that names it.
TEST(BootSession, EachBootLoadsFreshImageInstances) {
  std::string error;
  auto a = sim::HostImage::Load(ImageDir(), "EntryListFilter", &error);
  auto b = sim::HostImage::Load(ImageDir(), "EntryListFilter", &error);
  ASSERT_NE(nullptr, a) << error;
  ASSERT_NE(nullptr, b) << error;
  EXPECT_NE(reinterpret_cast<void*>(a->Entry()), reinterpret_cast<void*>(b->Entry()))
      << "two loads are two instances with their own code and globals";
  EXPECT_EQ(nullptr, sim::HostImage::Load(ImageDir(), "NoSuchDriver", &error));
  EXPECT_NE(std::string::npos, error.find("NoSuchDriver"));
}

TEST_P(BootModes, NonVolatileVariablesPersistAcrossBoots) {
  // The mode name in the file name keeps the host and EFI runs from sharing a store, and removing
  // the file first stops a previous run's variables from satisfying the check.
  const std::filesystem::path store =
      std::filesystem::temp_directory_path() /
      (std::string("boot_session_test_varstore_") + sim::ImageModeName(GetParam()) + ".sqlite");
  std::filesystem::remove(store);
  const EFI_GUID vendor = "6A1EE763-D47A-43B4-AABE-EF1DE2AB56FC"_guid;
  const std::uint8_t value[] = {7, 7, 7};
  {
    // The first session ends at the end of this block, before the second one opens the same store
    // file.
    auto s = Session(sim::DefaultBoard(), 0, store.string());
    s->Dispatch();
    EFI_RUNTIME_SERVICES* rt = s->core().SystemTable()->RuntimeServices;
    ASSERT_EQ(EFI_SUCCESS, rt->SetVariable(u"Persisted", &vendor,
                                           EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, 3, value));
    // Without EFI_VARIABLE_NON_VOLATILE, this variable must be gone in the next session.
    ASSERT_EQ(EFI_SUCCESS, rt->SetVariable(u"Forgotten", &vendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, 3, value));
  }
  auto s = Session(sim::DefaultBoard(), 0, store.string());
  EFI_RUNTIME_SERVICES* rt = s->core().SystemTable()->RuntimeServices;
  std::uint8_t out[8] = {};
  // The buffer offers 8 bytes, and GetVariable shrinks size to the 3 bytes that were stored.
  UINTN size = sizeof out;
  EXPECT_EQ(EFI_SUCCESS, rt->GetVariable(u"Persisted", &vendor, nullptr, &size, out));
  EXPECT_EQ(3u, size);
  EXPECT_EQ(7, out[2]);
  size = sizeof out;
  EXPECT_EQ(EFI_NOT_FOUND, rt->GetVariable(u"Forgotten", &vendor, nullptr, &size, out));
  std::filesystem::remove(store);
}

// The platform's S3 save-state service is installed before any driver starts, and each
// entry names the image whose code wrote it ("host" for code outside every image).
TEST(BootSession, S3SaveStateRecordsEntriesWithTheirWriter) {
  // Nothing is dispatched, so the save-state protocol must already be installed when the session
  // is created.
  auto s = Session(sim::DefaultBoard());
  ASSERT_NE(nullptr, s);
  EFI_S3_SAVE_STATE_PROTOCOL* s3 = nullptr;
  ASSERT_EQ(EFI_SUCCESS, s->core().BootServices()->LocateProtocol(&kS3SaveStateProtocolGuid, nullptr,
                                                                  reinterpret_cast<void**>(&s3)));
  const UINT8 value = 0x5A;
  // Written from the test itself, outside every image, so the entry is attributed "by=host".
  ASSERT_EQ(EFI_SUCCESS,
            s3->Write(s3, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, EfiBootScriptWidthUint8, UINT64{0xB2}, UINTN{1}, &value));
  ASSERT_EQ(1u, s->s3().Entries().size());
  EXPECT_EQ("IO_WRITE opcode=0x00 width=Uint8 address=0xB2 count=1 value=0x5A by=host",
            sim::S3EntryText(s->s3().Entries()[0]));
}
