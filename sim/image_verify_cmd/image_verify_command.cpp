#include "sim/image_verify_cmd/image_verify_command.h"

#include <cstring>
#include <filesystem>
#include <iomanip>
#include <memory>
#include <sstream>

#include "image_auth_policy/auth_state.h"
#include "image_auth_policy/image_origin.h"
#include "image_auth_policy/signature_match.h"
#include "image_auth_policy/trusted_fv_list.h"
#include "image_auth_policy/verify_image.h"
#include "sim/board/default_board.h"
#include "sim/signature/signature_service.h"
#include "sim/testing/host_harness.h"
#include "sim/trace/text.h"
#include "sim/util/read_file.h"
#include "support/frame/driver_frame.h"
#include "support/uefi/image_security.h"
#include "support/uefi/image_source_protocols.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kAllowed = 0;
constexpr int kRefused = 1;
constexpr int kBadInput = 2;
constexpr UINT32 kNvBsRt = 0x07;  // non-volatile, boot and runtime access

Bytes Node(UINT8 type, UINT8 subType, const Bytes& payload) {
  const std::size_t length = 4 + payload.size();
  Bytes n = {type, subType, static_cast<UINT8>(length), static_cast<UINT8>(length >> 8)};
  n.insert(n.end(), payload.begin(), payload.end());
  return n;
}

Bytes GuidBytes(const EFI_GUID& guid) {
  const auto* b = reinterpret_cast<const UINT8*>(&guid);
  return Bytes(b, b + sizeof(guid));
}

Bytes FileNode(const std::string& name) {
  Bytes payload;
  for (char c : "\\" + name) {
    payload.push_back(static_cast<UINT8>(c));
    payload.push_back(0);
  }
  payload.push_back(0);
  payload.push_back(0);
  return Node(MEDIA_DEVICE_PATH, 4, payload);
}

Bytes Join(std::initializer_list<Bytes> nodes) {
  Bytes path;
  for (const Bytes& n : nodes) path.insert(path.end(), n.begin(), n.end());
  const Bytes end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  path.insert(path.end(), end.begin(), end.end());
  return path;
}

const Bytes kPciRoot = Node(ACPI_DEVICE_PATH, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0});

EFI_STATUS EFIAPI OptionRomAttributes(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION, UINT64,
                                      UINT64* result) {
  *result = 0;  // not embedded in the platform firmware
  return EFI_SUCCESS;
}

// The devices an image of each origin is loaded from, installed on the board, and the
// image's own device path under them.
class OriginDevices {
 public:
  OriginDevices(sim::DxeCore& core, const std::string& origin, const std::string& file) {
    removable_.RemovableMedia = 1;
    usbStick_.Media = &removable_;
    disk_.Media = &fixed_;
    pciIo_.Attributes = OptionRomAttributes;
    if (origin == "firmware") {
      // Served by the platform's own load-file service.
      const Bytes vendor = Node(MEDIA_DEVICE_PATH, 3, GuidBytes(kFirmwareLoadFileVendorGuid));
      Install(core, Join({vendor}), kLoadFileProtocolGuid, &loadFile_);
      path_ = Join({vendor, Node(MEDIA_DEVICE_PATH, 6, GuidBytes("2C0A4D8B-7E6B-4C3D-9A5E-1F0B2D3C4E5F"_guid))});
    } else if (origin == "option-rom") {
      const Bytes device = Node(HARDWARE_DEVICE_PATH, 1, {0, 0x1C});
      Install(core, Join({kPciRoot, device}), kPciIoProtocolGuid, &pciIo_);
      path_ = Join({kPciRoot, device, Node(MEDIA_DEVICE_PATH, 8, Bytes(20, 0))});
    } else if (origin == "removable" || origin == "fixed") {
      const bool usb = origin == "removable";
      const Bytes device = Node(HARDWARE_DEVICE_PATH, 1, {0, static_cast<UINT8>(usb ? 0x14 : 0x17)});
      Install(core, Join({kPciRoot, device}), kBlockIoProtocolGuid, usb ? &usbStick_ : &disk_);
      path_ = Join({kPciRoot, device, FileNode(file)});
    } else {
      path_ = Join({FileNode(file)});
    }
  }
  const EFI_DEVICE_PATH_PROTOCOL* Path() const {
    return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path_.data());
  }

 private:
  void Install(sim::DxeCore& core, const Bytes& path, const EFI_GUID& protocol, void* interface) {
    devicePath_ = path;
    EFI_HANDLE handle = core.InstallProtocol(nullptr, kDevicePathProtocolGuid, devicePath_.data());
    core.InstallProtocol(handle, protocol, interface);
  }
  Bytes devicePath_;
  Bytes path_;
  EFI_BLOCK_IO_MEDIA removable_{};
  EFI_BLOCK_IO_MEDIA fixed_{};
  EFI_BLOCK_IO_PROTOCOL usbStick_{};
  EFI_BLOCK_IO_PROTOCOL disk_{};
  EFI_PCI_IO_PROTOCOL pciIo_{};
  EFI_LOAD_FILE_PROTOCOL loadFile_{};
};

