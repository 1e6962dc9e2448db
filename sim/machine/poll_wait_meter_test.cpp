/*
 * Table-driven test of PollWaitMeter. Each case is a list of counter reads and other accesses,
 * replayed in order against a meter built on a fake host clock. The meter's totals are then
 * compared with the case's expected polls, virtual time and host time. Before each read, the fake
 * clock is set to that step's host time, so the meter sees exactly the host instants the table
 * gives.
 */
#include "sim/machine/poll_wait_meter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sim {
namespace {

// The fake host clock the meter reads: each step sets where it stands.
std::uint64_t g_host_ns = 0;
// HostClock is a plain function pointer and cannot carry state, so the fake clock reads a global
// that the test loop sets.
std::uint64_t FakeHostClock() { return g_host_ns; }

// One step: a counter read by `processor` at virtual `virtual_ns` and host `host_ns`,
// or (break_loop) any other access.
struct Step {
  bool break_loop;
  std::size_t processor;
  std::uint64_t virtual_ns;
  std::uint64_t host_ns;
};
constexpr Step Read(std::size_t processor, std::uint64_t v, std::uint64_t h) { return Step{false, processor, v, h}; }
// The zeroed fields are never read, because the loop checks break_loop first and skips the read.
constexpr Step Other() { return Step{true, 0, 0, 0}; }

struct MeterCase {
  std::string what;
  std::vector<Step> steps;
  PollWaitTotals expected;
};

// Lets gtest name a failing case by its description rather than dumping the struct's bytes.
void PrintTo(const MeterCase& c, std::ostream* out) { *out << c.what; }

class PollWaitMeterTest : public ::testing::TestWithParam<MeterCase> {};

TEST_P(PollWaitMeterTest, CountsTheReadsThatContinueALoop) {
  const MeterCase& c = GetParam();
  PollWaitMeter meter(&FakeHostClock);
  for (const Step& s : c.steps) {
    if (s.break_loop) {
      meter.Break();
      continue;
    }
    // Set before Poll because Poll reads the clock as its first step.
    g_host_ns = s.host_ns;
    meter.Poll(s.processor, s.virtual_ns);
  }
  EXPECT_EQ(meter.Totals().polls, c.expected.polls);
  EXPECT_EQ(meter.Totals().virtual_ns, c.expected.virtual_ns);
  EXPECT_EQ(meter.Totals().host_ns, c.expected.host_ns);
}

// One nanosecond past the limit, the shortest pass the meter drops, since it counts host time only
// for passes up to and including kMaxPassHostNs.
constexpr std::uint64_t kLong = PollWaitMeter::kMaxPassHostNs + 1;

// Worked totals: four reads by processor 0 give 3 polls, virtual 4120-1000=3120 and host
// 380-50=330. In the long-pass case, the first pass adds its 1040 virtual ns but no host time, and
// the second adds 1040 and 100. A switch to processor 1 restarts the loop, so only the pass from
// 2040 to 3080 counts.
INSTANTIATE_TEST_SUITE_P(
    Table, PollWaitMeterTest,
    ::testing::Values(MeterCase{"a single read is no loop", {Read(0, 1000, 50)}, {0, 0, 0}},
                      MeterCase{"one loop of four reads",
                                {Read(0, 1000, 50), Read(0, 2040, 150), Read(0, 3080, 260), Read(0, 4120, 380)},
                                {3, 3120, 330}},
                      MeterCase{
                          "another access ends the loop; the next read starts a new one",
                          {Read(0, 1000, 50), Read(0, 2040, 150), Other(), Read(0, 9000, 900), Read(0, 10040, 1000)},
                          {2, 2080, 200}},
                      MeterCase{"a pass too long on the host counts its virtual time only",
                                {Read(0, 1000, 50), Read(0, 2040, 50 + kLong), Read(0, 3080, 150 + kLong)},
                                {2, 2080, 100}},
                      MeterCase{"a read by another processor starts its own loop",
                                {Read(0, 1000, 50), Read(1, 2040, 150), Read(1, 3080, 250), Read(0, 4120, 350)},
                                {1, 1040, 100}}));

}  // namespace
}  // namespace sim
