/*
 * Lists the device-path interfaces installed on the core's handles and renders one as text.
 * DevicePathInterfaces asks boot services for every handle that carries the device-path protocol.
 * DevicePathTextAt limits a path to the outstanding allocation that contains it, checks the path
 * within that limit, and passes its bytes as hex to the devpath command to get the text.
 */
#include "sim/boot/installed_device_paths.h"

#include <sstream>

#include "sim/devpath_cmd/devpath_cmd.h"
#include "support/devpath/device_path_text.h"
#include "support/uefi/guids.h"

namespace sim {

std::vector<const void*> DevicePathInterfaces(DxeCore& core) {
  std::vector<const void*> paths;
  EFI_BOOT_SERVICES* bs = core.BootServices();
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  // When the handles cannot be located, an empty list is returned and there is no buffer to free.
  if (EfiError(bs->LocateHandleBuffer(ByProtocol, &kDevicePathProtocolGuid, nullptr, &count, &handles))) return paths;
  for (UINTN i = 0; i < count; ++i) {
    void* path = nullptr;
    if (!EfiError(bs->HandleProtocol(handles[i], &kDevicePathProtocolGuid, &path)) && path != nullptr)
      paths.push_back(path);
  }
  bs->FreePool(handles);
  return paths;
}

std::string DevicePathTextAt(const DxeCore& core, const void* path) {
  const auto at = reinterpret_cast<std::uintptr_t>(path);
  std::uint64_t bound = 0;
  // The bound is the number of bytes from `path` to the end of its allocation. For example, a path
  // 0x10 bytes into a 0x40-byte allocation may be read for at most 0x30 bytes. A bound of 0 means
  // no allocation holds the path.
  for (const AllocationInfo& a : core.Outstanding())
    if (at >= a.address && at < a.address + a.size) bound = a.address + a.size - at;
  if (bound == 0) return "(a device path outside the allocated memory)";
  const DevicePathCheckResult check = DevicePathCheck(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path), bound);
  if (check.Fault != DevicePathFault::kNone) return "(a malformed device path)";
  std::ostringstream hex, text, error;
  const auto* bytes = static_cast<const std::uint8_t*>(path);
  // Each byte becomes two uppercase hex digits, high nibble first. Only check.Size bytes are
  // converted, which is the length the check measured.
  for (UINTN i = 0; i < check.Size; ++i) hex << "0123456789ABCDEF"[bytes[i] >> 4] << "0123456789ABCDEF"[bytes[i] & 15];
  if (RunDevpathCommand(hex.str(), false, false, false, text, error) != kDevpathOk) return "(no text)";
  std::string s = text.str();
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace sim
