/*
 * Implements the recording processor: a map of modelled MSRs, CR0/CR3/CR4 fields, an interrupt
 * flag and a fixed set of CPUID answers. The constructor fills the capability MSR from the Config,
 * zeroes every modelled range register, and binds static callbacks that receive this object as
 * their context. Each callback appends one line to the log. MSR writes also pass through
 * CheckWrite, which records the writes the processor would refuse but still stores the value.
 * Reads of unmodelled MSRs, CPUID leaves or control registers, and any I/O or MMIO access, fail
 * the running test.
 */
#include "platform_services/mtrr_test_cpu.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

std::string Hex(UINT64 value) {
  char text[24];
  std::snprintf(text, sizeof(text), "%llX", static_cast<unsigned long long>(value));
  return text;
}

// The variable range allows for 255 pairs whatever count is configured, so a write past the
// configured pairs is judged on its bits rather than refused as a non-range register.
bool IsRangeRegister(UINT32 index) {
  if (index == kMsrMtrrDefaultType) return true;
  if (index >= kMsrMtrrVariableBase0 && index < kMsrMtrrVariableBase0 + 2 * 255) return true;
  for (const MtrrFixedRegion& r : kMtrrFixedRegions)
    if (r.msr == index) return true;
  return false;
}

}  // namespace

MtrrTestCpu::MtrrTestCpu(const Config& config) : config_(config) {
  // The advertised variable count is masked to the capability field, and fixed support follows the
  // Config.
  msrs[kMsrMtrrCapability] =
      (config.fixedSupported ? kMtrrCapFixedSupported : 0) | (config.variableCount & kMtrrCapVariableCountMask);
  msrs[kMsrMtrrDefaultType] = 0;
  for (const MtrrFixedRegion& r : kMtrrFixedRegions) msrs[r.msr] = 0;
  // Only the configured pairs get entries, so reading any other pair fails the test as unmodelled.
  for (UINT32 i = 0; i < config.variableCount; ++i) {
    msrs[MtrrVariableBaseMsr(i)] = 0;
    msrs[MtrrVariableMaskMsr(i)] = 0;
  }
  // The callbacks receive this object as their context, so it must stay at this address while
  // bound; copying is deleted and the destructor unbinds.
  ops_ = SimHwOps{this,   &IoRead, &IoWrite, &MmioRead, &MmioWrite, &MsrRead,       &MsrWrite,
                  &Cpuid, &CrRead, &CrWrite, &Wbinvd,   &FlagsRead, &InterruptsSet, &Pause};
  SimHwBind(&ops_);
}

MtrrTestCpu::~MtrrTestCpu() { SimHwBind(nullptr); }

// Uses at(), which relies on the entries the constructor created. Pairs beyond the configured
// count and kMtrrMaxVariable stay zero in the returned block.
MtrrSettings MtrrTestCpu::Registers() const {
  MtrrSettings s{};
  for (UINT32 k = 0; k < kMtrrFixedRegisterCount; ++k) s.fixed[k] = msrs.at(kMtrrFixedRegions[k].msr);
  for (UINT32 i = 0; i < config_.variableCount && i < kMtrrMaxVariable; ++i) {
    s.variables[i].base = msrs.at(MtrrVariableBaseMsr(i));
    s.variables[i].mask = msrs.at(MtrrVariableMaskMsr(i));
  }
  s.defaultType = msrs.at(kMsrMtrrDefaultType);
  return s;
}

// Sets the map directly without logging or CheckWrite, so setup can place any state, including
// enabled registers, without counting as a violation.
void MtrrTestCpu::Load(const MtrrSettings& s) {
  for (UINT32 k = 0; k < kMtrrFixedRegisterCount; ++k) msrs[kMtrrFixedRegions[k].msr] = s.fixed[k];
  for (UINT32 i = 0; i < config_.variableCount && i < kMtrrMaxVariable; ++i) {
    msrs[MtrrVariableBaseMsr(i)] = s.variables[i].base;
    msrs[MtrrVariableMaskMsr(i)] = s.variables[i].mask;
  }
  msrs[kMsrMtrrDefaultType] = s.defaultType;
}

// A capability or non-range write is reported once and checked no further. Every other write is
// checked for interrupts on, bit 30 of CR0 clear, and E set, then for reserved bits and invalid
// types.
void MtrrTestCpu::CheckWrite(UINT32 index, UINT64 value) {
  const std::string where = "wrmsr " + Hex(index) + "=" + Hex(value) + ": ";
  if (index == kMsrMtrrCapability || !IsRangeRegister(index)) {
    violations_.push_back(where + "not a writable range register");
    return;
  }
  if (interruptsEnabled) violations_.push_back(where + "interrupts enabled");
  if ((cr0 & (1ULL << 30)) == 0) violations_.push_back(where + "caches enabled");
  // The default-type register is exempt from the E check because the protocol's last write is the
  // one that sets E.
  if (index != kMsrMtrrDefaultType && (msrs[kMsrMtrrDefaultType] & kMtrrDefaultEnable)) {
    violations_.push_back(where + "MTRRs enabled");
  }
  const UINT64 physical = (1ULL << config_.addressWidth) - 1;
  if (index == kMsrMtrrDefaultType) {
    if (value & ~(kMtrrDefaultTypeMask | kMtrrDefaultFixedEnable | kMtrrDefaultEnable))
      violations_.push_back(where + "reserved bits");
    if (!MtrrIsValidType(value & kMtrrDefaultTypeMask)) violations_.push_back(where + "bad type");
  } else if (index >= kMsrMtrrVariableBase0 && index < kMsrMtrrFixed64k00000) {
    const bool isMask = (index - kMsrMtrrVariableBase0) % 2 == 1;
    // For a 39-bit width, physical is 0x7FFFFFFFFF. A mask may use the address bits above the page
    // offset plus the valid bit. A base may use the address bits and its low type byte, but not
    // bits 8 to 11.
    const UINT64 allowed = isMask ? ((physical & ~kMtrrPageMask) | kMtrrVariableValid) : (physical & ~0xF00ULL);
    if (value & ~allowed) violations_.push_back(where + "reserved bits");
    if (!isMask && !MtrrIsValidType(value & 0xFF)) violations_.push_back(where + "bad type");
  } else {
    // A fixed register holds eight type bytes, and each byte is checked on its own.
    for (int b = 0; b < 8; ++b)
      if (!MtrrIsValidType((value >> (8 * b)) & 0xFF)) violations_.push_back(where + "bad type");
  }
}

