#include "sim/sweep_cmd/sweep_command.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/cost/service_failures.h"
#include "sim/trace/text.h"

namespace sim {

namespace {

// A failure point's result. A worker sends it as one line: "done<TAB>N<TAB>outcome<TAB>text".
struct Point {
  std::string outcome;  // handled, surfaced or fault
  std::string text;     // the failed call ("DRIVER SERVICE STATUS") and what came of it
};

// Boots with call `n` failed and says what came of it.
Point BootFailing(const Board& board, BootOptions options, std::uint64_t n) {
  options.fail_call = n;
  options.fail_status.reset();
  std::string error;
  auto session = BootSession::Create(board, options, &error);
  if (!session) return {"fault", "the boot could not start: " + error};
  const BootReport report = session->Run();
  const std::optional<InjectedFailure>& f = ServiceFailures::Injected();
  const std::string what = f ? f->caller + " " + f->service + " " + StatusText(f->status) : "not reached";
  if (!report.problems.empty()) return {"fault", what + ": " + report.problems.front()};
  std::vector<std::string> surfaced;
  for (const DriverRun& d : report.drivers)
    if (d.dispatched && EfiError(d.status)) surfaced.push_back(d.name + " returned " + StatusText(d.status));
  if (report.reset) surfaced.push_back(*report.reset);
  if (report.halted) surfaced.push_back("halted");
  if (report.stopped) surfaced.push_back(*report.stopped);
  if (surfaced.empty()) return {"handled", what};
  std::string text = what + ":";
  for (const std::string& s : surfaced) text += " " + s + ";";
  text.pop_back();
  return {"surfaced", text};
}

// The failure points: every `every`-th call and the first call of each service.
std::vector<std::uint64_t> Points(const std::vector<const char*>& services, std::uint64_t every) {
  std::vector<std::uint64_t> points;
  std::set<std::string> seen;
  for (std::uint64_t i = 0; i < services.size(); ++i) {
    const bool first = seen.insert(services[i]).second;
    if (first || (i + 1) % every == 0) points.push_back(i + 1);
  }
  return points;
}

// A worker process: boots each of its points in turn and writes "start N" before and the
// result after each, so that the parent knows which point a crash or hang ended.
[[noreturn]] void Worker(const Board& board, const BootOptions& options, const std::vector<std::uint64_t>& points,
                         int fd, unsigned timeoutS) {
  for (std::uint64_t n : points) {
    const std::string start = "start\t" + std::to_string(n) + "\n";
    if (write(fd, start.data(), start.size()) < 0) _exit(1);
    alarm(timeoutS);
    const Point p = BootFailing(board, options, n);
    alarm(0);
    std::string line = "done\t" + std::to_string(n) + "\t" + p.outcome + "\t" + p.text + "\n";
    std::replace(line.begin() + 5, line.end() - 1, '\n', ' ');
    if (write(fd, line.data(), line.size()) < 0) _exit(1);
  }
  _exit(0);
}

struct Running {
  pid_t pid;
  int fd;
  std::vector<std::uint64_t> points;  // not yet finished
  std::string pending;                // a line read in part
  std::uint64_t started = 0;          // the point in progress, 0 for none
};

}  // namespace

int RunSweepCommand(const Board& board, const SweepOptions& options, std::ostream& out, std::ostream& err) {
  const auto t0 = std::chrono::steady_clock::now();
  // A clean boot counts the calls (a number past all of them fails nothing).
  std::vector<const char*> services;
  std::vector<std::string> callers;
  {
    BootOptions clean = options.boot;
    clean.fail_call = ~std::uint64_t{0};
    std::string error;
    auto session = BootSession::Create(board, clean, &error);
    if (!session) {
      err << "boardsim: " << error << "\n";
      return 1;
    }
    ServiceFailures::RecordCallers(true);
    session->Run();
    ServiceFailures::RecordCallers(false);
    services = ServiceFailures::Counted();
    callers = ServiceFailures::Callers();
  }
  // What a failure point is, for one whose boot gave no account of itself.
  auto call = [&](std::uint64_t n) {
    return callers[n - 1] + " " + services[n - 1] + " " +
           StatusText(ServiceFailures::DefaultFailure(services[n - 1]).value_or(EFI_ABORTED));
  };
  const std::vector<std::uint64_t> points = Points(services, std::max<std::uint64_t>(options.every, 1));
  std::map<std::uint64_t, Point> results;

  const unsigned jobs = std::max(1u, std::min<unsigned>(options.jobs, static_cast<unsigned>(points.size())));
  std::vector<Running> running;
  auto spawn = [&](std::vector<std::uint64_t> share) {
    if (share.empty()) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      Worker(board, options.boot, share, fds[1], options.timeout_s);
    }
    close(fds[1]);
    running.push_back(Running{pid, fds[0], std::move(share), {}, 0});
  };
  for (unsigned j = 0; j < jobs; ++j) {
    std::vector<std::uint64_t> share;
    for (std::size_t i = j; i < points.size(); i += jobs) share.push_back(points[i]);
    spawn(std::move(share));
  }
  // Takes the complete lines a worker sent.
  auto consume = [&](Running& r) {
    std::size_t eol;
    while ((eol = r.pending.find('\n')) != std::string::npos) {
      const std::string line = r.pending.substr(0, eol);
      r.pending.erase(0, eol + 1);
      const std::size_t t1 = line.find('\t');
      const std::size_t t2 = line.find('\t', t1 + 1);
      const std::uint64_t n = std::stoull(line.substr(t1 + 1, t2 - t1 - 1));
      if (line.rfind("start", 0) == 0) {
        r.started = n;
        continue;
      }
      const std::size_t t3 = line.find('\t', t2 + 1);
      results[n] = Point{line.substr(t2 + 1, t3 - t2 - 1), line.substr(t3 + 1)};
      r.started = 0;
      r.points.erase(std::remove(r.points.begin(), r.points.end(), n), r.points.end());
    }
  };
  // A worker is read as it writes, all of them at once, so none waits on a full pipe.
  while (!running.empty()) {
    std::vector<pollfd> fds;
    for (const Running& r : running) fds.push_back(pollfd{r.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    for (std::size_t i = fds.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(running[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        running[i].pending.append(buffer, static_cast<std::size_t>(got));
        consume(running[i]);
        continue;
      }
      // The worker has ended.
      Running r = std::move(running[i]);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
      close(r.fd);
      int status = 0;
      waitpid(r.pid, &status, 0);
      if (r.started == 0) continue;
      // It died in the middle of a boot: a crash, a sanitizer report or a hang.
      const std::string why = WIFSIGNALED(status)
                                  ? (WTERMSIG(status) == SIGALRM ? "a timeout (a hang?)"
                                                                 : std::string("signal ") + strsignal(WTERMSIG(status)))
                                  : "exit status " + std::to_string(WEXITSTATUS(status)) + " (a sanitizer report?)";
      results[r.started] = Point{"fault", call(r.started) + ": the boot ended with " + why};
      r.points.erase(std::remove(r.points.begin(), r.points.end(), r.started), r.points.end());
      spawn(std::move(r.points));  // the rest of its share
    }
  }

  std::size_t handled = 0, surfaced = 0, faults = 0;
  for (std::uint64_t n : points) {
    auto it = results.find(n);
    const Point p = it != results.end() ? it->second : Point{"fault", call(n) + ": no result"};
    (p.outcome == "handled" ? handled : p.outcome == "surfaced" ? surfaced : faults)++;
    // The text is the failed call and what came of it: "DRIVER SERVICE STATUS: details".
    const std::size_t colon = p.text.find(": ");
    out << "call " << n << "  " << p.text.substr(0, colon) << "  " << p.outcome
        << (colon == std::string::npos ? "" : " (" + p.text.substr(colon + 2) + ")") << "\n";
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  err << "boardsim sweep: " << points.size() << " boots of " << services.size() << " calls in " << seconds << " s, "
      << (seconds > 0 ? points.size() / seconds : 0) << " boots per second\n";
  out << "sweep: " << points.size() << " calls, " << handled << " handled, " << surfaced << " surfaced, " << faults
      << " faults\n";
  return faults == 0 ? 0 : 3;
}

}  // namespace sim
