// A simulated board with the platform around PlatformServices, for tests that link the
// driver's code directly: the harness, the driver state cleared, and helpers to run the
// constructor step and the start-up routine.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform_services/debug_message.h"
#include "platform_services/initialise.h"
#include "platform_services/platform_state.h"
#include "platform_services/startup.h"
#include "sim/testing/host_harness.h"
#include "support/lib/startup_ledger.h"

namespace platform_test {

inline sim::testing::HarnessOptions WithPlatform() {
  sim::testing::HarnessOptions o;
  o.install_platform = true;
  return o;
}

class PlatformBoard {
 public:
  explicit PlatformBoard(const sim::Board& board, const sim::testing::HarnessOptions& options = WithPlatform())
      : harness_(board, options) {
    Forget();
  }
  ~PlatformBoard() { Forget(); }

  // The constructor step and the start-up routine, as the image entry runs them.
  EFI_STATUS Start() {
    PlatformServicesInitialise(nullptr, harness_.SystemTable());
    return PlatformServicesStart(nullptr, harness_.SystemTable());
  }

  sim::testing::HostHarness& harness() { return harness_; }
  sim::BoardPlatform& platform() { return *harness_.platform(); }
  sim::Machine& machine() { return harness_.machine(); }
  sim::DxeCore& core() { return harness_.core(); }

 private:
  static void Forget() {
    gPlatformServices = {};
    TraceChannelHandleForget();
    LedgerClear();  // events of an earlier harness are not this one's to close
  }

  sim::testing::HostHarness harness_;
};

}  // namespace platform_test
