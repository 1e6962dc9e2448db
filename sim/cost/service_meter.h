// Host time spent in the firmware services (boot and runtime services) the simulator
// provides, apart from the image code they call back into (notification functions), so
// the boot's cost figures can show the drivers' own work apart from the simulator's.
// The boot runs on one thread: the meter keeps one nesting stack for the process.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

// How a service's time is taken. Services that only compute (memory, events, protocols)
// read the monotonic clock, which costs no system call; services that may wait for the
// disk (the variable store's writes) read the thread's CPU clock, which leaves the wait out.
enum class ServiceClock : std::uint8_t { kMonotonic, kThreadCpu };

class ServiceMeter {
 public:
  // A service begins or ends; services may nest (the outermost one's clock is used).
  static void EnterService(ServiceClock clock);
  static void LeaveService();
  // A call into image code begins or ends: time inside it is not the service's.
  static void EnterImage();
  static void LeaveImage();
  // Forgets the calls in progress (a reset jumped out of them), counting the time of the
  // service that was running.
  static void Reset();
  // True inside a service that image code called directly (not one nested in another
  // service, nor one host code called).
  static bool OutermostFromImage() {
    return frames_.size() >= 2 && frames_.back() != Frame::kImage && frames_[frames_.size() - 2] == Frame::kImage;
  }
  // Host nanoseconds spent in services so far.
  static std::uint64_t ServiceNs();
  // Monotonic nanoseconds the services timed on the thread CPU clock spent off the
  // processor (waiting for the disk) so far. A caller that compares its own wall-clock
  // and CPU time can tell this wait from time the thread was descheduled.
  static std::uint64_t BlockedNs();

 private:
  enum class Frame : std::uint8_t { kImage, kMonotonic, kThreadCpu };
  static bool InService() { return !frames_.empty() && frames_.back() != Frame::kImage; }
  static std::uint64_t Now(Frame kind);
  static void StartStretch(Frame kind);
  static std::uint64_t StretchSoFar();
  static void EndStretch();  // adds the running stretch, if any, to the totals
  static std::vector<Frame> frames_;
  static Frame stretch_kind_;           // the clock of the running service stretch
  static std::uint64_t start_ns_;       // when it began, on that clock
  static std::uint64_t start_wall_ns_;  // and on the monotonic clock (thread CPU stretches)
  static std::uint64_t total_ns_;
  static std::uint64_t blocked_ns_;
};

// One service call for the lifetime of the object.
class ServiceScope {
 public:
  explicit ServiceScope(ServiceClock clock = ServiceClock::kMonotonic) { ServiceMeter::EnterService(clock); }
  ~ServiceScope() { ServiceMeter::LeaveService(); }
  ServiceScope(const ServiceScope&) = delete;
  ServiceScope& operator=(const ServiceScope&) = delete;
};

}  // namespace sim
