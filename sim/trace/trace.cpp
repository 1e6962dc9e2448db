/*
 * Writes numbered trace lines to one file kept in static state; Open restarts the count at zero,
 * and Line drops its text while no file is open.
 */
#include "sim/trace/trace.h"

namespace sim {

std::FILE* Trace::sink_ = nullptr;
unsigned long long Trace::sequence_ = 0;

bool Trace::Open(const std::string& path) {
  Close();
  sink_ = std::fopen(path.c_str(), "w");
  sequence_ = 0;
  return sink_ != nullptr;
}

void Trace::Close() {
  if (sink_ != nullptr) std::fclose(sink_);
  sink_ = nullptr;
}

void Trace::Line(const char* category, const std::string& text) {
  if (sink_ == nullptr) return;
  std::fprintf(sink_, "%08llu %-5s %s\n", sequence_++, category, text.c_str());
}

}  // namespace sim
