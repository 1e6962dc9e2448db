// A simulated board for tests that link driver or support code directly instead of
// loading images: the machine, the DXE core, the variable store and the runtime
// services of a board, with the support library's globals pointed at them and its
// hardware layer bound to the machine.
#pragma once

#include <memory>
#include <string>

#include "sim/board/board.h"
#include "sim/board/pcd.h"
#include "sim/core/dxe_core.h"
#include "sim/machine/machine.h"
#include "sim/platform/board_platform.h"
#include "sim/s3/s3_save_state.h"
#include "sim/vars/runtime_services.h"
#include "sim/vars/variable_store.h"

namespace sim::testing {

// The default board with an RFC 7386 JSON merge patch applied (objects merge, arrays
// and values replace). Aborts the test program with the parser's message on a bad patch.
Board BoardWith(const std::string& mergePatchJson);

struct HarnessOptions {
  bool install_hob_list = true;       // publish the board's HOB list in the configuration table
  bool install_pcd = true;            // install the two configuration-database protocols
  bool install_platform = false;      // the firmware around the platform drivers (sim/platform)
  bool install_s3_save_state = true;  // install the S3 save-state service
};

class HostHarness {
 public:
  explicit HostHarness(const Board& board, const HarnessOptions& options = {});
  ~HostHarness();
  HostHarness(const HostHarness&) = delete;
  HostHarness& operator=(const HostHarness&) = delete;

  Machine& machine() { return *machine_; }
  DxeCore& core() { return *core_; }
  VariableStore& variables() { return *store_; }
  RuntimeServicesModel& runtime() { return *runtime_; }
  PcdDatabase* pcd() { return pcd_.get(); }
  BoardPlatform* platform() { return platform_.get(); }
  S3SaveState* s3() { return s3_.get(); }  // null when the options left it out
  VirtualClock& clock() { return clock_; }
  EFI_SYSTEM_TABLE* SystemTable() { return core_->SystemTable(); }
  void* HobList() const { return hob_list_; }

 private:
  Board board_;
  VirtualClock clock_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<VariableStore> store_;
  std::unique_ptr<RuntimeServicesModel> runtime_;
  std::unique_ptr<DxeCore> core_;
  std::unique_ptr<PcdDatabase> pcd_;
  std::unique_ptr<BoardPlatform> platform_;
  std::unique_ptr<S3SaveState> s3_;
  void* hob_list_ = nullptr;
};

}  // namespace sim::testing
