/*
 * Records each fault the core detects: it bumps the per-kind counter, writes a trace line when
 * tracing is on, adds a timeline instant, optionally echoes to stderr and appends a log entry. All
 * of these use one text prefixed by the fault's name.
 */
#include "sim/core/diagnostics.h"

#include <cstdio>

#include "sim/timeline/timeline.h"
#include "sim/trace/trace.h"

namespace sim {

namespace {

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kBadFree:
      return "bad free";
    case Fault::kTpl:
      return "TPL error";
    case Fault::kAfterExit:
      return "call after ExitBootServices";
    case Fault::kDeadlock:
      return "deadlock";
    case Fault::kGuest:
      return "image fault";
    case Fault::kUnloaded:
      return "call into an unloaded image";
    case Fault::kCount:
      break;
  }
  // kCount and any value outside the enum fall through to the generic name.
  return "fault";
}

}  // namespace

void Diagnostics::Report(Fault fault, const std::string& text) {
  ++counts_[static_cast<unsigned>(fault)];
  std::string line = std::string(FaultName(fault)) + ": " + text;
  if (Trace::Enabled()) Trace::Line("bs", "error " + line);
  // The timeline entry is written whether or not tracing is enabled.
  Timeline::Instant(line, "fault");
  if (echo_) std::fprintf(stderr, "sim core: %s\n", line.c_str());
  log_.push_back(std::move(line));
}

}  // namespace sim
