// `boardsim sweep`: boots the board once per service call of a clean boot with that call
// failed (failure injection), and says of each failure point whether the boot handled
// it, surfaced it, or ended in a fault.
#pragma once

#include <cstdint>
#include <ostream>

#include "sim/board/board.h"
#include "sim/boot/boot_session.h"

namespace sim {

struct SweepOptions {
  BootOptions boot;  // the image build and seed of every boot (fail_call is set per boot)
  // Fail every `every`-th call (1: all), plus the first call of each service.
  std::uint64_t every = 1;
  unsigned jobs = 1;         // boots run in this many processes at once
  unsigned timeout_s = 120;  // a boot longer than this is a fault (a hang)
};

// Prints one line per failure point, in call order, and the summary line
// "sweep: N calls, H handled, S surfaced, F faults". Returns 0 without faults, 3 with
// faults, 1 when the clean boot cannot run.
int RunSweepCommand(const Board& board, const SweepOptions& options, std::ostream& out, std::ostream& err);

}  // namespace sim
