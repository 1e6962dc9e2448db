/*
 * Builds and drives the images a board loads besides its drivers. One source device is made per
 * described device, each image file is read and handed to its device, and firmware volumes are
 * written, placed in boot-services pages and reported in hand-off blocks. Later the devices are
 * installed and each image is loaded through the core's LoadImage. Prepare must run first, since
 * it fills placed_ and gives each image its device path; Install follows, seeding "db", installing
 * the early devices and becoming the core's file reader. late_installed_ decides whether LoadAll
 * includes images on devices installed after ready-to-boot, and each load is kept in loads_ and
 * lines_ for the report.
 */
#include "sim/image_sources/image_sources.h"

#include <cstring>
#include <filesystem>

#include "sim/core/device_path_walk.h"
#include "sim/core/image_call.h"
#include "sim/image_sources/block_media.h"
#include "sim/image_sources/execution_table_text.h"
#include "sim/image_sources/firmware_volume_source.h"
#include "sim/image_sources/load_file_source.h"
#include "sim/image_sources/pci_option_rom.h"
#include "sim/pe/pe_loader.h"
#include "sim/trace/text.h"
#include "sim/util/read_file.h"
#include "support/uefi/guids.h"
#include "support/uefi/image_security.h"
#include "support/uefi/security_protocols.h"

