/*
 * Exercises the simulated core's event services through its boot services table: TPL-ordered
 * dispatch, queuing of pending signals, event groups, argument checks, TPL error counting,
 * virtual-clock timers, WaitForEvent and CheckEvent. Every event made with Make uses Record as its
 * notification and a Probe as its context. Record appends a Run with the probe's name, the current
 * TPL and the virtual clock time to the fixture's Recorder, and the probe's flags make it
 * re-signal or close its own event. Each test then checks the recorded order, TPLs and times.
 */
#include <string>
#include <vector>

#include "sim/core/core_test_fixture.h"

namespace sim {
namespace {

// A custom event group shared by the group tests; its value only has to differ from the standard
// groups.
constexpr EFI_GUID kGroup = "6D3A5B1C-0E2F-4A7B-9C8D-1E2F3A4B5C6D"_guid;

// What a notification saw when it ran.
struct Run {
  std::string name;
  EFI_TPL tpl;
  std::uint64_t ns;
};

// Declared ahead because Probe points at a Recorder, and Recorder must be complete before Record
// dereferences it.
struct Recorder;

// Per-event notification context. Tests build it with a null recorder, and Make fills in the
// fixture's recorder before creating the event.
struct Probe {
  Recorder* recorder;
  std::string name;
  int resignal = 0;  // times the notification signals its own event again
  // Closes the event as the notification's last step, after any re-signal, so the test can check
  // that a notification may close its own event.
  bool closeSelf = false;
  // Signals on every run with no count, unlike resignal; used on wait events so that CheckEvent
  // sees a signal that the notification raised.
  bool signalSelfWhenChecked = false;
};

struct Recorder {
  DxeCore* core;
  std::vector<Run> runs;
  // Reduces the runs to names alone so tests can compare the order with a single vector
  // comparison.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const Run& run : runs) names.push_back(run.name);
    return names;
  }
};

// The run is recorded before any re-signal or close, so every run is counted even if it closes its
// event. resignal is decremented before SignalEvent, so a probe with resignal 2 yields exactly 3
// runs.
void EFIAPI Record(EFI_EVENT event, void* context) {
  auto* probe = static_cast<Probe*>(context);
  DxeCore& core = *probe->recorder->core;
  probe->recorder->runs.push_back(Run{probe->name, core.CurrentTpl(), core.Clock().Nanoseconds()});
  if (probe->resignal > 0) {
    --probe->resignal;
    core.BootServices()->SignalEvent(event);
  }
  if (probe->signalSelfWhenChecked) core.BootServices()->SignalEvent(event);
  if (probe->closeSelf) core.BootServices()->CloseEvent(event);
}

class CoreEventTest : public CoreTest {
 protected:
  // EXPECT rather than ASSERT, so a failed create is reported and the test goes on with a null
  // event. group is null for an event outside any group.
  EFI_EVENT Make(UINT32 type, EFI_TPL tpl, Probe& probe, const EFI_GUID* group = nullptr) {
    probe.recorder = &recorder_;
    EFI_EVENT event = nullptr;
    EXPECT_EQ(bs()->CreateEventEx(type, tpl, Record, &probe, group, &event), EFI_SUCCESS);
    return event;
  }
  // Bound to the fixture's core_, which Record reads for the current TPL and the clock.
  Recorder recorder_{&core_, {}};
};

// While the TPL is raised to NOTIFY, both signals stay pending. RestoreTPL must then run the
// NOTIFY notification first, each at its own TPL, and must end back at APPLICATION with no TPL
// error.
TEST_F(CoreEventTest, HigherNotificationRunsFirstOnceTheTplDrops) {
  Probe callback{nullptr, "callback"}, notify{nullptr, "notify"};
  EFI_EVENT low = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, callback);
  EFI_EVENT high = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, notify);

  // RaiseTPL returns the previous TPL, which RestoreTPL later gives back.
  const EFI_TPL old = bs()->RaiseTPL(TPL_NOTIFY);
  EXPECT_EQ(old, TPL_APPLICATION);
  ASSERT_EQ(bs()->SignalEvent(low), EFI_SUCCESS);
  ASSERT_EQ(bs()->SignalEvent(high), EFI_SUCCESS);
  ASSERT_EQ(bs()->SignalEvent(low), EFI_SUCCESS);  // already queued: still once
  EXPECT_TRUE(recorder_.runs.empty()) << "nothing runs at or above its own TPL";
  bs()->RestoreTPL(old);

  ASSERT_EQ(recorder_.runs.size(), 2u);
  EXPECT_EQ(recorder_.runs[0].name, "notify");
  EXPECT_EQ(recorder_.runs[0].tpl, TPL_NOTIFY);
  EXPECT_EQ(recorder_.runs[1].name, "callback");
  EXPECT_EQ(recorder_.runs[1].tpl, TPL_CALLBACK);
  EXPECT_EQ(core_.CurrentTpl(), TPL_APPLICATION);
  EXPECT_EQ(core_.TplErrors(), 0u);
}

