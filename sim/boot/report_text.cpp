#include "sim/boot/report_text.h"

#include "sim/trace/text.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace sim {

namespace {

std::string Format(const char* fmt, auto... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

std::string Join(const std::vector<std::string>& items) {
  if (items.empty()) return "-";
  return std::accumulate(std::next(items.begin()), items.end(), items.front(),
                         [](std::string a, const std::string& b) { return a + ", " + b; });
}

}  // namespace

void WriteReport(const BootReport& report, const Machine& machine, std::ostream& out) {
  out << "Board: " << report.board << "   seed: " << report.seed << "\n\n";

  out << "Drivers, in dispatch order:\n";
  out << Format("  %-3s %-18s %-22s %12s %12s  %s\n", "#", "driver", "status", "virtual", "host cpu",
                "protocols installed");
  std::vector<const DriverRun*> runs;
  for (const DriverRun& r : report.drivers) runs.push_back(&r);
  std::stable_sort(runs.begin(), runs.end(), [](const DriverRun* a, const DriverRun* b) {
    return (a->dispatched ? a->order : 1 << 30) < (b->dispatched ? b->order : 1 << 30);
  });
  for (const DriverRun* r : runs) {
    if (r->dispatched) {
      out << Format("  %-3d %-18s %-22s %9.1f us %9.3f ms  ", r->order + 1, r->name.c_str(),
                    StatusText(r->status).c_str(), r->virtual_ns / 1e3, r->host_cpu_ms)
          << Join(r->protocols) << "\n";
    } else {
      out << Format("  %-3s %-18s ", "-", r->name.c_str()) << r->note << "\n";
    }
  }

  out << "\nProgress codes (port 0x80):";
  const auto& codes = machine.ProgressCodes();
  if (codes.empty()) out << " none";
  for (const ProgressCode& c : codes) out << Format(" %02llX", static_cast<unsigned long long>(c.value));
  out << "\n\nPhases (virtual time):\n";
  for (const PhaseRun& p : report.phases)
    out << Format("  %-26s %10.3f ms -> %10.3f ms  (%0.3f ms)\n", p.name.c_str(), p.virtual_start_ns / 1e6,
                  p.virtual_end_ns / 1e6, (p.virtual_end_ns - p.virtual_start_ns) / 1e6);
  if (report.reset) out << "\nPlatform reset: " << *report.reset << "\n";
  out << "\nProblems noticed by the simulator:";
  if (report.problems.empty()) out << " none";
  out << "\n";
  for (const std::string& p : report.problems) out << "  " << p << "\n";
}

}  // namespace sim
