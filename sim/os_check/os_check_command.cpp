/*
 * Runs a kernel boot check under qemu and reports what the kernel made of the tables. A probe boot
 * with qemu's own tables gives the addresses of the firmware's DSDT and FACS and its OEM revision.
 * Those values shape the copies of our tables that go into an initrd for a second boot. A baseline
 * set, if given, boots alongside it in a third run. Every run shares the same qemu options except
 * the initrd and the log, and WaitAll stops each run at its stop line, at exit or at the timeout.
 * The parsed logs are then compared, and the exit status depends on new problems and on whether
 * init was reached.
 */
#include "sim/os_check/os_check_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <thread>

#include "sim/os_check/cpio_writer.h"
#include "sim/os_check/kernel_log.h"
#include "sim/os_check/table_handover.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

// kBadInput covers every failure before the tables boot, while kPassed and kFailed come only from
// the comparison at the end.
constexpr int kPassed = 0, kFailed = 1, kBadInput = 2;

// The init the initrd runs: it reports what the kernel built and stops the machine
// (the power-off may not work on a chipset other than the board's; the check stops qemu
// when the last line comes).
constexpr char kInitScript[] = R"(#!/bin/busybox sh
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sysfs /sys
echo "OSCHECK: init reached"
n=0
for d in /sys/bus/acpi/devices/*; do
  p=$(/bin/busybox cat "$d/path" 2>/dev/null)
  case "$p" in '\_SB_.'*) n=$((n+1)) ;; esac
done
echo "OSCHECK: sb-devices $n"
for t in /sys/firmware/acpi/tables/*; do [ -f "$t" ] && echo "OSCHECK: table ${t##*/}"; done
echo "OSCHECK: done"
/bin/busybox poweroff -f
)";

std::vector<std::uint8_t> ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A missing or unreadable file gives an empty vector, which RunOsCheck takes to mean busybox is
  // absent.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // An absent log reads as an empty string, so WaitAll's search for the stop line simply fails
  // until qemu has written it.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WriteBytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // True only when the file opened and every byte was written.
  return static_cast<bool>(out);
}

// The newest /boot/vmlinuz-*, by version order of the names.
std::string NewestKernel() {
  // Paths are sorted by plain character comparison and the last one wins. Errors reading /boot are
  // swallowed, so an unreadable /boot is treated like one with no kernels.
  std::vector<std::string> kernels;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator("/boot", ec))
    if (e.path().filename().string().rfind("vmlinuz-", 0) == 0) kernels.push_back(e.path().string());
  // An empty result makes RunOsCheck stop with kBadInput.
  if (kernels.empty()) return "";
  std::sort(kernels.begin(), kernels.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  });
  return kernels.back();
}

// qemu's option syntax doubles a comma inside a value.
std::string QemuValue(const std::string& s) {
  std::string out;
  // For example, "a,b" becomes "a,,b", so a comma in an OEM ID stays inside the x-oem-id value.
  for (char c : s) out += c == ',' ? std::string(",,") : std::string(1, c);
  return out;
}

// The initrd: the tables under kernel/firmware/acpi/ (the kernel's table upgrade reads
// them from an uncompressed archive), busybox and the init script.
std::vector<std::uint8_t> Initrd(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& tables,
                                 const std::vector<std::uint8_t>& busybox) {
  std::vector<CpioEntry> entries;
  // The probe passes no tables, so its initrd has no kernel/firmware tree and the kernel keeps
  // qemu's own tables.
  if (!tables.empty()) {
    // Parent directories come before the files in them; 040755 is the directory mode, and 0100644
    // and 0100755 are regular files.
    for (const char* dir : {"kernel", "kernel/firmware", "kernel/firmware/acpi"}) entries.push_back({dir, 040755, {}});
    for (const auto& [name, bytes] : tables) entries.push_back({"kernel/firmware/acpi/" + name, 0100644, bytes});
  }
  for (const char* dir : {"bin", "dev", "proc", "sys"}) entries.push_back({dir, 040755, {}});
  entries.push_back({"bin/busybox", 0100755, busybox});
  // sizeof counts the string's terminating NUL, and the minus one keeps it out of the init file.
  entries.push_back({"init", 0100755, std::vector<std::uint8_t>(kInitScript, kInitScript + sizeof kInitScript - 1)});
  return CpioArchive(entries);
}

