// Watches the simulator's outermost calls into the images from a thread of its own. A
// call still running after a whole period is stopped, once a period, so that the caller
// can start counting its blocks against the hang budget. Counting from the start would
// cost the emulator a hook call on every block of every call, and almost every call ends
// long before a period has passed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace sim {

class RunWatchdog {
 public:
  // `stop` is called on the watchdog's thread; it must be safe to call while the run
  // goes on (the emulator's stop request is).
  RunWatchdog(std::chrono::milliseconds period, std::function<void()> stop);
  ~RunWatchdog();
  RunWatchdog(const RunWatchdog&) = delete;
  RunWatchdog& operator=(const RunWatchdog&) = delete;

  void Enter();  // an outermost call starts (a call left by longjmp is simply replaced)
  void Leave();  // it has ended
  // Whether the watchdog has stopped a run since the last time this was asked.
  bool TakeFired() { return fired_.exchange(false); }

 private:
  void Watch();

  const std::chrono::milliseconds period_;
  const std::function<void()> stop_;
  std::atomic<std::uint64_t> generation_{0};  // odd while a call runs
  std::atomic<bool> fired_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace sim
