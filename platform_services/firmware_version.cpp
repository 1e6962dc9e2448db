/*
 * Gathers component versions into gFirmwareVersions and publishes them as one SMBIOS type 221
 * structure. FirmwareVersionHandlersRegister sets every entry to unknown and registers three
 * protocol-notify handlers. Each handler returns until its protocol can be located, then closes
 * its event and fills its entries. The network-driver handler stores the binding version and the
 * graphics handler stores the parsed version text. At the boot-phase signal the builder reads the
 * EC bytes, the LAN PHY build, the platform version, the storage driver's name and the
 * port-controller values, then adds the 14-entry record, or the 11-entry one when PCD 411 is TRUE
 * or the full record cannot be added.
 */
#include "platform_services/firmware_version.h"

#include "platform_services/driver_image_lookup.h"
#include "platform_services/lan_phy.h"
#include "platform_services/version_text.h"
#include "support/frame/driver_frame.h"
#include "support/lib/events.h"
#include "support/lib/mem.h"
#include "support/lib/pool.h"
#include "support/lib/startup_ledger.h"
#include "support/lib/strings.h"
#include "support/uefi/image_protocols.h"
#include "support/uefi/platform_protocols.h"

ComponentVersion gFirmwareVersions[kFirmwareVersionFullCount];

// Holds two strings per entry, name first and version second. A null version gives string number
// 0, so the 14 names plus three "Disabled" make 17 strings.
const CHAR8* const kFirmwareVersionStrings[2 * kFirmwareVersionFullCount] = {
    "Lan Phy Version",
    nullptr,
    "Sensor Firmware Version",
    nullptr,
    "Debug Mode Status",
    "Disabled",
    "Performance Mode Status",
    "Disabled",
    "Debug Use USB(Disabled:Serial)",
    "Disabled",
    "ICC Overclocking Version",
    nullptr,
    "UNDI Version",
    nullptr,
    "EC FW Version",
    nullptr,
    "GOP Version",
    nullptr,
    "Royal Park Version",
    nullptr,
    "Platform Version",
    nullptr,
    "RST PreOS Version",
    nullptr,
    "TCSS PD0 Version",
    nullptr,
    "TCSS PD1 Version",
    nullptr,
};

