/*
 * Maps the running processor to a small class number by scanning a constant table whose rows pair
 * a masked CPUID signature with an inclusive range of host-bridge Device IDs. ProcessorClassOf is
 * the pure lookup, and ProcessorClassRead feeds it the live CPUID leaf 1 EAX and the Device ID
 * read through the PCI Express window, so the table can be tested apart from hardware. The first
 * row that matches both fields gives the class, and an unlisted pair yields kProcessorClassOther.
 */
#include "acpi_fixups/processor_class.h"

#include "support/hw/hw.h"
#include "support/lib/pci.h"

namespace {

// One row: a signature, an inclusive range of host-bridge Device IDs and their class.
// Single IDs are ranges of one.
struct ProcessorClassRow {
  UINT32 signature;
  UINT16 first;
  UINT16 last;
  UINT8 processorClass;
};

constexpr UINT32 kSig90670 = 0x00090670;
constexpr UINT32 kSig906A0 = 0x000906A0;
constexpr UINT32 kSigB0670 = 0x000B0670;
constexpr UINT32 kSigB06E0 = 0x000B06E0;
constexpr UINT32 kSigB06F0 = 0x000B06F0;

// Expands one Device ID to a range of one, so ONE(kSig90670, 0x4610, 1) becomes {kSig90670,
// 0x4610, 0x4610, 1}.
#define ONE(sig, id, cls) \
  { sig, id, id, cls }

// A Device ID can appear under several signatures, and the signatures need not give it the same
// class. For example, 0x4614 is class 2 under kSig906A0 and kSigB06E0 and is absent under
// kSigB06F0, so a row must match on both fields.
constexpr ProcessorClassRow kProcessorClassTable[] = {
    ONE(kSig90670, 0x4610, 1),      ONE(kSig90670, 0x4623, 1),      ONE(kSig90670, 0x462B, 1),
    ONE(kSig90670, 0x4630, 1),      ONE(kSig90670, 0x4633, 1),      ONE(kSig90670, 0x4637, 1),
    ONE(kSig90670, 0x463B, 1),      ONE(kSig90670, 0x4640, 1),      ONE(kSig90670, 0x4644, 1),
    ONE(kSig90670, 0x4648, 1),      ONE(kSig90670, 0x464C, 1),      ONE(kSig90670, 0x4650, 1),
    ONE(kSig90670, 0x4653, 1),      ONE(kSig90670, 0x4660, 1),      ONE(kSig90670, 0x4663, 1),
    ONE(kSig90670, 0x4664, 1),      ONE(kSig90670, 0x4668, 1),      ONE(kSig90670, 0x466B, 1),
    ONE(kSig90670, 0x466C, 1),      ONE(kSig90670, 0x4670, 1),      ONE(kSig90670, 0x4673, 1),

    ONE(kSig906A0, 0x4601, 0),      ONE(kSig906A0, 0x4609, 0),      ONE(kSig906A0, 0x4619, 0),
    ONE(kSig906A0, 0x4621, 0),      ONE(kSig906A0, 0x4629, 0),      ONE(kSig906A0, 0x4641, 0),
    ONE(kSig906A0, 0x4645, 0),      ONE(kSig906A0, 0x4649, 0),      ONE(kSig906A0, 0x4659, 0),
    ONE(kSig906A0, 0x4661, 0),

    ONE(kSig906A0, 0x4602, 2),      ONE(kSig906A0, 0x460A, 2),      ONE(kSig906A0, 0x4614, 2),
    ONE(kSig906A0, 0x4617, 2),      ONE(kSig906A0, 0x461A, 2),      ONE(kSig906A0, 0x461B, 2),
    ONE(kSig906A0, 0x461C, 2),      ONE(kSig906A0, 0x4622, 2),

    {kSigB0670, 0xA700, 0xA705, 1}, {kSigB0670, 0xA717, 0xA71A, 1}, {kSigB0670, 0xA728, 0xA72B, 1},

    ONE(kSigB06E0, 0x4614, 2),      ONE(kSigB06E0, 0x4617, 2),      ONE(kSigB06E0, 0x4618, 2),
    ONE(kSigB06E0, 0x461B, 2),      ONE(kSigB06E0, 0x461C, 2),

    ONE(kSigB06F0, 0x4610, 1),      ONE(kSigB06F0, 0x4623, 1),      ONE(kSigB06F0, 0x462B, 1),
    ONE(kSigB06F0, 0x4630, 1),      ONE(kSigB06F0, 0x4637, 1),      ONE(kSigB06F0, 0x463B, 1),
    ONE(kSigB06F0, 0x4640, 1),      ONE(kSigB06F0, 0x4647, 1),      ONE(kSigB06F0, 0x4648, 1),
    ONE(kSigB06F0, 0x4650, 1),      ONE(kSigB06F0, 0x4660, 1),
};

#undef ONE

// Offset 2 in the configuration space of bus 0, device 0, function 0 holds the 16-bit Device ID of
// the host bridge.
constexpr UINT64 kHostBridgeDeviceId = PciExpressAddress(0, 0, 0, 2);

}  // namespace

UINT8 ProcessorClassOf(UINT32 signature, UINT16 hostBridgeDeviceId) {
  // Masking lets a raw EAX such as 0x000906A3 match the row signature 0x000906A0.
  const UINT32 masked = signature & kProcessorSignatureMask;
  for (const ProcessorClassRow& row : kProcessorClassTable)
    if (row.signature == masked && hostBridgeDeviceId >= row.first && hostBridgeDeviceId <= row.last)
      return row.processorClass;
  return kProcessorClassOther;
}

UINT8 ProcessorClassRead() {
  const UINT32 signature = hw::Cpuid(1, 0).eax;
  const UINT16 deviceId = hw::MmioRead16(PciExpressMmioAddress(kHostBridgeDeviceId));
  return ProcessorClassOf(signature, deviceId);
}
