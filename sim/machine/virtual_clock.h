// The simulated machine's time. Nothing in the simulator reads the host clock: the PM
// timer, Stall and the per-phase report all derive from this counter, so a boot is
// reproducible for a given board and seed.
#pragma once

#include <cstdint>

namespace sim {

class VirtualClock {
 public:
  std::uint64_t Nanoseconds() const { return ns_; }
  void Advance(std::uint64_t ns) { ns_ += ns; }
  void AdvanceMicroseconds(std::uint64_t us) { ns_ += us * 1000; }

 private:
  std::uint64_t ns_ = 0;
};

}  // namespace sim