UINT64 MtrrTestCpu::MsrRead(void* context, UINT32 index) {
  auto* self = static_cast<MtrrTestCpu*>(context);
  self->log_.push_back("rdmsr " + Hex(index));
  auto it = self->msrs.find(index);
  // The read is logged even when the MSR is unmodelled, and the test is failed with 0 returned.
  if (it == self->msrs.end()) {
    ADD_FAILURE() << "read of unmodelled MSR " << Hex(index);
    return 0;
  }
  return it->second;
}

void MtrrTestCpu::MsrWrite(void* context, UINT32 index, UINT64 value) {
  auto* self = static_cast<MtrrTestCpu*>(context);
  self->log_.push_back("wrmsr " + Hex(index) + "=" + Hex(value));
  self->CheckWrite(index, value);
  // The value is stored even after a violation, so later reads show what the code actually wrote.
  self->msrs[index] = value;
}

void MtrrTestCpu::Cpuid(void* context, UINT32 leaf, UINT32, UINT32 out[4]) {
  auto* self = static_cast<MtrrTestCpu*>(context);
  self->log_.push_back("cpuid " + Hex(leaf));
  out[0] = out[1] = out[2] = out[3] = 0;
  // Unlisted outputs stay zero. Leaf 0x80000008 reports addressWidth only when maxExtendedLeaf
  // reaches it.
  switch (leaf) {
    case 0:
      out[0] = 0xD;
      break;
    case 1:
      out[3] = self->config_.featureFlag ? (1u << 12) : 0;
      break;
    case 0x80000000:
      out[0] = self->config_.maxExtendedLeaf;
      break;
    case 0x80000008:
      if (self->config_.maxExtendedLeaf >= 0x80000008) out[0] = 0x3000 | self->config_.addressWidth;
      break;
    default:
      ADD_FAILURE() << "unmodelled CPUID leaf " << Hex(leaf);
  }
}

UINTN MtrrTestCpu::CrRead(void* context, UINT8 number) {
  auto* self = static_cast<MtrrTestCpu*>(context);
  self->log_.push_back("rdcr" + std::to_string(number));
  switch (number) {
    case 0:
      return self->cr0;
    case 3:
      return self->cr3;
    case 4:
      return self->cr4;
  }
  ADD_FAILURE() << "read of CR" << int{number};
  return 0;
}

void MtrrTestCpu::CrWrite(void* context, UINT8 number, UINTN value) {
  auto* self = static_cast<MtrrTestCpu*>(context);
  self->log_.push_back("cr" + std::to_string(number) + "=" + Hex(value));
  switch (number) {
    case 0:
      self->cr0 = value;
      return;
    case 3:
      self->cr3 = value;
      return;
    case 4:
      self->cr4 = value;
      return;
  }
  ADD_FAILURE() << "write of CR" << int{number};
}

void MtrrTestCpu::Wbinvd(void* context) { static_cast<MtrrTestCpu*>(context)->log_.push_back("wbinvd"); }

UINT64 MtrrTestCpu::FlagsRead(void* context) {
  auto* self = static_cast<MtrrTestCpu*>(context);
  self->log_.push_back("rflags");
  // Bit 1 is always set, and bit 9 follows interruptsEnabled; MtrrWriteBegin saves this value and
  // MtrrWriteEnd tests it.
  return 0x2 | (self->interruptsEnabled ? (1ULL << 9) : 0);
}

void MtrrTestCpu::InterruptsSet(void* context, bool enabled) {
  auto* self = static_cast<MtrrTestCpu*>(context);
  self->log_.push_back(enabled ? "sti" : "cli");
  self->interruptsEnabled = enabled;
}

UINT64 MtrrTestCpu::IoRead(void*, UINT16 port, UINT8) {
  ADD_FAILURE() << "I/O read of port " << Hex(port);
  return 0;
}
void MtrrTestCpu::IoWrite(void*, UINT16 port, UINT8, UINT64) { ADD_FAILURE() << "I/O write of port " << Hex(port); }
UINT64 MtrrTestCpu::MmioRead(void*, UINTN address, UINT8) {
  ADD_FAILURE() << "MMIO read at " << Hex(address);
  return 0;
}
void MtrrTestCpu::MmioWrite(void*, UINTN address, UINT8, UINT64) { ADD_FAILURE() << "MMIO write at " << Hex(address); }
// Pause is neither logged nor failed.
void MtrrTestCpu::Pause(void*) {}