std::string SignatureTypeName(const EFI_GUID& type) {
  struct Name {
    EFI_GUID guid;
    const char* name;
  };
  const Name names[] = {{kCertSha1Guid, "EFI_CERT_SHA1"},
                        {kCertSha256Guid, "EFI_CERT_SHA256"},
                        {kCertSha384Guid, "EFI_CERT_SHA384"},
                        {kCertSha512Guid, "EFI_CERT_SHA512"},
                        {kCertX509Guid, "EFI_CERT_X509"}};
  for (const Name& n : names)
    if (n.guid == type) return n.name;
  return sim::GuidText(type);
}

std::string Hex(const UINT8* bytes, std::size_t n) {
  std::ostringstream s;
  for (std::size_t i = 0; i < n; ++i)
    s << std::uppercase << std::hex << std::setw(2) << std::setfill('0') << int(bytes[i]);
  return s.str();
}

std::string Narrow(const std::u16string& text) {
  std::string s;
  for (char16_t c : text) s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return s;
}

// Prints every record of the table; returns the action of the last one (or -1).
long PrintRecords(const void* table, std::ostream& out) {
  if (table == nullptr) {
    out << "  records: none\n";
    return -1;
  }
  const auto* bytes = static_cast<const UINT8*>(table);
  UINT64 count = 0;
  std::memcpy(&count, bytes, 8);
  out << "  records: " << count << "\n";
  std::size_t offset = 8;
  long last = -1;
  for (UINT64 i = 0; i < count; ++i) {
    const UINT8* record = bytes + offset;
    UINT32 action = 0, infoSize = 0;
    std::memcpy(&action, record, 4);
    std::memcpy(&infoSize, record + 4, 4);
    std::u16string name;
    std::size_t at = 8;
    for (char16_t c = 0; (std::memcpy(&c, record + at, 2), at += 2, c != 0);) name.push_back(c);
    std::size_t path = 0;
    for (;;) {  // the recorder wrote a whole path ending in its end node
      const auto* node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(record + at + path);
      path += DevicePathNodeLength(node);
      if (IsDevicePathEnd(node)) break;
    }
    at += path;
    out << "    action " << action << ", name \"" << Narrow(name) << "\"";
    if (at + 44 <= infoSize) {
      EFI_GUID type;
      std::memcpy(&type, record + at, sizeof(type));
      out << ", " << SignatureTypeName(type) << " " << Hex(record + at + 44, infoSize - at - 44);
    }
    out << "\n";
    last = action;
    offset += infoSize;
  }
  return last;
}

bool LoadList(const std::optional<std::string>& file, const char* what, Bytes* data, std::ostream& err) {
  if (!file) return true;
  std::string why;
  if (!sim::ReadWholeFile(*file, data, &why)) {
    err << "boardsim image verify: " << what << " file " << *file << ": " << why << "\n";
    return false;
  }
  return true;
}

}  // namespace

