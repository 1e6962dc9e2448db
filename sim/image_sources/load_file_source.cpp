/*
 * Serves images through the load-file protocol. The constructor builds the device's path from the
 * board's kind, AddImage stores each image under the node that follows that path, and Install puts
 * the path and the protocol on one handle. LoadFile answers the core by looking up the remaining
 * path it is given.
 */
#include "sim/image_sources/load_file_source.h"

#include <cstring>

#include "image_auth_policy/image_origin.h"
#include "sim/core/device_path_walk.h"

namespace sim {

LoadFileSource::LoadFileSource(const ImageSourceDevice& description)
    : description_(description), instance_(std::make_unique<Instance>()) {
  if (description.kind == ImageSourceKind::kNetwork)
    path_ = devpath::Append(PciPath(description), devpath::Mac(description.mac, 0x01));  // Ethernet
  else
    path_ = devpath::Join({devpath::VendorMedia(kFirmwareLoadFileVendorGuid)});
  instance_->owner = this;
  // The instance's address is what callers pass back as This, which LoadFile casts back to reach
  // owner.
  instance_->protocol.LoadFile = reinterpret_cast<VOID*>(&LoadFile);
}

devpath::Bytes LoadFileSource::AddImage(const ImageSourceImage& image, const std::vector<std::uint8_t>& bytes) {
  const devpath::Bytes node = description_.kind == ImageSourceKind::kNetwork ? devpath::FilePath(image.file_path)
                                                                             : devpath::FvFile(image.file_guid);
  // A second image with the same node replaces the first.
  files_[devpath::Join({node})] = bytes;
  return devpath::Append(path_, node);
}

void LoadFileSource::Install(DxeCore& core) { InstallPath(core, path_, kLoadFileProtocolGuid, &instance_->protocol); }

std::string LoadFileSource::Origin() const {
  return description_.kind == ImageSourceKind::kNetwork ? "network" : "firmware load-file path";
}

// The file the rest of the path names, in the two calls of the load-file protocol: the
// size first (BUFFER_TOO_SMALL), then the bytes.
EFI_STATUS EFIAPI LoadFileSource::LoadFile(EFI_LOAD_FILE_PROTOCOL* This, const EFI_DEVICE_PATH_PROTOCOL* path, BOOLEAN,
                                           UINTN* size, VOID* buffer) {
  std::uint64_t body = 0;
  if (This == nullptr || size == nullptr || path == nullptr || !DevicePathBodySize(path, &body))
    return EFI_INVALID_PARAMETER;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(path);
  const auto& files = reinterpret_cast<Instance*>(This)->owner->files_;
  // The key spans body + 4 bytes and must equal the bytes stored by AddImage exactly; BootPolicy
  // is not consulted.
  const auto found = files.find(devpath::Bytes(bytes, bytes + body + 4));
  if (found == files.end()) return EFI_NOT_FOUND;
  // For a 4096-byte image, a first call with *size 0 or no buffer gets 4096 and BUFFER_TOO_SMALL,
  // and a second call offering 4096 bytes gets the copy.
  if (buffer == nullptr || *size < found->second.size()) {
    *size = found->second.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, found->second.data(), found->second.size());
  *size = found->second.size();
  return EFI_SUCCESS;
}

}  // namespace sim