namespace sim {

namespace {

// "db" as a factory default: non-volatile, boot and runtime access (the store takes no
// authenticated writes, so the time-based attribute is not set).
constexpr UINT32 kDbAttributes = 0x07;

// Network and firmware load-file devices share one class, which picks its device path from the
// kind; null comes back only for a kind outside the enumeration.
std::unique_ptr<SourceDevice> MakeDevice(const ImageSourceDevice& d) {
  switch (d.kind) {
    case ImageSourceKind::kPciOptionRom:
      return std::make_unique<PciOptionRom>(d);
    case ImageSourceKind::kBlockMedia:
      return std::make_unique<BlockMedia>(d);
    case ImageSourceKind::kNetwork:
    case ImageSourceKind::kFirmwareLoadFile:
      return std::make_unique<LoadFileSource>(d);
    case ImageSourceKind::kFirmwareVolume:
      return std::make_unique<FirmwareVolumeSource>(d);
  }
  return nullptr;
}

// Writes the low `bytes` bytes of value little-endian at `at`, first growing the buffer with zeros
// when it is too short; for example, value 0x200 with 4 bytes writes 00 02 00 00.
void PutLe(std::vector<std::uint8_t>* b, std::size_t at, std::uint64_t value, int bytes) {
  if (b->size() < at + bytes) b->resize(at + bytes, 0);
  for (int i = 0; i < bytes; ++i) (*b)[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The volume descriptor table's payload after its 24-byte GUID-extension header: two
// unused words around the kept record size (40) and the record stride (48), then per
// record 8 bytes not kept and the kept part: name, base, length, attributes (bit 9
// trusted).
std::vector<std::uint8_t> DescriptorTable(const std::vector<const FirmwareVolumeSource*>& volumes) {
  // For two volumes the table is 16 + 2 × 48 = 112 bytes: the first record's kept part starts at
  // 16 + 8 = 24, so its name fills 24..39, its base 40..47, its length 52..55 and its attributes
  // 60..63, with zeros in between.
  constexpr std::size_t kKept = 40, kStride = 48;
  std::vector<std::uint8_t> data(16, 0);
  PutLe(&data, 4, kKept, 4);
  PutLe(&data, 8, kStride, 4);
  for (const FirmwareVolumeSource* v : volumes) {
    const std::size_t at = data.size() + 8;
    data.resize(data.size() + kStride, 0);
    std::memcpy(data.data() + at, &v->Description().fv_name, sizeof(EFI_GUID));
    PutLe(&data, at + 16, v->Base(), 8);
    PutLe(&data, at + 28, v->Length(), 4);
    PutLe(&data, at + 36, v->Description().trusted ? 0x200 : 0, 4);
  }
  return data;
}

}  // namespace

// A file that does not parse counts as unsigned; the reason is dropped.
bool PeImageIsSigned(const std::vector<std::uint8_t>& file) {
  std::string why;
  const std::optional<PeFile> pe = ParsePe(file, &why);
  return pe && pe->certificate_size != 0;
}

ImageSources::ImageSources(DxeCore& core, const ImageSourcesDescription& description, std::string image_dir)
    : core_(core), description_(description), image_dir_(std::move(image_dir)) {}

bool ImageSources::Prepare(HobDescription* hobs, std::string* error) {
  const std::filesystem::path dir(image_dir_);
  // devices_ stays index-aligned with description_.devices, which volumeOf and InstallDevice rely
  // on.
  for (const ImageSourceDevice& d : description_.devices) devices_.push_back(MakeDevice(d));
  // Yields a device only when it is a firmware volume; with several volumes of one name, the first
  // is returned.
  auto volumeOf = [&](const std::string& name) -> FirmwareVolumeSource* {
    for (std::size_t i = 0; i < description_.devices.size(); ++i)
      if (description_.devices[i].name == name && description_.devices[i].kind == ImageSourceKind::kFirmwareVolume)
        return static_cast<FirmwareVolumeSource*>(devices_[i].get());
    return nullptr;
  };
  for (const ImageSourceImage& image : description_.images) {
    Placed p{&image, nullptr, {}, {}, false, false};
    // With several devices of that name the last one wins; with none, p.device stays null and the
    // image fails below with an empty reason.
    for (std::size_t i = 0; i < description_.devices.size(); ++i)
      if (description_.devices[i].name == image.device) {
        p.device = devices_[i].get();
        p.late = description_.devices[i].after_ready_to_boot;
      }
    std::string why;
    if (p.device == nullptr || !ReadWholeFile((dir / image.file).string(), &p.bytes, &why)) {
      *error = "image sources: image " + image.name + " (" + image.file + "): " + why;
      return false;
    }
    // Volume files must be added before WriteVolume below; other devices get their bytes only
    // later, through AddImage.
    if (FirmwareVolumeSource* v = volumeOf(image.device)) v->AddFile(image, p.bytes);
    p.is_signed = PeImageIsSigned(p.bytes);
    placed_.push_back(std::move(p));
  }

  // The volumes in memory: each in pages of its own, except that the volumes following
  // another lie right after it (and their gap), in one allocation with it.
  for (const ImageSourceDevice& d : description_.devices) {
    // Every volume is written before any is placed, because the Pages() of a root and of its
    // followers size the shared allocation.
    FirmwareVolumeSource* v = volumeOf(d.name);
    if (v != nullptr && !v->WriteVolume(error)) {
      *error = "image sources: volume " + d.name + ": " + *error;
      return false;
    }
  }
  for (const ImageSourceDevice& d : description_.devices) {
    FirmwareVolumeSource* v = volumeOf(d.name);
    // Only volumes that follow nothing get an allocation of their own; a volume whose follows
    // names a volume that itself follows another is never placed by this loop.
    if (v == nullptr || !d.follows.empty()) continue;
    std::uint64_t pages = v->Pages();
    for (const ImageSourceDevice& f : description_.devices)
      if (f.follows == d.name) pages += f.gap_pages + volumeOf(f.name)->Pages();
    // For a root of 3 pages with one follower of gap 1 and 2 pages, 6 pages are allocated and the
    // follower starts at base + 4 × 4096.
    const std::uint64_t base = core_.AllocatePages(EfiBootServicesData, pages);
    if (base == 0) {
      *error = "image sources: volume " + d.name + ": no pages for the volume";
      return false;
    }
    v->PlaceAt(core_, base);
    std::uint64_t next = base + v->Pages() * EFI_PAGE_SIZE;
    for (const ImageSourceDevice& f : description_.devices) {
      if (f.follows != d.name) continue;
      next += std::uint64_t{f.gap_pages} * EFI_PAGE_SIZE;
      volumeOf(f.name)->PlaceAt(core_, next);
      next += volumeOf(f.name)->Pages() * EFI_PAGE_SIZE;
    }
  }

  // The blocks an earlier phase would hand over for them.
  std::vector<const FirmwareVolumeSource*> described;
  // Each volume gets at most one block: the extraction block it asks for, which needs a parent
  // volume, or otherwise a plain volume block only when it has no parent; a volume with a parent
  // and no extraction block gets none.
  for (const ImageSourceDevice& d : description_.devices) {
    FirmwareVolumeSource* v = volumeOf(d.name);
    if (v == nullptr) continue;
    if (d.descriptor) described.push_back(v);
    const FirmwareVolumeSource* parent = d.parent.empty() ? nullptr : volumeOf(d.parent);
    // The file of the parent the volume was extracted from is named after the volume.
    if (d.extraction_hob == ExtractionHob::kFv2)
      hobs->hobs.push_back(Fv2Hob{v->Base(), v->Length(), parent->Description().fv_name, d.fv_name});
    else if (d.extraction_hob == ExtractionHob::kFv3)
      hobs->hobs.push_back(Fv3Hob{v->Base(), v->Length(), 0, true, parent->Description().fv_name, d.fv_name});
    else if (parent == nullptr)
      hobs->hobs.push_back(FvHob{v->Base(), v->Length()});
  }
  // One GUID block covers every volume marked descriptor, in board order; it is left out when no
  // volume is marked.
  if (!described.empty())
    hobs->hobs.push_back(GuidHob{kFvDescriptorTableGuid, DescriptorTable(described), std::nullopt});
  // Paths are made last, because a firmware volume names its images only after PlaceAt.
  for (Placed& p : placed_) p.path = p.device->AddImage(*p.image, p.bytes);
  return true;
}

bool ImageSources::Install(VariableStore& store, std::string* error) {
  const std::filesystem::path dir(image_dir_);
  std::vector<std::uint8_t> db;
  // The lists are concatenated in board order into one "db" value; with no lists, "db" is not
  // seeded.
  for (const std::string& file : description_.db_files) {
    std::vector<std::uint8_t> list;
    std::string why;
    if (!ReadWholeFile((dir / file).string(), &list, &why)) {
      *error = "image sources: db list " + file + ": " + why;
      return false;
    }
    db.insert(db.end(), list.begin(), list.end());
  }
  if (!db.empty() && EfiError(store.Seed(u"db", kImageSecurityDatabaseGuid, kDbAttributes, db))) {
    *error = "image sources: the variable store refuses \"db\"";
    return false;
  }
  // Early devices are installed in board order, which decides which block parents InstallDevice
  // can find.
  for (std::size_t i = 0; i < devices_.size(); ++i)
    if (!description_.devices[i].after_ready_to_boot) InstallDevice(i);
  core_.SetImageFileReader(
      [this](const EFI_DEVICE_PATH_PROTOCOL* path, std::vector<std::uint8_t>* bytes) { return ReadFile(path, bytes); });
  // The parent the loads name: the boot manager, an image of the platform firmware (a
  // board without other images has none).
  if (!placed_.empty()) boot_manager_ = core_.InstallProtocol(nullptr, kLoadedImageProtocolGuid, nullptr);
  return true;
}

void ImageSources::InstallDevice(std::size_t index) {
  const ImageSourceDevice& d = description_.devices[index];
  // A parent's handle exists only once that parent is installed, so only devices before this index
  // are searched; a parent listed later leaves ParentHandle unset.
  if (d.kind == ImageSourceKind::kFirmwareVolume && d.block_parent) {
    for (std::size_t i = 0; i < index; ++i)
      if (description_.devices[i].name == d.parent)
        static_cast<FirmwareVolumeSource*>(devices_[index].get())
            ->SetBlockParent(static_cast<FirmwareVolumeSource*>(devices_[i].get())->Handle());
  }
  devices_[index]->Install(core_);
}

void ImageSources::InstallLate(const std::string& when) {
  bool any = false;
  for (std::size_t i = 0; i < devices_.size(); ++i)
    if (description_.devices[i].after_ready_to_boot) {
      InstallDevice(i);
      any = true;
    }
  // The flag is set even when no late device exists, so that a later LoadAll loads every image.
  late_installed_ = true;
  if (!any) return;
  for (Placed& p : placed_)
    if (p.late) Load(p, when);
  lines_.push_back(when + ": " + std::to_string(DeferredCount()) + " deferred images listed");
}

// A file in a firmware volume is read through the volume's ReadSection, as a DXE core
// reads it; any other file is the image placed at exactly that path.
bool ImageSources::ReadFile(const EFI_DEVICE_PATH_PROTOCOL* path, std::vector<std::uint8_t>* bytes) const {
  std::uint64_t body = 0;
  if (!DevicePathBodySize(path, &body)) return false;
  auto* remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);
  EFI_HANDLE handle = nullptr;
  void* iface = nullptr;
  // LocateDevicePath finds the volume handle whose path is the longest prefix of `path` and leaves
  // `remaining` at the rest, which must be exactly one firmware-file node of 20 bytes (a 4-byte
  // header and a 16-byte GUID); anything else fails.
  if (!EfiError(core_.Protocols().LocateDevicePath(&kFirmwareVolume2ProtocolGuid, &remaining, &handle)) &&
      !EfiError(core_.BootServices()->HandleProtocol(handle, &kFirmwareVolume2ProtocolGuid, &iface))) {
    const auto* node = reinterpret_cast<const std::uint8_t*>(remaining);
    if (node[0] != MEDIA_DEVICE_PATH || node[1] != 6 || (node[2] | node[3] << 8) != 20) return false;
    EFI_GUID file;
    std::memcpy(&file, node + 4, sizeof(file));
    auto* volume = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(iface);
    VOID* buffer = nullptr;
    UINTN size = 0;
    UINT32 authentication = 0;
    // Instance 0 asks for the first PE32 section; the null buffer lets ReadSection allocate pool,
    // which is freed once the bytes are copied.
    if (EfiError(volume->ReadSection(volume, &file, kSectionPe32, 0, &buffer, &size, &authentication))) return false;
    const auto* b = static_cast<const std::uint8_t*>(buffer);
    bytes->assign(b, b + size);
    core_.Memory().FreePool(buffer);
    return true;
  }
  const auto* b = reinterpret_cast<const std::uint8_t*>(path);
  // Other paths match only when their bytes up to body + 4 equal a stored path exactly.
  const devpath::Bytes wanted(b, b + body + 4);
  for (const Placed& p : placed_)
    if (p.path == wanted) {
      *bytes = p.bytes;
      return true;
    }
  return false;
}

void ImageSources::Load(Placed& p, const std::string& when) {
  EFI_HANDLE handle = nullptr;
  // Only the device path is given (no source buffer), so the core fetches the bytes through
  // ReadFile and its security checks run on them; the status is recorded whatever it is.
  const EFI_STATUS status = core_.BootServices()->LoadImage(
      0, boot_manager_, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(p.path.data()), nullptr, 0, &handle);
  loads_.push_back(ImageLoad{when, p.image->name, p.device->Origin(), p.is_signed, status});
  lines_.push_back(when + ": " + p.image->name + " from " + p.device->Origin() + ", " +
                   (p.is_signed ? "signed" : "unsigned") + ": " + StatusText(status));
}

void ImageSources::LoadAll(const std::string& when) {
  bool any = false;
  for (Placed& p : placed_)
    if (!p.late || late_installed_) {
      Load(p, when);
      any = true;
    }
  if (any) lines_.push_back(when + ": " + std::to_string(DeferredCount()) + " deferred images listed");
}

std::size_t ImageSources::DeferredCount() const {
  void* found = nullptr;
  if (EfiError(core_.BootServices()->LocateProtocol(&kDeferredImageLoadProtocolGuid, nullptr, &found))) return 0;
  auto* deferred = static_cast<EFI_DEFERRED_IMAGE_LOAD_PROTOCOL*>(found);
  std::size_t count = 0;
  // Indices are asked from 0 upward and the first non-success ends the loop, so count is the
  // number of entries listed.
  for (;; ++count) {
    EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
    VOID* image = nullptr;
    UINTN size = 0;
    BOOLEAN bootOption = 0;
    if (CallImageNamed("deferred image load protocol GetImageInfo", deferred->GetImageInfo, deferred, count, &path,
                       &image, &size, &bootOption) != EFI_SUCCESS)
      break;
  }
  return count;
}

std::vector<std::string> ImageSources::ExecutionTableReport() const {
  const auto at = reinterpret_cast<std::uint64_t>(core_.ConfigurationTable(kImageSecurityDatabaseGuid));
  if (at == 0) return {"none"};
  // The span ends where the allocation holding the table ends, so the parser reads only memory the
  // core handed out; an address outside every outstanding allocation is reported as such.
  for (const AllocationInfo& a : core_.Memory().Outstanding())
    if (a.address <= at && at < a.address + a.size)
      return ExecutionTableLines(
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(at), a.address + a.size - at));
  return {"the table lies in no allocation"};
}

std::vector<std::uint8_t> ImageSources::PathOf(const std::string& name) const {
  // The first image with that name wins.
  for (const Placed& p : placed_)
    if (p.image->name == name) return p.path;
  return {};
}

}  // namespace sim
