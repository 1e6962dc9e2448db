/*
 * Four lookups that each return null on any failure: a setup variable copied into a zeroed pool
 * buffer the caller frees, a protocol interface, a configuration block found through a policy
 * protocol's table by way of ProtocolLocate, and a GUID HOB's payload checked against the HOB's
 * stated length.
 */
#include "hot_plug_padding/platform_inputs.h"

#include "hot_plug_padding/config_block.h"
#include "support/frame/driver_frame.h"
#include "support/lib/lookup.h"
#include "support/lib/pool.h"
#include "support/uefi/hob.h"

UINT8* SetupVariableRead(const CHAR16* name, const EFI_GUID& vendor, UINTN size) {
  auto* buffer = static_cast<UINT8*>(PoolAllocZeroed(size));
  if (buffer == nullptr) return nullptr;
  UINTN dataSize = size;
  // dataSize starts at the buffer's size, so a variable larger than that fails here and the buffer
  // is freed before null is returned.
  if (EfiError(gST->RuntimeServices->GetVariable(name, &vendor, nullptr, &dataSize, buffer))) {
    gBS->FreePool(buffer);
    return nullptr;
  }
  return buffer;
}

void* ProtocolLocate(const EFI_GUID& guid) {
  void* interface = nullptr;
  if (EfiError(gBS->LocateProtocol(&guid, nullptr, &interface))) return nullptr;
  return interface;
}

const UINT8* PolicyBlockFind(const EFI_GUID& policy, const EFI_GUID& guid, UINTN bytesUsed) {
  const void* table = ProtocolLocate(policy);
  if (table == nullptr) return nullptr;
  void* block = nullptr;
  UINTN size = 0;
  if (EfiError(ConfigBlockFind(table, guid, &block, &size))) return nullptr;
  if (size < bytesUsed) return nullptr;
  return static_cast<const UINT8*>(block);
}

const UINT8* HobPayloadFind(const EFI_GUID& guid, UINTN bytesUsed, UINTN* payloadSize) {
  const auto* hob = static_cast<const UINT8*>(HobFindGuid(guid));
  if (hob == nullptr) return nullptr;
  const UINTN length = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(hob)->HobLength;
  // The payload starts kHobGuidPayloadOffset bytes into the HOB, so the HOB's length must cover
  // that offset plus the bytes the caller will read.
  if (length < kHobGuidPayloadOffset + bytesUsed) return nullptr;
  *payloadSize = length - kHobGuidPayloadOffset;
  return hob + kHobGuidPayloadOffset;
}
