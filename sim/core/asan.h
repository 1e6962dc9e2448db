// Manual AddressSanitizer poisoning of simulated firmware memory. Free arena pages,
// pool redzones and freed pool blocks are poisoned so that a driver touching them is
// reported at the faulting access. In a build without the sanitizer the calls vanish.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_CORE_ASAN 1
#endif
#endif
#if !defined(SIM_CORE_ASAN) && defined(__SANITIZE_ADDRESS__)
#define SIM_CORE_ASAN 1
#endif

#if defined(SIM_CORE_ASAN)
extern "C" void __asan_poison_memory_region(void const volatile* addr, std::size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile* addr, std::size_t size);
#endif

namespace sim {

inline constexpr bool kAsanEnabled =
#if defined(SIM_CORE_ASAN)
    true;
#else
    false;
#endif

inline void PoisonRange(std::uint64_t address, std::uint64_t length) {
#if defined(SIM_CORE_ASAN)
  if (length != 0) __asan_poison_memory_region(reinterpret_cast<void*>(address), length);
#else
  (void)address;
  (void)length;
#endif
}

inline void UnpoisonRange(std::uint64_t address, std::uint64_t length) {
#if defined(SIM_CORE_ASAN)
  if (length != 0) __asan_unpoison_memory_region(reinterpret_cast<void*>(address), length);
#else
  (void)address;
  (void)length;
#endif
}

}  // namespace sim