int RunImageVerifyCommand(const ImageVerifyOptions& options, std::ostream& out, std::ostream& err) {
  const std::vector<std::string> origins = {"firmware", "option-rom", "removable", "fixed", "unknown"};
  if (std::find(origins.begin(), origins.end(), options.origin) == origins.end()) {
    err << "boardsim image verify: --origin " << options.origin
        << ": expected firmware, option-rom, removable, fixed or unknown\n";
    return kBadInput;
  }
  if (options.secureBoot != 0 && options.secureBoot != 1) {
    err << "boardsim image verify: --secure-boot " << options.secureBoot << ": expected 0 or 1\n";
    return kBadInput;
  }
  if (options.auditMode < 0 || options.auditMode > 255) {
    err << "boardsim image verify: --audit-mode " << options.auditMode << ": expected 0-255\n";
    return kBadInput;
  }
  Bytes db, dbx, dbt;
  if (!LoadList(options.db, "--db", &db, err) || !LoadList(options.dbx, "--dbx", &dbx, err) ||
      !LoadList(options.dbt, "--dbt", &dbt, err))
    return kBadInput;
  std::vector<Bytes> images(options.images.size());
  for (std::size_t i = 0; i < options.images.size(); ++i) {
    std::string why;
    if (!sim::ReadWholeFile(options.images[i], &images[i], &why)) {
      err << "boardsim image verify: " << options.images[i] << ": " << why << "\n";
      return kBadInput;
    }
  }

  int result = kAllowed;
  for (std::size_t i = 0; i < images.size(); ++i) {
    sim::testing::HostHarness board(sim::DefaultBoard());
    sim::VariableStore& vars = board.variables();
    const struct {
      const CHAR16* name;
      const Bytes* data;
      const std::optional<std::string>* file;
    } databases[] = {{u"db", &db, &options.db}, {u"dbx", &dbx, &options.dbx}, {u"dbt", &dbt, &options.dbt}};
    for (const auto& d : databases) {
      if (!*d.file || d.data->empty()) continue;
      const EFI_STATUS s = vars.Seed(std::u16string_view(d.name), kImageSecurityDatabaseGuid, kNvBsRt, *d.data);
      if (EfiError(s)) {
        err << "boardsim image verify: " << **d.file << ": the variable store refuses it (" << sim::StatusText(s)
            << ")\n";
        return kBadInput;
      }
    }
    const UINT8 audit = static_cast<UINT8>(options.auditMode);
    vars.Seed(u"AuditMode", kGlobalVariableGuid, 0x06, std::span<const UINT8>(&audit, 1));

    // The state the driver arms itself with: secure boot as given, every non-firmware
    // origin denied on a violation, the platform's signature service.
    ImageAuthStateReset();
    TrustedFvListReset();
    gImageAuth.Setup.OptionRomPolicy = kPolicyDenyOnViolation;
    gImageAuth.Setup.RemovableMediaPolicy = kPolicyDenyOnViolation;
    gImageAuth.Setup.FixedMediaPolicy = kPolicyDenyOnViolation;
    gImageAuth.SecureBootEnabled = static_cast<UINT8>(options.secureBoot);
    gImageAuth.SignatureService = SimSignatureService();
    SimSignatureServiceBindPool(gBS);

    const std::string name = std::filesystem::path(options.images[i]).filename().string();
    OriginDevices devices(board.core(), options.origin, name);
    Bytes& image = images[i];
    const EFI_STATUS status = VerifyImage(0, devices.Path(), image.data(), image.size(), 0);
    SimSignatureServiceBindPool(nullptr);

    const std::string decision = status == EFI_SUCCESS              ? "SUCCESS"
                                 : status == EFI_SECURITY_VIOLATION ? "SECURITY_VIOLATION"
                                 : status == EFI_ACCESS_DENIED      ? "ACCESS_DENIED"
                                                                    : sim::StatusText(status);
    out << options.images[i] << ": " << decision << "\n";
    out << "  origin: " << options.origin << "\n";
    std::ostringstream records;
    const long action = PrintRecords(board.core().ConfigurationTable(kImageSecurityDatabaseGuid), records);
    out << "  action recorded: " << (action < 0 ? std::string("none") : std::to_string(action)) << "\n";
    out << records.str();
    if (status != EFI_SUCCESS) result = kRefused;
    TrustedFvListReset();
  }
  return result;
}
