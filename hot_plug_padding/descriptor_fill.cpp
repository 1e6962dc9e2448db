/*
 * Builds the answer of GetResourcePadding. PutDescriptor writes one ACPI QWORD descriptor field by
 * field in little-endian order. PaddingDescriptorsFill places the bus, memory, prefetchable and
 * I/O descriptors back to back and ends them with the end tag. The static_asserts stop the build
 * if the header's offsets stop being back to back.
 */
#include "hot_plug_padding/descriptor_fill.h"

#include "support/lib/mem.h"
#include "support/uefi/pci_hot_plug_init.h"

namespace {

static_assert(kMemoryDescriptorOffset == kBusDescriptorOffset + kAcpiQwordDescriptorSize);
static_assert(kPrefetchableDescriptorOffset == kMemoryDescriptorOffset + kAcpiQwordDescriptorSize);
static_assert(kIoDescriptorOffset == kPrefetchableDescriptorOffset + kAcpiQwordDescriptorSize);
static_assert(kEndTagOffset == kIoDescriptorOffset + kAcpiQwordDescriptorSize);
static_assert(kPaddingBufferSize == kEndTagOffset + 2);

void Put(UINT8* at, UINT64 value, UINTN width) {
  for (UINTN i = 0; i < width; ++i) at[i] = static_cast<UINT8>(value >> (8 * i));
}

void PutDescriptor(UINT8* d, UINT8 resourceType, UINT8 typeFlags, UINT64 granularity, UINT64 rangeMaximum,
                   UINT64 length) {
  d[kQwordTagOffset] = kAcpiQwordDescriptorTag;
  Put(d + kQwordLengthOffset, kAcpiQwordDescriptorLength, 2);
  d[kQwordResourceTypeOffset] = resourceType;
  d[kQwordGeneralFlagsOffset] = 0;
  d[kQwordTypeFlagsOffset] = typeFlags;
  Put(d + kQwordGranularityOffset, granularity, 8);
  Put(d + kQwordRangeMinimumOffset, 0, 8);
  Put(d + kQwordRangeMaximumOffset, rangeMaximum, 8);
  Put(d + kQwordTranslationOffset, 0, 8);
  Put(d + kQwordLengthFieldOffset, length, 8);
}

}  // namespace

UINT64 AlignmentMask(UINT8 bits, UINT8 windowBits) {
  // Both windows fall back to the memory alignment default. For example, 32 bits in a 32-bit
  // window gives the default, while 32 in a 64-bit window gives mask 0xFFFFFFFF.
  if (bits >= windowBits) bits = kPortPaddingDefaults.memoryAlignmentBits;
  return (UINT64{1} << bits) - 1;
}

void PaddingDescriptorsFill(UINT8* buffer, const PortPaddingValues& values, bool prefetchable64) {
  MemZero(buffer, kPaddingBufferSize);
  // The bus length is count - 1, so 5 buses give 4 and 1 bus gives 0. A count of 0 would wrap,
  // which is why callers raise it to 1.
  PutDescriptor(buffer + kBusDescriptorOffset, kAcpiResourceBus, 0, 0, 0, UINT64{values.busCount} - 1);
  const UINT8 prefetchableWindowBits = prefetchable64 ? 64 : 32;
  PutDescriptor(buffer + kMemoryDescriptorOffset, kAcpiResourceMemory, 0, 32,
                AlignmentMask(values.memoryAlignmentBits, 32), UINT64{values.memorySizeMiB} << 20);
  PutDescriptor(buffer + kPrefetchableDescriptorOffset, kAcpiResourceMemory, kAcpiMemoryPrefetchable,
                prefetchableWindowBits, AlignmentMask(values.prefetchableAlignmentBits, prefetchableWindowBits),
                UINT64{values.prefetchableSizeMiB} << 20);
  // I/O sizes are KiB times 1024, so 4 gives 4096. The I/O range maximum is always 1.
  PutDescriptor(buffer + kIoDescriptorOffset, kAcpiResourceIo, 0, 0, 1, UINT64{values.ioSizeKiB} * 1024);
  buffer[kEndTagOffset] = kAcpiEndTag;
  buffer[kEndTagOffset + 1] = 0;
}
