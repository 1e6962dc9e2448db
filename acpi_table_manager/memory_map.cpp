/*
 * Snapshots the firmware memory map into pool and checks address ranges against it. MemoryMapTake
 * sizes the buffer with a first GetMemoryMap call, then allocates and asks again up to kAttempts
 * times, since allocating can grow the map. The view it fills is handed back with
 * MemoryMapRelease. MemoryMapCovers advances a cursor from the range's start, jumping each step to
 * the end of the descriptor that holds it.
 */
#include "acpi_table_manager/memory_map.h"

#include "support/frame/driver_frame.h"
#include "support/lib/pool.h"

namespace {

// Allocating the buffer may itself add descriptors: leave room for a few and retry.
constexpr UINTN kSpareDescriptors = 8;
constexpr int kAttempts = 4;

}  // namespace

EFI_STATUS MemoryMapTake(MemoryMapView* view) {
  *view = {};
  UINTN size = 0, key = 0, descriptorSize = 0;
  UINT32 version = 0;
  EFI_STATUS status = gBS->GetMemoryMap(&size, nullptr, &key, &descriptorSize, &version);
  for (int attempt = 0; attempt < kAttempts && status == EFI_BUFFER_TOO_SMALL; ++attempt) {
    // MemoryMapCovers copies sizeof(EFI_MEMORY_DESCRIPTOR) bytes from each entry, so a smaller
    // stride is refused.
    if (descriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) return EFI_UNSUPPORTED;
    size += kSpareDescriptors * descriptorSize;
    auto* map = static_cast<UINT8*>(PoolAlloc(size));
    if (map == nullptr) return EFI_OUT_OF_RESOURCES;
    status = gBS->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map), &key, &descriptorSize, &version);
    if (!EfiError(status)) {
      if (descriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
        gBS->FreePool(map);
        return EFI_UNSUPPORTED;
      }
      *view = {map, size, descriptorSize};
      return EFI_SUCCESS;
    }
    gBS->FreePool(map);
  }
  return EfiError(status) ? status : EFI_UNSUPPORTED;
}

void MemoryMapRelease(MemoryMapView* view) {
  if (view->map != nullptr) gBS->FreePool(view->map);
  *view = {};
}

bool MemoryMapCovers(const MemoryMapView& view, UINT64 address, UINT64 length, MemoryTypeAccept accept) {
  if (length == 0 || address + length < address) return false;
  const UINT64 end = address + length;
  UINT64 cursor = address;
  while (cursor < end) {
    bool advanced = false;
    for (UINTN at = 0; at + view.descriptorSize <= view.size; at += view.descriptorSize) {
      EFI_MEMORY_DESCRIPTOR d;
      __builtin_memcpy(&d, view.map + at, sizeof d);
      // A page count whose byte size overflows 64 bits is skipped, as is a descriptor that wraps
      // the address space.
      if (d.NumberOfPages > (~UINT64{0} >> 12)) continue;
      const UINT64 bytes = d.NumberOfPages * EFI_PAGE_SIZE;
      if (d.PhysicalStart + bytes < d.PhysicalStart) continue;
      // A descriptor at 0x1000 of 2 pages spans [0x1000, 0x3000): cursor 0x2800 lies inside and
      // moves to 0x3000.
      if (cursor < d.PhysicalStart || cursor - d.PhysicalStart >= bytes) continue;
      if (!accept(d.Type)) return false;
      cursor = d.PhysicalStart + bytes;
      advanced = true;
      break;
    }
    if (!advanced) return false;
  }
  return true;
}
