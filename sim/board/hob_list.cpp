/*
 * Serializes a board's HOBs into one byte image that a consumer can walk header by header.
 * HobWriter appends a zero-filled HOB rounded up to 8 bytes and writes little-endian fields at
 * offsets from that HOB's start. WriteHob picks the layout for each BoardHob alternative.
 * BuildHobList writes the hand-off HOB, the board's HOBs and the end-of-list HOB in that order. It
 * then goes back with a second writer at offset 0 to fill in the hand-off addresses, which depend
 * on the final size.
 */
#include "sim/board/hob_list.h"

#include <cstddef>
#include <type_traits>

#include "support/uefi/acpi_table_hob.h"
#include "support/uefi/controller_port_hob.h"
#include "support/uefi/hob.h"

namespace sim {

namespace {

// Field offsets used below, tied to the layouts in support/uefi/hob.h.
static_assert(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, Version) == 8);
static_assert(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, BootMode) == 12);
static_assert(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiMemoryTop) == 16);
static_assert(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiMemoryBottom) == 24);
static_assert(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiFreeMemoryTop) == 32);
static_assert(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiFreeMemoryBottom) == 40);
static_assert(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList) == 48);
// The literal offsets in WriteHob match these asserts, so a layout change in the header stops the
// build instead of leaving fields at stale places.
static_assert(offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, Owner) == 8);
static_assert(offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, ResourceType) == 24);
static_assert(offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, ResourceAttribute) == 28);
static_assert(offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, PhysicalStart) == 32);
static_assert(offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, ResourceLength) == 40);
static_assert(offsetof(EFI_HOB_FIRMWARE_VOLUME2, FvName) == 24);
static_assert(offsetof(EFI_HOB_FIRMWARE_VOLUME2, FileName) == 40);
static_assert(offsetof(EFI_HOB_FIRMWARE_VOLUME3, AuthenticationStatus) == 24);
static_assert(offsetof(EFI_HOB_FIRMWARE_VOLUME3, ExtractedFv) == 28);
static_assert(offsetof(EFI_HOB_FIRMWARE_VOLUME3, FvName) == 32);
static_assert(offsetof(EFI_HOB_FIRMWARE_VOLUME3, FileName) == 48);
static_assert(offsetof(EFI_HOB_GUID_TYPE, Name) == 8);

// Appends one HOB and writes its fields little-endian at explicit offsets.
class HobWriter {
 public:
  // Holds a reference to the output vector, which must outlive the writer; several writers may
  // share one vector, as BuildHobList does.
  explicit HobWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  // Starts a HOB of `length` bytes (rounded up to 8), zero-filled, with its header.
  void Begin(std::uint16_t type, std::size_t length) {
    // Every later Put addresses this HOB until the next Begin moves start_, so all of a HOB's
    // fields must be written before the next HOB is begun.
    start_ = out_.size();
    // Rounds up to a multiple of 8: 29 bytes become 32, and 24 stay 24. The zero fill leaves the
    // padding and any unwritten field as zero.
    length = (length + 7) & ~std::size_t{7};
    out_.resize(start_ + length, 0);
    Put(0, type, 2);
    Put(2, length, 2);
  }
  // Writes the low `width` bytes of value, least significant first; offset plus width must stay
  // inside the size Begin gave, since nothing checks it.
  void Put(std::size_t offset, std::uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i) out_[start_ + offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  void PutGuid(std::size_t offset, const EFI_GUID& g) {
    Put(offset, g.Data1, 4);
    Put(offset + 4, g.Data2, 2);
    Put(offset + 6, g.Data3, 2);
    for (int i = 0; i < 8; ++i) out_[start_ + offset + 8 + static_cast<std::size_t>(i)] = g.Data4[i];
  }
  void PutBytes(std::size_t offset, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) out_[start_ + offset + i] = bytes[i];
  }
  std::size_t start() const { return start_; }

 private:
  std::vector<std::uint8_t>& out_;
  std::size_t start_ = 0;
};

