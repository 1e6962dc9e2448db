/*
 * Serves a firmware volume built from image files as both the firmware-volume-block and the
 * firmware-volume protocols. The calls come in this order. AddFile collects the images,
 * WriteVolume lays them out in written_, and Pages tells the caller how much memory to give.
 * PlaceAt then copies the volume to that address, builds path_ and records the core. Only after
 * that can AddImage and Install be called, because both use path_. The protocol structures live in
 * a heap Instance with a back-pointer to the source, so the static EFIAPI functions find it from
 * the protocol pointer they receive. Every file or section lookup re-parses the bytes at base_.
 */
#include "sim/image_sources/firmware_volume_source.h"

#include <cstring>
#include <span>

#include "sim/fv/ffs_layout.h"
#include "support/uefi/guids.h"
#include "support/uefi/image_source_protocols.h"

namespace sim {

namespace {

constexpr std::uint32_t kEfiMemoryMappedIo = 11;  // the memory type a MemMap node names

}  // namespace

FirmwareVolumeSource::FirmwareVolumeSource(const ImageSourceDevice& description)
    : description_(description), instance_(std::make_unique<Instance>()) {
  instance_->owner = this;
  instance_->block.GetPhysicalAddress = GetPhysicalAddress;
  // These four block entries are stored as VOID* in the block structure, so the member functions
  // are cast to fit.
  instance_->block.GetBlockSize = reinterpret_cast<VOID*>(&GetBlockSize);
  instance_->block.Read = reinterpret_cast<VOID*>(&Read);
  instance_->block.Write = reinterpret_cast<VOID*>(&Write);
  instance_->block.GetAttributes = reinterpret_cast<VOID*>(&GetAttributes);
  instance_->volume.GetVolumeAttributes = GetVolumeAttributes;
  instance_->volume.ReadFile = ReadFile;
  instance_->volume.ReadSection = ReadSection;
  instance_->volume.GetNextFile = GetNextFile;
  // GetNextFile keeps a 64-bit file index in the caller's key, so the key is that size.
  instance_->volume.KeySize = sizeof(std::uint64_t);
}

void FirmwareVolumeSource::AddFile(const ImageSourceImage& image, const std::vector<std::uint8_t>& bytes) {
  fv::DriverFile file;
  file.name = image.file_guid;
  file.ui_name = image.name;
  file.pe32 = bytes;
  files_.push_back(std::move(file));
}

bool FirmwareVolumeSource::WriteVolume(std::string* error) {
  return fv::WriteFirmwareVolume(files_, fv::kDefaultBlockSize, &written_, error);
}

std::uint64_t FirmwareVolumeSource::Pages() const { return EfiSizeToPages(written_.size()); }

void FirmwareVolumeSource::PlaceAt(DxeCore& core, std::uint64_t base) {
  base_ = base;
  // The caller must give at least written_.size() writable bytes at `base`, for instance Pages()
  // pages.
  std::memcpy(reinterpret_cast<void*>(base_), written_.data(), written_.size());
  length_ = written_.size();
  path_ = description_.path_form == VolumePathForm::kFvNode
              ? devpath::Join({devpath::FvVolume(description_.fv_name)})
              : devpath::Join({devpath::MemoryMapped(kEfiMemoryMappedIo, base_, base_ + length_ - 1)});
  core_ = &core;
}

devpath::Bytes FirmwareVolumeSource::AddImage(const ImageSourceImage& image, const std::vector<std::uint8_t>&) {
  // The image bytes are not used here. Each image's path is the volume path plus an FvFile node
  // naming its GUID.
  return devpath::Append(path_, devpath::FvFile(image.file_guid));
}

void FirmwareVolumeSource::Install(DxeCore& core) {
  handle_ = InstallPath(core, path_, kFirmwareVolumeBlock2ProtocolGuid, &instance_->block);
  // The volume protocol is added only if the block protocol's handle was created, and on that same
  // handle.
  if (handle_ != nullptr) core.InstallProtocol(handle_, kFirmwareVolume2ProtocolGuid, &instance_->volume);
}

std::string FirmwareVolumeSource::Origin() const {
  std::string text = description_.descriptor ? (description_.trusted ? "trusted" : "untrusted") : "undescribed";
  text += " firmware volume";
  if (!description_.parent.empty()) text += " extracted from " + description_.parent;
  if (description_.after_ready_to_boot) text += " installed after ready-to-boot";
  return text;
}

const FirmwareVolumeSource* FirmwareVolumeSource::OfBlock(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This) {
  // The cast relies on `block` lying at the start of Instance, so the protocol pointer and the
  // Instance pointer coincide.
  return This == nullptr ? nullptr : reinterpret_cast<const Instance*>(This)->owner;
}

const FirmwareVolumeSource* FirmwareVolumeSource::OfVolume(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  // The volume protocol is not at the start of Instance, so its offset is subtracted to get back
  // to the Instance.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(This) - offsetof(Instance, volume);
  return reinterpret_cast<const Instance*>(bytes)->owner;
}

EFI_STATUS EFIAPI FirmwareVolumeSource::GetPhysicalAddress(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This,
                                                           UINT64* address) {
  const FirmwareVolumeSource* v = OfBlock(This);
  if (v == nullptr || address == nullptr) return EFI_INVALID_PARAMETER;
  *address = v->base_;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FirmwareVolumeSource::GetBlockSize(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, UINT64 lba,
                                                     UINTN* blockSize, UINTN* blocks) {
  const FirmwareVolumeSource* v = OfBlock(This);
  if (v == nullptr || blockSize == nullptr || blocks == nullptr) return EFI_INVALID_PARAMETER;
  // Only whole blocks count. *blocks is the number of blocks from `lba` to the end: with 4 blocks,
  // lba 1 gives 3, and lba 4 is rejected.
  const std::uint64_t count = v->length_ / fv::kDefaultBlockSize;
  if (lba >= count) return EFI_INVALID_PARAMETER;
  *blockSize = fv::kDefaultBlockSize;
  *blocks = count - lba;
  return EFI_SUCCESS;
}

// Reads within one block; a read that would cross its end is cut there (BAD_BUFFER_SIZE).
EFI_STATUS EFIAPI FirmwareVolumeSource::Read(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, UINT64 lba, UINTN offset,
                                             UINTN* bytes, UINT8* buffer) {
  const FirmwareVolumeSource* v = OfBlock(This);
  if (v == nullptr || bytes == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (lba >= v->length_ / fv::kDefaultBlockSize || offset >= fv::kDefaultBlockSize) return EFI_BAD_BUFFER_SIZE;
  // A read is limited to the rest of the block. Asking for 100 bytes at kDefaultBlockSize - 40
  // copies 40, sets *bytes to 40 and returns EFI_BAD_BUFFER_SIZE.
  const UINTN room = fv::kDefaultBlockSize - offset;
  const UINTN n = *bytes < room ? *bytes : room;
  std::memcpy(buffer, reinterpret_cast<const std::uint8_t*>(v->base_) + lba * fv::kDefaultBlockSize + offset, n);
  const bool cut = n < *bytes;
  *bytes = n;
  return cut ? EFI_BAD_BUFFER_SIZE : EFI_SUCCESS;
}

// The volume is write-protected, as a firmware volume of images in flash is during boot.
EFI_STATUS EFIAPI FirmwareVolumeSource::Write(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL*, UINT64, UINTN, UINTN*,
                                              UINT8*) {
  return EFI_ACCESS_DENIED;
}

std::optional<fv::FirmwareVolume> FirmwareVolumeSource::Contents() const {
  std::string error;
  // The volume is parsed from the bytes now at base_, and the parse error text is dropped. Callers
  // see only an empty result, which they report as EFI_VOLUME_CORRUPTED.
  return fv::ReadFirmwareVolume(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(base_), length_),
                                &error);
}

EFI_STATUS FirmwareVolumeSource::Hand(std::span<const std::uint8_t> data, VOID** buffer, UINTN* size) const {
  // When *buffer is null, a pool block of the full size is taken from the core, and *size is set
  // so that the whole thing is copied. Otherwise, at most the caller's *size bytes are copied. On
  // return, *size always holds the full length, so a caller given EFI_WARN_BUFFER_TOO_SMALL learns
  // how much room it needs.
  if (*buffer == nullptr) {
    *buffer = core_->AllocatePool(EfiBootServicesData, data.size());
    if (*buffer == nullptr) return EFI_OUT_OF_RESOURCES;
    *size = data.size();
  }
  const UINTN n = *size < data.size() ? *size : data.size();
  std::memcpy(*buffer, data.data(), n);
  *size = data.size();
  return n < data.size() ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

EFI_STATUS EFIAPI FirmwareVolumeSource::GetAttributes(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This,
                                                      UINT32* attributes) {
  const FirmwareVolumeSource* v = OfBlock(This);
  if (v == nullptr || attributes == nullptr) return EFI_INVALID_PARAMETER;
  // The 4 attribute bytes are copied straight out of the volume header in memory at kFvAttributes.
  std::memcpy(attributes, reinterpret_cast<const std::uint8_t*>(v->base_) + fv::kFvAttributes, 4);
  return EFI_SUCCESS;
}

// The volume protocol's attribute bits are the header's (read, write and lock
// capabilities and states, alignment).
EFI_STATUS EFIAPI FirmwareVolumeSource::GetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                                            UINT64* attributes) {
  const FirmwareVolumeSource* v = OfVolume(This);
  if (v == nullptr || attributes == nullptr) return EFI_INVALID_PARAMETER;
  UINT32 header = 0;
  std::memcpy(&header, reinterpret_cast<const std::uint8_t*>(v->base_) + fv::kFvAttributes, 4);
  *attributes = header;
  return EFI_SUCCESS;
}

// The file's data after its header. A null `buffer` asks for the type and size only.
EFI_STATUS EFIAPI FirmwareVolumeSource::ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* name,
                                                 VOID** buffer, UINTN* size, UINT8* foundType, UINT32* fileAttributes,
                                                 UINT32* authenticationStatus) {
  const FirmwareVolumeSource* v = OfVolume(This);
  if (v == nullptr || name == nullptr || size == nullptr || foundType == nullptr || fileAttributes == nullptr ||
      authenticationStatus == nullptr)
    return EFI_INVALID_PARAMETER;
  const auto volume = v->Contents();
  if (!volume) return EFI_VOLUME_CORRUPTED;
  // The first file whose GUID matches is the one returned, and a later file with the same name is
  // never reached.
  for (const fv::FfsFile& file : volume->files) {
    if (!(file.name == *name)) continue;
    const std::size_t header = file.HeaderSize();
    // The returned data begins after this file's header, whose size HeaderSize gives, and runs to
    // the file's end.
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(v->base_) + file.offset + header,
                                             file.size - header);
    *foundType = file.type;
    *fileAttributes = 0;
    *authenticationStatus = 0;
    if (buffer == nullptr) {
      *size = data.size();
      return EFI_SUCCESS;
    }
    return v->Hand(data, buffer, size);
  }
  return EFI_NOT_FOUND;
}