// This state is shared by Start and WaitAll. args[0] is the program that execvp looks up. running
// is true from a successful Start until the process is reaped. timed_out is set only when the
// deadline passed before the stop line appeared.
struct QemuRun {
  std::string name;
  fs::path log;
  std::vector<std::string> args;
  std::string stop_at{kInitDoneMarker};  // the log line after which qemu is stopped
  pid_t pid = -1;
  bool running = false;
  bool timed_out = false;
};

bool Start(QemuRun& run, std::string* error) {
  const pid_t pid = fork();
  if (pid < 0) {
    *error = "cannot start qemu: fork failed";
    return false;
  }
  if (pid == 0) {
    // The child truncates its own log, so each run's output starts empty and stays separate from
    // the other runs.
    const int fd = open(run.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int devnull = open("/dev/null", O_RDONLY);
    // If either file cannot be opened the child exits with 127, and the parent sees only an early
    // exit with an empty log.
    if (fd < 0 || devnull < 0) _exit(127);
    dup2(devnull, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> argv;
    // argv points into the child's copy of the strings, which stay valid until exec replaces the
    // process.
    for (std::string& a : run.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // execvp returns only on failure. _exit then skips the stdio flushing that would repeat the
    // parent's buffered output.
    _exit(127);
  }
  run.pid = pid;
  run.running = true;
  return true;
}

// Waits for every run: one ends when qemu exits, when its log holds its stop line (qemu
// is then killed) or when the timeout passes (killed, and marked).
void WaitAll(std::vector<QemuRun*> runs, unsigned timeoutS) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    bool any = false;
    // The deadline is measured from the start of this call and checked once per sweep, so every
    // run still going in that sweep is killed together.
    const bool late = std::chrono::steady_clock::now() - start > std::chrono::seconds(timeoutS);
    for (QemuRun* r : runs) {
      if (!r->running) continue;
      int status = 0;
      // The run exited on its own and is reaped here, so timed_out stays false.
      if (waitpid(r->pid, &status, WNOHANG) == r->pid) {
        r->running = false;
        continue;
      }
      // The whole log is read again every 200 ms until its stop line shows up.
      const bool done = ReadText(r->log).find(r->stop_at) != std::string::npos;
      if (done || late) {
        r->timed_out = !done;
        kill(r->pid, SIGKILL);
        // The blocking wait after SIGKILL reaps the child, so no zombie is left behind.
        waitpid(r->pid, &status, 0);
        r->running = false;
        continue;
      }
      any = true;
    }
    if (!any) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// The outcome of each handed-over table, from the kernel's table-upgrade lines.
struct TableOutcome {
  std::string file, signature, outcome;
  bool used = false;
};

// An OEM ID without padding: the kernel prints a NUL-terminated ID right-aligned in its
// field, a table may pad with spaces.
std::string Trimmed(std::string s) {
  // For example, "AB  \0xy" is cut to "AB  " at the NUL and then trimmed to "AB".
  s = s.substr(0, s.find('\0'));
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  // A string that is empty or all spaces gives "".
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::vector<TableOutcome> Outcomes(const std::vector<TableFile>& tables, const std::vector<std::string>& handedNames,
                                   const KernelLog& log) {
  std::vector<TableOutcome> out;
  // taken marks log events that a table has already claimed, so two tables with the same signature
  // and IDs cannot both count one replace or add line.
  std::vector<bool> taken(log.tables.size(), false);
  std::size_t handed = 0;
  for (const TableFile& t : tables) {
    TableOutcome o{t.name, t.Signature(), "", false};
    // Root tables get an outcome but use up no handed name, because handover skips them in the
    // same order.
    if (IsRootTable(t)) {
      o.outcome = "not handed over: the BIOS's root tables are used";
      out.push_back(o);
      continue;
    }
    // handedNames was built by handover over this same list, so this index counts only the
    // non-root tables.
    const std::string path = "kernel/firmware/acpi/" + handedNames[handed++];
    const std::string oem =
        t.bytes.size() >= 24 ? Trimmed(std::string(t.bytes.begin() + 10, t.bytes.begin() + 16)) : "";
    const std::string tableId =
        t.bytes.size() >= 24 ? Trimmed(std::string(t.bytes.begin() + 16, t.bytes.begin() + 24)) : "";
    bool found = false;
    // found records whether the kernel saw the file in the initrd; the loop stops at the first
    // refusal of that file.
    for (std::size_t i = 0; i < log.tables.size() && o.outcome.empty(); ++i) {
      const TableEvent& e = log.tables[i];
      if (e.kind == TableEvent::Kind::kFound && e.file == path) found = true;
      if (e.kind == TableEvent::Kind::kRefused && e.file == path) o.outcome = "refused: " + e.reason;
    }
    // This loop runs only for a found file. The first unclaimed replace or add event with the same
    // signature and trimmed IDs wins, and setting the outcome ends the loop.
    for (std::size_t i = 0; i < log.tables.size() && o.outcome.empty() && found; ++i) {
      const TableEvent& e = log.tables[i];
      if (taken[i] || (e.kind != TableEvent::Kind::kReplaced && e.kind != TableEvent::Kind::kAdded)) continue;
      if (e.signature != o.signature || Trimmed(e.oem_id) != oem || Trimmed(e.oem_table_id) != tableId) continue;
      taken[i] = true;
      o.used = true;
      o.outcome = e.kind == TableEvent::Kind::kReplaced ? "replaced the firmware's" : "added";
    }
    // In both of these cases used stays false.
    if (o.outcome.empty()) o.outcome = found ? "found in the initrd, not used" : "not seen by the kernel";
    out.push_back(o);
  }
  return out;
}

void PrintList(std::ostream& out, const char* title, const std::vector<std::string>& lines) {
  // With no lines this prints, for example, "_OSC (0): none".
  out << title << " (" << lines.size() << "):" << (lines.empty() ? " none" : "") << "\n";
  for (const std::string& l : lines) out << "  " << l << "\n";
}

}  // namespace

int RunOsCheck(const OsCheckArgs& args, std::ostream& out, std::ostream& err) {
  const fs::path outDir(args.out_dir);
  std::string error;
  const auto ours = ReadTableSet(outDir / "acpi", &error);
  if (!ours) {
    err << "os-check: " << error << "\n";
    return kBadInput;
  }
  std::optional<std::vector<TableFile>> baseline;
  if (!args.baseline.empty()) {
    baseline = ReadTableSet(args.baseline, &error);
    if (!baseline) {
      err << "os-check: " << error << "\n";
      return kBadInput;
    }
  }
  // qemu stamps its own tables with these IDs, and Outcomes matches the kernel's replace lines
  // against the same IDs read from our tables.
  const std::optional<OemIds> ids = OemIdsOf(*ours);
  if (!ids) {
    err << "os-check: " << (outDir / "acpi").string() << " has neither a DSDT nor an FADT\n";
    return kBadInput;
  }
  const std::string kernel = args.kernel.empty() ? NewestKernel() : args.kernel;
  const std::vector<std::uint8_t> busybox = ReadBytes(args.busybox);
  if (kernel.empty() || !fs::is_regular_file(kernel) || busybox.empty()) {
    err << "os-check: needs a kernel (/boot/vmlinuz-*, from linux-image-amd64) and " << args.busybox
        << " (busybox-static)\n";
    return kBadInput;
  }
  const fs::path work = outDir / "os-check";
  fs::create_directories(work);

  const unsigned listed = ProcessorCount(*ours);
  // For example, if the MADT lists 32 processors and max_processors is 16, qemu gets 16, and the
  // summary line mentions the 32.
  const unsigned processors = std::min(listed, args.max_processors);
  // A missing or unrecognised smbios.bin gives empty structures, and the runs then get no -smbios
  // option.
  const std::vector<std::uint8_t> smbios = SmbiosStructures(ReadBytes(outDir / "smbios.bin"));
  if (!smbios.empty()) WriteBytes(work / "smbios-structures.bin", smbios);

  // Every run has the same options but the initrd: the BIOS places its tables after the
  // SMBIOS structures, so a run with other structures would find them elsewhere.
  auto qemu = [&](const std::string& name, const fs::path& initrd) {
    QemuRun r;
    r.name = name;
    r.log = work / (name + ".log");
    r.args = {args.qemu, "-machine",
              "pc,x-oem-id=" + QemuValue(ids->oem_id) + ",x-oem-table-id=" + QemuValue(ids->oem_table_id), "-accel",
              "tcg,thread=single", "-m", "512", "-smp", std::to_string(processors), "-display", "none", "-vga", "none",
              "-nic", "none", "-monitor", "none", "-serial", "stdio", "-no-reboot", "-kernel", kernel, "-initrd",
              initrd.string(), "-append",
              // Under a loaded host the emulated timer can look broken to the kernel's check.
              "console=ttyS0 panic=-1 ignore_loglevel no_timer_check"};
    if (!smbios.empty()) r.args.insert(r.args.end(), {"-smbios", "file=" + (work / "smbios-structures.bin").string()});
    return r;
  };

  // The probe: qemu's own tables, to learn where the BIOS put its DSDT and FACS (they move
  // with the processor count) and the OEM revision of its tables.
  if (!WriteBytes(work / "probe.cpio", Initrd({}, busybox))) {
    err << "os-check: cannot write in " << work.string() << "\n";
    return kBadInput;
  }
  QemuRun probe = qemu("probe", work / "probe.cpio");
  // With a baseline the probe is needed only until the firmware's tables are listed;
  // without one, its whole boot is what our tables are compared with.
  if (!args.baseline.empty()) probe.stop_at = "ACPI: Core revision";
  if (!Start(probe, &error)) {
    err << "os-check: " << error << "\n";
    return kBadInput;
  }
  WaitAll({&probe}, args.timeout_s);
  // The log is parsed even when the probe was killed at its stop line or at the timeout.
  const KernelLog probeLog = ParseKernelLog(ReadText(probe.log));
  const FirmwareTable* dsdt = FindFirmwareTable(probeLog, "DSDT");
  const FirmwareTable* facs = FindFirmwareTable(probeLog, "FACS");
  const FirmwareTable* facp = FindFirmwareTable(probeLog, "FACP");
  if (dsdt == nullptr || facs == nullptr) {
    err << "os-check: the probe boot with qemu's own tables did not list its DSDT and FACS"
        << (probe.timed_out ? " in time" : "") << " (" << probe.log.string() << ")\n";
    return kBadInput;
  }
  // The FACP's OEM revision is used when the probe listed a FACP, and the DSDT's otherwise.
  const FirmwarePlacement firmware{dsdt->address, facs->address,
                                   facp != nullptr ? facp->oem_revision : dsdt->oem_revision};

  // The tables handed over, named by signature (SSDT, SSDT1, ...).
  auto handover = [&](const std::vector<TableFile>& tables, std::vector<std::string>* names) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    std::map<std::string, int> seen;
    for (const TableFile& t : tables) {
      if (IsRootTable(t)) continue;
      std::string sig = t.Signature();
      std::replace_if(
          sig.begin(), sig.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
      // The post-increment returns the earlier count, so two SSDTs become SSDT.aml and SSDT1.aml.
      const int n = seen[sig]++;
      names->push_back(sig + (n == 0 ? "" : std::to_string(n)) + ".aml");
      files.emplace_back(names->back(), HandoverCopy(t, firmware));
    }
    return files;
  };
  std::vector<std::string> ourNames, baselineNames;
  // handover fills ourNames as a side effect, and Outcomes later depends on those names being in
  // order.
  WriteBytes(work / "tables.cpio", Initrd(handover(*ours, &ourNames), busybox));
  QemuRun oursRun = qemu("tables", work / "tables.cpio");
  QemuRun baselineRun;
  std::vector<QemuRun*> runs = {&oursRun};
  if (baseline) {
    WriteBytes(work / "baseline.cpio", Initrd(handover(*baseline, &baselineNames), busybox));
    baselineRun = qemu("baseline", work / "baseline.cpio");
  }
  // Both runs are started before any waiting, so they boot in parallel under one timeout.
  if (!Start(oursRun, &error)) {
    err << "os-check: " << error << "\n";
    return kBadInput;
  }
  if (baseline && !Start(baselineRun, &error)) {
    err << "os-check: " << error << "\n";
    // The run already started is killed and reaped, so it does not outlive the command.
    kill(oursRun.pid, SIGKILL);
    waitpid(oursRun.pid, nullptr, 0);
    return kBadInput;
  }
  // The baseline joins the wait only after its start has succeeded.
  if (baseline) runs.push_back(&baselineRun);
  WaitAll(runs, args.timeout_s);

  const KernelLog log = ParseKernelLog(ReadText(oursRun.log));
  // Without a baseline the probe ran to the done marker, so its whole boot serves as the
  // comparison.
  const KernelLog against = baseline ? ParseKernelLog(ReadText(baselineRun.log)) : probeLog;
  const std::vector<std::string> fresh = NewProblems(log, against);

  // std::hex applies only to the two addresses, and std::dec restores decimal output for the
  // numbers that follow.
  out << "os-check: " << fs::path(kernel).filename().string() << " under qemu, " << processors << " processor(s)"
      << (listed > processors ? " (the MADT lists " + std::to_string(listed) + ")" : "") << ", firmware tables stamped "
      << ids->oem_id << "/" << ids->oem_table_id << ", DSDT at 0x" << std::hex << firmware.dsdt << ", FACS at 0x"
      << firmware.facs << std::dec << "\n";
  out << "tables:\n";
  unsigned used = 0;
  for (const TableOutcome& o : Outcomes(*ours, ourNames, log)) {
    out << "  " << o.file << "  " << o.signature << "  " << o.outcome << "\n";
    used += o.used ? 1 : 0;
  }
  // A negative count means the log lacked that line, and it is printed as "?".
  out << "namespace: interpreter " << (log.interpreter_enabled ? "enabled" : "not enabled") << ", "
      << (log.aml_tables_loaded < 0 ? std::string("?") : std::to_string(log.aml_tables_loaded))
      << " AML table(s) loaded, " << (log.sb_devices < 0 ? std::string("?") : std::to_string(log.sb_devices))
      << " device(s) under \\_SB\n";
  out << "DMI: " << (log.dmi.empty() ? "(no line)" : log.dmi) << "\n";
  out << "MMCONFIG: " << (log.mmconfig.empty() ? "(no verdict)" : log.mmconfig) << "\n";
  PrintList(out, "_OSC", log.osc);
  PrintList(out, "errors and warnings", log.problems);
  PrintList(out, baseline ? "new against the baseline" : "new against qemu's own tables", fresh);
  out << "init: "
      << (log.init_reached    ? "reached"
          : oursRun.timed_out ? "not reached (timed out)"
                              : "not reached")
      << "\n";
  if (baseline && !against.init_reached) out << "baseline: init not reached (" << baselineRun.log.string() << ")\n";
  out << "os-check: used " << used << " tables, errors " << log.problems.size() << " (baseline "
      << against.problems.size() << "), new errors " << fresh.size() << ", smbios " << (log.smbios ? "yes" : "no")
      << "\n";
  // A pass needs both no new problems and init reached; a timed-out run that never reached init
  // fails.
  return fresh.empty() && log.init_reached ? kPassed : kFailed;
}

}  // namespace sim
