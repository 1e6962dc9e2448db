// A firmware volume images come from: the volume image written from its files (each file
// one image's PE32 section, named by the image's file GUID), placed in boot-services
// pages before the hand-off blocks are built, then installed on a handle with its device
// path (FvVol(name) or MemMap(...)), EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL and, last, so
// that a notification on it finds the others in place, EFI_FIRMWARE_VOLUME2_PROTOCOL.
// Images are `volume path/FvFile(file)`. The volume protocol reads (volume attributes,
// files, sections, the file list); the block protocol gives the address, attributes,
// block size and reads, and refuses writes. Setting attributes, erasing and the
// information calls are not provided (null members).
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "image_auth_policy/trusted_volumes.h"
#include "sim/fv/volume_reader.h"
#include "sim/fv/volume_writer.h"
#include "sim/image_sources/source_device.h"

namespace sim {

// EFI_FIRMWARE_VOLUME2_PROTOCOL (PI specification, volume 3): the members in order.
struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  EFI_STATUS(EFIAPI* GetVolumeAttributes)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, UINT64* FvAttributes);
  VOID* SetVolumeAttributes;
  EFI_STATUS(EFIAPI* ReadFile)
  (const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid, VOID** Buffer, UINTN* BufferSize,
   UINT8* FoundType, UINT32* FileAttributes, UINT32* AuthenticationStatus);
  EFI_STATUS(EFIAPI* ReadSection)
  (const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid, UINT8 SectionType, UINTN SectionInstance,
   VOID** Buffer, UINTN* BufferSize, UINT32* AuthenticationStatus);
  VOID* WriteFile;
  EFI_STATUS(EFIAPI* GetNextFile)
  (const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, VOID* Key, UINT8* FileType, EFI_GUID* NameGuid, UINT32* Attributes,
   UINTN* Size);
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  VOID* GetInfo;
  VOID* SetInfo;
};
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection) == 24);
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, KeySize) == 48);
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, SetInfo) == 72);

inline constexpr std::uint8_t kSectionPe32 = 0x10;

class FirmwareVolumeSource : public SourceDevice {
 public:
  explicit FirmwareVolumeSource(const ImageSourceDevice& description);

  // Before WriteVolume: one more file in the volume.
  void AddFile(const ImageSourceImage& image, const std::vector<std::uint8_t>& bytes);
  // Writes the volume's bytes. False with *error set.
  bool WriteVolume(std::string* error);
  // The pages the written volume takes.
  std::uint64_t Pages() const;
  // Copies the written volume to `base`, pages the caller allocated.
  void PlaceAt(DxeCore& core, std::uint64_t base);
  // After PlaceAt.
  devpath::Bytes AddImage(const ImageSourceImage& image, const std::vector<std::uint8_t>& bytes) override;
  void Install(DxeCore& core) override;
  std::string Origin() const override;

  const ImageSourceDevice& Description() const { return description_; }
  std::uint64_t Base() const { return base_; }
  std::uint64_t Length() const { return length_; }
  EFI_HANDLE Handle() const { return handle_; }
  // The FVB2 parent, set before Install.
  void SetBlockParent(EFI_HANDLE parent) { instance_->block.ParentHandle = parent; }
  const devpath::Bytes& Path() const { return path_; }

 private:
  struct Instance {
    EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL block{};  // first members, so This is the instance
    EFI_FIRMWARE_VOLUME2_PROTOCOL volume{};
    const FirmwareVolumeSource* owner = nullptr;
  };
  static const FirmwareVolumeSource* OfBlock(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This);
  static const FirmwareVolumeSource* OfVolume(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This);
  static EFI_STATUS EFIAPI GetPhysicalAddress(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, UINT64* address);
  static EFI_STATUS EFIAPI GetBlockSize(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, UINT64 lba, UINTN* blockSize,
                                        UINTN* blocks);
  static EFI_STATUS EFIAPI Read(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, UINT64 lba, UINTN offset, UINTN* bytes,
                                UINT8* buffer);
  static EFI_STATUS EFIAPI Write(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, UINT64 lba, UINTN offset,
                                 UINTN* bytes, UINT8* buffer);
  static EFI_STATUS EFIAPI GetAttributes(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, UINT32* attributes);
  static EFI_STATUS EFIAPI GetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, UINT64* attributes);
  static EFI_STATUS EFIAPI ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* name, VOID** buffer,
                                    UINTN* size, UINT8* foundType, UINT32* fileAttributes,
                                    UINT32* authenticationStatus);
  static EFI_STATUS EFIAPI GetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, VOID* key, UINT8* fileType,
                                       EFI_GUID* name, UINT32* attributes, UINTN* size);
  // The volume as its reader sees it; null when it is not readable.
  std::optional<fv::FirmwareVolume> Contents() const;
  // Copies `data` into *buffer (a new pool buffer when it is null), as much as *size
  // allows; *size becomes the whole size.
  EFI_STATUS Hand(std::span<const std::uint8_t> data, VOID** buffer, UINTN* size) const;
  static EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* name,
                                       UINT8 sectionType, UINTN instance, VOID** buffer, UINTN* size,
                                       UINT32* authenticationStatus);

  ImageSourceDevice description_;
  std::vector<fv::DriverFile> files_;
  std::vector<std::uint8_t> written_;
  std::uint64_t base_ = 0, length_ = 0;
  devpath::Bytes path_;
  DxeCore* core_ = nullptr;
  EFI_HANDLE handle_ = nullptr;
  std::unique_ptr<Instance> instance_;
};

}  // namespace sim