// The key holds the index of the next file to look at; a zeroed key starts the list.
// File type 0 matches every file.
EFI_STATUS EFIAPI FirmwareVolumeSource::GetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, VOID* key,
                                                    UINT8* fileType, EFI_GUID* name, UINT32* attributes, UINTN* size) {
  const FirmwareVolumeSource* v = OfVolume(This);
  if (v == nullptr || key == nullptr || fileType == nullptr || name == nullptr || attributes == nullptr ||
      size == nullptr)
    return EFI_INVALID_PARAMETER;
  const auto volume = v->Contents();
  if (!volume) return EFI_VOLUME_CORRUPTED;
  std::uint64_t next = 0;
  std::memcpy(&next, key, sizeof(next));
  // The search resumes at the stored index. On a match, the key moves past that file. When nothing
  // is left, the key ends at files.size(), so further calls keep returning EFI_NOT_FOUND. Example:
  // types 7, 2, 7 with *fileType 7 return file 0, then file 2, then EFI_NOT_FOUND.
  for (; next < volume->files.size(); ++next) {
    const fv::FfsFile& file = volume->files[next];
    if (*fileType != 0 && file.type != *fileType) continue;
    const std::size_t header = file.HeaderSize();
    *fileType = file.type;
    *name = file.name;
    *attributes = 0;
    *size = file.size - header;
    ++next;
    std::memcpy(key, &next, sizeof(next));
    return EFI_SUCCESS;
  }
  std::memcpy(key, &next, sizeof(next));
  return EFI_NOT_FOUND;
}

