/*
 * Writes the boot report as plain text. WriteReport prints, in a fixed order: the board and seed,
 * each image's digest and load address, the drivers in dispatch order, the event handlers and
 * driver-work totals, the port-0x80 progress codes, the phases, and then the lists of findings,
 * entry lists, image loads, measurements and problems the report gathered. WriteAcpiNames reads
 * the published DSDT from the core's memory, prints four integer names, and dumps the blocks they
 * describe when the lengths are in range. Format and Join build fixed-width fields and
 * comma-separated lists.
 */
#include "sim/boot/report_text.h"

#include "sim/acpi/acpi_checker.h"
#include "sim/acpi/sim_memory.h"
#include "sim/boot/dsdt_names.h"
#include "sim/trace/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <optional>
#include <span>
#include <tuple>

namespace sim {

namespace {

// snprintf writes at most sizeof buf bytes including the terminator, so any result longer than 255
// characters is truncated.
std::string Format(const char* fmt, auto... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

// An empty list prints as "-". Otherwise the items are joined with ", ", so {"A", "B", "C"} gives
// "A, B, C".
std::string Join(const std::vector<std::string>& items) {
  if (items.empty()) return "-";
  return std::accumulate(std::next(items.begin()), items.end(), items.front(),
                         [](std::string a, const std::string& b) { return a + ", " + b; });
}

}  // namespace

void WriteAcpiNames(const DxeCore& core, std::ostream& out) {
  out << "\nDSDT integer names:";
  const AcpiCheck check = CheckAcpiTables(core);
  const SimMemoryView memory(core);
  // The DSDT is read only when the ACPI check found one and the memory view yields its bytes.
  // Either failure prints "no DSDT published".
  const auto dsdt = check.dsdt ? memory.Bytes(check.dsdt->address, check.dsdt->length) : std::nullopt;
  if (!dsdt) {
    out << " no DSDT published\n";
    return;
  }
  const std::optional<AmlInteger> epnb = DeclaredInteger(*dsdt, "EPNB"), epnl = DeclaredInteger(*dsdt, "EPNL");
  const std::pair<const char*, std::optional<AmlInteger>> names[] = {{"EPNB", epnb},
                                                                     {"EPNL", epnl},
                                                                     {"PNVB", DeclaredInteger(*dsdt, "PNVB")},
                                                                     {"PNVL", DeclaredInteger(*dsdt, "PNVL")}};
  for (const auto& [name, v] : names) {
    // %0*llX takes its field width from the argument, which is twice the declared byte width. A
    // 4-byte value therefore prints as 8 hex digits, and Ones prints as 16.
    if (v)
      out << Format("  %s = 0x%0*llX", name, static_cast<int>(2 * v->width), static_cast<unsigned long long>(v->value));
    else
      out << "  " << name << " -";
  }
  out << "\n";
  // The information block is dumped only when both names are integers and EPNL is between 1 and
  // 4096. A zero or larger length prints nothing here.
  if (epnb && epnl && epnl->value != 0 && epnl->value <= 4096) {
    out << Format("Platform information block at 0x%08llX (%llu bytes):", static_cast<unsigned long long>(epnb->value),
                  static_cast<unsigned long long>(epnl->value));
    const auto block = memory.Bytes(epnb->value, epnl->value);
    if (!block)
      out << " not in memory the firmware allocated";
    else
      for (std::uint8_t b : *block) out << Format(" %02X", b);
    out << "\n";
  }
  // names[2] and names[3] are PNVB and PNVL, taken from the table instead of searching the DSDT
  // again.
  const std::optional<AmlInteger> pnvb = names[2].second, pnvl = names[3].second;
  if (!pnvb || !pnvl || pnvl->value == 0 || pnvl->value > 4096) return;
  out << Format("Platform NVS block at 0x%08llX (%llu bytes):", static_cast<unsigned long long>(pnvb->value),
                static_cast<unsigned long long>(pnvl->value));
  const auto nvs = memory.Bytes(pnvb->value, pnvl->value);
  if (!nvs) {
    out << " not in memory the firmware allocated\n";
    return;
  }
  out << "\n";
  // The NVS block prints 32 bytes per row, each row headed by its decimal offset. For example, a
  // 70-byte block gives rows 000, 032 and 064, the last holding 6 bytes.
  for (std::size_t at = 0; at < nvs->size(); at += 32) {
    out << Format("  %03zu:", at);
    for (std::size_t i = at; i < nvs->size() && i < at + 32; ++i) out << Format(" %02X", (*nvs)[i]);
    out << "\n";
  }
}

void WriteReport(const BootReport& report, const Machine& machine, std::ostream& out) {
  out << "Board: " << report.board << "   seed: " << report.seed << "\n";
  if (!report.volume.empty()) out << "Drivers from firmware volume " << report.volume << "\n";
  out << "\n";

  // Which bytes ran: the build, and each image file's digest and load address.
  out << "Images: " << ImageModeName(report.mode)
      << (report.mode == ImageMode::kEfi ? " (firmware images under the x86-64 emulator)" : " (host shared objects)")
      << " from " << report.image_dir << "\n";
  for (const ImageRecord& image : report.images) {
    out << Format("  %-18s sha256 %s", image.name.c_str(), image.sha256.c_str());
    if (image.base != 0)
      out << Format("  at 0x%08llX (preferred 0x%llX)", static_cast<unsigned long long>(image.base),
                    static_cast<unsigned long long>(image.preferred_base));
    out << "\n";
  }
  out << "\n";

  out << "Drivers, in dispatch order:\n";
  out << Format("  %-3s %-18s %-22s %12s %12s  %s\n", "#", "driver", "status", "virtual", "host cpu",
                "protocols installed");
  // Sorting pointers leaves report.drivers in its original order. Undispatched drivers get the key
  // 1 << 30, which places them after every dispatched one, and stable_sort keeps them in report
  // order.
  std::vector<const DriverRun*> runs;
  for (const DriverRun& r : report.drivers) runs.push_back(&r);
  std::stable_sort(runs.begin(), runs.end(), [](const DriverRun* a, const DriverRun* b) {
    return (a->dispatched ? a->order : 1 << 30) < (b->dispatched ? b->order : 1 << 30);
  });
  for (const DriverRun* r : runs) {
    if (r->dispatched) {
      // `order` is zero-based but is printed starting from 1. virtual_ns is shown in microseconds.
      out << Format("  %-3d %-18s %-22s %9.1f us %9.3f ms  ", r->order + 1, r->name.c_str(),
                    StatusText(r->status).c_str(), r->virtual_ns / 1e3, r->host_cpu_ms)
          << Join(r->protocols) << "\n";
      for (const std::string& path : r->device_paths) out << "        device path " << path << "\n";
      if (!r->note.empty()) out << "        " << r->note << "\n";
    } else {
      out << Format("  %-3s %-18s ", "-", r->name.c_str()) << r->note << "\n";
    }
  }

  out << "\nEvent handlers (host cpu includes the notifications a handler triggers; host cpu here and above leaves out "
         "hardware waits):\n";
  std::vector<const HandlerRun*> handlers;
  for (const HandlerRun& h : report.handlers) handlers.push_back(&h);
  // Handlers are sorted by driver and then by event, so the output does not depend on the order in
  // which they were recorded.
  std::sort(handlers.begin(), handlers.end(), [](const HandlerRun* a, const HandlerRun* b) {
    return std::tie(a->driver, a->event) < std::tie(b->driver, b->event);
  });
  if (handlers.empty()) out << "  none\n";
  for (const HandlerRun* h : handlers)
    out << Format("  %-18s %-38s %4d calls %9.3f ms host cpu\n", h->driver.c_str(), h->event.c_str(), h->calls,
                  h->host_cpu_ms);
  // Busy waits the hardware requires cost the host time in proportion to the virtual
  // time they stand for; they are shown apart from the work.
  out << Format(
      "Driver work: %.3f ms host cpu without hardware waits (entry points, event handlers and calls from the "
      "platform, with the services they call)\n",
      report.driver_host_cpu_ms);
  // The drivers' own time is the total minus the host time of the services they called.
  out << Format(
      "Driver work: %.3f ms host cpu in the drivers' own code and hardware accesses, without the %.3f ms host cpu "
      "of the boot, runtime and platform services they call\n",
      report.driver_host_cpu_ms - report.driver_service_host_ms, report.driver_service_host_ms);
  out << Format(
      "Driver work: %.3f ms virtual time in hardware waits (%llu PM-timer polls, and stalls), which took "
      "%.3f ms host cpu\n",
      report.driver_wait_virtual_ns / 1e6, static_cast<unsigned long long>(report.driver_wait_polls),
      report.driver_wait_host_ms);
  // This adds the wait host time back to the work total, which excluded it.
  out << Format("Driver work: %.3f ms host cpu with hardware waits\n",
                report.driver_host_cpu_ms + report.driver_wait_host_ms);

  out << "\nProgress codes (port 0x80):";
  const auto& codes = machine.ProgressCodes();
  if (codes.empty()) out << " none";
  for (const ProgressCode& c : codes) out << Format(" %02llX", static_cast<unsigned long long>(c.value));
  out << "\n\nPhases (virtual time):\n";
  for (const PhaseRun& p : report.phases)
    out << Format("  %-26s %10.3f ms -> %10.3f ms  (%0.3f ms)\n", p.name.c_str(), p.virtual_start_ns / 1e6,
                  p.virtual_end_ns / 1e6, (p.virtual_end_ns - p.virtual_start_ns) / 1e6);
  // These three outcomes are optional, and each is printed only when it is set.
  if (report.reset) out << "\nPlatform reset: " << *report.reset << "\n";
  if (report.stopped) out << "\nBoot stopped: " << *report.stopped << "\n";
  if (report.halted) out << "\nPlatform halted: " << *report.halted << "\n";
  out << "\nFindings on what the earlier boot phase handed over:";
  if (report.findings.empty()) out << " none";
  out << "\n";
  for (const std::string& f : report.findings) out << "  " << f << "\n";
  out << "\nEntry lists handed to the entry-list consumer:";
  if (report.entry_lists.empty()) out << " none";
  out << "\n";
  for (const std::string& l : report.entry_lists) out << "  " << l << "\n";
  out << "\nImages from the board's image sources:";
  if (report.image_loads.empty()) out << " none";
  out << "\n";
  for (const std::string& l : report.image_loads) out << "  " << l << "\n";
  out << "\nImage execution information table:";
  // A single execution-table line is printed on the heading line itself. Several lines are listed
  // below it, indented. An empty table prints nothing after the heading.
  if (report.execution_table.size() == 1) out << " " << report.execution_table[0];
  out << "\n";
  if (report.execution_table.size() > 1)
    for (const std::string& l : report.execution_table) out << "  " << l << "\n";
  out << "\nImage measurement requests:";
  if (report.measurements.empty()) out << " none";
  out << "\n";
  for (const std::string& m : report.measurements) out << "  " << m << "\n";
  out << "\nConfiguration values written by the drivers:";
  if (report.config_writes.empty()) out << " none";
  out << "\n";
  for (const std::string& w : report.config_writes) out << "  " << w << "\n";
  out << "\nSetup-default overrides published:";
  if (report.setup_overrides.empty()) out << " none";
  out << "\n";
  for (const std::string& o : report.setup_overrides) out << "  " << o << "\n";
  if (report.injected) out << "\nInjected failure: " << *report.injected << "\n";
  if (report.sdt_walk) out << "\n" << SdtWalkText(*report.sdt_walk) << "\n";
  out << "\nProblems noticed by the simulator:";
  if (report.problems.empty()) out << " none";
  out << "\n";
  for (const std::string& p : report.problems) out << "  " << p << "\n";
}

}  // namespace sim
