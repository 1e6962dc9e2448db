// The boot as a timeline on the virtual clock, written by `boardsim boot --timeline FILE`
// as Chrome trace-event JSON (Perfetto, chrome://tracing). Tracks are the boot phases and
// the drivers; slices are entry points, event notifications, firmware-service and protocol
// calls and hardware waits; simulator faults are instant events. Components record through
// the static calls below; when no timeline is open each costs one branch.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/machine/virtual_clock.h"

namespace sim {

// What a timeline recorded: its tracks in order of first use and its events.
struct TimelineEvent {
  std::string track;
  std::string name;
  std::string category;
  char phase = 'X';  // 'X' complete slice, 'i' instant
  std::uint64_t start_ns = 0;
  std::uint64_t duration_ns = 0;
};
struct TimelineRecords {
  std::vector<std::string> tracks;
  std::vector<TimelineEvent> events;
};

class Timeline {
 public:
  // Starts recording on `clock`. `owner` names the driver whose code holds an address
  // (empty for code that is not a driver's).
  static void Start(const VirtualClock* clock, std::function<std::string(const void*)> owner);
  static bool Enabled() { return clock_ != nullptr; }
  // Ends recording (closing open slices) and returns what was recorded.
  static TimelineRecords Collect();
  // The records as a Chrome trace-event JSON document.
  static std::string ToJson(const TimelineRecords& records, const std::string& title);
  // Ends recording and returns the JSON document.
  static std::string Finish(const std::string& title) { return ToJson(Collect(), title); }
  // The driver owning `code`, or empty.
  static std::string OwnerOf(const void* code);

  // Opens a slice on `track` (empty: the track of the innermost open slice; with none
  // open nothing is recorded). Returns its id for End, or -1.
  static int Begin(const std::string& track, std::string name, const char* category);
  static void End(int id);
  // Closes every open slice at the current time (a reset jumped out of driver code).
  static void CloseAll();
  // A fault or other moment, on the innermost open track (or "simulator").
  static void Instant(std::string name, const char* category);
  // A stretch of virtual time spent polling a hardware counter; contiguous polls of the
  // same kind on one track merge into one "hardware wait" slice.
  static void HardwareWait(const char* what, std::uint64_t start_ns, std::uint64_t end_ns);

 private:
  struct Open {
    int id;
    std::string track;
    std::string name;
    const char* category;
    std::uint64_t start_ns;
  };
  struct Event {
    std::string track;
    std::string name;
    const char* category;
    char phase;  // 'X' complete slice, 'i' instant
    std::uint64_t start_ns;
    std::uint64_t duration_ns;
  };
  struct Wait {
    std::string track;
    std::string what;
    std::uint64_t start_ns = 0;
    std::uint64_t end_ns = 0;
    std::uint64_t polls = 0;
  };
  static void FlushWait();
  static std::string InnermostTrack();

  static const VirtualClock* clock_;
  static std::function<std::string(const void*)> owner_;
  static std::vector<Open> open_;
  static std::vector<Event> events_;
  static std::vector<std::string> tracks_;  // in order of first use
  static Wait wait_;
  static int next_id_;
};

// One slice for the lifetime of the object.
class TimelineSlice {
 public:
  TimelineSlice(const std::string& track, std::string name, const char* category)
      : id_(Timeline::Enabled() ? Timeline::Begin(track, std::move(name), category) : -1) {}
  ~TimelineSlice() {
    if (id_ >= 0) Timeline::End(id_);
  }
  TimelineSlice(const TimelineSlice&) = delete;
  TimelineSlice& operator=(const TimelineSlice&) = delete;

 private:
  int id_;
};

}  // namespace sim
