// Fuzzes the device-path text conversion with arbitrary node bytes. The first input
// byte selects display-only (bit 0) and shortcuts (bit 1); the rest is the path, copied
// into a heap block of exactly its size so any read past it is caught.
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/devpath/device_path_text.h"
#include "support/print/test_boot_services.h"

namespace {

print_test::ScopedHeapBootServices& Heap() {
  static print_test::ScopedHeapBootServices heap;
  return heap;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Heap();
  if (size == 0) return 0;
  const bool displayOnly = data[0] & 1;
  const bool shortcuts = data[0] & 2;
  const std::vector<uint8_t> bytes(data + 1, data + size);
  const auto* path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes.data());
  const long liveBefore = print_test::HeapPool::live;

  const DevicePathCheckResult check = DevicePathCheck(path, bytes.size());
  CHAR16* text = DevicePathToTextBounded(path, bytes.size(), displayOnly, shortcuts);
  // A well-formed path always converts (the heap does not run out here); a malformed
  // one never does.
  if ((check.Fault == DevicePathFault::kNone) != (text != nullptr)) __builtin_trap();
  if (text != nullptr) gBS->FreePool(text);

  CHAR16* node = DevicePathNodeToTextBounded(path, bytes.size(), displayOnly, shortcuts);
  // The first node of a well-formed path converts within the path's own size, to the same
  // text; a malformed path gives none.
  CHAR16* first = DevicePathFirstNodeToText(path, bytes.size(), displayOnly, shortcuts);
  if ((check.Fault == DevicePathFault::kNone) != (first != nullptr)) __builtin_trap();
  if (first != nullptr) {
    if (node == nullptr) __builtin_trap();
    std::size_t i = 0;
    while (first[i] != 0 && first[i] == node[i]) ++i;
    if (first[i] != node[i]) __builtin_trap();
    gBS->FreePool(first);
  }
  if (node != nullptr) gBS->FreePool(node);
  if (print_test::HeapPool::live != liveBefore) __builtin_trap();
  return 0;
}
