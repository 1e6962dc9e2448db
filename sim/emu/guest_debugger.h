// A debugger attached to the CPU emulator (the GDB stub): told when the guest stops (a
// breakpoint, a finished step, an interrupt, an image loaded or unloaded), it looks at
// and changes the guest through GuestCpu's debug calls and says how the guest goes on.
// Nothing of it runs when no debugger is attached.
#pragma once

namespace sim {

class GuestCpu;

enum class GuestStop {
  kAttach,      // the debugger was attached (before any image is placed)
  kBreakpoint,  // at a breakpoint, before its instruction
  kStep,        // one instruction done (a call into the simulator counts as one)
  kInterrupt,   // the debugger asked the running guest to stop
  kLibrary,     // an image was placed or removed (between instructions)
};

enum class GuestResume { kContinue, kStep, kDetach };

class GuestDebugger {
 public:
  virtual ~GuestDebugger() = default;
  virtual GuestResume Stopped(GuestCpu& cpu, GuestStop why) = 0;
  // Asked every few thousand basic blocks while a guest runs: true stops it.
  virtual bool InterruptRequested() = 0;
};

}  // namespace sim
