// The timeline recorder: tracks, nesting, merged hardware waits, instants, and slices
// left open by a jump out of driver code.
#include "sim/timeline/timeline.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// Trace events reduced to what the tests check: the track name behind each thread id, and the
// complete ('X') and instant ('i') events.
struct Recorded {
  std::map<int, std::string> tracks;  // tid -> name
  std::vector<json> slices, instants;
  std::string TrackOf(const json& e) const { return tracks.at(e["tid"].get<int>()); }
};

Recorded Parse(const std::string& text) {
  Recorded r;
  const json doc = json::parse(text);
  for (const json& e : doc.at("traceEvents")) {
    // Metadata events named thread_name carry each track's name; any other kind besides X and i is
    // ignored.
    if (e["ph"] == "M" && e["name"] == "thread_name") r.tracks[e["tid"]] = e["args"]["name"];
    if (e["ph"] == "X") r.slices.push_back(e);
    if (e["ph"] == "i") r.instants.push_back(e);
  }
  return r;
}

// Returns the first complete slice with this name, or null, so an ASSERT_TRUE on the result guards
// the dereferences that follow.
const json* Slice(const Recorded& r, const std::string& name) {
  for (const json& e : r.slices)
    if (e["name"] == name) return &e;
  return nullptr;
}

TEST(Timeline, SlicesWaitsAndInstantsLandOnTheRunningTrack) {
  sim::VirtualClock clock;
  // Any non-null address belongs to "Owner", so OwnerOf(&clock) must answer it.
  sim::Timeline::Start(&clock, [](const void* p) { return p == nullptr ? std::string() : std::string("Owner"); });
  EXPECT_EQ("Owner", sim::Timeline::OwnerOf(&clock));
  EXPECT_EQ(-1, sim::Timeline::Begin("", "nowhere", "x"));  // nothing open: no track to use
  sim::Timeline::HardwareWait("PM timer", 0, 5);            // the simulator's own read: not recorded
  const int phase = sim::Timeline::Begin("phase: start-up", "start-up", "phase");
  // Timestamps come out in microseconds: 1000 ns here is ts 1.0 for DriverEntry and for the first
  // wait.
  clock.Advance(1000);
  {
    sim::TimelineSlice entry("DriverA", "DriverEntry", "entry point");
    for (int i = 0; i < 3; ++i) {  // three contiguous polls: one wait
      const auto t = clock.Nanoseconds();
      clock.Advance(500);
      sim::Timeline::HardwareWait("PM timer", t, clock.Nanoseconds());
    }
    clock.Advance(100);  // a gap: the next poll starts a new wait
    sim::Timeline::HardwareWait("PM timer", clock.Nanoseconds(), clock.Nanoseconds() + 10);
    clock.Advance(10);
    // An empty track borrows DriverA from the innermost open slice; this slice opens at 2610 ns
    // and closes 2000 ns later with the scope.
    sim::TimelineSlice call("", "GetVariable", "runtime service");
    sim::Timeline::Instant("bad free", "fault");
    clock.Advance(2000);
  }
  sim::Timeline::End(phase);
  const Recorded r = Parse(sim::Timeline::Finish("test"));
  EXPECT_FALSE(sim::Timeline::Enabled());

  // Only "phase: start-up" and "DriverA" are used; the refused Begin and the unrecorded read add
  // no track.
  ASSERT_EQ(2u, r.tracks.size());
  const json* entry = Slice(r, "DriverEntry");
  const json* wait3 = Slice(r, "PM timer wait (3 reads)");
  const json* wait1 = Slice(r, "PM timer wait (1 reads)");
  const json* call = Slice(r, "GetVariable");
  const json* start = Slice(r, "start-up");
  ASSERT_TRUE(entry && wait3 && wait1 && call && start);
  EXPECT_EQ("DriverA", r.TrackOf(*entry));
  EXPECT_EQ("DriverA", r.TrackOf(*wait3));
  EXPECT_EQ("DriverA", r.TrackOf(*call));
  EXPECT_EQ("phase: start-up", r.TrackOf(*start));
  EXPECT_EQ("hardware wait", (*wait3)["cat"]);
  EXPECT_DOUBLE_EQ(1.0, (*wait3)["ts"].get<double>());
  EXPECT_DOUBLE_EQ(1.5, (*wait3)["dur"].get<double>());
  // The three polls end at 2500 ns, and the 100 ns gap puts the lone wait at 2600 ns.
  EXPECT_DOUBLE_EQ(2.6, (*wait1)["ts"].get<double>());
  EXPECT_DOUBLE_EQ(1.0, (*entry)["ts"].get<double>());
  // DriverEntry runs from 1000 ns to 1000 + 1500 + 100 + 10 + 2000 = 4610 ns.
  EXPECT_DOUBLE_EQ(4.61, (*entry)["ts"].get<double>() + (*entry)["dur"].get<double>());
  EXPECT_DOUBLE_EQ(2.0, (*call)["dur"].get<double>());
  ASSERT_EQ(1u, r.instants.size());
  EXPECT_EQ("bad free", r.instants[0]["name"]);
  EXPECT_EQ("DriverA", r.TrackOf(r.instants[0]));
}

TEST(Timeline, SlicesOpenWhenCodeIsJumpedOverEndWithTheirParent) {
  sim::VirtualClock clock;
  sim::Timeline::Start(&clock, nullptr);
  EXPECT_EQ("", sim::Timeline::OwnerOf(&clock));
  const int phase = sim::Timeline::Begin("phase: ready-to-boot", "ready-to-boot", "phase");
  sim::Timeline::Begin("DriverB", "notify ReadyToBoot", "event notification");
  clock.Advance(3000);
  // Lands on DriverB, the innermost open track.
  sim::Timeline::Begin("", "ResetSystem", "runtime service");  // never ended: its frame is gone
  clock.Advance(1000);
  // Each of the three open slices closes at 4000 ns, the clock's time now.
  sim::Timeline::CloseAll();
  sim::Timeline::End(phase);  // already closed: nothing more
  const Recorded r = Parse(sim::Timeline::Finish("test"));
  ASSERT_EQ(3u, r.slices.size());
  // The phase, the notification and ResetSystem all end at 4.0 µs, because CloseAll closed them
  // together.
  for (const json& s : r.slices) EXPECT_DOUBLE_EQ(4.0, s["ts"].get<double>() + s["dur"].get<double>()) << s;
}

}  // namespace
