// Faults the core detects in its callers: bad frees, invalid TPL transitions, calls
// after boot services ended, waits that could never end. Each is counted, logged and
// (when tracing) written to the trace, and the call is refused or made harmless; the
// simulator never crashes on them. Tests assert on the counters.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class Fault : unsigned {
  kBadFree,    // FreePages/FreePool of something that is not an outstanding allocation
  kTpl,        // RaiseTPL below the current level, RestoreTPL above it, a service above its TPL limit
  kAfterExit,  // a boot service called after ExitBootServices
  kDeadlock,   // WaitForEvent with nothing that could ever signal
  kGuest,      // an image under the CPU emulator faulted (bad access, invalid instruction, hang, ...)
  kUnloaded,   // a call into an image that was unloaded (its entry point returned an error)
  kCount,
};

class Diagnostics {
 public:
  void Report(Fault fault, const std::string& text);
  std::uint64_t Count(Fault fault) const { return counts_[static_cast<unsigned>(fault)]; }
  const std::vector<std::string>& Log() const { return log_; }
  // Echo each report to stderr (on by default).
  void SetEcho(bool echo) { echo_ = echo; }

 private:
  std::array<std::uint64_t, static_cast<unsigned>(Fault::kCount)> counts_{};
  std::vector<std::string> log_;
  bool echo_ = true;
};

}  // namespace sim