namespace {

constexpr EFI_GUID kUndiDriverFile = "C358B1F8-8A88-40B6-89BB-28ECD6EDDB24"_guid;
constexpr EFI_GUID kRstDriverFile = "8D3168FD-8CD5-4B35-9AA0-3C964D4CC14A"_guid;
constexpr UINTN kTokenTwoFormRecordOff = 411;  // TRUE: only the 11-component record
constexpr UINTN kTokenPortControllerReset = 344;
constexpr UINTN kTokenPd0Version = 567;
constexpr UINTN kTokenPd1Version = 568;
constexpr UINTN kTokenPortControllerFormat = 296;
constexpr UINTN kEcMajorOffset = 0x16, kEcMinorOffset = 0x17;
constexpr ComponentVersion kPlatformVersion = {0, 7, 0, 0};

// Returns null when the PCD protocol is absent, and callers then skip every PCD-driven step.
PCD_TOKEN_PROTOCOL* Pcd() {
  PCD_TOKEN_PROTOCOL* pcd = nullptr;
  if (EfiError(gBS->LocateProtocol(&kPcdTokenProtocolGuid, nullptr, reinterpret_cast<void**>(&pcd)))) return nullptr;
  return pcd;
}

EFI_SMBIOS_PROTOCOL* Smbios() {
  EFI_SMBIOS_PROTOCOL* smbios = nullptr;
  if (EfiError(gBS->LocateProtocol(&kSmbiosProtocolGuid, nullptr, reinterpret_cast<void**>(&smbios)))) return nullptr;
  return smbios;
}

// Entry 8 from the first type 0 structure: its embedded-controller firmware bytes.
void EmbeddedControllerVersionRead() {
  EFI_SMBIOS_PROTOCOL* smbios = Smbios();
  if (smbios == nullptr) return;
  EFI_SMBIOS_HANDLE handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER* record = nullptr;
  // Walks the structures from the reserved handle. The first type 0 structure decides, so any
  // later one is ignored, and with no type 0 the EC entry stays unknown.
  while (!EfiError(smbios->GetNext(smbios, &handle, nullptr, &record, nullptr))) {
    if (record->Type != 0) continue;
    // A structure too short to have the two bytes leaves the entry unknown.
    if (record->Length > kEcMinorOffset) {
      const auto* bytes = reinterpret_cast<const UINT8*>(record);
      // A length above 0x17 guarantees both bytes lie in the formatted area. Bytes 2 and 5, for
      // example, give 2.5.0.0.
      gFirmwareVersions[kEcEntry] = ComponentVersion{bytes[kEcMajorOffset], bytes[kEcMinorOffset], 0, 0};
    }
    return;
  }
}

struct StorageSearch {
  bool done;
  ComponentVersion version;
};

bool StorageDriverName(EFI_HANDLE handle, void* context) {
  auto* search = static_cast<StorageSearch*>(context);
  search->done = true;  // the first match decides, found or not
  EFI_COMPONENT_NAME_PROTOCOL* names = nullptr;
  // Tries Component Name and then Component Name 2. The image is left unknown only when neither is
  // present.
  if (EfiError(gBS->HandleProtocol(handle, &kComponentNameProtocolGuid, reinterpret_cast<void**>(&names))) &&
      EfiError(gBS->HandleProtocol(handle, &kComponentName2ProtocolGuid, reinterpret_cast<void**>(&names))))
    return true;
  if (names == nullptr) return true;
  CHAR16* name = nullptr;
  // "en" is tried first and then "eng", to cover both language-code forms the two protocols use.
  if (EfiError(names->GetDriverName(names, "en", &name)) && EfiError(names->GetDriverName(names, "eng", &name)))
    return true;
  if (name == nullptr) return true;
  UINT32 fields[4];
  // Parses up to four decimal fields from the driver name. "RST 18.2.6.1009 RAID" gives 18, 2, 6,
  // 1009, and the first three are cut to 8 bits.
  VersionTextParse(name, kStringLimit, 10, 4, fields);
  search->version = ComponentVersion{static_cast<UINT8>(fields[0]), static_cast<UINT8>(fields[1]),
                                     static_cast<UINT8>(fields[2]), static_cast<UINT16>(fields[3])};
  return true;
}

struct BindingSearch {
  UINT32 version;
};

// Returns false for an image without driver binding so the search goes on. The first binding found
// ends it.
bool NetworkDriverBinding(EFI_HANDLE handle, void* context) {
  EFI_DRIVER_BINDING_PROTOCOL* binding = nullptr;
  if (EfiError(gBS->HandleProtocol(handle, &kDriverBindingProtocolGuid, reinterpret_cast<void**>(&binding))) ||
      binding == nullptr)
    return false;  // passed over
  static_cast<BindingSearch*>(context)->version = binding->Version;
  return true;
}

void FullRecordPrepare(PCD_TOKEN_PROTOCOL* pcd) {
  // Starts as unknown, so when no storage image matches the entry is written back as 0xFF/0xFFFF.
  StorageSearch storage{false, kUnknownVersion};
  DriverImagesWithFile(kRstDriverFile, StorageDriverName, &storage);
  gFirmwareVersions[kRstEntry] = storage.version;
  if (pcd == nullptr) return;
  // When PCD 344 is TRUE, both stored values are zeroed before they are read. The decode then sees
  // 0 and leaves both entries unknown.
  if (pcd->GetBool(kTokenPortControllerReset)) {
    (void)pcd->Set32(kTokenPd0Version, 0);
    (void)pcd->Set32(kTokenPd1Version, 0);
  }
  // Both PD values share the one format byte.
  const UINT8 format = pcd->Get8(kTokenPortControllerFormat);
  PortControllerVersionDecode(pcd->Get32(kTokenPd0Version), format, &gFirmwareVersions[kPd0Entry]);
  PortControllerVersionDecode(pcd->Get32(kTokenPd1Version), format, &gFirmwareVersions[kPd1Entry]);
}

}  // namespace

