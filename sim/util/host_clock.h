// The host's clocks, in nanoseconds: the monotonic clock, which the C library reads
// without a system call, and the calling thread's CPU time, which takes one.
#pragma once

#include <time.h>

#include <cstdint>

namespace sim {

inline std::uint64_t HostClockNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

inline std::uint64_t MonotonicNs() { return HostClockNs(CLOCK_MONOTONIC); }
inline std::uint64_t ThreadCpuNs() { return HostClockNs(CLOCK_THREAD_CPUTIME_ID); }

}  // namespace sim
