#include "sim/machine/poll_wait_meter.h"

#include <time.h>

namespace sim {

namespace {

std::uint64_t MonotonicNs() {
  // The monotonic clock is read without a system call, so metering costs the loop
  // little; a thread CPU clock would cost a system call on every pass.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace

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
