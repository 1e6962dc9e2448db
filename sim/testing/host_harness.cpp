/*
 * Builds test boards from the default board JSON and assembles the simulated firmware around one:
 * the machine, an in-memory variable store, runtime services, the DXE core, and the services
 * chosen in HarnessOptions. The constructor creates each part after the parts it is built on. It
 * then resets the support library's frame state, binds its hardware layer to this machine and
 * records the system table. The destructor undoes that binding before releasing the services. It
 * releases the platform and core first and the store last.
 */
#include "sim/testing/host_harness.h"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "sim/board/board_parser.h"
#include "sim/board/default_board.h"
#include "sim/boot/platform_setup.h"
#include "support/frame/driver_frame.h"
#include "support/hw/sim_ops.h"

namespace sim::testing {

// The patch is applied to the parsed default board and the result is serialised again, so it goes
// through the same ParseBoard checks as a board file. Patch text that is not JSON at all throws
// from nlohmann::json::parse instead of reaching the abort.
Board BoardWith(const std::string& mergePatchJson) {
  nlohmann::json board = nlohmann::json::parse(DefaultBoardJson());
  board.merge_patch(nlohmann::json::parse(mergePatchJson));
  std::string error;
  std::optional<Board> parsed = ParseBoard(board.dump(), "test board", &error);
  if (!parsed) {
    std::fprintf(stderr, "bad test board: %s\n", error.c_str());
    std::abort();
  }
  return *parsed;
}

HostHarness::HostHarness(const Board& board, const HarnessOptions& options) : board_(board) {
  machine_ = std::make_unique<Machine>(board_, clock_);
  std::string error;
  // The store is opened on ":memory:" rather than a file path. It is seeded with the board's
  // variables before the runtime services are built over it.
  store_ = VariableStore::Open(":memory:", VariableLimitsOf(board_), &error);
  if (!store_ || !SeedBoardVariables(*store_, board_, &error)) {
    std::fprintf(stderr, "variable store: %s\n", error.c_str());
    std::abort();
  }
  runtime_ = std::make_unique<RuntimeServicesModel>(*store_, clock_);
  core_ = std::make_unique<DxeCore>(clock_);
  // The core gets the runtime table before any protocol is installed or the HOB list is placed.
  core_->SetRuntimeServices(runtime_->Table());
  SeedGcdMemoryMap(*core_, board_);
  // hob_list_ stays null when the option is off, and HobList() then returns null.
  if (options.install_hob_list) hob_list_ = PlaceHobList(*core_, board_);
  if (options.install_pcd) {
    pcd_ = std::make_unique<PcdDatabase>(board_);
    core_->InstallProtocol(nullptr, kPcdTokenProtocolGuid, pcd_->TokenProtocol());
    core_->InstallProtocol(nullptr, kPiPcdProtocolGuid, pcd_->PiProtocol());
  }
  // The platform needs both the core and the machine, so it comes after them.
  if (options.install_platform) platform_ = std::make_unique<BoardPlatform>(board_, *core_, *machine_);
  if (options.install_s3_save_state) {
    s3_ = std::make_unique<S3SaveState>();
    core_->InstallProtocol(nullptr, kS3SaveStateProtocolGuid, s3_->Protocol());
  }
  InstallBoardProtocols(*core_, board_);

  // The support library is pointed at this harness only after every protocol is installed, so the
  // recorded system table is complete.
  FrameReset();
  SimHwBind(machine_->Ops());
  FrameRecordTablesKeepRuntime(nullptr, core_->SystemTable());
}

// The support library is unbound first, so nothing in it refers to parts being freed. The machine
// and clock are members and go after this body.
HostHarness::~HostHarness() {
  FrameReset();
  SimHwBind(nullptr);
  platform_.reset();
  core_.reset();
  s3_.reset();
  pcd_.reset();
  runtime_.reset();
  store_.reset();
}

}  // namespace sim::testing
