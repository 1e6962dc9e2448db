/*
 * Runs the image-security driver's VerifyImage on each image file and prints what it decided.
 * RunImageVerifyCommand first checks the option values and reads the db, dbx and dbt files and
 * every image. A database file is accepted only when it is wholly well-formed signature lists, so
 * bad input stops the command before any image is decided. Each image then gets its own
 * HostHarness board: the databases and AuditMode are seeded into its variable store, the global
 * gImageAuth state is reset and armed, and OriginDevices installs handles whose device paths give
 * the image the requested origin. After VerifyImage, PrintRecords prints the table the core holds
 * under the image-security database GUID.
 */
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
#include "sim/image_sources/device_path_bytes.h"
#include "sim/signature/signature_service.h"
#include "sim/testing/host_harness.h"
#include "sim/trace/text.h"
#include "sim/util/read_file.h"
#include "support/frame/driver_frame.h"
#include "support/lib/signature_list_shape.h"
#include "support/uefi/image_security.h"
#include "support/uefi/image_source_protocols.h"

namespace {

using Bytes = sim::devpath::Bytes;
constexpr int kAllowed = 0;
constexpr int kRefused = 1;
// kBadInput is only returned before or during seeding, and kRefused only after a decision has been
// printed.
constexpr int kBadInput = 2;
constexpr UINT32 kNvBsRt = 0x07;  // non-volatile, boot and runtime access

// The file node of an image loaded by name from a device.
Bytes FileNode(const std::string& name) { return sim::devpath::FilePath("\\" + name); }

// The Attributes member of the option-ROM device's PCI I/O protocol: it ignores the operation and
// the requested attributes and always succeeds.
EFI_STATUS EFIAPI OptionRomAttributes(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION, UINT64,
                                      UINT64* result) {
  *result = 0;  // not embedded in the platform firmware
  return EFI_SUCCESS;
}

// The devices an image of each origin is loaded from, installed on the board, and the
// image's own device path under them.
class OriginDevices {
 public:
  // The handles installed on core point into this object's members, so it must outlive the
  // VerifyImage call that walks them. Each branch calls Install at most once, because Install
  // overwrites devicePath_.
  OriginDevices(sim::DxeCore& core, const std::string& origin, const std::string& file) {
    // Only the USB stick's media is marked removable; the fixed disk keeps all-zero media, so the
    // two block-IO devices differ in that flag and in their PCI device number.
    removable_.RemovableMedia = 1;
    usbStick_.Media = &removable_;
    disk_.Media = &fixed_;
    pciIo_.Attributes = OptionRomAttributes;
    using namespace sim::devpath;
    if (origin == "firmware") {
      // Served by the platform's own load-file service.
      const Bytes vendor = VendorMedia(kFirmwareLoadFileVendorGuid);
      Install(core, Join({vendor}), kLoadFileProtocolGuid, &loadFile_);
      // The image path is the vendor node followed by a firmware-volume file node, so it descends
      // from the handle installed just above.
      path_ = Join({vendor, FvFile("2C0A4D8B-7E6B-4C3D-9A5E-1F0B2D3C4E5F"_guid)});
    } else if (origin == "option-rom") {
      const Bytes device = Pci(0x1C, 0);
      Install(core, Join({PciRoot(0), device}), kPciIoProtocolGuid, &pciIo_);
      // The option-ROM image is named by a relative-offset node under the PCI device, not by a
      // file name.
      path_ = Join({PciRoot(0), device, RelativeOffset(0, 0)});
    } else if (origin == "removable" || origin == "fixed") {
      const bool usb = origin == "removable";
      // For example, --origin fixed installs disk_ under PciRoot(0), Pci(0x17, 0) and gives the
      // image that path followed by the file node "\" + name.
      const Bytes device = Pci(usb ? 0x14 : 0x17, 0);
      Install(core, Join({PciRoot(0), device}), kBlockIoProtocolGuid, usb ? &usbStick_ : &disk_);
      path_ = Join({PciRoot(0), device, FileNode(file)});
    } else {
      // Nothing is installed for the "unknown" origin; the image path is the file node alone.
      path_ = Join({FileNode(file)});
    }
  }
  const EFI_DEVICE_PATH_PROTOCOL* Path() const { return sim::devpath::AsPath(path_); }

