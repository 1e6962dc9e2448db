// Fuzzes the loading of the firmware-volume descriptor object: its length, record size and
// record stride as any bytes give them, from the configuration table or from a GUID HOB
// (which is then copied and published). The object is exactly as long as its length field
// says (at most the input), so a record read past it is caught by the address sanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image_auth_policy/test_minimal_firmware.h"
#include "image_auth_policy/trusted_volumes.h"
#include "support/frame/driver_frame.h"
#include "support/lib/lookup.h"
#include "support/uefi/hob.h"

namespace {

constexpr std::size_t kHeader = 40;  // HOB header, name GUID, four 32-bit fields

void* Copy(const std::uint8_t* data, std::size_t size) {
  void* block = std::malloc(size);
  if (block != nullptr) std::memcpy(block, data, size);
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testsig::MinimalFirmware* firmware = new testsig::MinimalFirmware();
  if (size < 1) return 0;
  const bool fromHob = (data[0] & 1) != 0;
  ++data;
  --size;
  // The header is always there; the length field names at most what the input holds.
  std::uint8_t object[0x10000] = {};
  const std::size_t taken = size < sizeof(object) - 8 ? size : sizeof(object) - 8;
  std::memcpy(object, data, taken);
  const std::size_t bytes = taken < kHeader ? kHeader : taken;
  std::uint16_t length = static_cast<std::uint16_t>(object[2] | object[3] << 8);
  if (length > bytes) length = static_cast<std::uint16_t>(bytes);
  object[2] = length & 0xFF;
  object[3] = length >> 8;

  if (fromHob) {
    // A HOB list of the object (as a GUID HOB, 8-byte aligned and never shorter than a HOB
    // header) and the end of the list.
    std::uint16_t hobLength = static_cast<std::uint16_t>((length < kHeader ? kHeader : length) + 7) & ~7u;
    object[0] = EFI_HOB_TYPE_GUID_EXTENSION & 0xFF;
    object[1] = EFI_HOB_TYPE_GUID_EXTENSION >> 8;
    object[2] = hobLength & 0xFF;
    object[3] = hobLength >> 8;
    std::memcpy(object + 8, &kFvDescriptorTableGuid, sizeof(EFI_GUID));
    const EFI_HOB_GENERIC_HEADER end{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
    std::memcpy(object + hobLength, &end, sizeof(end));
    gBS->InstallConfigurationTable(&kHobListGuid, Copy(object, hobLength + sizeof(end)));
  } else {
    gBS->InstallConfigurationTable(&kFvDescriptorTableGuid, Copy(object, length < kHeader ? kHeader : length));
  }
  HobListCacheReset();
  LoadFvDescriptors();
  TrustedVolumesReset();
  firmware->ClearConfigurationTables();
  HobListCacheReset();
  return 0;
}
