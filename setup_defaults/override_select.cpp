/*
 * Picks, for board type 1 or 5, the constant override sets that apply and their order, from the
 * board identifier, two configuration switches, a host-bridge byte and the package power value.
 * OverrideInputsRead gathers those inputs, OverrideSetsChoose turns them into an ordered list, and
 * SetupOverridesPublish merges the list into a fresh local list, publishes it and frees it. The
 * identifier's base set always comes first, so the switch-driven sets after it override or extend
 * its items.
 */
#include "setup_defaults/override_select.h"

#include "setup_defaults/located_protocols.h"
#include "support/hw/hw.h"
#include "support/lib/pci.h"

namespace {

// Configuration-value tokens and MSR numbers read below; 12500 and 15000 hundredths are 125 W and
// 150 W.
constexpr UINTN kTokenBoardId = 31;
constexpr UINTN kToken411 = 411;
constexpr UINTN kToken257 = 257;
constexpr UINT32 kMsrPackagePowerLimit = 0x614;
constexpr UINT32 kMsrPowerUnit = 0x606;
constexpr UINT16 kTdp125W = 12500;
constexpr UINT16 kTdp150W = 15000;

// True for any value but exactly 12500 or 15000, so 12499 or 0 selects set J on type 1 and set T
// on type 5.
bool OtherTdp(UINT16 tdp) { return tdp != kTdp125W && tdp != kTdp150W; }

}  // namespace

// At most six entries are written for type 1 (for example D, E, G, I, J, L for 0x2F) and four for
// type 5, inside the caller's eight.
UINTN OverrideSetsChoose(UINT8 boardType, const OverrideInputs& in, const OverrideSet** sets) {
  UINTN n = 0;
  const UINT16 id = in.boardId;
  if (boardType == 1) {
    switch (id) {
      case 0x30:
      case 0x31:
      case 0x35:
        sets[n++] = &kOverrideSetB;
        break;
      case 0x33:
        sets[n++] = &kOverrideSetC;
        break;
      case 0x2F:
      case 0x3A:
      case 0x3B:
        sets[n++] = &kOverrideSetD;
        if (id == 0x2F) sets[n++] = &kOverrideSetE;
        break;
      case 0x3E:
        sets[n++] = &kOverrideSetF;
        break;
      default:
        sets[n++] = &kOverrideSetA;
        break;
    }
    if (in.token411) sets[n++] = &kOverrideSetG;
    if (in.hostBridgeFc == 4) sets[n++] = (id == 0x31 || id == 0x38) ? &kOverrideSetH : &kOverrideSetI;
    if (OtherTdp(in.packageTdp)) sets[n++] = &kOverrideSetJ;
    if (id == 0x36) sets[n++] = &kOverrideSetK;
    if (in.token257 == 2) sets[n++] = &kOverrideSetL;
    return n;
  }
  // Type 5 never reads value 411 or value 257.
  if (boardType == 5) {
    switch (id) {
      case 0x21:
        sets[n++] = &kOverrideSetN;
        sets[n++] = &kOverrideSetP;
        break;
      case 0x23:
        sets[n++] = &kOverrideSetM;
        sets[n++] = &kOverrideSetQ;
        break;
      case 0x2A:
        sets[n++] = &kOverrideSetO;
        break;
      case 0x2D:
        sets[n++] = &kOverrideSetN;
        sets[n++] = &kOverrideSetR;
        break;
      case 0x39:
        sets[n++] = &kOverrideSetM;
        sets[n++] = &kOverrideSetS;
        break;
      case 0x3D:
        sets[n++] = &kOverrideSetN;
        break;
      default:
        sets[n++] = &kOverrideSetM;
        break;
    }
    if (in.hostBridgeFc == 4) sets[n++] = &kOverrideSetH;
    if (OtherTdp(in.packageTdp)) sets[n++] = &kOverrideSetT;
    if (id == 0x37) sets[n++] = &kOverrideSetU;
  }
  // Any other board type returns 0 and leaves `sets` untouched.
  return n;
}

UINT16 PackageTdpHundredths() {
  const UINT32 raw = static_cast<UINT32>(hw::MsrRead(kMsrPackagePowerLimit) & 0x7FFF);
  const UINT32 unit = static_cast<UINT32>(hw::MsrRead(kMsrPowerUnit) & 0xF);
  // 2^unit kept in 8 bits: 0 for a unit of 8 or more. The platform rule turns that 0
  // into 1 when host-bridge byte 0xFC is 4; it does the same for every other byte, so
  // that no power unit divides by zero.
  UINT32 divisor = unit == 0 ? 1 : static_cast<UINT8>(1u << unit);
  if (divisor == 0) divisor = 1;
  // Example: raw 0x3E9 = 1001 with unit 3 gives divisor 8, so 125 * 100 + (1 * 100) / 8 = 12512;
  // unit 8 casts 256 to 0, so the divisor becomes 1.
  return static_cast<UINT16>((raw / divisor) * 100 + ((raw % divisor) * 100) / divisor);
}

OverrideInputs OverrideInputsRead() {
  OverrideInputs in{};
  UINT8 fc = 0;
  PciExpressConfigRead(PciExpressAddress(0, 0, 0, 0xFC), 1, &fc);
  in.hostBridgeFc = fc;
  // Without the protocol the identifier stays 0 and both switches off, so only the default base
  // set and the byte and power switches apply.
  if (PCD_TOKEN_PROTOCOL* pcd = SetupDefaultsPcd(); pcd != nullptr) {
    in.boardId = pcd->Get16(kTokenBoardId);
    in.token411 = pcd->GetBool(kToken411) != 0;
    in.token257 = pcd->Get8(kToken257);
  }
  in.packageTdp = PackageTdpHundredths();
  return in;
}

void SetupOverridesPublish(UINT8 boardType) {
  const OverrideSet* sets[8] = {};
  const UINTN n = OverrideSetsChoose(boardType, OverrideInputsRead(), sets);
  SetupOverrideList list{nullptr, 0};
  for (UINTN i = 0; i < n; ++i) OverrideListMerge(&list, *sets[i]);
  (void)OverrideListPublish(&list);  // board initialisation reports no status for it
  OverrideListFree(&list);
}