// Three CALLBACK events signalled in the order b, c, a must run in signal order, not creation
// order. The HIGH_LEVEL one is above the current CALLBACK TPL, so it runs during its own
// SignalEvent call.
TEST_F(CoreEventTest, SameTplRunsInSignalOrderAndLowerTplRunsAtOnce) {
  Probe a{nullptr, "a"}, b{nullptr, "b"}, c{nullptr, "c"}, now{nullptr, "now"};
  EFI_EVENT ea = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, a);
  EFI_EVENT eb = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, b);
  EFI_EVENT ec = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, c);
  EFI_EVENT en = Make(EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, now);

  const EFI_TPL old = bs()->RaiseTPL(TPL_CALLBACK);
  bs()->SignalEvent(eb);
  bs()->SignalEvent(ec);
  bs()->SignalEvent(ea);
  bs()->SignalEvent(en);  // above the current TPL: runs inside SignalEvent
  EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"now"}));
  bs()->RestoreTPL(old);
  EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"now", "b", "c", "a"}));
}

// The first SignalEvent is at APPLICATION, so the notification runs at once. Each run re-signals
// while resignal lasts: 1 run plus 2 re-signals gives 3.
TEST_F(CoreEventTest, SignalDuringItsOwnNotificationQueuesItAgain) {
  Probe again{nullptr, "again", 2};
  EFI_EVENT event = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, again);
  bs()->SignalEvent(event);
  EXPECT_EQ(recorder_.runs.size(), 3u);
}

// Closing an event while it is pending must drop its queued notification. Afterwards the closed
// handle is refused with EFI_INVALID_PARAMETER by both SignalEvent and CloseEvent.
TEST_F(CoreEventTest, ClosingAQueuedEventCancelsItsNotification) {
  Probe gone{nullptr, "gone"}, kept{nullptr, "kept"};
  EFI_EVENT closed = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, gone);
  EFI_EVENT open = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, kept);
  const EFI_TPL old = bs()->RaiseTPL(TPL_NOTIFY);
  bs()->SignalEvent(closed);
  bs()->SignalEvent(open);
  ASSERT_EQ(bs()->CloseEvent(closed), EFI_SUCCESS);
  bs()->RestoreTPL(old);
  EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"kept"}));
  EXPECT_EQ(bs()->SignalEvent(closed), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->CloseEvent(closed), EFI_INVALID_PARAMETER);
}

// Signalling e1 runs every member of kGroup: "two" at NOTIFY first, then the CALLBACK members in
// the order they were made. The event outside the group never runs. Once e2 is closed, a group
// signal reaches only the two that remain.
TEST_F(CoreEventTest, SignallingOneGroupMemberSignalsEveryMember) {
  Probe one{nullptr, "one"}, two{nullptr, "two"}, three{nullptr, "three"}, outsider{nullptr, "outsider"};
  EFI_EVENT e1 = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, one, &kGroup);
  EFI_EVENT e2 = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, two, &kGroup);
  Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, three, &kGroup);
  Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, outsider);

  ASSERT_EQ(bs()->SignalEvent(e1), EFI_SUCCESS);
  EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"two", "one", "three"}));

  recorder_.runs.clear();
  ASSERT_EQ(bs()->CloseEvent(e2), EFI_SUCCESS);
  ASSERT_EQ(core_.SignalEventGroup(kGroup), EFI_SUCCESS);
  EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"one", "three"}));
}

