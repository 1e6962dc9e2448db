// An image of any device path refused and recorded. A device path comes without a size:
// the walks trust nothing but the node lengths, each at least a header, and the largest
// path size. So the input starts a heap block of exactly that size whose rest is filled
// with a byte the input chooses (zeros end a walk, 0xFF makes long nodes); any read past
// the block is caught by the address sanitizer. The record written must hold a
// well-formed path inside its own size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "image_auth_policy/deferred_images.h"
#include "image_auth_policy/execution_info.h"
#include "image_auth_policy/image_digest.h"
#include "image_auth_policy/test_minimal_firmware.h"
#include "support/devpath/device_path_text.h"
#include "support/frame/driver_frame.h"
#include "support/uefi/image_security.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testsig::MinimalFirmware* firmware = new testsig::MinimalFirmware();
  firmware->ClearConfigurationTables();
  if (size < 1 || size > kDevicePathMaxSize) return 0;
  auto block = std::make_unique<std::uint8_t[]>(kDevicePathMaxSize);
  std::memset(block.get(), data[size - 1], kDevicePathMaxSize);
  std::memcpy(block.get(), data, size - 1);
  const auto* path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(block.get());

  if (RecordedDevicePathSize(path) > kDevicePathMaxSize || DeferredPathSize(path) > kDevicePathMaxSize)
    __builtin_trap();
  CHAR16* name = DevicePathToText(path, false, true);
  const std::uint8_t digest[32] = {1, 2, 3};
  VOID* list = BuildSignatureList(digest, sizeof(digest), kCertSha256Guid);
  RecordImageExecution(1, name, path, list, list == nullptr ? 0 : SignatureListSizeOf(list));
  if (list != nullptr) gBS->FreePool(list);
  if (name != nullptr) gBS->FreePool(name);

  const auto* table = static_cast<const std::uint8_t*>(firmware->ConfigurationTable(kImageSecurityDatabaseGuid));
  if (table == nullptr) return 0;
  std::uint32_t infoSize = 0;
  std::memcpy(&infoSize, table + 8 + 4, 4);
  std::size_t at = 8 + 8;  // past the count and the record header
  while (table[at] != 0 || table[at + 1] != 0) at += 2;
  at += 2;
  const std::size_t pathRoom = 8 + infoSize - at - 44 - sizeof(digest);
  const DevicePathCheckResult check =
      DevicePathCheck(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(table + at), pathRoom);
  if (check.Fault != DevicePathFault::kNone || check.Size != pathRoom) __builtin_trap();
  return 0;
}
