/*
 * Turns a recorded Access into one line of text for traces and test messages. AccessCategory maps
 * each kind to its trace category. DescribeAccess uses snprintf into a 200-byte buffer with four
 * formats: CPUID, the CPU events, control registers, and one shared by port, MMIO and MSR
 * accesses. operator<< joins the category and the description with a space.
 */
#include "sim/machine/access.h"

#include <cstdio>

namespace sim {

const char* AccessCategory(AccessKind kind) {
  switch (kind) {
    case AccessKind::kIoRead:
    case AccessKind::kIoWrite:
      return "io";
    case AccessKind::kMmioRead:
    case AccessKind::kMmioWrite:
      return "mmio";
    case AccessKind::kMsrRead:
    case AccessKind::kMsrWrite:
      return "msr";
    case AccessKind::kCpuid:
      return "cpuid";
    case AccessKind::kCrRead:
    case AccessKind::kCrWrite:
      return "cr";
    case AccessKind::kWbinvd:
    case AccessKind::kFlagsRead:
    case AccessKind::kInterruptsOn:
    case AccessKind::kInterruptsOff:
    case AccessKind::kPause:
      return "cpu";
  }
  // Reached only for a value outside the listed kinds, which is then reported as cpu.
  return "cpu";
}

std::string DescribeAccess(const Access& a) {
  char text[200];
  const auto address = static_cast<unsigned long long>(a.address);
  const auto value = static_cast<unsigned long long>(a.value);
  // The value is zero-padded to two hex digits per byte of width; for example, width 4 prints
  // 0x1234 as 0x00001234, and width 0 pads to one digit.
  const int digits = a.width == 0 ? 1 : a.width * 2;
  const char* verb = "";
  const char* place = "";
  switch (a.kind) {
    case AccessKind::kIoRead:
    case AccessKind::kIoWrite:
      verb = a.kind == AccessKind::kIoRead ? "read" : "write";
      place = "port";
      break;
    case AccessKind::kMmioRead:
    case AccessKind::kMmioWrite:
      verb = a.kind == AccessKind::kMmioRead ? "read" : "write";
      place = "address";
      break;
    case AccessKind::kMsrRead:
    case AccessKind::kMsrWrite:
      verb = a.kind == AccessKind::kMsrRead ? "read" : "write";
      place = "msr";
      break;
    case AccessKind::kCrRead:
    case AccessKind::kCrWrite:
      verb = a.kind == AccessKind::kCrRead ? "read" : "write";
      place = "cr";
      break;
    case AccessKind::kCpuid:
      // For CPUID the address field holds the leaf, and the four registers are printed as 8-digit
      // hex.
      std::snprintf(text, sizeof text,
                    "cpuid leaf=0x%llX subleaf=0x%X eax=0x%08X ebx=0x%08X ecx=0x%08X edx=0x%08X cpu=%u t=%lluns",
                    address, a.subleaf, a.cpuid[0], a.cpuid[1], a.cpuid[2], a.cpuid[3], a.processor,
                    static_cast<unsigned long long>(a.time_ns));
      return text;
    case AccessKind::kWbinvd:
    case AccessKind::kFlagsRead:
    case AccessKind::kInterruptsOn:
    case AccessKind::kInterruptsOff:
    case AccessKind::kPause: {
      const char* names[] = {"wbinvd", "flags", "sti", "cli", "pause"};
      // Indexing names relies on kWbinvd through kPause being consecutive in this order; for
      // example, kInterruptsOff is 3 past kWbinvd and prints "cli".
      const int i = static_cast<int>(a.kind) - static_cast<int>(AccessKind::kWbinvd);
      // kFlagsRead is the only one of these kinds that prints its value.
      if (a.kind == AccessKind::kFlagsRead)
        std::snprintf(text, sizeof text, "flags value=0x%llX cpu=%u t=%lluns", value, a.processor,
                      static_cast<unsigned long long>(a.time_ns));
      else
        std::snprintf(text, sizeof text, "%s cpu=%u t=%lluns", names[i], a.processor,
                      static_cast<unsigned long long>(a.time_ns));
      return text;
    }
  }
  // Control registers print their number in decimal and no width, for example "write cr3
  // value=0x1000 cpu=0 t=0ns". snprintf cuts any line longer than 199 characters.
  if (a.kind == AccessKind::kCrRead || a.kind == AccessKind::kCrWrite)
    std::snprintf(text, sizeof text, "%s cr%llu value=0x%llX cpu=%u t=%lluns", verb, address, value, a.processor,
                  static_cast<unsigned long long>(a.time_ns));
  else
    std::snprintf(text, sizeof text, "%s %s=0x%llX width=%u value=0x%0*llX cpu=%u t=%lluns", verb, place, address,
                  a.width, digits, value, a.processor, static_cast<unsigned long long>(a.time_ns));
  return text;
}

std::ostream& operator<<(std::ostream& out, const Access& a) {
  return out << AccessCategory(a.kind) << ' ' << DescribeAccess(a);
}

}  // namespace sim