void FirmwareVersionsReset() {
  for (ComponentVersion& v : gFirmwareVersions) v = kUnknownVersion;
}

void PortControllerVersionDecode(UINT32 value, UINT8 format, ComponentVersion* version) {
  // A value of 0 means no version, so the entry keeps what it had.
  if (value == 0) return;
  // For 0x12345678, format 1 gives 1, 2, 0x34, 0x5678, while formats 2 and 3 give 0x12, 0x34,
  // 0x56, 0x78.
  if (format == 1)
    *version = ComponentVersion{static_cast<UINT8>(value >> 28), static_cast<UINT8>((value >> 24) & 0xF),
                                static_cast<UINT8>(value >> 16), static_cast<UINT16>(value)};
  else if (format == 2 || format == 3)
    *version = ComponentVersion{static_cast<UINT8>(value >> 24), static_cast<UINT8>(value >> 16),
                                static_cast<UINT8>(value >> 8), static_cast<UINT16>(value & 0xFF)};
}

EFI_STATUS FirmwareVersionRecordAdd(UINTN count, const ComponentVersion* versions, const CHAR8* const* strings,
                                    EFI_SMBIOS_PROTOCOL* smbios) {
  // The formatted length is 5 + 7 × count: 103 for 14 entries and 82 for 11, both of which fit the
  // one-byte length field.
  const UINTN length = kFirmwareVersionHeaderSize + kFirmwareVersionEntrySize * count;
  UINTN stringBytes = 0;
  for (UINTN i = 0; i < 2 * count; ++i)
    if (strings[i] != nullptr) stringBytes += AsciiLengthBounded(strings[i], kStringLimit) + 1;
  // Each present string takes its length plus a NUL, and one more NUL ends the set. With no
  // strings at all, the area is the two NULs SMBIOS requires.
  const UINTN size = length + (stringBytes == 0 ? 2 : stringBytes + 1);
  auto* record = static_cast<UINT8*>(PoolAllocZeroed(size));
  if (record == nullptr) return EFI_OUT_OF_RESOURCES;
  record[0] = kFirmwareVersionRecordType;
  // Bytes 2 and 3, the handle, stay zero from the zeroed allocation.
  record[1] = static_cast<UINT8>(length);
  record[4] = static_cast<UINT8>(count);
  UINT8 number = 0;
  UINTN at = length;
  for (UINTN k = 0; k < count; ++k) {
    UINT8* entry = record + kFirmwareVersionHeaderSize + kFirmwareVersionEntrySize * k;
    for (UINTN s = 0; s < 2; ++s) {
      const CHAR8* text = strings[2 * k + s];
      if (text == nullptr) continue;
      // Strings are numbered in order of appearance, name before version. An absent string leaves
      // 0 in its slot.
      entry[s] = ++number;
      (void)AsciiCopyBounded(reinterpret_cast<CHAR8*>(record + at), size - at, text);
      at += AsciiLengthBounded(text, kStringLimit) + 1;
    }
    entry[2] = versions[k].major;
    entry[3] = versions[k].minor;
    entry[4] = versions[k].revision;
    // The build is stored little-endian in bytes 5 and 6.
    entry[5] = static_cast<UINT8>(versions[k].build);
    entry[6] = static_cast<UINT8>(versions[k].build >> 8);
  }
  EFI_SMBIOS_HANDLE handle = SMBIOS_HANDLE_PI_RESERVED;
  const EFI_STATUS status = smbios->Add(smbios, nullptr, &handle, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER*>(record));
  // The buffer is released right after Add returns, whatever the status.
  gBS->FreePool(record);
  return status;
}

