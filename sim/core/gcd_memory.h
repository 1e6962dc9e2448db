// The global coherency domain memory map of the DXE services (PI 1.8 volume 2,
// section 7.2): the whole physical address space as ranges with a GCD memory type,
// capabilities and attributes. The boot layer seeds it with AddMemorySpace; drivers
// read and change it through GetMemorySpaceDescriptor and SetMemorySpaceAttributes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "support/uefi/dxe_services.h"

namespace sim {

class GcdMemoryMap {
 public:
  // Called before attributes change, as the processor architecture protocol would
  // be; an error leaves the map unchanged and is returned to the caller.
  using AttributeHook = std::function<EFI_STATUS(EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 attributes)>;

  GcdMemoryMap();

  // The range must be non-existent so far (else EFI_ACCESS_DENIED).
  EFI_STATUS Add(EFI_GCD_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 capabilities,
                 UINT64 attributes);
  EFI_STATUS GetDescriptor(EFI_PHYSICAL_ADDRESS base, EFI_GCD_MEMORY_SPACE_DESCRIPTOR* descriptor) const;
  // Base and length page-aligned, every part of the range existent and capable of
  // every requested attribute.
  EFI_STATUS SetAttributes(EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 attributes);
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> Map() const;
  void SetAttributeHook(AttributeHook hook) { hook_ = std::move(hook); }

  // Size of the modelled physical address space (48 address bits).
  static constexpr UINT64 kLimit = 1ull << 48;

 private:
  struct Range {
    UINT64 length;
    EFI_GCD_MEMORY_TYPE type;
    UINT64 capabilities;
    UINT64 attributes;
  };
  void SplitAt(UINT64 address);
  void Merge();
  static bool InSpace(UINT64 base, UINT64 length) { return length <= kLimit && base <= kLimit - length; }

  std::map<UINT64, Range> ranges_;  // covers [0, kLimit) without gaps
  AttributeHook hook_;
};

}  // namespace sim