 private:
  // Copies path into devicePath_ and installs its data as the device-path protocol on a new
  // handle, then adds protocol to that same handle. The handle keeps pointing into devicePath_
  // afterwards.
  void Install(sim::DxeCore& core, const Bytes& path, const EFI_GUID& protocol, void* interface) {
    devicePath_ = path;
    EFI_HANDLE handle = core.InstallProtocol(nullptr, kDevicePathProtocolGuid, devicePath_.data());
    core.InstallProtocol(handle, protocol, interface);
  }
  Bytes devicePath_;
  // The image's full device path; Path() returns a view into it that stays valid while this object
  // lives.
  Bytes path_;
  EFI_BLOCK_IO_MEDIA removable_{};
  EFI_BLOCK_IO_MEDIA fixed_{};
  EFI_BLOCK_IO_PROTOCOL usbStick_{};
  EFI_BLOCK_IO_PROTOCOL disk_{};
  EFI_PCI_IO_PROTOCOL pciIo_{};
  EFI_LOAD_FILE_PROTOCOL loadFile_{};
};

// Finds the known certificate type GUIDs by linear search; any other type is printed as GUID text.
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

// Two uppercase hex digits per byte with no separators; for example, bytes 0x0A, 0xFF give "0AFF",
// and n of 0 gives an empty string.
std::string Hex(const UINT8* bytes, std::size_t n) {
  std::ostringstream s;
  for (std::size_t i = 0; i < n; ++i)
    s << std::uppercase << std::hex << std::setw(2) << std::setfill('0') << int(bytes[i]);
  return s.str();
}

std::string Narrow(const std::u16string& text) {
  std::string s;
  // Keeps ASCII code units and turns every other UTF-16 unit, surrogate halves included, into one
  // '?'.
  for (char16_t c : text) s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return s;
}

// Prints every record of the table; returns the action of the last one (or -1).
long PrintRecords(const void* table, std::ostream& out) {
  if (table == nullptr) {
    out << "  records: none\n";
    return -1;
  }
  // The table starts with an 8-byte record count; each record follows at offset, which advances by
  // that record's infoSize.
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
    // Reads the zero-terminated UTF-16 name two bytes at a time; the comma expression leaves at
    // just past the terminator.
    for (char16_t c = 0; (std::memcpy(&c, record + at, 2), at += 2, c != 0);) name.push_back(c);
    std::size_t path = 0;
    for (;;) {  // the recorder wrote a whole path ending in its end node
      const auto* node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(record + at + path);
      // Node lengths are summed up to and including the end node.
      path += DevicePathNodeLength(node);
      if (IsDevicePathEnd(node)) break;
    }
    at += path;
    out << "    action " << action << ", name \"" << Narrow(name) << "\"";
    // The type and data are printed only when the record reaches at least 44 bytes past the path;
    // the hex then covers everything from at + 44 up to infoSize.
    if (at + 44 <= infoSize) {
      EFI_GUID type;
      std::memcpy(&type, record + at, sizeof(type));
      out << ", " << SignatureTypeName(type) << " " << Hex(record + at + 44, infoSize - at - 44);
    }
    out << "\n";
    // Only the last record's action survives the loop, so for three records the caller reports the
    // third one's action.
    last = action;
    offset += infoSize;
  }
  return last;
}

