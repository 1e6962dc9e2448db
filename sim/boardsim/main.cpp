// boardsim: the board simulator's command line.
//   boardsim boot [--board FILE | --acpidump FILE | --fuzz-input FILE] [--seed N] [--out DIR] [--varstore FILE]
//                 [--trace FILE] [--key KEY]... [--images host|efi] [--efi-dir DIR] [--efi-base ADDR] [--fv FILE]
//                 [--timeline FILE] [--plot FILE.svg] [--sdt-walk] [--fail-call N[:STATUS]]
//                 [--gdb PORT [--gdb-script FILE]]
//   boardsim sweep [--board FILE] [--acpidump FILE] [--images host|efi] [--every K] [--jobs J] [--timeout S]
//   boardsim os-check OUTDIR [--baseline TABLEDIR]
//   boardsim devpath [--display-only] [--no-shortcuts] [--first-node] HEX
//   boardsim image info [--json] FILE...
//   boardsim image verify [--db FILE] [--dbx FILE] [--dbt FILE] [--secure-boot 0|1] [--audit-mode N]
//                         [--origin firmware|option-rom|removable|fixed|unknown] FILE...
//   boardsim mtrr plan MAP.json
//   boardsim aml tree TABLE.dat
//   boardsim aml find TABLE.dat PATH...
//   boardsim fv list FILE
#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "sim/acpi/acpi_artifacts.h"
#include "sim/acpi/acpidump_text.h"
#include "sim/acpi/table_placer.h"
#include "sim/aml_cmd/aml_command.h"
#include "sim/board/board_parser.h"
#include "sim/board/default_board.h"
#include "sim/board/guid_text.h"
#include "sim/board/platform_parser.h"
#include "sim/boot/boot_session.h"
#include "sim/boot/report_text.h"
#include "sim/devpath_cmd/devpath_cmd.h"
#include "sim/firmware_health/health_report.h"
#include "sim/fuzz_input/seed_boards.h"
#include "sim/fv_cmd/fv_list_command.h"
#include "sim/gdb/gdb_stub.h"
#include "sim/image_cmd/image_info_command.h"
#include "sim/image_verify_cmd/image_verify_command.h"
#include "sim/mtrr_cmd/mtrr_plan_command.h"
#include "sim/os_check/os_check_command.h"
#include "sim/platform/platform_report.h"
#include "sim/sweep_cmd/sweep_command.h"
#include "sim/timeline/boot_chart.h"
#include "sim/timeline/timeline.h"
#include "sim/trace/text.h"
#include "sim/trace/trace.h"
#include "sim/util/read_file.h"
#include "sim/util/sanitizer_exit.h"

