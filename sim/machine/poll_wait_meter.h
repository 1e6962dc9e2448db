// Busy waits on the PM timer, told apart from the work around them. A driver that
// waits polls the counter in a loop (with only pause hints, flag reads and interrupt
// switches between the reads); each read advances the virtual clock, so the loop ends
// after the virtual time the hardware asks for, having spent host CPU on every pass.
// The meter adds up, for the passes of such loops, the virtual time they stand for and
// the host time they took, so boot-cost figures can leave the waits out.
#pragma once

#include <cstdint>

namespace sim {

struct PollWaitTotals {
  std::uint64_t polls = 0;       // reads that continued a polling loop
  std::uint64_t virtual_ns = 0;  // virtual time from each loop's first read to its last
  std::uint64_t host_ns = 0;     // host time the counted passes took
};

class PollWaitMeter {
 public:
  // Host nanoseconds on a monotonic clock; replaceable for tests.
  using HostClock = std::uint64_t (*)();
  explicit PollWaitMeter(HostClock clock = nullptr);

  // A pass between two reads longer than this on the host was not spent polling (the
  // thread was descheduled, or the code between the reads did other work): it is not
  // counted as waiting, so the figures never flatter the work around the waits.
  static constexpr std::uint64_t kMaxPassHostNs = 20000;

  // A read of the counter by `processor` that ended at virtual time `virtual_ns`.
  void Poll(std::size_t processor, std::uint64_t virtual_ns);
  // Any other access: the loop, if one was running, is over.
  void Break() { polling_ = false; }

  const PollWaitTotals& Totals() const { return totals_; }

 private:
  HostClock clock_;
  bool polling_ = false;
  std::size_t processor_ = 0;
  std::uint64_t last_virtual_ns_ = 0;
  std::uint64_t last_host_ns_ = 0;
  PollWaitTotals totals_;
};

}  // namespace sim
