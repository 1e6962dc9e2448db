#include "sim/machine/poll_wait_meter.h"

#include "sim/util/host_clock.h"

namespace sim {

// The monotonic clock by default: it costs the loop little, where a thread CPU clock would
// cost a system call on every pass.
PollWaitMeter::PollWaitMeter(HostClock clock) : clock_(clock != nullptr ? clock : &MonotonicNs) {}

void PollWaitMeter::Poll(std::size_t processor, std::uint64_t virtual_ns) {
  const std::uint64_t now = clock_();
  if (polling_ && processor == processor_) {
    ++totals_.polls;
    totals_.virtual_ns += virtual_ns - last_virtual_ns_;
    if (now - last_host_ns_ <= kMaxPassHostNs) totals_.host_ns += now - last_host_ns_;
  }
  polling_ = true;
  processor_ = processor;
  last_virtual_ns_ = virtual_ns;
  last_host_ns_ = now;
}

}  // namespace sim