// Reads a database file, which must be a well-formed sequence of signature lists as
// efitools writes them; a file that is not is bad input, named with the offset of the
// first list that is malformed.
bool LoadList(const std::optional<std::string>& file, const char* what, Bytes* data, std::ostream& err) {
  // An option that was not given is no error and leaves data empty.
  if (!file) return true;
  std::string why;
  if (!sim::ReadWholeFile(*file, data, &why)) {
    err << "boardsim image verify: " << what << " file " << *file << ": " << why << "\n";
    return false;
  }
  // WellFormedPrefix gives the length of the leading whole lists. For example, a 100-byte file
  // with one good 60-byte list and then a broken one is reported at offset 60. An empty file
  // passes, and at seeding it sets no variable.
  const UINTN wellFormed = siglist::WellFormedPrefix(data->data(), data->size());
  if (wellFormed != data->size()) {
    err << "boardsim image verify: " << what << " file " << *file
        << ": not a sequence of signature lists: malformed list at byte offset " << wellFormed << "\n";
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
  // The databases and every image are read before any board is built, so an unreadable file
  // anywhere returns 2 with no decision printed.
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

  // Once any image's status is not EFI_SUCCESS, result stays kRefused for the rest of the run.
  int result = kAllowed;
  for (std::size_t i = 0; i < images.size(); ++i) {
    // A fresh board per image keeps variables, handles and the recorded table of one image out of
    // the next.
    sim::testing::HostHarness board(sim::DefaultBoard());
    sim::VariableStore& vars = board.variables();
    const struct {
      const CHAR16* name;
      const Bytes* data;
      const std::optional<std::string>* file;
    } databases[] = {{u"db", &db, &options.db}, {u"dbx", &dbx, &options.dbx}, {u"dbt", &dbt, &options.dbt}};
    for (const auto& d : databases) {
      // A database left out, or given as an empty file, sets no variable at all.
      if (!*d.file || d.data->empty()) continue;
      const EFI_STATUS s = vars.Seed(std::u16string_view(d.name), kImageSecurityDatabaseGuid, kNvBsRt, *d.data);
      // A refused seed returns 2 at once, even when earlier images have already been printed.
      if (EfiError(s)) {
        err << "boardsim image verify: " << **d.file << ": the variable store refuses it (" << sim::StatusText(s)
            << ")\n";
        return kBadInput;
      }
    }
    const UINT8 audit = static_cast<UINT8>(options.auditMode);
    // AuditMode is always seeded, holding the option's value as one byte.
    vars.Seed(u"AuditMode", kGlobalVariableGuid, 0x06, std::span<const UINT8>(&audit, 1));

    // The state the driver arms itself with: secure boot as given, every non-firmware
    // origin denied on a violation, the platform's signature service.
    ImageAuthStateReset();
    // Both resets run before the fields are set, so nothing from the previous image's run carries
    // into this one.
    TrustedFvListReset();
    gImageAuth.Setup.OptionRomPolicy = kPolicyDenyOnViolation;
    gImageAuth.Setup.RemovableMediaPolicy = kPolicyDenyOnViolation;
    gImageAuth.Setup.FixedMediaPolicy = kPolicyDenyOnViolation;
    gImageAuth.SecureBootEnabled = static_cast<UINT8>(options.secureBoot);
    gImageAuth.SignatureService = SimSignatureService();
    // Both bindings are cleared right after VerifyImage. The database reader calls vars.Value on
    // this image's board each time it is asked.
    SimSignatureServiceBindPool(gBS);
    SimSignatureServiceBindDatabases(
        [&vars](std::u16string_view name) { return vars.Value(name, kImageSecurityDatabaseGuid); });

    const std::string name = std::filesystem::path(options.images[i]).filename().string();
    // devices must stay alive until VerifyImage returns, because the handles it installed point
    // into it.
    OriginDevices devices(board.core(), options.origin, name);
    Bytes& image = images[i];
    const EFI_STATUS status = VerifyImage(0, devices.Path(), image.data(), image.size(), 0);
    SimSignatureServiceBindPool(nullptr);
    SimSignatureServiceBindDatabases(nullptr);

    // Three statuses are spelled out here; StatusText names any other.
    const std::string decision = status == EFI_SUCCESS              ? "SUCCESS"
                                 : status == EFI_SECURITY_VIOLATION ? "SECURITY_VIOLATION"
                                 : status == EFI_ACCESS_DENIED      ? "ACCESS_DENIED"
                                                                    : sim::StatusText(status);
    out << options.images[i] << ": " << decision << "\n";
    out << "  origin: " << options.origin << "\n";
    std::ostringstream records;
    // The records go to a separate stream first, so the last action can be printed above them.
    const long action = PrintRecords(board.core().ConfigurationTable(kImageSecurityDatabaseGuid), records);
    out << "  action recorded: " << (action < 0 ? std::string("none") : std::to_string(action)) << "\n";
    out << records.str();
    if (status != EFI_SUCCESS) result = kRefused;
    TrustedFvListReset();
  }
  return result;
}
