// An ordered record of every boot-service call and hardware access, written when
// `boardsim boot --trace FILE` asks for it. Components call Trace::Line(); when no
// sink is open the call costs one branch.
#pragma once

#include <cstdio>
#include <string>

namespace sim {

class Trace {
 public:
  // Opens (truncates) the trace file; false when it cannot be opened.
  static bool Open(const std::string& path);
  static void Close();
  static bool Enabled() { return sink_ != nullptr; }
  // One line: category (for example "bs", "io", "mmio", "msr") and a free-form text.
  static void Line(const char* category, const std::string& text);

 private:
  static std::FILE* sink_;
  static unsigned long long sequence_;
};

}  // namespace sim