// Events made with the exit-boot-services and virtual-address-change types join the matching
// standard groups with no group argument. Each group signal runs only its own member, so the
// recorded order follows the order of the SignalEventGroup calls.
TEST_F(CoreEventTest, SignalTypesJoinTheirStandardGroups) {
  Probe exit{nullptr, "exit"}, address{nullptr, "address"};
  Make(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, exit);
  Make(EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, TPL_NOTIFY, address);
  core_.SignalEventGroup(kEventGroupVirtualAddressChange);
  core_.SignalEventGroup(kEventGroupExitBootServices);
  EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"address", "exit"}));
}

// The probe gets the recorder directly because these events are made without Make.
TEST_F(CoreEventTest, CreateEventRefusesInvalidArguments) {
  Probe probe{&recorder_, "p"};
  EFI_EVENT event = nullptr;
  struct Case {
    const char* what;
    UINT32 type;
    EFI_TPL tpl;
    EFI_EVENT_NOTIFY notify;
    const EFI_GUID* group;
    EFI_EVENT* out;
    EFI_STATUS expected;
  };
  // Seven argument errors must each give EFI_INVALID_PARAMETER. A timer with no notification
  // function at TPL 0, and a runtime signal event, must both succeed.
  for (const Case& c : {
           Case{"no output", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, nullptr, nullptr, EFI_INVALID_PARAMETER},
           Case{"wait and signal", EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, Record, nullptr, &event,
                EFI_INVALID_PARAMETER},
           Case{"unknown type bit", 0x00000400, TPL_CALLBACK, Record, nullptr, &event, EFI_INVALID_PARAMETER},
           Case{"no function", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, nullptr, &event, EFI_INVALID_PARAMETER},
           Case{"application TPL", EVT_NOTIFY_WAIT, TPL_APPLICATION, Record, nullptr, &event, EFI_INVALID_PARAMETER},
           Case{"TPL above high", EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL + 1, Record, nullptr, &event,
                EFI_INVALID_PARAMETER},
           Case{"exit type with a group", EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, Record, &kGroup, &event,
                EFI_INVALID_PARAMETER},
           Case{"plain timer", EVT_TIMER, 0, nullptr, nullptr, &event, EFI_SUCCESS},
           Case{"runtime signal", EVT_RUNTIME | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Record, nullptr, &event, EFI_SUCCESS},
       }) {
    // The case name is attached to the failure message, so a failing row can be identified.
    EXPECT_EQ(bs()->CreateEventEx(c.type, c.tpl, c.notify, &probe, c.group, c.out), c.expected) << c.what;
  }
}

// Lowering the TPL with RaiseTPL, raising past HIGH_LEVEL, and raising with RestoreTPL each count
// one error and leave the TPL at NOTIFY, which makes 3. A pool allocation at HIGH_LEVEL still
// succeeds and adds a fourth.
TEST_F(CoreEventTest, InvalidTplTransitionsAreCountedAndIgnored) {
  const EFI_TPL old = bs()->RaiseTPL(TPL_NOTIFY);
  EXPECT_EQ(bs()->RaiseTPL(TPL_CALLBACK), TPL_NOTIFY);  // lowering with RaiseTPL
  EXPECT_EQ(core_.CurrentTpl(), TPL_NOTIFY);
  EXPECT_EQ(bs()->RaiseTPL(TPL_HIGH_LEVEL + 1), TPL_NOTIFY);
  bs()->RestoreTPL(TPL_HIGH_LEVEL);  // raising with RestoreTPL
  EXPECT_EQ(core_.CurrentTpl(), TPL_NOTIFY);
  EXPECT_EQ(core_.TplErrors(), 3u);
  // A service called above its limit is reported and still served.
  bs()->RaiseTPL(TPL_HIGH_LEVEL);
  void* p = nullptr;
  EXPECT_EQ(bs()->AllocatePool(EfiBootServicesData, 8, &p), EFI_SUCCESS);
  EXPECT_EQ(core_.TplErrors(), 4u);
  bs()->RestoreTPL(old);
  EXPECT_EQ(core_.CurrentTpl(), TPL_APPLICATION);
}

