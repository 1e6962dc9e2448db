/*
 * Hands OnDeath to the sanitizer runtime through a weak symbol, which is null in a build without a
 * sanitizer, so both calls then do nothing. OnDeath runs the stored handler at most once, flushes
 * stdio and leaves by _exit with the chosen status.
 */
#include "sim/util/sanitizer_exit.h"

#include <unistd.h>

#include <cstdio>

// Present only when a sanitizer runtime is linked in.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace sim {

namespace {

std::function<void()>& Handler() {
  static std::function<void()> handler;
  return handler;
}
int gExitCode = 1;

void OnDeath() {
  static bool running = false;
  if (!running && Handler()) {
    running = true;
    Handler()();
  }
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(gExitCode);
}

}  // namespace

void OnSanitizerReport(std::function<void()> handler, int exitCode) {
  Handler() = std::move(handler);
  gExitCode = exitCode;
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(OnDeath);
}

void ClearSanitizerReportHandler() {
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(nullptr);
  Handler() = nullptr;
}

}  // namespace sim
