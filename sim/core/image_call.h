// The one path by which simulator code calls a function pointer that an image handed
// it: entry points, event notification functions, protocol members an image installed.
// A host image's function is called directly. When the board runs firmware images
// under a CPU emulator, the emulator registers itself here as the gate, and a call to
// an address inside one of its images runs that guest code instead; the arguments go
// in the x64 firmware calling convention and the guest's RAX comes back.
//
// Host code must never call an image's function pointer any other way: under the
// emulator the address holds x64 firmware code that the host cannot execute.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "support/uefi/base.h"
#include "support/uefi/guid.h"

namespace sim {

class ImageCallGate {
 public:
  virtual ~ImageCallGate() = default;
  // True when `function` lies in code this gate runs.
  virtual bool Owns(const void* function) const = 0;
  // True when `function` lies in the simulator's own code, which the host calls directly.
  virtual bool InHostCode(const void* function) const = 0;
  // Reports a call to an address in no image and no host code (a stale or forged
  // pointer) and returns EFI_ABORTED; the call is not made.
  virtual std::uint64_t Refuse(const void* function) = 0;
  // Runs the function with up to 16 integer or pointer arguments and returns RAX. A
  // fault inside the guest is reported by the gate and returns EFI_ABORTED.
  virtual std::uint64_t Call(const void* function, std::span<const std::uint64_t> args) = 0;
};

// The gate in force, or null (host images only). One per process, like the DXE core.
ImageCallGate* CurrentImageCallGate();
void SetImageCallGate(ImageCallGate* gate);

// What a call into an image is, for those who watch the calls.
enum class ImageCallKind { kEntryPoint, kNotification, kCallback };
struct ImageCallSite {
  ImageCallKind kind = ImageCallKind::kCallback;
  const EFI_GUID* group = nullptr;  // a notification's event group (null outside a group)
  const char* what = nullptr;       // a callback's name for reports ("status-code listener"), or null
};

// Looks at every call CallImage is about to make, before anything else sees it: a call
// into an image that is no longer loaded must not be made. The guard reports such a
// call itself.
class ImageCallGuard {
 public:
  virtual ~ImageCallGuard() = default;
  // True when the call must not be made; *result is then what the caller gets instead.
  virtual bool Refuses(const void* function, const ImageCallSite& site, std::uint64_t* result) = 0;
};

// The guard in force, or null.
ImageCallGuard* CurrentImageCallGuard();
void SetImageCallGuard(ImageCallGuard* guard);

// Sees every call CallImage makes, just before and just after it, in both builds: the
// boot timeline and the host-CPU accounting per driver and handler. Calls nest; a reset
// that jumps out of image code skips the Leave of the calls it abandons.
class ImageCallObserver {
 public:
  virtual ~ImageCallObserver() = default;
  virtual void Enter(const void* function, const ImageCallSite& site) = 0;
  virtual void Leave(const void* function) = 0;
};

// The observer in force, or null.
ImageCallObserver* CurrentImageCallObserver();
void SetImageCallObserver(ImageCallObserver* observer);

namespace image_call_detail {

template <class T>
std::uint64_t ToWord(T value) {
  if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
    return reinterpret_cast<std::uintptr_t>(value);
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<std::uint64_t>(static_cast<std::underlying_type_t<T>>(value));
  } else {
    static_assert(std::is_integral_v<T>, "image calls take integer and pointer arguments only");
    return static_cast<std::uint64_t>(value);
  }
}

template <class R>
R FromWord(std::uint64_t word) {
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (std::is_pointer_v<R>) {
    return reinterpret_cast<R>(static_cast<std::uintptr_t>(word));
  } else if constexpr (std::is_same_v<R, bool>) {
    return (word & 0xFF) != 0;
  } else {
    return static_cast<R>(word);
  }
}

}  // namespace image_call_detail

namespace image_call_detail {

template <class R, class... P, class... A>
R Call(R(EFIAPI* function)(P...), A... args) {
  ImageCallGate* gate = CurrentImageCallGate();
  const void* address = reinterpret_cast<const void*>(function);
  if (gate != nullptr) {
    if (gate->Owns(address)) {
      const std::uint64_t words[] = {0, image_call_detail::ToWord(static_cast<P>(args))...};
      const std::uint64_t result = gate->Call(address, std::span<const std::uint64_t>(words + 1, sizeof...(P)));
      return image_call_detail::FromWord<R>(result);
    }
    // Jumping to it from the host would crash the simulator.
    if (!gate->InHostCode(address)) return image_call_detail::FromWord<R>(gate->Refuse(address));
  }
  return function(static_cast<P>(args)...);
}

}  // namespace image_call_detail

// Calls `function` (an EFIAPI function pointer an image provided) with `args`; `site`
// says what the call is to the observer.
template <class R, class... P, class... A>
R CallImageAt(const ImageCallSite& site, R(EFIAPI* function)(P...), A... args) {
  static_assert(sizeof...(P) == sizeof...(A), "argument count differs from the function's");
  const void* address = reinterpret_cast<const void*>(function);
  if (ImageCallGuard* guard = CurrentImageCallGuard()) {
    std::uint64_t refused = 0;
    if (guard->Refuses(address, site, &refused)) return image_call_detail::FromWord<R>(refused);
  }
  ImageCallObserver* observer = CurrentImageCallObserver();
  if (observer == nullptr) return image_call_detail::Call(function, args...);
  observer->Enter(address, site);
  if constexpr (std::is_void_v<R>) {
    image_call_detail::Call(function, args...);
    observer->Leave(address);
  } else {
    R result = image_call_detail::Call(function, args...);
    observer->Leave(address);
    return result;
  }
}

// A call into an image that is neither an entry point nor an event notification: a
// protocol member, a listener, a procedure.
template <class R, class... P, class... A>
R CallImage(R(EFIAPI* function)(P...), A... args) {
  return CallImageAt(ImageCallSite{}, function, args...);
}

// The same, naming the call for reports ("status-code listener").
template <class R, class... P, class... A>
R CallImageNamed(const char* what, R(EFIAPI* function)(P...), A... args) {
  return CallImageAt(ImageCallSite{ImageCallKind::kCallback, nullptr, what}, function, args...);
}

}  // namespace sim