// Its context is the DxeCore itself, not a Probe. It raises the TPL and never restores it.
void EFIAPI LeaveTplRaised(EFI_EVENT, void* context) {
  static_cast<DxeCore*>(context)->BootServices()->RaiseTPL(TPL_HIGH_LEVEL);
}

// The dispatcher must count the TPL left raised as one error and still return to APPLICATION.
TEST_F(CoreEventTest, ANotificationThatLeavesTheTplRaisedIsReported) {
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LeaveTplRaised, &core_, &event), EFI_SUCCESS);
  bs()->SignalEvent(event);
  EXPECT_EQ(core_.TplErrors(), 1u);
  EXPECT_EQ(core_.CurrentTpl(), TPL_APPLICATION) << "the dispatcher still returns to the caller's TPL";
}

// SetTimer takes 100 ns units and Stall takes microseconds. Trace: the timers are set at 3.5 ms
// relative and 2 ms periodic. Stall(3000) reaches 3 ms, so only the tick at 2 ms fires.
// Stall(5000) reaches 8 ms and fires once at 3.5 ms and ticks at 4, 6 and 8 ms. Each Run's ns
// equals its expiry, and a timer due exactly at the end of a stall still fires.
TEST_F(CoreEventTest, StallAdvancesTheVirtualClockAndFiresTimersOnTheWay) {
  Probe once{nullptr, "once"}, tick{nullptr, "tick"};
  EFI_EVENT relative = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, once);
  EFI_EVENT periodic = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, tick);
  ASSERT_EQ(bs()->SetTimer(relative, TimerRelative, 35'000), EFI_SUCCESS);  // 3.5 ms in 100 ns units
  ASSERT_EQ(bs()->SetTimer(periodic, TimerPeriodic, 20'000), EFI_SUCCESS);  // every 2 ms

  ASSERT_EQ(bs()->Stall(3000), EFI_SUCCESS);
  EXPECT_EQ(clock_.Nanoseconds(), 3'000'000u);
  EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"tick"}));
  ASSERT_EQ(bs()->Stall(5000), EFI_SUCCESS);
  EXPECT_EQ(clock_.Nanoseconds(), 8'000'000u);
  ASSERT_EQ(recorder_.runs.size(), 5u);
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {
      {"tick", 2'000'000}, {"once", 3'500'000}, {"tick", 4'000'000}, {"tick", 6'000'000}, {"tick", 8'000'000}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(recorder_.runs[i].name, expected[i].first) << i;
    EXPECT_EQ(recorder_.runs[i].ns, expected[i].second) << i;
  }

  // After the periodic timer is cancelled, a 10 ms stall (taking the clock to 18 ms) must record
  // nothing.
  ASSERT_EQ(bs()->SetTimer(periodic, TimerCancel, 0), EFI_SUCCESS);
  bs()->Stall(10'000);
  EXPECT_EQ(recorder_.runs.size(), 5u);

  // Relative 0 is the next tick, not "now" (a notification re-arming it cannot spin).
  ASSERT_EQ(bs()->SetTimer(relative, TimerRelative, 0), EFI_SUCCESS);
  // kTickNs / 1000 converts one tick to microseconds; one microsecond less stops just short of the
  // tick.
  bs()->Stall(EventModel::kTickNs / 1000 - 1);
  EXPECT_EQ(recorder_.runs.size(), 5u);
  bs()->Stall(1);
  ASSERT_EQ(recorder_.runs.size(), 6u);
  // The timer was armed at 18 ms, so it fires exactly one tick later.
  EXPECT_EQ(recorder_.runs[5].ns, 18'000'000u + EventModel::kTickNs);
  Probe plain{nullptr, "plain"};
  // An event without EVT_TIMER cannot be given a timer.
  EXPECT_EQ(bs()->SetTimer(Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, plain), TimerRelative, 1), EFI_INVALID_PARAMETER);
}

