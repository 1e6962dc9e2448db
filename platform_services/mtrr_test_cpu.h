// A small recording processor for the calculator's tests: the range registers, CPUID
// leaves 0, 1, 0x80000000 and 0x80000008, CR0/CR3/CR4, WBINVD and the interrupt flag,
// bound as the hardware-access layer for the lifetime of the object. Every access is
// logged; any other hardware access fails the running test.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform_services/mtrr_types.h"
#include "support/hw/sim_ops.h"

class MtrrTestCpu {
 public:
  struct Config {
    UINT32 addressWidth = 39;
    UINT32 variableCount = 10;
    bool fixedSupported = true;
    bool featureFlag = true;
    UINT32 maxExtendedLeaf = 0x80000008;
  };

  explicit MtrrTestCpu(const Config& config);
  ~MtrrTestCpu();
  MtrrTestCpu(const MtrrTestCpu&) = delete;
  MtrrTestCpu& operator=(const MtrrTestCpu&) = delete;

  // The register file as a settings block, and loading one into it.
  MtrrSettings Registers() const;
  void Load(const MtrrSettings& settings);

  // The access log, one line per access: "rdmsr 2FF", "wrmsr 2FF=C06", "cpuid 80000008",
  // "cr0=60000010", "rdcr3", "wbinvd", "rflags", "cli", "sti".
  const std::vector<std::string>& Log() const { return log_; }
  void ClearLog() { log_.clear(); }
  // Writes to range registers the processor would not accept (outside the write
  // protocol, reserved bits set, bad types); described one per entry.
  const std::vector<std::string>& Violations() const { return violations_; }

  std::map<UINT32, UINT64> msrs;
  UINTN cr0 = 0x60000010;  // CD and NW set as after reset, ET set
  UINTN cr3 = 0x1000;
  UINTN cr4 = 0x6A0;  // PGE set
  bool interruptsEnabled = true;

 private:
  static UINT64 MsrRead(void* context, UINT32 index);
  static void MsrWrite(void* context, UINT32 index, UINT64 value);
  static void Cpuid(void* context, UINT32 leaf, UINT32 subleaf, UINT32 out[4]);
  static UINTN CrRead(void* context, UINT8 number);
  static void CrWrite(void* context, UINT8 number, UINTN value);
  static void Wbinvd(void* context);
  static UINT64 FlagsRead(void* context);
  static void InterruptsSet(void* context, bool enabled);
  static UINT64 IoRead(void* context, UINT16 port, UINT8 width);
  static void IoWrite(void* context, UINT16 port, UINT8 width, UINT64 value);
  static UINT64 MmioRead(void* context, UINTN address, UINT8 width);
  static void MmioWrite(void* context, UINTN address, UINT8 width, UINT64 value);
  static void Pause(void* context);

  void CheckWrite(UINT32 index, UINT64 value);

  Config config_;
  SimHwOps ops_;
  std::vector<std::string> log_;
  std::vector<std::string> violations_;
};