// The `instance`-th section of `sectionType` in the file `name`, read from the volume's
// bytes in memory. A null *buffer gets a pool buffer the caller frees; a given buffer
// too small gets what fits and the warning.
EFI_STATUS EFIAPI FirmwareVolumeSource::ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* name,
                                                    UINT8 sectionType, UINTN instance, VOID** buffer, UINTN* size,
                                                    UINT32* authenticationStatus) {
  const FirmwareVolumeSource* v = OfVolume(This);
  if (v == nullptr || name == nullptr || buffer == nullptr || size == nullptr || authenticationStatus == nullptr)
    return EFI_INVALID_PARAMETER;
  const auto volume = v->Contents();
  if (!volume) return EFI_VOLUME_CORRUPTED;
  for (const fv::FfsFile& file : volume->files) {
    if (!(file.name == *name)) continue;
    UINTN seen = 0;
    for (const fv::Section& section : file.sections) {
      // `seen` counts only sections of the asked type, because of the short-circuit. For sections
      // A, B, A, type A with instance 1 gives the third section.
      if (section.type != sectionType || seen++ != instance) continue;
      *authenticationStatus = 0;
      return v->Hand(section.body, buffer, size);
    }
    // Only the first file with a matching name is searched. If it lacks the section, the result is
    // EFI_NOT_FOUND without looking at later files.
    return EFI_NOT_FOUND;
  }
  return EFI_NOT_FOUND;
}

}  // namespace sim