VOID EFIAPI FirmwareVersionRecordBuild(EFI_EVENT event, VOID*) {
  void* signal = nullptr;
  // Until the boot-phase protocol exists, the handler returns with its event still open, so it
  // runs again when the protocol is installed.
  if (EfiError(gBS->LocateProtocol(&kBootPhaseSignalProtocolGuid, nullptr, &signal))) return;
  LedgerEventClose(event);

  EmbeddedControllerVersionRead();
  if (LanPhyReadable()) gFirmwareVersions[kLanPhyEntry] = ComponentVersion{0, 0, 0, LanPhyBuild()};
  gFirmwareVersions[kPlatformEntry] = kPlatformVersion;

  PCD_TOKEN_PROTOCOL* pcd = Pcd();
  // PCD 411 TRUE selects the base form only. Without a PCD protocol the full form is still tried.
  const bool baseFormOnly = pcd != nullptr && pcd->GetBool(kTokenTwoFormRecordOff);
  if (!baseFormOnly) {
    FullRecordPrepare(pcd);
    EFI_SMBIOS_PROTOCOL* smbios = Smbios();
    // On success the work is done. If Add fails, control falls through to the 11-entry record,
    // which reuses the first 11 entries and their strings.
    if (smbios != nullptr && !EfiError(FirmwareVersionRecordAdd(kFirmwareVersionFullCount, gFirmwareVersions,
                                                                kFirmwareVersionStrings, smbios)))
      return;
  }
  EFI_SMBIOS_PROTOCOL* smbios = Smbios();
  if (smbios != nullptr)
    (void)FirmwareVersionRecordAdd(kFirmwareVersionBaseCount, gFirmwareVersions, kFirmwareVersionStrings, smbios);
}

VOID EFIAPI NetworkDriverVersionRead(EFI_EVENT event, VOID*) {
  void* pxe = nullptr;
  if (EfiError(gBS->LocateProtocol(&kPxeBaseCodeProtocolGuid, nullptr, &pxe))) return;
  LedgerEventClose(event);
  // 0xFFFFFFFF is kept when no image has a binding. Split below, it gives 0xFF, 0xFF, 0xFF and a
  // build of 0x00FF, because only the low byte goes to build.
  BindingSearch search{0xFFFFFFFF};
  DriverImagesWithFile(kUndiDriverFile, NetworkDriverBinding, &search);
  const UINT32 v = search.version;
  gFirmwareVersions[kUndiEntry] = ComponentVersion{static_cast<UINT8>(v >> 24), static_cast<UINT8>(v >> 16),
                                                   static_cast<UINT8>(v >> 8), static_cast<UINT16>(v & 0xFF)};
}

VOID EFIAPI GraphicsVersionRead(EFI_EVENT event, VOID*) {
  GRAPHICS_VERSION_PROTOCOL* graphics = nullptr;
  if (EfiError(gBS->LocateProtocol(&kGraphicsVersionProtocolGuid, nullptr, reinterpret_cast<void**>(&graphics))))
    return;
  LedgerEventClose(event);
  if (EfiError(gBS->LocateProtocol(&kGraphicsVersionProtocolGuid, nullptr, reinterpret_cast<void**>(&graphics))) ||
      graphics == nullptr)
    return;
  CHAR16* text = nullptr;
  if (EfiError(graphics->GetVersion(graphics, "en-US", &text)) || text == nullptr) return;
  // The decimal digits of the text are packed as hexadecimal digits: 9.0.1055 gives 0x09, 0x00, 0x1055.
  UINT32 fields[4];
  VersionTextParse(text, kStringLimit, 16, 3, fields);
  // Major is fixed at 0, so the three parsed fields become minor, revision and build.
  gFirmwareVersions[kGopEntry] =
      ComponentVersion{0, static_cast<UINT8>(fields[0]), static_cast<UINT8>(fields[1]), static_cast<UINT16>(fields[2])};
}

// Resets first so every entry starts unknown. All three notify registrations share one
// registration variable.
void FirmwareVersionHandlersRegister() {
  FirmwareVersionsReset();
  void* registration = nullptr;
  LedgerEvent(
      ProtocolNotifyEventCreate(kBootPhaseSignalProtocolGuid, TPL_CALLBACK, FirmwareVersionRecordBuild, &registration));
  LedgerEvent(
      ProtocolNotifyEventCreate(kPxeBaseCodeProtocolGuid, TPL_CALLBACK, NetworkDriverVersionRead, &registration));
  LedgerEvent(
      ProtocolNotifyEventCreate(kGraphicsVersionProtocolGuid, TPL_CALLBACK, GraphicsVersionRead, &registration));
}