namespace {

// Exit statuses of boardsim boot (the other subcommands use 0, 1 and 2 as they say).
constexpr int kBootCannotStart = 1;  // the board's images, tables or variable store could not be set up
// Also returned when the output directory cannot be created, when the trace file cannot be
// written, when --gdb is misused, and when a --fail-call number is past the calls made.
constexpr int kBadInput = 2;         // a bad command line, board file, acpidump file or fuzz input
// RunBoot returns this when the finished report lists problems. OnSanitizerReport gets it as the
// exit status for a sanitizer report.
constexpr int kProblemsNoticed = 3;  // the boot ran, but the simulator noticed problems (or a sanitizer report)
// Printed as the boot subcommand's help footer. Keep it in step with the constants above and with
// RunBoot's returns.
constexpr const char* kBootExitStatus =
    "Exit status:\n"
    "  0 the boot ran and the simulator noticed no problem\n"
    "  1 the boot could not start: an image, the ACPI tables or the variable store could not be set up\n"
    "  2 a bad command line, board file, acpidump file or fuzz input, or a --fail-call number past the service\n"
    "    calls the boot made\n"
    "  3 the simulator noticed problems (the report lists them under \"Problems noticed by the simulator\"), or\n"
    "    in host mode a sanitizer report ended the boot; the report and artifacts are still written";

// Filled by CLI11 while main parses the command line; RunBoot reads it only after parsing has
// succeeded.
struct BootArgs {
  std::string board_file;
  // CLI11 excludes this together with --fuzz-input.
  std::string acpidump;    // hand over this acpidump text's tables instead of the board's
  // Excludes --board as well, so the board loaded first is the embedded one, and it is then
  // replaced.
  std::string fuzz_input;  // boot the board a whole-boot fuzz input stands for
  std::uint64_t seed = 0;
  // Created if missing. The report, variables, progress codes, S3 script and the default variable
  // store are written here.
  std::string out_dir = "out";
  // Empty means OUT/varstore.sqlite.
  std::string varstore;
  // Empty means no trace. Otherwise the file is opened before the session is created and closed
  // first in WriteBootOutput.
  std::string trace;
  // Any --key clears the whole board script before the given keys are added in order.
  std::vector<std::string> keys;  // replace the board's console script when given
  // CLI11 allows only host or efi; only "efi" selects EFI mode.
  std::string images = "host";
  // When empty, the GDB symbol directory is taken from DefaultEfiDir.
  std::string efi_dir;
  // A given address is bounded by CLI11 to 0x10000000 through 0x7FFF0000.
  std::uint64_t efi_base = 0;
  std::string volume;  // dispatch from this firmware volume's driver files
  // Setting either this or plot starts the timeline recording.
  std::string timeline;
  std::string fail_call;   // N[:STATUS]: fail the N-th service call of driver code
  bool sdt_walk = false;   // read the namespace through the SDT protocol at ready-to-boot
  std::string plot;        // the boot chart (SVG)
  // CLI11 bounds a given port to 0 through 65535, so the uint16 cast in RunBoot keeps its value.
  int gdb_port = -1;       // debug the firmware images with GDB on this port (0: a free one)
  // Accepted only together with a port; on its own it is refused.
  std::string gdb_script;  // write add-symbol-file commands for the loaded images here
};

// Parses "N[:STATUS]" of --fail-call: N from 1; STATUS an error status by name
// (EFI_NOT_FOUND or NOT_FOUND) or number (0x800000000000000E).
bool ParseFailCall(const std::string& text, std::uint64_t* n, std::optional<std::uint64_t>* status) {
  // Without a colon, npos makes substr take the whole text, and no status is parsed.
  const std::size_t colon = text.find(':');
  const std::string number = text.substr(0, colon);
  // At most 18 digits keeps the value below 10^18, so stoull cannot throw out_of_range. For
  // example, "12:NOT_FOUND" gives the number "12".
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 18) return false;
  *n = std::stoull(number);
  // Calls are counted from 1, so 0 is refused. A successful parse therefore never leaves N at 0.
  if (*n == 0) return false;
  // A bare N leaves the status unset, which is the service's own failure in the help text.
  status->reset();
  if (colon == std::string::npos) return true;
  std::string name = text.substr(colon + 1);
  if (name.rfind("0x", 0) == 0 || name.rfind("0X", 0) == 0) {
    // A length of 3 to 18 allows 1 to 16 hex digits after the prefix, so the value fits in 64
    // bits. For example, 0x800000000000000E passes.
    if (name.size() < 3 || name.size() > 18 || name.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos)
      return false;
    *status = std::stoull(name.substr(2), nullptr, 16);
    // A number that EfiError does not accept is refused, though *status already holds it.
    return EfiError(**status);
  }
  // A missing prefix is added, so NOT_FOUND and EFI_NOT_FOUND look up the same name.
  if (name.rfind("EFI_", 0) != 0) name = "EFI_" + name;
  // Compares the name with StatusText of each code from 1 to 63 with the error bit set. A name
  // matching none of them is refused.
  for (std::uint64_t code = 1; code < 64; ++code)
    if (sim::StatusText(kEfiErrorBit | code) == name) {
      *status = kEfiErrorBit | code;
      return true;
    }
  return false;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  // Upper-case, high nibble first: bytes {0x0A, 0xF3} give "0AF3", and an empty vector gives an
  // empty string.
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (std::uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

void WriteVariables(sim::VariableStore& store, const std::filesystem::path& path) {
  std::ofstream out(path);
  // One line per variable, in List's order. Each element of the name is converted to one char.
  for (const sim::VariableRecord& v : store.List()) {
    // std::dec after the attributes puts the size back in decimal. The data goes through Hex.
    out << sim::GuidToText(v.guid) << " " << std::string(v.name.begin(), v.name.end()) << " attributes=0x" << std::hex
        << v.attributes << std::dec << " size=" << v.data.size() << " data=" << Hex(v.data) << "\n";
  }
}

void WriteProgressCodes(const sim::Machine& machine, const std::filesystem::path& path) {
  std::ofstream out(path);
  // Time in decimal nanoseconds and value in hex: code 0x1234 at 500 ns gives "500 ns 0x1234".
  for (const sim::ProgressCode& c : machine.ProgressCodes())
    out << c.time_ns << " ns 0x" << std::hex << c.value << std::dec << "\n";
}

// Writes the report and the artifacts of a boot, run to its end or cut short.
void WriteBootOutput(sim::BootSession& session, const sim::BootReport& report, const BootArgs& args,
                     const std::string& varstorePath) {
  // Closed first, so the trace is complete before any output. This runs on both the normal path
  // and the sanitizer path.
  sim::Trace::Close();
  if (!args.timeline.empty() || !args.plot.empty()) {
    // The timeline and the chart are drawn from the same records.
    const sim::TimelineRecords records = sim::Timeline::Collect();
    const std::string title = "boardsim boot " + report.board;
    if (!args.timeline.empty()) {
      std::ofstream timeline(args.timeline, std::ios::trunc);
      timeline << sim::Timeline::ToJson(records, title) << "\n";
      // A failed write is reported on standard error but does not change the exit status.
      if (!timeline.flush()) std::cerr << "boardsim: cannot write timeline " << args.timeline << "\n";
    }
    if (!args.plot.empty()) {
      // Host CPU milliseconds by driver name: the time of each dispatched driver plus the time of
      // its handlers. Drivers that never ran add nothing of their own.
      std::map<std::string, double> cpu;
      for (const sim::DriverRun& d : report.drivers)
        if (d.dispatched) cpu[d.name] += d.host_cpu_ms;
      for (const sim::HandlerRun& h : report.handlers) cpu[h.driver] += h.host_cpu_ms;
      std::ofstream plot(args.plot, std::ios::trunc);
      plot << sim::BootChartSvg(records, cpu, title);
      if (!plot.flush()) std::cerr << "boardsim: cannot write boot chart " << args.plot << "\n";
    }
  }

  std::ostringstream text;
  // Built in memory so that the same text goes to report.txt and to standard output.
  sim::WriteReport(report, session.machine(), text);
  sim::WriteAcpiNames(session.core(), text);
  sim::WriteHealthReport(session.health(), session.core(), session.variables(), text);
  sim::WritePlatformReport(session.platform(), text);
  sim::WritePciHotPlug(session.pci_bus(), text);
  const std::filesystem::path out(args.out_dir);
  // A temporary stream, so the file is closed at the end of this statement. A failed write here
  // prints nothing.
  std::ofstream(out / "report.txt") << text.str();
  WriteVariables(session.variables(), out / "variables.txt");
  WriteProgressCodes(session.machine(), out / "progress-codes.txt");
  std::ofstream s3Script(out / "s3-script.txt");
  session.s3().WriteScript(s3Script);
  std::cout << text.str();
  std::string error;
  // Each artifact writer reports its own failure through error. None of them stops the others or
  // changes the exit status.
  if (!sim::WriteAcpiArtifacts(session.core(), out, &error)) std::cerr << "boardsim: ACPI tables: " << error << "\n";
  if (!sim::WriteHealthArtifacts(session.health(), session.MtrrsBefore(), session.MtrrsAfter(), out, &error))
    std::cerr << "boardsim: " << error << "\n";
  if (!sim::WritePlatformArtifacts(session.platform(), out, &error)) std::cerr << "boardsim: " << error << "\n";
  // This list is fixed text, printed whether or not each file was actually written.
  std::cout << "\nArtifacts in " << out.string()
            << "/: report.txt, variables.txt, progress-codes.txt, mtrr.txt, tcg-eventlog.bin, s3-script.txt, "
               "smbios.bin, trace.txt; "
               "variable store "
            << varstorePath << (args.trace.empty() ? "" : "; trace " + args.trace)
            << (args.timeline.empty() ? "" : "; timeline " + args.timeline) << "\n";
  // Only a note. The exit status itself is chosen by RunBoot.
  if (!report.problems.empty())
    std::cout << "boardsim: the simulator noticed " << report.problems.size() << " problem(s); exit status "
              << kProblemsNoticed << "\n";
}

// The tables of an acpidump text, for the hand-over: each named by the file, its header
// line and signature in errors.
std::optional<std::vector<sim::AcpiTableBytes>> ReadDumpedTables(const std::string& path, std::string* error) {
  // On failure ReadAcpidumpFile has filled error, and no table is returned.
  const auto dumped = sim::ReadAcpidumpFile(path, error);
  if (!dumped) return std::nullopt;
  std::vector<sim::AcpiTableBytes> tables;
  for (const sim::AcpidumpTable& t : *dumped)
    tables.push_back({path + ":" + std::to_string(t.line) + " (" + t.signature + ")", t.bytes});
  return tables;
}

// Hands the tables of an acpidump text over to `board`; false after an error line.
bool HandOverDump(const std::string& path, sim::Board& board) {
  std::string error;
  std::optional<std::vector<sim::AcpiTableBytes>> tables = ReadDumpedTables(path, &error);
  if (!tables) {
    std::cerr << "boardsim: " << error << "\n";
    return false;
  }
  // Reached only after every table has been read, so a bad dump leaves the board unchanged.
  sim::HandOverTables(board, std::move(*tables));
  return true;
}

// The board of a file, or the embedded one when `file` is empty.
std::optional<sim::Board> LoadBoard(const std::string& file, std::string* error) {
  // The embedded board's JSON is parsed under the name "default board", which is the name its
  // errors show.
  return file.empty() ? sim::ParseBoard(sim::DefaultBoardJson(), "default board", error)
                      : sim::LoadBoardFile(file, error);
}

struct SweepArgs {
  std::string board_file;
  std::string acpidump;  // hand over these tables instead of the board's own
  std::string images = "host";
  std::string efi_dir;
  std::uint64_t seed = 0;
  std::uint64_t every = 1;
  // hardware_concurrency may return 0, so at least one job runs.
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  unsigned timeout_s = 120;
};

int RunSweep(const SweepArgs& args) {
  std::string error;
  std::optional<sim::Board> board = LoadBoard(args.board_file, &error);
  if (!board) {
    std::cerr << "boardsim: " << error << "\n";
    return kBadInput;
  }
  // The dump replaces the board's tables before the sweep starts. An unreadable dump returns 2
  // before any boot.
  if (!args.acpidump.empty() && !HandOverDump(args.acpidump, *board)) return kBadInput;
  sim::SweepOptions options;
  options.boot.images = args.images == "efi" ? sim::ImageMode::kEfi : sim::ImageMode::kHost;
  options.boot.efi_dir = args.efi_dir;
  options.boot.seed = args.seed;
  options.every = args.every;
  options.jobs = args.jobs;
  options.timeout_s = args.timeout_s;
  // The exit status and all per-call lines come from RunSweepCommand.
  return sim::RunSweepCommand(*board, options, std::cout, std::cerr);
}

int RunBoot(const BootArgs& args) {
  std::string error;
  // With --fuzz-input, this loads the embedded board, which is then replaced below.
  std::optional<sim::Board> board = LoadBoard(args.board_file, &error);
  if (!board) {
    std::cerr << "boardsim: " << error << "\n";
    return kBadInput;
  }
  if (!args.fuzz_input.empty()) {
    std::vector<std::uint8_t> input;
    std::string why;
    if (!sim::ReadWholeFile(args.fuzz_input, &input, &why)) {
      std::cerr << "boardsim: --fuzz-input " << args.fuzz_input << ": " << why << "\n";
      return kBadInput;
    }
    const std::vector<sim::fuzzing::SeedBoard> seeds =
        sim::fuzzing::SeedBoards(sim::fuzzing::SourceDir(), sim::DefaultAcpiTableDir(), &why);
    std::string seed;
    std::vector<std::string> edits;
    board = sim::fuzzing::BoardFromFuzzInput(seeds, input, &seed, &edits);
    if (!board) {
      // When seeds exist, a null board is reported as an empty input.
      std::cerr << "boardsim: --fuzz-input " << args.fuzz_input << ": " << (seeds.empty() ? why : "an empty input")
                << "\n";
      return kBadInput;
    }
    std::cout << "boardsim: fuzz input " << args.fuzz_input << ": seed board " << seed << ", " << edits.size()
              << " edit(s)\n";
    for (const std::string& e : edits) std::cout << "  " << e << "\n";
  }
  // The dump replaces the board's tables after the board is final and before the session exists.
  if (!args.acpidump.empty() && !HandOverDump(args.acpidump, *board)) return kBadInput;
  if (!args.keys.empty()) {
    // The board's own script is dropped. If a key is bad, the boot stops with 2 before any output
    // is written.
    board->platform.console.keys.clear();
    for (const std::string& k : args.keys) {
      const std::optional<sim::ScriptedKey> key = sim::ParseScriptedKey(k);
      if (!key) {
        std::cerr << "boardsim: --key " << k << ": must be one character or a key name such as Enter, Esc or F1\n";
        return kBadInput;
      }
      board->platform.console.keys.push_back(*key);
    }
  }
  std::error_code ec;
  // The error_code overload reports failure in ec instead of throwing. A directory that already
  // exists is not an error.
  std::filesystem::create_directories(args.out_dir, ec);
  if (ec) {
    std::cerr << "boardsim: cannot create output directory " << args.out_dir << ": " << ec.message() << "\n";
    return kBadInput;
  }
  // Opened before the session is created. WriteBootOutput closes it.
  if (!args.trace.empty() && !sim::Trace::Open(args.trace)) {
    std::cerr << "boardsim: cannot write trace file " << args.trace << "\n";
    return kBadInput;
  }

  sim::BootOptions options;
  std::unique_ptr<sim::gdb::GdbStub> stub;
  if (args.gdb_port >= 0 || !args.gdb_script.empty()) {
    // A script without a port, or a port without EFI images, is refused, because the stub debugs
    // only the .efi images.
    if (args.images != "efi" || args.gdb_port < 0) {
      std::cerr << "boardsim: --gdb debugs the firmware images: it needs --images efi (--gdb-script needs --gdb)\n";
      return kBadInput;
    }
    sim::gdb::GdbStubOptions gdb;
    gdb.port = static_cast<std::uint16_t>(args.gdb_port);
    // Symbols are read from the debug subfolder of the EFI directory, or of DefaultEfiDir when
    // --efi-dir is empty.
    gdb.debug_dir = ((args.efi_dir.empty() ? sim::DefaultEfiDir() : args.efi_dir) + "/debug");
    gdb.script_path = args.gdb_script;
    // Listen opens the port. When it fails, error holds the reason.
    stub = sim::gdb::GdbStub::Listen(gdb, &error);
    if (!stub) {
      std::cerr << "boardsim: --gdb " << args.gdb_port << ": " << error << "\n";
      return kBadInput;
    }
    // Prints the stub's own port, which is the one it picked when 0 was asked for.
    std::cerr << "boardsim: waiting for GDB on 127.0.0.1:" << stub->Port()
              << " (gdb -ex 'target remote 127.0.0.1:" << stub->Port() << "')" << std::endl;
    options.debugger = stub.get();
  }
  // ParseFailCall never yields an N of 0, so a nonzero fail_call below means --fail-call was
  // given.
  if (!args.fail_call.empty() && !ParseFailCall(args.fail_call, &options.fail_call, &options.fail_status)) {
    std::cerr << "boardsim: --fail-call " << args.fail_call
              << ": must be N or N:STATUS, N a call number from 1 and STATUS an error status such as EFI_NOT_FOUND "
                 "or 0x800000000000000E\n";
    return kBadInput;
  }
  options.seed = args.seed;
  options.images = args.images == "efi" ? sim::ImageMode::kEfi : sim::ImageMode::kHost;
  options.efi_dir = args.efi_dir;
  options.efi_base = args.efi_base;
  // A fuzz input is booted as the fuzzer boots it: with the namespace walk.
  options.sdt_walk = args.sdt_walk || !args.fuzz_input.empty();
  options.volume_path = args.volume;
  // The default store sits in the output directory created above.
  options.varstore_path =
      args.varstore.empty() ? (std::filesystem::path(args.out_dir) / "varstore.sqlite").string() : args.varstore;
  auto session = sim::BootSession::Create(*board, options, &error);
  if (!session) {
    std::cerr << "boardsim: " << error << "\n";
    return kBootCannotStart;
  }
  // Recording starts only when a timeline or a chart is wanted. Code owned by the host or the core
  // is attributed to no driver.
  if (!args.timeline.empty() || !args.plot.empty()) {
    sim::DxeCore* core = &session->core();
    // The lambda captures the core pointer, which stays valid while the session lives.
    sim::Timeline::Start(&session->clock(), [core](const void* code) {
      std::string owner = core->Owners().NameOf(code);
      return owner == sim::kHostOwner || owner == sim::kCoreOwner ? std::string() : owner;
    });
  }
  // A sanitizer report ends the process inside the boot: what the boot had is written first.
  sim::OnSanitizerReport(
      [&] {
        // Runs inside the sanitizer handler and writes the report of the boot so far, marked as
        // interrupted, before the process ends with kProblemsNoticed.
        WriteBootOutput(*session, session->Interrupted("a sanitizer report (on standard error) ended the boot"), args,
                        options.varstore_path);
      },
      kProblemsNoticed);
  const sim::BootReport report = session->Run();
  // Once Run returns, output is written only on the normal path below.
  sim::ClearSanitizerReportHandler();
  // A number past the calls the boot made injects nothing. This returns 2 without writing the
  // report or the artifacts.
  if (options.fail_call != 0 && !report.injected) {
    std::cerr << "boardsim: --fail-call " << options.fail_call << ": the boot made only " << report.service_calls
              << " service calls from driver code\n";
    return kBadInput;
  }
  WriteBootOutput(*session, report, args, options.varstore_path);
  // The debugger stub is finished only after all output is written.
  if (stub) stub->Finish();
  // 0 when the report lists no problems, and 3 otherwise.
  return report.problems.empty() ? 0 : kProblemsNoticed;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"boardsim: runs the board's firmware drivers on a simulated board"};
  // Exactly one top-level subcommand; a missing one makes parse throw, and main returns 2.
  app.require_subcommand(1);

  BootArgs boot;
  CLI::App* bootCmd = app.add_subcommand("boot", "boot the board through every phase and report");
  auto* boardOption =
      bootCmd->add_option("--board", boot.board_file, "board description (default: the embedded client board)");
  auto* acpidumpOption = bootCmd->add_option(
      "--acpidump", boot.acpidump, "hand over the ACPI tables of this acpidump text file instead of the board's own");
  // Excluding both options keeps the fuzz input's board and tables the only ones used.
  bootCmd
      ->add_option("--fuzz-input", boot.fuzz_input,
                   "boot the board a whole-boot fuzz input stands for (a seed board with its hand-off data edited), "
                   "to reproduce what the fuzzer found")
      ->excludes(acpidumpOption)
      ->excludes(boardOption);
  bootCmd->footer(kBootExitStatus);
  bootCmd->add_option("--seed", boot.seed, "seed for the order among ready drivers");
  bootCmd->add_option("--out", boot.out_dir, "directory for the artifacts (default: out)");
  bootCmd->add_option("--varstore", boot.varstore, "variable store file (default: OUT/varstore.sqlite)");
  bootCmd->add_option("--trace", boot.trace, "record every boot-service call and hardware access");
  bootCmd->add_option(
      "--key", boot.keys,
      "a console key press (a character or Enter, Esc, F1, ...), in order; replaces the board's script");
  bootCmd->add_option("--images", boot.images, "which build of the drivers runs: host (default) or efi")
      ->check(CLI::IsMember({"host", "efi"}));
  bootCmd->add_option("--efi-dir", boot.efi_dir, "directory of the .efi images (default: ../efi beside boardsim)");
  bootCmd->add_option("--efi-base", boot.efi_base, "load the .efi images from this page-aligned address up")
      ->check(CLI::Range(std::uint64_t{0x10000000}, std::uint64_t{0x7FFF0000}));
  bootCmd->add_option("--fv", boot.volume, "dispatch the driver files of this firmware volume");
  bootCmd->add_option("--timeline", boot.timeline, "write the boot as Chrome trace-event JSON");
  bootCmd->add_option("--plot", boot.plot,
                      "write the boot chart as SVG: phases and one row per driver on the virtual-time axis, drawn "
                      "from the same records as --timeline");
  bootCmd
      ->add_option(
          "--fail-call", boot.fail_call,
          "N[:STATUS]: the N-th call driver code makes into a boot, runtime, DXE or platform service fails with "
          "STATUS (default: the service's own failure, such as EFI_OUT_OF_RESOURCES for an "
          "allocation) without doing its work; the report names the call")
      ->type_name("N[:STATUS]");
  bootCmd->add_flag("--sdt-walk", boot.sdt_walk,
                    "at ready-to-boot, read the published ACPI namespace through the SDT protocol as a platform "
                    "component would (every table, each definition block object by object) and report what it saw");
  bootCmd
      ->add_option("--gdb", boot.gdb_port,
                   "with --images efi: serve GDB's remote protocol on 127.0.0.1:PORT (0: a free port, printed) and "
                   "wait for the debugger before the first image loads")
      ->type_name("PORT")
      ->check(CLI::Range(0, 65535));
  bootCmd->add_option("--gdb-script", boot.gdb_script,
                      "with --gdb: keep FILE holding the add-symbol-file commands of the images loaded");

  std::vector<std::string> hexWords;
  bool displayOnly = false, noShortcuts = false, firstNode = false;
  CLI::App* devpathCmd = app.add_subcommand("devpath", "print a device path given as hex bytes as text");
  devpathCmd->add_flag("--display-only", displayOnly, "the shorter display form");
  devpathCmd->add_flag("--no-shortcuts", noShortcuts, "no shortcut forms for messaging vendor nodes");
  devpathCmd->add_flag("--first-node", firstNode, "convert only the first node");
  // Takes several words; main joins them with single spaces before conversion.
  devpathCmd->add_option("HEX", hexWords, "the path's bytes in hexadecimal (spaces allowed)")->required();

  CLI::App* imageCmd = app.add_subcommand("image", "firmware image tools");
  imageCmd->require_subcommand(1);
  std::vector<std::string> imageFiles;
  bool imageJson = false;
  CLI::App* imageInfoCmd = imageCmd->add_subcommand("info", "image information and Authenticode digests");
  imageInfoCmd->add_flag("--json", imageJson, "one JSON object per file per line");
  imageInfoCmd->add_option("FILE", imageFiles, "PE32, PE32+ or TE image files")->required();
  // Unset options keep the defaults of ImageVerifyOptions.
  ImageVerifyOptions verify;
  CLI::App* imageVerifyCmd =
      imageCmd->add_subcommand("verify", "the secure-boot authorization decision and its records for image files");
  imageVerifyCmd->add_option("--db", verify.db, "allowed signatures (EFI_SIGNATURE_LIST file)");
  imageVerifyCmd->add_option("--dbx", verify.dbx, "forbidden signatures (EFI_SIGNATURE_LIST file)");
  imageVerifyCmd->add_option("--dbt", verify.dbt, "timestamp authorities (EFI_SIGNATURE_LIST file)");
  imageVerifyCmd->add_option("--secure-boot", verify.secureBoot, "the SecureBoot byte, 0 or 1 (default 1)");
  imageVerifyCmd->add_option("--audit-mode", verify.auditMode, "the AuditMode byte (default 0)");
  imageVerifyCmd->add_option("--origin", verify.origin,
                             "where the images are loaded from: firmware, option-rom, removable, fixed, unknown");
  imageVerifyCmd->add_option("FILE", verify.images, "image files")->required();

  CLI::App* mtrrCmd = app.add_subcommand("mtrr", "memory-type range register tools");
  mtrrCmd->require_subcommand(1);
  std::string mapFile;
  CLI::App* mtrrPlanCmd = mtrrCmd->add_subcommand("plan", "apply memory-type requests and print the MTRRs");
  mtrrPlanCmd->add_option("MAP", mapFile, "the map and requests (JSON)")->required();

  CLI::App* amlCmd =
      app.add_subcommand("aml", "the AML of a DSDT or SSDT file, as the table store's SDT protocol sees it");
  amlCmd->require_subcommand(1);
  std::string amlTable;
  std::vector<std::string> amlPaths;
  CLI::App* amlTreeCmd =
      amlCmd->add_subcommand("tree", "print every object GetChild walks: offset, size, opcode, name");
  amlTreeCmd->add_option("TABLE", amlTable, "the table file")->required();
  CLI::App* amlFindCmd = amlCmd->add_subcommand("find", "FindPath from the table for each ASL path: offset and opcode");
  amlFindCmd->add_option("TABLE", amlTable, "the table file")->required();
  amlFindCmd->add_option("PATH", amlPaths, "ASL paths such as \\_SB.PCI0.LPCB")->required();

  CLI::App* fvCmd = app.add_subcommand("fv", "firmware volume tools");
  fvCmd->require_subcommand(1);
  std::string fvFile;
  CLI::App* fvListCmd =
      fvCmd->add_subcommand("list", "print each file's GUID, type, name, size and dependency expression");
  fvListCmd->add_option("FILE", fvFile, "the firmware volume")->required();

  SweepArgs sweep;
  CLI::App* sweepCmd = app.add_subcommand(
      "sweep", "boot once per service call of a clean boot with that call failed (--fail-call N for each N)");
  sweepCmd->add_option("--board", sweep.board_file, "board description (default: the embedded client board)");
  sweepCmd->add_option("--acpidump", sweep.acpidump,
                       "hand over the ACPI tables of this acpidump text file instead of the board's own");
  sweepCmd->add_option("--images", sweep.images, "which build of the drivers runs: host (default) or efi")
      ->check(CLI::IsMember({"host", "efi"}));
  sweepCmd->add_option("--efi-dir", sweep.efi_dir, "directory of the .efi images (default: ../efi beside boardsim)");
  sweepCmd->add_option("--seed", sweep.seed, "seed for the order among ready drivers");
  sweepCmd
      ->add_option("--every", sweep.every,
                   "fail every K-th call only, and the first call of each service (default 1: every call)")
      ->check(CLI::PositiveNumber);
  sweepCmd->add_option("--jobs", sweep.jobs, "boots at once, each in a process of its own (default: all cores)")
      ->check(CLI::PositiveNumber);
  sweepCmd->add_option("--timeout", sweep.timeout_s, "seconds a boot may take before it counts as a hang (120)")
      ->check(CLI::PositiveNumber);
  sweepCmd->footer(
      "Each line: the call number, the driver that made it, the service, the injected status and the outcome:\n"
      "handled (the boot completed and nothing was noticed), surfaced (a driver's status or the boot reported\n"
      "the failure, and nothing was noticed) or fault (the simulator noticed a problem, a sanitizer report, a\n"
      "crash or a hang). The last line is \"sweep: N calls, H handled, S surfaced, F faults\".\n"
      "Exit status: 0 without faults, 3 with faults, 1 when the clean boot cannot run, 2 for a bad command line.");

  sim::OsCheckArgs osCheck;
  CLI::App* osCheckCmd = app.add_subcommand(
      "os-check", "boot Linux under qemu with the ACPI tables and SMBIOS structures a boot published in OUTDIR");
  osCheckCmd->add_option("OUTDIR", osCheck.out_dir, "the --out folder of a boot (its acpi/*.dat and smbios.bin)")
      ->required();
  osCheckCmd->add_option("--baseline", osCheck.baseline,
                         "tables to compare with: a folder of *.dat or *.aml files, or an acpidump text file");
  osCheckCmd->add_option("--kernel", osCheck.kernel, "the kernel image (default: the newest /boot/vmlinuz-*)");
  osCheckCmd->add_option("--busybox", osCheck.busybox, "a static busybox for the init (default /bin/busybox)");
  osCheckCmd->add_option("--qemu", osCheck.qemu, "the emulator (default qemu-system-x86_64)");
  osCheckCmd->add_option("--timeout", osCheck.timeout_s, "seconds a qemu run may take before it is stopped (300)")
      ->check(CLI::PositiveNumber);
  osCheckCmd
      ->add_option("--max-processors", osCheck.max_processors,
                   "at most this many processors, whatever the MADT lists (16)")
      ->check(CLI::PositiveNumber);
  osCheckCmd->footer(
      "A probe boot with qemu's own tables finds where the BIOS placed its DSDT and FACS; then the kernel boots\n"
      "with OUTDIR's tables in the initrd (each replacing qemu's table of the same signature and OEM IDs, or\n"
      "added) and, with --baseline, a second time with the baseline's tables. The report: per table whether the\n"
      "kernel used it, the namespace, the DMI line, the MMCONFIG verdict, the _OSC lines, the ACPI errors and\n"
      "warnings, and those the baseline (without it: qemu's own tables) does not have. Last line:\n"
      "\"os-check: used N tables, errors E (baseline B), new errors K, smbios yes|no\". Logs: OUTDIR/os-check/.\n"
      "Exit status: 0 when K is 0 and the kernel reached init, 1 otherwise, 2 for bad input or missing tools.");

  try {
    // CLI11 also throws ParseError for --help. app.exit prints the message and returns 0 for help,
    // so only real errors become 2.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : kBadInput;
  }
  // Each subcommand object tests true when it was used. The chain picks the first one that
  // matches.
  if (*bootCmd) return RunBoot(boot);
  if (*sweepCmd) return RunSweep(sweep);
  if (*osCheckCmd) return sim::RunOsCheck(osCheck, std::cout, std::cerr);
  if (*devpathCmd) {
    std::string hex;
    // Words are joined with single spaces: "aa bb" and "cc" give "aa bb cc".
    for (const std::string& w : hexWords) hex += (hex.empty() ? "" : " ") + w;
    return sim::RunDevpathCommand(hex, displayOnly, noShortcuts, firstNode, std::cout, std::cerr);
  }
  if (*imageInfoCmd) return RunImageInfoCommand(imageFiles, imageJson, std::cout, std::cerr);
  if (*imageVerifyCmd) return RunImageVerifyCommand(verify, std::cout, std::cerr);
  if (*mtrrPlanCmd) return RunMtrrPlanCommand(mapFile, std::cout, std::cerr);
  if (*amlTreeCmd) return RunAmlTreeCommand(amlTable, std::cout, std::cerr);
  if (*amlFindCmd) return RunAmlFindCommand(amlTable, amlPaths, std::cout, std::cerr);
  if (*fvListCmd) return sim::RunFvListCommand(fvFile, std::cout, std::cerr);
  // Reached only when none of the subcommands above matched.
  return kBadInput;
}
