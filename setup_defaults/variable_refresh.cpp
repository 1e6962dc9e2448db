// Refreshing "SetupVolatileData", "BoardInfoSetup" and byte 85 of "Setup" from
// configuration values, the volatile information protocol and two PCI registers.
#include "setup_defaults/board_hooks.h"
#include "setup_defaults/located_protocols.h"
#include "support/frame/driver_frame.h"
#include "support/lib/pci.h"

namespace {

constexpr EFI_GUID kSetupGuid = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"_guid;
constexpr EFI_GUID kBoardInfoSetupGuid = "1E785E1A-8EC4-49E4-8275-FBBDEDED18E7"_guid;
// Each read asks for exactly these sizes, so a stored variable larger than its buffer makes
// GetVariable fail rather than come back truncated.
constexpr UINTN kVolatileSize = 109;
constexpr UINTN kBoardInfoSize = 31;
constexpr UINTN kSetupSize = 4606;
constexpr UINTN kSetupByte85 = 85;
// SetupVolatileData is always rewritten as volatile with boot-service access only; BoardInfoSetup
// keeps its stored attributes, or gets these when it could not be read.
constexpr UINT32 kBootServiceAccess = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kNonVolatileBootService = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// Little-endian store: Put16(b, 0, 0x1234) puts 0x34 in b[0] and 0x12 in b[1].
void Put16(UINT8* b, UINTN at, UINT16 v) {
  b[at] = static_cast<UINT8>(v);
  b[at + 1] = static_cast<UINT8>(v >> 8);
}

// v starts at 0, so a read that stores nothing yields 0.
UINT32 PciRead32(UINT64 address) {
  UINT32 v = 0;
  PciExpressConfigRead(address, 4, &v);
  return v;
}

UINT16 PciRead16(UINT64 address) {
  UINT16 v = 0;
  PciExpressConfigRead(address, 2, &v);
  return v;
}

// Only bytes 0-6, 78, 104, 105 and 108 are rewritten; every other byte keeps the value read from
// storage. Bytes 0-1 change only when the volatile information protocol is found, and byte 105
// only when boolean token 343 is set.
void VolatileFill(UINT8* v, PCD_TOKEN_PROTOCOL* pcd) {
  if (VolatileInfoProtocol* info = SetupDefaultsVolatileInfo(); info != nullptr)
    Put16(v, 0, static_cast<UINT16>(info->Value()));
  v[2] = pcd->Get8(257);
  v[3] = pcd->Get8(259);
  v[4] = pcd->Get8(37);
  v[5] = (PciRead32(PciExpressAddress(0, 0, 0, 0xE4)) & (1u << 23)) == 0 ? 1 : 0;
  // The 0xFFE0 mask ignores the low five bits, so 0x7A1F still gives 9 while 0x7B00 gives 7.
  v[6] = (PciRead16(PciExpressAddress(0, 31, 0, 2)) & 0xFFE0) == 0x7A00 ? 9 : 7;
  v[78] = pcd->GetBool(60);
  v[104] = pcd->Get8(296);
  if (pcd->GetBool(343)) v[105] = pcd->Get8(311);
  v[108] = pcd->GetBool(344) ? 1 : 0;
}

// Writes bytes 0-14 only; bytes 15-30 keep the stored content, or zero when the variable was
// missing.
void BoardInfoFill(UINT8* b, PCD_TOKEN_PROTOCOL* pcd) {
  Put16(b, 0, pcd->Get16(35));
  Put16(b, 2, pcd->Get16(20));
  b[4] = pcd->GetBool(74);
  b[5] = pcd->Get8(63);
  b[6] = pcd->Get8(71);
  b[7] = pcd->Get8(72);
  Put16(b, 8, pcd->Get16(31));
  b[10] = pcd->GetBool(292);
  b[11] = pcd->Get8(258);
  Put16(b, 12, pcd->Get16(58));
  b[14] = pcd->Get8(73);
}

// GetVariable into a caller's buffer of exactly `size` bytes.
EFI_STATUS Read(const CHAR16* name, const EFI_GUID& guid, UINT32* attributes, UINTN size, void* buffer) {
  UINTN got = size;
  return gRT->GetVariable(name, &guid, attributes, &got, buffer);
}

}  // namespace

// A missing PCD protocol or an unreadable SetupVolatileData ends the refresh before anything is
// written.
void BoardVariablesRefresh() {
  PCD_TOKEN_PROTOCOL* pcd = SetupDefaultsPcd();
  if (pcd == nullptr) return;
  UINT8 volatileData[kVolatileSize] = {};
  UINT32 volatileAttributes = 0;
  if (EfiError(Read(u"SetupVolatileData", kSetupGuid, &volatileAttributes, sizeof volatileData, volatileData))) return;
  UINT8 boardInfo[kBoardInfoSize] = {};
  UINT32 boardInfoAttributes = 0;
  // The buffer is zeroed again because a failed read may have left partial data in it, and the
  // variable is then recreated from scratch.
  if (EfiError(Read(u"BoardInfoSetup", kBoardInfoSetupGuid, &boardInfoAttributes, sizeof boardInfo, boardInfo))) {
    for (UINT8& b : boardInfo) b = 0;
    boardInfoAttributes = kNonVolatileBootService;
  }
  VolatileFill(volatileData, pcd);
  BoardInfoFill(boardInfo, pcd);

  if (pcd->GetBool(74)) {
    // Static so that these 4606 bytes are not on the stack; the contents persist between calls,
    // but each use refills them through GetVariable first.
    static UINT8 setup[kSetupSize];
    UINT32 setupAttributes = 0;
    UINTN setupSize = sizeof setup;
    if (!EfiError(gRT->GetVariable(u"Setup", &kSetupGuid, &setupAttributes, &setupSize, setup))) {
      // Setup is written only when boolean token 74 is set and the read succeeded; the write uses
      // the size GetVariable reported, not the buffer size.
      setup[kSetupByte85] = pcd->Get8(73);
      gRT->SetVariable(u"Setup", &kSetupGuid, setupAttributes, setupSize, setup);  // not examined: the refresh goes on
    }
  }
  // A failed SetupVolatileData write skips the BoardInfoSetup write.
  if (EfiError(
          gRT->SetVariable(u"SetupVolatileData", &kSetupGuid, kBootServiceAccess, sizeof volatileData, volatileData)))
    return;
  gRT->SetVariable(u"BoardInfoSetup", &kBoardInfoSetupGuid, boardInfoAttributes, sizeof boardInfo,
                   boardInfo);  // its status is not examined
}
