/*
 * Bus0Rule fills the padding values of a bus-0 port in two stages. First it sorts the device into
 * a port kind and copies per-port values from "SaSetup" or "PchSetup". Then, only if "Setup"
 * allows it, it applies one 8-byte override record. That record comes from the padding policy
 * block for device 31, or from the override protocol for a port that a ControllerPortHob record
 * matches. SetupVariables reads all three variables up front and frees them on every return path.
 */
#include "hot_plug_padding/bus0_rule.h"

#include "hot_plug_padding/config_space.h"
#include "hot_plug_padding/platform_inputs.h"
#include "support/frame/driver_frame.h"
#include "support/uefi/controller_port_hob.h"

namespace {

// Little-endian: bytes 0x34, 0x12 give 0x1234.
UINT16 Read16(const UINT8* p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }

// The setup variables, each null when it could not be read; freed on destruction.
struct SetupVariables {
  // Members initialize in declaration order; any read may yield null, and later code checks each
  // pointer before use.
  UINT8* setup = SetupVariableRead(u"Setup", kSetupVariableGuid, kSetupSize);
  UINT8* saSetup = SetupVariableRead(u"SaSetup", kSaSetupVariableGuid, kSaSetupSize);
  UINT8* pchSetup = SetupVariableRead(u"PchSetup", kPchSetupVariableGuid, kPchSetupSize);
  ~SetupVariables() {
    UINT8* const buffers[] = {setup, saSetup, pchSetup};
    for (UINT8* buffer : buffers)
      if (buffer != nullptr) gBS->FreePool(buffer);
  }
};

// Takes bus count, memory alignment, memory size, prefetchable size and prefetchable
// alignment from an 8-byte padding record; the I/O size becomes 0.
void ApplyPaddingRecord(const UINT8* record, PortPaddingValues* values) {
  values->busCount = record[0];
  values->memoryAlignmentBits = record[1];
  values->memorySizeMiB = Read16(record + 2);
  values->prefetchableSizeMiB = Read16(record + 4);
  values->prefetchableAlignmentBits = record[6];
  // The record holds no I/O field, and its byte 7 is never read.
  values->ioSizeKiB = 0;
}

// The first controller record (0 or 1) that names this port and is enabled in "Setup";
// kControllerPortRecordCount when none does.
UINTN ControllerMatch(UINT8 kind, UINTN index, const UINT8* setup) {
  UINTN payloadSize = 0;
  const UINT8* payload = HobPayloadFind(kControllerPortHobGuid, kControllerPortHobPayloadSize, &payloadSize);
  if (payload == nullptr) return kControllerPortRecordCount;
  for (UINTN k = 0; k < kControllerPortRecordCount; ++k) {
    const UINT8* record = payload + kControllerPortRecordsOffset + k * kControllerPortRecordSize;
    // The record stores a 1-based port number, so byte 9 matches index 8; a stored 0 wraps to the
    // largest UINTN and never matches.
    if (record[kControllerPortPresentOffset] == 1 && record[kControllerPortKindOffset] == kind &&
        setup[kSetupControllerEnabled + k] == 1 && UINTN{record[kControllerPortRootPortOffset]} - 1 == index)
      return k;
  }
  return kControllerPortRecordCount;
}

}  // namespace

void Bus0Rule(UINT64 key, PortPaddingValues* values) {
  const UINT8 device = KeyDevice(key);
  const UINT8 function = KeyFunction(key);

  const UINT8* overrides = static_cast<const UINT8*>(ProtocolLocate(kPaddingOverrideProtocolGuid));
  const UINT8* policyBlock = PolicyBlockFind(kPaddingPolicyProtocolGuid, kPaddingPolicyConfigBlockGuid,
                                             kPolicyRecordsOffset + kPaddingRecordSize);
  const SetupVariables vars;

  UINT8 kind = 0;
  UINTN index = 0;
  // Both devices index by function alone, so 6.0 reads the same bytes as 1.0.
  if (device == 1 || device == 6) {
    // Device 6 shares the setup bytes of the device-1 port with the same function.
    kind = kPortKindSystemAgent;
    index = function;
    if (vars.saSetup != nullptr) {
      values->busCount = vars.saSetup[kSaSetupBusCount + function];
      values->memorySizeMiB = Read16(vars.saSetup + kSaSetupMemory + 2 * UINTN{function});
      values->ioSizeKiB = vars.saSetup[kSaSetupIo + function];
    }
  } else if (device >= 26 && device <= 29) {
    kind = kPortKindHubRootPort;
    const UINT32 linkCapabilities = ConfigRead32({0, 0, device, function}, kRootPortLinkCapabilities);
    index = UINTN{linkCapabilities >> 24} - 1;  // port number 0 gives an index outside 0-27
    // The index < 28 check keeps the reads inside the per-port arrays; port number 0 or 29 skips
    // them.
    if (vars.pchSetup != nullptr && index < kPchSetupPorts) {
      values->busCount = vars.pchSetup[kPchSetupBusCount + index];
      values->memorySizeMiB = Read16(vars.pchSetup + kPchSetupMemory + 2 * index);
      values->ioSizeKiB = vars.pchSetup[kPchSetupIo + index];
    }
  } else if (device == 31 && policyBlock != nullptr) {
    kind = kPortKindDevice31;
    index = 0;
  } else {
    // Other devices keep the caller's defaults apart from I/O, and get no override.
    values->ioSizeKiB = 0;
    return;
  }

  // Only the value 1 enables overrides; 0 or 2 leave the setup values.
  if (vars.setup == nullptr || vars.setup[kSetupOverridesAllowed] != 1) return;
  if (kind == kPortKindDevice31) {
    // The index is always 0 here, so only the policy block's first record is used.
    if (vars.setup[kSetupOverrideKind128] == 1 && vars.setup[kSetupKind128Enabled + index] == 1)
      ApplyPaddingRecord(policyBlock + kPolicyRecordsOffset + index * kPaddingRecordSize, values);
    return;
  }
  if (vars.setup[kSetupOverrideKinds1And2] != 1 || overrides == nullptr) return;
  const UINTN k = ControllerMatch(kind, index, vars.setup);
  // ControllerMatch returns the record count when nothing matches, which leaves the values
  // unchanged.
  if (k < kControllerPortRecordCount)
    ApplyPaddingRecord(overrides + kOverrideRecordsOffset + k * kPaddingRecordSize, values);
}
