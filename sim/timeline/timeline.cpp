/*
 * Records nested slices, instants and merged hardware waits in process-wide static state, stamped
 * by a VirtualClock. Start resets that state and turns recording on. While clock_ is null, every
 * recording call returns without effect. Begin and End pair by id over a stack of open slices.
 * Consecutive hardware polls are held in wait_ and written as one event before any other record.
 * Collect closes what is open, hands the records back and turns recording off. ToJson writes them
 * in the trace-event JSON format.
 */
#include "sim/timeline/timeline.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace sim {

const VirtualClock* Timeline::clock_ = nullptr;
std::function<std::string(const void*)> Timeline::owner_;
std::vector<Timeline::Open> Timeline::open_;
std::vector<Timeline::Event> Timeline::events_;
std::vector<std::string> Timeline::tracks_;
Timeline::Wait Timeline::wait_;
// Ids are only handed out from here and increase within a session, so End can find its slice by
// id.
int Timeline::next_id_ = 0;

namespace {

constexpr const char* kSimulatorTrack = "simulator";

}  // namespace

void Timeline::Start(const VirtualClock* clock, std::function<std::string(const void*)> owner) {
  clock_ = clock;
  owner_ = std::move(owner);
  open_.clear();
  events_.clear();
  tracks_.clear();
  wait_ = Wait{};
  next_id_ = 0;
}

// With no owner function set, the owner is an empty string.
std::string Timeline::OwnerOf(const void* code) { return owner_ ? owner_(code) : std::string(); }

std::string Timeline::InnermostTrack() { return open_.empty() ? std::string() : open_.back().track; }

// For example, three "status" polls give "status wait (3 reads)", lasting from the first poll's
// start to the last poll's end.
void Timeline::FlushWait() {
  if (wait_.polls == 0) return;
  events_.push_back(Event{wait_.track, wait_.what + " wait (" + std::to_string(wait_.polls) + " reads)",
                          "hardware wait", 'X', wait_.start_ns, wait_.end_ns - wait_.start_ns});
  wait_ = Wait{};
}

// An empty track means the innermost open slice's track. It returns -1 when not recording or when
// no track can be found, and End(-1) then matches nothing.
int Timeline::Begin(const std::string& track, std::string name, const char* category) {
  if (clock_ == nullptr) return -1;
  const std::string where = track.empty() ? InnermostTrack() : track;
  if (where.empty()) return -1;
  FlushWait();
  // Tracks are kept in first-use order, which becomes the chart's row order and the trace's tid
  // order.
  if (std::find(tracks_.begin(), tracks_.end(), where) == tracks_.end()) tracks_.push_back(where);
  open_.push_back(Open{next_id_, where, std::move(name), category, clock_->Nanoseconds()});
  return next_id_++;
}

void Timeline::End(int id) {
  if (clock_ == nullptr) return;
  const auto it = std::find_if(open_.begin(), open_.end(), [id](const Open& o) { return o.id == id; });
  if (it == open_.end()) return;  // already closed by CloseAll
  FlushWait();
  // Slices opened inside this one and never ended (their frame was jumped over) end with it.
  const std::uint64_t now = clock_->Nanoseconds();
  // Everything above the ended slice closes at the same time. For example, with ids 3, 5 and 7
  // open, End(5) records 7 and then 5, leaving 3 open.
  while (open_.end() != it) {
    Open& o = open_.back();
    events_.push_back(Event{o.track, std::move(o.name), o.category, 'X', o.start_ns, now - o.start_ns});
    open_.pop_back();
  }
}

void Timeline::CloseAll() {
  // Ending the bottom slice closes every open one.
  if (clock_ != nullptr && !open_.empty()) End(open_.front().id);
}

void Timeline::Instant(std::string name, const char* category) {
  if (clock_ == nullptr) return;
  FlushWait();
  std::string track = InnermostTrack();
  // An instant outside any slice goes on the "simulator" track.
  if (track.empty()) track = kSimulatorTrack;
  if (std::find(tracks_.begin(), tracks_.end(), track) == tracks_.end()) tracks_.push_back(track);
  events_.push_back(Event{track, std::move(name), category, 'i', clock_->Nanoseconds(), 0});
}

void Timeline::HardwareWait(const char* what, std::uint64_t start_ns, std::uint64_t end_ns) {
  if (clock_ == nullptr) return;
  const std::string track = InnermostTrack();
  if (track.empty()) return;  // the simulator's own reads are not a driver's wait
  // A poll extends the pending wait only on the same track, for the same thing, starting exactly
  // where the last one ended. For example, 0–10 and 10–20 merge, while a following 25–30 flushes
  // them and starts anew.
  if (wait_.polls != 0 && (wait_.track != track || wait_.what != what || wait_.end_ns != start_ns)) FlushWait();
  if (wait_.polls == 0) {
    wait_.track = track;
    wait_.what = what;
    wait_.start_ns = start_ns;
  }
  wait_.end_ns = end_ns;
  ++wait_.polls;
}

TimelineRecords Timeline::Collect() {
  // CloseAll flushes only when a slice is open, so a wait pending with nothing open needs its own
  // flush.
  CloseAll();
  FlushWait();
  TimelineRecords r;
  r.tracks = std::move(tracks_);
  for (Event& e : events_)
    r.events.push_back(
        TimelineEvent{std::move(e.track), std::move(e.name), e.category, e.phase, e.start_ns, e.duration_ns});
  // Recording stays off until the next Start.
  clock_ = nullptr;
  owner_ = nullptr;
  events_.clear();
  tracks_.clear();
  return r;
}

std::string Timeline::ToJson(const TimelineRecords& records, const std::string& title) {
  using nlohmann::json;
  const std::vector<std::string>& tracks = records.tracks;
  json events = json::array();
  events.push_back({{"name", "process_name"}, {"ph", "M"}, {"pid", 1}, {"tid", 0}, {"args", {{"name", title}}}});
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    // Tids start at 1 because tid 0 carries the process name.
    const int tid = static_cast<int>(i) + 1;
    events.push_back({{"name", "thread_name"}, {"ph", "M"}, {"pid", 1}, {"tid", tid}, {"args", {{"name", tracks[i]}}}});
    events.push_back(
        {{"name", "thread_sort_index"}, {"ph", "M"}, {"pid", 1}, {"tid", tid}, {"args", {{"sort_index", tid}}}});
  }
  for (const TimelineEvent& e : records.events) {
    const int tid = static_cast<int>(std::find(tracks.begin(), tracks.end(), e.track) - tracks.begin()) + 1;
    json j = {{"name", e.name}, {"cat", e.category}, {"ph", std::string(1, e.phase)},
              {"pid", 1},       {"tid", tid},        {"ts", e.start_ns / 1000.0}};
    if (e.phase == 'X') j["dur"] = e.duration_ns / 1000.0;
    // "s":"t" scopes each instant to its own thread row.
    if (e.phase == 'i') j["s"] = "t";
    events.push_back(std::move(j));
  }
  return json{{"traceEvents", std::move(events)}, {"displayTimeUnit", "ns"}}.dump(1);
}

}  // namespace sim
