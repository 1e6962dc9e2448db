// A fresh DxeCore per test, reached through its C-ABI tables as a driver would.
#pragma once

#include <gtest/gtest.h>

#include "sim/core/dxe_core.h"

namespace sim {

class CoreTest : public ::testing::Test {
 public:
  static DxeCoreOptions Quiet() {
    DxeCoreOptions options;
    options.echoFaults = false;  // the tests provoke faults on purpose and assert on the counters
    return options;
  }

 protected:
  CoreTest() : core_(clock_, Quiet()) {}

  EFI_BOOT_SERVICES* bs() { return core_.BootServices(); }

  VirtualClock clock_;
  DxeCore core_;
};

}  // namespace sim