// never has type 0: no notification and no timer, so only an explicit SignalEvent could signal it.
// The wait must jump the clock to the 5 ms expiry, report index 1 and consume the timer's signal.
TEST_F(CoreEventTest, WaitForEventJumpsToTheNextTimerExpiry) {
  EFI_EVENT never = nullptr;
  EFI_EVENT timer = nullptr;
  ASSERT_EQ(bs()->CreateEvent(0, 0, nullptr, nullptr, &never), EFI_SUCCESS);
  ASSERT_EQ(bs()->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer), EFI_SUCCESS);
  ASSERT_EQ(bs()->SetTimer(timer, TimerRelative, 50'000), EFI_SUCCESS);  // 5 ms
  EFI_EVENT both[] = {never, timer};
  // A value that is neither valid index, so the test can see that WaitForEvent wrote the index.
  UINTN index = 9;
  ASSERT_EQ(bs()->WaitForEvent(2, both, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(clock_.Nanoseconds(), 5'000'000u);
  EXPECT_EQ(bs()->CheckEvent(timer), EFI_NOT_READY) << "waiting consumed the signal";

  // With nothing that could ever signal, the wait reports a deadlock instead of hanging.
  EXPECT_EQ(bs()->WaitForEvent(1, &never, &index), EFI_NOT_READY);
  EXPECT_EQ(core_.Deadlocks(), 1u);

  Probe signal{nullptr, "signal"};
  EFI_EVENT notifySignal = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, signal);
  EFI_EVENT mixed[] = {never, notifySignal};
  // A notify-signal event may not be waited on. The index is set to the offending entry, 1.
  EXPECT_EQ(bs()->WaitForEvent(2, mixed, &index), EFI_INVALID_PARAMETER);
  EXPECT_EQ(index, 1u);

  // Waiting above APPLICATION is refused with EFI_UNSUPPORTED. By the end of the sequence exactly
  // one TPL error is expected.
  bs()->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(bs()->WaitForEvent(1, &timer, &index), EFI_UNSUPPORTED);
  bs()->RestoreTPL(TPL_APPLICATION);
  EXPECT_EQ(core_.TplErrors(), 1u);
}

// CheckEvent on a wait event runs its notification at the event's TPL. The result reflects whether
// the notification signalled: "ready" signals, so SUCCESS. "idle" does not, so NOT_READY until an
// explicit SignalEvent, and the first CheckEvent after that clears the signal again. A
// notify-signal event is refused.
TEST_F(CoreEventTest, CheckEventRunsAWaitNotificationThatMaySignal) {
  Probe ready{nullptr, "ready"};
  ready.signalSelfWhenChecked = true;
  EFI_EVENT event = Make(EVT_NOTIFY_WAIT, TPL_CALLBACK, ready);
  EXPECT_EQ(bs()->CheckEvent(event), EFI_SUCCESS);
  EXPECT_EQ(recorder_.runs.size(), 1u);
  EXPECT_EQ(recorder_.runs[0].tpl, TPL_CALLBACK);

  Probe idle{nullptr, "idle"};
  EFI_EVENT quiet = Make(EVT_NOTIFY_WAIT, TPL_CALLBACK, idle);
  EXPECT_EQ(bs()->CheckEvent(quiet), EFI_NOT_READY);
  bs()->SignalEvent(quiet);
  EXPECT_EQ(bs()->CheckEvent(quiet), EFI_SUCCESS);
  EXPECT_EQ(bs()->CheckEvent(quiet), EFI_NOT_READY) << "CheckEvent clears the signal";

  Probe signal{nullptr, "signal"};
  EXPECT_EQ(bs()->CheckEvent(Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, signal)), EFI_INVALID_PARAMETER);
}

// The notification closes its event during the first group signal. The second group signal must
// then find no member, leaving one run, an invalid handle and no live events.
TEST_F(CoreEventTest, ANotificationMayCloseItsOwnEvent) {
  Probe selfClosing{nullptr, "self"};
  selfClosing.closeSelf = true;
  EFI_EVENT event = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, selfClosing, &kGroup);
  core_.SignalEventGroup(kGroup);
  core_.SignalEventGroup(kGroup);
  EXPECT_EQ(recorder_.runs.size(), 1u);
  EXPECT_EQ(bs()->SignalEvent(event), EFI_INVALID_PARAMETER);
  EXPECT_EQ(core_.Events().LiveEvents(), 0u);
}

}  // namespace
}  // namespace sim
