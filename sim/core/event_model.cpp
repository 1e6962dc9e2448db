/*
 * Implements UEFI events for the core: each event gets a token from Tokens and a serial from a
 * counter. The record sits in events_, keyed by serial so iteration follows creation order, and
 * by_token_ maps tokens back to serials. Signalling flags an event and, for signal-type events,
 * queues its serial on the deque for its notify TPL. DispatchAbove then drains those queues for
 * every TPL above a level. Timers keep deadlines on the virtual clock, and next_deadline_ is a
 * lower bound that lets ProcessTimers skip its scan. Stall and Wait move that clock forward to
 * timer deadlines instead of waiting.
 */
#include "sim/core/event_model.h"

#include <algorithm>
#include <vector>

#include "sim/core/image_call.h"
#include "support/uefi/guids.h"

namespace sim {

namespace {

// Type bits accepted besides the two signal-type values, which Create compares as whole values.
constexpr UINT32 kKnownTypeBits = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;

// Clamps instead of wrapping: a = UINT64_MAX - 5 and b = 10 give UINT64_MAX.
std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// Converts UEFI 100 ns units to nanoseconds, clamping where units * 100 would overflow.
std::uint64_t HundredNsToNs(UINT64 units) { return units > UINT64_MAX / 100 ? UINT64_MAX : units * 100; }

}  // namespace

EventModel::EventModel(VirtualClock& clock, Diagnostics& diagnostics, Tokens& tokens)
    : clock_(clock), diagnostics_(diagnostics), tokens_(tokens) {}

// The pointer is to a node in events_: it survives inserts but not a Close of that event.
EventModel::Event* EventModel::Find(EFI_EVENT token) {
  auto it = by_token_.find(token);
  return it == by_token_.end() ? nullptr : &events_.at(it->second);
}

EFI_STATUS EventModel::Create(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, const void* context,
                              const EFI_GUID* group, EFI_EVENT* event) {
  if (event == nullptr) return EFI_INVALID_PARAMETER;
  // The two signal types stand for their event groups; combining them with an
  // explicit group is ambiguous and refused.
  const EFI_GUID* effectiveGroup = group;
  // Compared by equality, so these two types carry no other bits; each is mapped to its group.
  if (type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    if (group != nullptr) return EFI_INVALID_PARAMETER;
    effectiveGroup =
        type == EVT_SIGNAL_EXIT_BOOT_SERVICES ? &kEventGroupExitBootServices : &kEventGroupVirtualAddressChange;
  } else if ((type & ~kKnownTypeBits) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  const bool waits = (type & EVT_NOTIFY_WAIT) != 0;
  const bool signals = (type & EVT_NOTIFY_SIGNAL) != 0;
  // An event may notify on wait or on signal, never both.
  if (waits && signals) return EFI_INVALID_PARAMETER;
  if (waits || signals) {
    // Notifying events need a function and a notify TPL above TPL_APPLICATION, at most
    // TPL_HIGH_LEVEL.
    if (notify == nullptr || notifyTpl <= TPL_APPLICATION || notifyTpl > TPL_HIGH_LEVEL) return EFI_INVALID_PARAMETER;
  }

  void* token = tokens_.New();
  // No record is made when no token is available.
  if (token == nullptr) return EFI_OUT_OF_RESOURCES;
  // Serials only grow, so the events_ map orders events by creation and a serial is never reused.
  const std::uint64_t serial = next_serial_++;
  Event& record = events_[serial];
  record.token = token;
  record.type = type;
  record.notifyTpl = notifyTpl;
  record.notify = notify;
  record.context = context;
  if (effectiveGroup != nullptr) {
    record.inGroup = true;
    record.group = *effectiveGroup;
  }
  by_token_[token] = serial;
  *event = token;
  return EFI_SUCCESS;
}

// The queued flag keeps an event from sitting twice in its TPL's queue.
void EventModel::Queue(Event& event) {
  if (event.queued) return;
  event.queued = true;
  queues_[event.notifyTpl].push_back(by_token_.at(event.token));
}

// A second signal before delivery does nothing. Wait events only set the flag; they are queued
// from Check instead.
void EventModel::SignalOne(Event& event) {
  if (event.signaled) return;
  event.signaled = true;
  if ((event.type & EVT_NOTIFY_SIGNAL) != 0) Queue(event);
}

EFI_STATUS EventModel::Signal(EFI_EVENT token) {
  Event* event = Find(token);
  if (event == nullptr) return EFI_INVALID_PARAMETER;
  // A grouped event signals its whole group, and SignalGroup dispatches on its own.
  if (event->inGroup) {
    SignalGroup(event->group);
  } else {
    SignalOne(*event);
    DispatchAbove(tpl_);
  }
  return EFI_SUCCESS;
}

void EventModel::SignalGroup(const EFI_GUID& group) {
  for (auto& [serial, event] : events_)
    if (event.inGroup && event.group == group) SignalOne(event);
  DispatchAbove(tpl_);
}

// Runs queued notifications until no queue above level has work. Each pass takes the highest
// non-empty TPL first, so TPL_NOTIFY's queue empties before TPL_CALLBACK's.
void EventModel::DispatchAbove(EFI_TPL level) {
  for (;;) {
    EFI_TPL pending = 0;
    for (EFI_TPL t = TPL_HIGH_LEVEL; t > level; --t) {
      if (!queues_[t].empty()) {
        pending = t;
        break;
      }
    }
    // The scan never reaches TPL 0, so 0 marks that nothing is pending.
    if (pending == 0) break;
    const std::uint64_t serial = queues_[pending].front();
    queues_[pending].pop_front();
    auto it = events_.find(serial);
    // A serial whose event is no longer in events_ is skipped.
    if (it == events_.end()) continue;
    Event& event = it->second;
    event.queued = false;
    // A signal event returns to the waiting state as its notification is delivered,
    // so a signal during the notification queues it again.
    if ((event.type & EVT_NOTIFY_SIGNAL) != 0) event.signaled = false;
    // The TPL is raised to the notify TPL while the function runs, so nested dispatch only runs
    // higher levels.
    tpl_ = pending;
    {
      // The notification may close its own event: the group the observer sees is a copy.
      const EFI_GUID group = event.group;
      CallImageAt(ImageCallSite{ImageCallKind::kNotification, event.inGroup ? &group : nullptr}, event.notify,
                  event.token, const_cast<void*>(event.context));
    }
    // A notification must return at the TPL it was called at; otherwise the fault is reported and
    // dispatch goes on.
    if (tpl_ != pending) {
      diagnostics_.Report(Fault::kTpl, "a notification function at TPL " + std::to_string(pending) +
                                           " returned at TPL " + std::to_string(tpl_));
    }
  }
  // Leaves the current TPL at level, which is how Restore lowers it.
  tpl_ = level;
}

EFI_STATUS EventModel::Close(EFI_EVENT token) {
  auto it = by_token_.find(token);
  if (it == by_token_.end()) return EFI_INVALID_PARAMETER;
  const std::uint64_t serial = it->second;
  Event& event = events_.at(serial);
  // Removes a pending notification, so a closed event is never dispatched.
  if (event.queued) {
    auto& queue = queues_[event.notifyTpl];
    queue.erase(std::remove(queue.begin(), queue.end(), serial), queue.end());
  }
  by_token_.erase(it);
  events_.erase(serial);
  // The hook runs before the token is released, while the token value still names this event.
  if (close_hook_) close_hook_(token);
  tokens_.Delete(token);
  return EFI_SUCCESS;
}

std::size_t EventModel::CloseWhere(const std::function<bool(EFI_EVENT_NOTIFY)>& match) {
  std::vector<EFI_EVENT> doomed;
  for (const auto& [serial, event] : events_)
    if (event.notify != nullptr && match(event.notify)) doomed.push_back(event.token);
  // Tokens are gathered first because Close erases from events_, which would break the loop above.
  for (EFI_EVENT token : doomed) (void)Close(token);  // each is a live event
  return doomed.size();
}

EFI_STATUS EventModel::Check(EFI_EVENT token) {
  Event* event = Find(token);
  // Signal-type events cannot be checked; only wait or plain events can.
  if (event == nullptr || (event->type & EVT_NOTIFY_SIGNAL) != 0) return EFI_INVALID_PARAMETER;
  if (!event->signaled && (event->type & EVT_NOTIFY_WAIT) != 0) {
    // A wait event's notification runs while it is not signalled, to let it check
    // its condition and signal itself.
    Queue(*event);
    DispatchAbove(tpl_);
    event = Find(token);  // the notification may have closed it
    if (event == nullptr) return EFI_NOT_READY;
  }
  if (!event->signaled) return EFI_NOT_READY;
  // A successful check consumes the signal.
  event->signaled = false;
  return EFI_SUCCESS;
}

EFI_STATUS EventModel::Wait(UINTN count, EFI_EVENT* events, UINTN* index) {
  if (tpl_ != TPL_APPLICATION) return EFI_UNSUPPORTED;
  if (count == 0 || events == nullptr || index == nullptr) return EFI_INVALID_PARAMETER;
  for (;;) {
    ProcessTimers();
    for (UINTN i = 0; i < count; ++i) {
      // The first event that is signalled, or that is invalid, ends the wait with its index.
      const EFI_STATUS status = Check(events[i]);
      if (status != EFI_NOT_READY) {
        *index = i;
        return status;
      }
    }
    std::uint64_t deadline = 0;
    if (!timers_enabled_ || !NextDeadline(&deadline)) {
      diagnostics_.Report(Fault::kDeadlock, "WaitForEvent on " + std::to_string(count) +
                                                " event(s) that nothing can signal: no timer is armed");
      return EFI_NOT_READY;
    }
    // A deadline already passed moves nothing; the next ProcessTimers fires it.
    if (deadline > clock_.Nanoseconds()) clock_.Advance(deadline - clock_.Nanoseconds());
  }
}

EFI_STATUS EventModel::SetTimer(EFI_EVENT token, EFI_TIMER_DELAY type, UINT64 triggerTime) {
  Event* event = Find(token);
  if (event == nullptr || (event->type & EVT_TIMER) == 0) return EFI_INVALID_PARAMETER;
  switch (type) {
    case TimerCancel:
      // Cancelling leaves next_deadline_ as it is, which is fine because that field is only a
      // lower bound.
      event->armed = false;
      return EFI_SUCCESS;
    case TimerRelative:
      // A relative time of 0 means the next timer tick.
      event->period = 0;
      // triggerTime 10 gives a deadline 1,000 ns ahead; 0 gives one tick, 1,000,000 ns.
      event->deadline = SaturatingAdd(clock_.Nanoseconds(), triggerTime == 0 ? kTickNs : HundredNsToNs(triggerTime));
      event->armed = true;
      next_deadline_ = std::min(next_deadline_, event->deadline);
      return EFI_SUCCESS;
    case TimerPeriodic:
      // Periods shorter than a tick are raised to it: triggerTime 5000 (500,000 ns) becomes
      // 1,000,000 ns.
      event->period = std::max(HundredNsToNs(triggerTime), kTickNs);
      event->deadline = SaturatingAdd(clock_.Nanoseconds(), event->period);
      event->armed = true;
      next_deadline_ = std::min(next_deadline_, event->deadline);
      return EFI_SUCCESS;
  }
  // Reached for a delay type outside the three handled.
  return EFI_INVALID_PARAMETER;
}

bool EventModel::NextDeadline(std::uint64_t* deadline) const {
  bool found = false;
  for (const auto& [serial, event] : events_) {
    if (event.armed && (!found || event.deadline < *deadline)) {
      *deadline = event.deadline;
      found = true;
    }
  }
  return found;
}

// Fires every armed timer whose deadline has passed, earliest deadline first (ties by serial),
// then dispatches once.
void EventModel::ProcessTimers() {
  if (!timers_enabled_) return;
  const std::uint64_t now = clock_.Nanoseconds();
  // Every boot service runs this: with no armed timer due, it returns without a scan.
  if (now < next_deadline_) return;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> due;  // deadline, serial
  for (const auto& [serial, event] : events_)
    if (event.armed && event.deadline <= now) due.emplace_back(event.deadline, serial);
  if (due.empty()) {
    // The lower bound was stale, so it is tightened before returning.
    RefreshNextDeadline();
    return;
  }
  std::sort(due.begin(), due.end());
  for (const auto& [deadline, serial] : due) {
    auto it = events_.find(serial);
    if (it == events_.end() || !it->second.armed) continue;
    Event& event = it->second;
    if (event.period != 0) {
      // A periodic timer that missed several periods fires once and keeps its phase.
      const std::uint64_t missed = (now - event.deadline) / event.period + 1;
      event.deadline = SaturatingAdd(event.deadline, missed * event.period);
    } else {
      event.armed = false;
    }
    if (event.inGroup) {
      // A grouped timer signals its whole group; nothing runs until the single dispatch below.
      for (auto& [other, member] : events_)
        if (member.inGroup && member.group == event.group) SignalOne(member);
    } else {
      SignalOne(event);
    }
  }
  // Refreshed before dispatch so notifications that call SetTimer start from a correct bound.
  RefreshNextDeadline();
  DispatchAbove(tpl_);
}

void EventModel::RefreshNextDeadline() {
  std::uint64_t deadline = 0;
  next_deadline_ = NextDeadline(&deadline) ? deadline : UINT64_MAX;
}

// Moves the clock to each timer deadline that falls within the stall, fires the timer, and
// repeats. Finally it moves to the end, and stalled_ns_ counts only the real advances.
void EventModel::Stall(std::uint64_t microseconds) {
  const std::uint64_t end =
      SaturatingAdd(clock_.Nanoseconds(), microseconds > UINT64_MAX / 1000 ? UINT64_MAX : microseconds * 1000);
  for (;;) {
    std::uint64_t deadline = 0;
    const bool timerDue = timers_enabled_ && NextDeadline(&deadline) && deadline <= end;
    // A deadline already behind the clock gives no advance; ProcessTimers fires it where it
    // stands.
    const std::uint64_t target = timerDue ? std::max(deadline, clock_.Nanoseconds()) : end;
    if (target > clock_.Nanoseconds()) {
      stalled_ns_ += target - clock_.Nanoseconds();
      clock_.Advance(target - clock_.Nanoseconds());
    }
    ProcessTimers();
    if (!timerDue) break;
  }
}

EFI_TPL EventModel::Raise(EFI_TPL newTpl) {
  const EFI_TPL old = tpl_;
  // Lowering, or going above TPL_HIGH_LEVEL, is reported and leaves the TPL unchanged.
  if (newTpl < tpl_ || newTpl > TPL_HIGH_LEVEL) {
    diagnostics_.Report(Fault::kTpl, "RaiseTPL(" + std::to_string(newTpl) + ") at TPL " + std::to_string(tpl_));
    return old;
  }
  tpl_ = newTpl;
  return old;
}

void EventModel::Restore(EFI_TPL oldTpl) {
  // Raising, or going below TPL_APPLICATION, is reported and ignored.
  if (oldTpl > tpl_ || oldTpl < TPL_APPLICATION) {
    diagnostics_.Report(Fault::kTpl, "RestoreTPL(" + std::to_string(oldTpl) + ") at TPL " + std::to_string(tpl_));
    return;
  }
  // Runs what became unmasked and leaves the TPL at oldTpl.
  DispatchAbove(oldTpl);
}

}  // namespace sim
