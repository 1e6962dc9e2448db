#include "sim/emu/run_watchdog.h"

#include <utility>

namespace sim {

RunWatchdog::RunWatchdog(std::chrono::milliseconds period, std::function<void()> stop)
    : period_(period), stop_(std::move(stop)), thread_([this] { Watch(); }) {}

RunWatchdog::~RunWatchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

// Only the simulator's thread writes the generation.
void RunWatchdog::Enter() { generation_.store((generation_.load() | 1) + 2); }

void RunWatchdog::Leave() {
  const std::uint64_t g = generation_.load();
  if ((g & 1) != 0) generation_.store(g + 1);
}

void RunWatchdog::Watch() {
  std::uint64_t seen = 0;  // the generation at the previous wake
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, period_, [this] { return quit_; })) {
    const std::uint64_t now = generation_.load();
    // The same call has been running since the last wake: a whole period at least.
    if ((now & 1) != 0 && now == seen) {
      fired_.store(true);
      stop_();
    }
    seen = now;
  }
}

}  // namespace sim
