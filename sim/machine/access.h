// One recorded hardware access, as the machine's recorder and trace see it.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

namespace sim {

enum class AccessKind : std::uint8_t {
  kIoRead,
  kIoWrite,
  kMmioRead,
  kMmioWrite,
  kMsrRead,
  kMsrWrite,
  kCpuid,
  kCrRead,
  kCrWrite,
  kWbinvd,
  kFlagsRead,
  kInterruptsOn,
  kInterruptsOff,
  kPause,
};

struct Access {
  AccessKind kind = AccessKind::kIoRead;
  // The port, MMIO address, MSR index, CPUID leaf or control-register number.
  std::uint64_t address = 0;
  // Bytes moved: 1, 2, 4 or 8 for I/O and MMIO, 8 for MSRs and control registers,
  // 0 for the rest.
  std::uint8_t width = 0;
  // The value read or written; the flags for kFlagsRead; 0 where nothing moves.
  std::uint64_t value = 0;
  std::uint32_t subleaf = 0;             // CPUID only
  std::array<std::uint32_t, 4> cpuid{};  // CPUID only: EAX, EBX, ECX, EDX
  std::uint32_t processor = 0;
  std::uint64_t time_ns = 0;  // virtual time when the access began

  bool operator==(const Access&) const = default;
};

// Trace category of an access kind: "io", "mmio", "msr", "cpuid", "cr" or "cpu".
const char* AccessCategory(AccessKind kind);
// One readable line without the category, for example
// "read port=0x1808 width=4 value=0x00001234 cpu=0 t=1000ns".
std::string DescribeAccess(const Access& access);
// For test failure messages.
std::ostream& operator<<(std::ostream& out, const Access& access);

}  // namespace sim
