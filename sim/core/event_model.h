// Events, event groups, timers and task priority levels as UEFI defines them
// (UEFI 2.10 section 7.1). Notification functions are queued per TPL and run when
// the current TPL drops below their notify TPL: highest TPL first, first in first out
// within a TPL, with the TPL raised to the notify TPL while the function runs. Timers
// run on the virtual clock; nothing waits on the host clock.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <unordered_map>

#include "sim/core/diagnostics.h"
#include "sim/core/tokens.h"
#include "sim/machine/virtual_clock.h"

namespace sim {

class EventModel {
 public:
  EventModel(VirtualClock& clock, Diagnostics& diagnostics, Tokens& tokens);

  // CreateEvent (group null) and CreateEventEx.
  EFI_STATUS Create(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, const void* context, const EFI_GUID* group,
                    EFI_EVENT* event);
  // Signals the event, or every member of its group; runs what the TPL allows.
  EFI_STATUS Signal(EFI_EVENT event);
  // Signals every member of the group (none is fine).
  void SignalGroup(const EFI_GUID& group);
  EFI_STATUS Close(EFI_EVENT event);
  EFI_STATUS Check(EFI_EVENT event);
  // Only at TPL_APPLICATION. Advances the virtual clock to the next timer expiry
  // while nothing is signalled; with no timer armed it reports a deadlock.
  EFI_STATUS Wait(UINTN count, EFI_EVENT* events, UINTN* index);
  EFI_STATUS SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 triggerTime);

  EFI_TPL Raise(EFI_TPL newTpl);
  void Restore(EFI_TPL oldTpl);
  EFI_TPL CurrentTpl() const { return tpl_; }

  // Signals the timers whose time has come, then runs what the TPL allows.
  void ProcessTimers();
  // Advances the clock by `microseconds`, firing timers at their own times on the way.
  void Stall(std::uint64_t microseconds);
  // The virtual time stalls have advanced the clock by so far.
  std::uint64_t StalledNanoseconds() const { return stalled_ns_; }
  // Timers stop for good (boot services have ended).
  void DisableTimers() { timers_enabled_ = false; }

  // Closes every event whose notification function satisfies `match`; returns how many.
  std::size_t CloseWhere(const std::function<bool(EFI_EVENT_NOTIFY)>& match);

  bool IsEvent(EFI_EVENT event) const { return by_token_.count(event) != 0; }
  std::size_t LiveEvents() const { return events_.size(); }
  // Called for every event being closed (the protocol database drops its
  // registrations).
  void SetCloseHook(std::function<void(EFI_EVENT)> hook) { close_hook_ = std::move(hook); }

  // A periodic timer fires at most once per tick.
  static constexpr std::uint64_t kTickNs = 1'000'000;

 private:
  struct Event {
    EFI_EVENT token = nullptr;
    UINT32 type = 0;
    EFI_TPL notifyTpl = 0;
    EFI_EVENT_NOTIFY notify = nullptr;
    const void* context = nullptr;
    bool inGroup = false;
    EFI_GUID group{};
    bool signaled = false;
    bool queued = false;
    bool armed = false;
    std::uint64_t deadline = 0;
    std::uint64_t period = 0;
  };

  Event* Find(EFI_EVENT token);
  void SignalOne(Event& event);
  void Queue(Event& event);
  void DispatchAbove(EFI_TPL level);
  // Sets next_deadline_ to the earliest deadline of an armed timer.
  void RefreshNextDeadline();
  // Earliest deadline of an armed timer; false when none.
  bool NextDeadline(std::uint64_t* deadline) const;

  VirtualClock& clock_;
  Diagnostics& diagnostics_;
  Tokens& tokens_;
  EFI_TPL tpl_ = TPL_APPLICATION;
  std::map<std::uint64_t, Event> events_;  // creation order
  std::unordered_map<EFI_EVENT, std::uint64_t> by_token_;
  std::array<std::deque<std::uint64_t>, TPL_HIGH_LEVEL + 1> queues_;
  std::uint64_t next_serial_ = 1;
  bool timers_enabled_ = true;
  std::uint64_t stalled_ns_ = 0;
  // No armed timer's deadline is earlier (it may be earlier than all of them).
  std::uint64_t next_deadline_ = UINT64_MAX;
  std::function<void(EFI_EVENT)> close_hook_;
};

}  // namespace sim
