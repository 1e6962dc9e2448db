#include "sim/core/image_loading.h"

#include <cstring>

#include "sim/core/device_path_walk.h"
#include "sim/core/dxe_core.h"
#include "sim/core/image_call.h"
#include "support/uefi/guids.h"
#include "support/uefi/image_protocols.h"
#include "support/uefi/security_protocols.h"

namespace sim {

namespace {

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t Le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// The PE32+ headers a loader needs (PE/COFF specification: the MS-DOS stub's offset at
// 0x3C, the signature, the file header, the optional header's magic and subsystem).
// LOAD_ERROR for bytes that are no such image, UNSUPPORTED for another machine or an
// image type that is not an EFI application or driver.
EFI_STATUS CheckPeImage(const std::vector<std::uint8_t>& b, std::uint16_t* subsystem) {
  if (b.size() < 0x40 || Le16(b, 0) != 0x5A4D) return EFI_LOAD_ERROR;
  const std::uint64_t pe = Le32(b, 0x3C);
  // Signature (4), file header (20), optional header up to and with Subsystem (70).
  if (pe + 4 + 20 + 70 > b.size() || Le32(b, pe) != 0x00004550) return EFI_LOAD_ERROR;
  if (Le16(b, pe + 24) != 0x20B) return EFI_LOAD_ERROR;   // PE32+ magic
  if (Le16(b, pe + 4) != 0x8664) return EFI_UNSUPPORTED;  // x64
  *subsystem = Le16(b, pe + 24 + 68);
  return *subsystem >= 10 && *subsystem <= 12 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// Bytes of a whole path with its end node, or 0 when it is malformed.
UINTN PathSize(const EFI_DEVICE_PATH_PROTOCOL* path) {
  std::uint64_t body = 0;
  if (path == nullptr || !DevicePathBodySize(path, &body)) return 0;
  return static_cast<UINTN>(body + sizeof(EFI_DEVICE_PATH_PROTOCOL));
}

void* CoreCopy(DxeCore& core, EFI_MEMORY_TYPE type, const void* data, UINTN size) {
  void* copy = nullptr;
  if (EfiError(core.Memory().AllocatePool(type, size, &copy, kCoreOwner))) return nullptr;
  std::memcpy(copy, data, size);
  return copy;
}

}  // namespace

EFI_STATUS CoreLoadImage(DxeCore& core, const ImageFileReader& reader, BOOLEAN bootPolicy, EFI_HANDLE parent,
                         const EFI_DEVICE_PATH_PROTOCOL* path, const void* buffer, UINTN size, EFI_HANDLE* image) {
  if (image == nullptr || parent == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<std::uint8_t> bytes;
  bool haveFile = false;
  if (buffer != nullptr) {
    bytes.assign(static_cast<const std::uint8_t*>(buffer), static_cast<const std::uint8_t*>(buffer) + size);
    haveFile = true;
  } else if (path == nullptr) {
    return EFI_NOT_FOUND;
  } else if (reader) {
    haveFile = reader(path, &bytes);
  }

  // The security services decide before anything is placed (their functions are an
  // image's, so they are called through CallImage). Without a file the security service
  // still hears of the path; there is nothing to load after it.
  EFI_STATUS security = EFI_SUCCESS;
  if (haveFile) {
    if (auto* s2 = static_cast<EFI_SECURITY2_ARCH_PROTOCOL*>(core.LocateProtocol(kSecurity2ArchProtocolGuid)))
      security = CallImageNamed("security2 protocol FileAuthentication", s2->FileAuthentication, s2, path, bytes.data(),
                                bytes.size(), bootPolicy);
  } else {
    if (auto* s = static_cast<EFI_SECURITY_ARCH_PROTOCOL*>(core.LocateProtocol(kSecurityArchProtocolGuid))) {
      const EFI_STATUS state =
          CallImageNamed("security protocol FileAuthenticationState", s->FileAuthenticationState, s, 0, path);
      if (EfiError(state)) return state;
    }
    return EFI_NOT_FOUND;
  }
  if (EfiError(security) && security != EFI_SECURITY_VIOLATION) return security;

  std::uint16_t subsystem = 0;
  const EFI_STATUS format = CheckPeImage(bytes, &subsystem);
  if (EfiError(format)) return format;
  const EFI_MEMORY_TYPE codeType = subsystem == 10   ? EfiLoaderCode
                                   : subsystem == 11 ? EfiBootServicesCode
                                                     : EfiRuntimeServicesCode;
  const EFI_MEMORY_TYPE dataType = subsystem == 10   ? EfiLoaderData
                                   : subsystem == 11 ? EfiBootServicesData
                                                     : EfiRuntimeServicesData;

  // The device the path names and the file path on it; a path no device claims is kept
  // whole as the file path.
  EFI_HANDLE device = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* filePath = path;
  if (path != nullptr) {
    auto* remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);
    if (!EfiError(core.Protocols().LocateDevicePath(&kDevicePathProtocolGuid, &remaining, &device)))
      filePath = remaining;
  }
  const UINTN fullSize = PathSize(path), fileSize = PathSize(filePath);
  const EFI_LOADED_IMAGE_PROTOCOL blank{};
  auto* info = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(CoreCopy(core, EfiBootServicesData, &blank, sizeof(blank)));
  void* base = CoreCopy(core, codeType, bytes.data(), bytes.size());
  void* fileCopy = fileSize != 0 ? CoreCopy(core, EfiBootServicesData, filePath, fileSize) : nullptr;
  void* fullCopy = fullSize != 0 ? CoreCopy(core, EfiBootServicesData, path, fullSize) : nullptr;
  if (info == nullptr || base == nullptr || (fileSize != 0 && fileCopy == nullptr) ||
      (fullSize != 0 && fullCopy == nullptr)) {
    for (void* p : {static_cast<void*>(info), base, fileCopy, fullCopy})
      if (p != nullptr) core.Memory().FreePool(p);
    return EFI_OUT_OF_RESOURCES;
  }
  info->Revision = 0x1000;
  info->ParentHandle = parent;
  info->SystemTable = core.SystemTable();
  info->DeviceHandle = device;
  info->FilePath = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(fileCopy);
  info->ImageBase = base;
  info->ImageSize = bytes.size();
  info->ImageCodeType = codeType;
  info->ImageDataType = dataType;
  EFI_HANDLE handle = core.InstallProtocol(nullptr, kLoadedImageProtocolGuid, info);
  if (handle == nullptr) return EFI_OUT_OF_RESOURCES;
  core.InstallProtocol(handle, kLoadedImageDevicePathProtocolGuid, fullCopy);
  *image = handle;
  return security;
}

}  // namespace sim