void WriteHob(HobWriter& w, const BoardHob& hob) {
  // Each BoardHob alternative gets a branch chosen at compile time. The last branch asserts that
  // the type is GuidHob, so an alternative without its own branch fails to build.
  std::visit(
      [&w](const auto& h) {
        using T = std::decay_t<decltype(h)>;
        if constexpr (std::is_same_v<T, ResourceDescriptorHob>) {
          w.Begin(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(EFI_HOB_RESOURCE_DESCRIPTOR));
          w.PutGuid(8, h.owner);
          w.Put(24, h.resource_type, 4);
          w.Put(28, h.resource_attribute, 4);
          w.Put(32, h.physical_start, 8);
          w.Put(40, h.resource_length, 8);
        } else if constexpr (std::is_same_v<T, FvHob>) {
          w.Begin(EFI_HOB_TYPE_FV, sizeof(EFI_HOB_FIRMWARE_VOLUME));
          w.Put(8, h.base, 8);
          w.Put(16, h.length, 8);
        } else if constexpr (std::is_same_v<T, Fv2Hob>) {
          w.Begin(EFI_HOB_TYPE_FV2, sizeof(EFI_HOB_FIRMWARE_VOLUME2));
          w.Put(8, h.base, 8);
          w.Put(16, h.length, 8);
          w.PutGuid(24, h.fv_name);
          w.PutGuid(40, h.file_name);
        } else if constexpr (std::is_same_v<T, Fv3Hob>) {
          w.Begin(EFI_HOB_TYPE_FV3, sizeof(EFI_HOB_FIRMWARE_VOLUME3));
          w.Put(8, h.base, 8);
          w.Put(16, h.length, 8);
          w.Put(24, h.authentication_status, 4);
          w.Put(28, h.extracted_fv ? 1 : 0, 1);
          w.PutGuid(32, h.fv_name);
          w.PutGuid(48, h.file_name);
        } else if constexpr (std::is_same_v<T, AcpiTablesHob>) {
          w.Begin(EFI_HOB_TYPE_GUID_EXTENSION, kHobGuidPayloadOffset + kAcpiTableHobPayloadSize);
          w.PutGuid(8, kAcpiTableHobGuid);
          w.Put(kHobGuidPayloadOffset + kAcpiTableHobRevisionOffset, kAcpiTableHobRevision, 1);
          w.Put(kHobGuidPayloadOffset + kAcpiTableHobLengthOffset, kAcpiTableHobPayloadSize, 2);
          w.Put(kHobGuidPayloadOffset + kAcpiTableHobRsdpOffset, h.rsdp, 8);
        } else if constexpr (std::is_same_v<T, ControllerPortsHob>) {
          w.Begin(EFI_HOB_TYPE_GUID_EXTENSION, kHobGuidPayloadOffset + kControllerPortHobPayloadSize);
          w.PutGuid(8, kControllerPortHobGuid);
          // Records past kControllerPortRecordCount are dropped. Records and record bytes the
          // board does not give stay zero from Begin's fill.
          for (std::size_t k = 0; k < h.records.size() && k < kControllerPortRecordCount; ++k) {
            const std::size_t record =
                kHobGuidPayloadOffset + kControllerPortRecordsOffset + k * kControllerPortRecordSize;
            w.Put(record + kControllerPortPresentOffset, h.records[k].present, 1);
            w.Put(record + kControllerPortKindOffset, h.records[k].kind, 1);
            w.Put(record + kControllerPortRootPortOffset, h.records[k].root_port, 1);
          }
        } else {
          static_assert(std::is_same_v<T, GuidHob>);
          w.Begin(EFI_HOB_TYPE_GUID_EXTENSION, kHobGuidPayloadOffset + h.data.size());
          w.PutGuid(8, h.name);
          w.PutBytes(kHobGuidPayloadOffset, h.data);
          // Only the header's length field changes. The space reserved is still
          // kHobGuidPayloadOffset plus the payload, rounded up, so later HOBs keep their offsets.
          if (h.stated_length) w.Put(2, *h.stated_length, 2);  // the board's own, whatever the HOB takes
        }
      },
      hob);
}

}  // namespace

std::vector<std::uint8_t> BuildHobList(const Board& board, std::uint64_t placementAddress) {
  std::vector<std::uint8_t> out;
  HobWriter w(out);
  // The hand-off HOB is begun first so it sits at offset 0. Version and BootMode are written now,
  // while w still points at it; the address fields wait until the total size is known.
  w.Begin(EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
  w.Put(8, EFI_HOB_HANDOFF_TABLE_VERSION, 4);
  w.Put(12, board.hobs.boot_mode, 4);
  for (const BoardHob& hob : board.hobs.hobs) {
    // ACPI tables not yet placed in memory have no RSDP to hand over.
    if (const auto* tables = std::get_if<AcpiTablesHob>(&hob); tables != nullptr && tables->rsdp == 0) continue;
    WriteHob(w, hob);
  }
  // Right after this Begin, w.start() is the end HOB's offset, and out.size() is the whole list.
  // For an empty board the hand-off HOB takes 56 bytes, the end HOB sits at 56 and the list is 64
  // bytes. At placement 0x1000, EfiEndOfHobList is therefore 0x1038 and the other three are
  // 0x1040.
  w.Begin(EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));
  const std::uint64_t endHob = placementAddress + w.start();
  const std::uint64_t pastEnd = placementAddress + out.size();

  HobWriter handoff(out);                // start 0: the hand-off HOB
  handoff.Put(16, pastEnd, 8);           // EfiMemoryTop
  handoff.Put(24, placementAddress, 8);  // EfiMemoryBottom
  handoff.Put(32, pastEnd, 8);           // EfiFreeMemoryTop
  handoff.Put(40, pastEnd, 8);           // EfiFreeMemoryBottom
  handoff.Put(48, endHob, 8);            // EfiEndOfHobList
  return out;
}

}  // namespace sim
