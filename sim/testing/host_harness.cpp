#include "sim/testing/host_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "sim/board/board_parser.h"
#include "sim/board/default_board.h"
#include "sim/board/hob_list.h"
#include "support/frame/driver_frame.h"
#include "support/hw/sim_ops.h"

namespace sim::testing {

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
  VariableLimits limits;
  limits.max_variable_size = board_.variable_store.maximum_variable_size;
  limits.max_storage_size = board_.variable_store.maximum_storage_size;
  store_ = VariableStore::Open(":memory:", limits, &error);
  if (!store_) {
    std::fprintf(stderr, "variable store: %s\n", error.c_str());
    std::abort();
  }
  for (const BoardVariable& v : board_.variables) store_->Seed(v.name, v.guid, v.attributes, v.data);
  runtime_ = std::make_unique<RuntimeServicesModel>(*store_, clock_);
  core_ = std::make_unique<DxeCore>(clock_);
  core_->SetRuntimeServices(runtime_->Table());

  if (options.install_hob_list) {
    const std::size_t size = BuildHobList(board_, 0).size();
    const EFI_PHYSICAL_ADDRESS at = core_->AllocatePages(EfiBootServicesData, EfiSizeToPages(size));
    const std::vector<std::uint8_t> hobs = BuildHobList(board_, at);
    std::copy(hobs.begin(), hobs.end(), reinterpret_cast<std::uint8_t*>(at));
    hob_list_ = reinterpret_cast<void*>(at);
    core_->InstallConfigurationTable(&kHobListGuid, hob_list_);
  }
  if (options.install_pcd) {
    pcd_ = std::make_unique<PcdDatabase>(board_);
    core_->InstallProtocol(nullptr, kPcdTokenProtocolGuid, pcd_->TokenProtocol());
    core_->InstallProtocol(nullptr, kPiPcdProtocolGuid, pcd_->PiProtocol());
  }

  FrameReset();
  SimHwBind(machine_->Ops());
  FrameRecordTablesKeepRuntime(nullptr, core_->SystemTable());
}

HostHarness::~HostHarness() {
  FrameReset();
  SimHwBind(nullptr);
  core_.reset();
  pcd_.reset();
  runtime_.reset();
  store_.reset();
}

}  // namespace sim::testing
