/*
 * Reads configuration registers of one PCI function through PciExpressConfigRead. The root bridge
 * number goes in address bits 32 and up. ConfigReaderOf adapts a function to the byte reader used
 * by the capability walk, and the present/bridge tests are built on these reads.
 */
#include "hot_plug_padding/config_space.h"

#include "support/lib/pci.h"

namespace {

UINT64 AddressOf(const PciFunction& f, UINT16 offset) {
  return (UINT64{f.rootBridge} << 32) | PciExpressAddress(f.bus, f.device, f.function, offset);
}

UINT8 ReadByte(const void* context, UINT16 offset) {
  return ConfigRead8(*static_cast<const PciFunction*>(context), offset);
}

}  // namespace

UINT8 ConfigRead8(const PciFunction& f, UINT16 offset) {
  // Each read starts from all ones, the value FunctionPresent compares the Device ID against.
  UINT8 v = 0xFF;
  PciExpressConfigRead(AddressOf(f, offset), sizeof v, &v);
  return v;
}

UINT16 ConfigRead16(const PciFunction& f, UINT16 offset) {
  UINT16 v = 0xFFFF;
  PciExpressConfigRead(AddressOf(f, offset), sizeof v, &v);
  return v;
}

UINT32 ConfigRead32(const PciFunction& f, UINT16 offset) {
  UINT32 v = 0xFFFFFFFF;
  PciExpressConfigRead(AddressOf(f, offset), sizeof v, &v);
  return v;
}

// The reader stores the address of f, so f must outlive every use of the reader.
ConfigByteReader ConfigReaderOf(const PciFunction& f) { return {ReadByte, &f}; }

bool FunctionPresent(const PciFunction& f) { return ConfigRead16(f, kPciDeviceId) != 0xFFFF; }

bool FunctionIsPciBridge(const PciFunction& f) {
  return ConfigRead8(f, kPciBaseClass) == kPciClassBridge && ConfigRead8(f, kPciSubClass) == kPciSubClassPciToPci;
}
