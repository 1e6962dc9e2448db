/*
 * Rewrites the performance-table pointers inside a copy of an FPDT so that each points at memory
 * the core allocated and filled. PlacePointedAt passes only FPDT tables to FpdtPointers, whose Run
 * walks the records and hands each basic boot or S3 pointer record to Follow. Follow allocates one
 * reserved-memory copy per pointer kind per FPDT, from the board's bytes or MinimalPointedAt, and
 * writes its address into the record with Put. The shared PointedAtPlacement collects findings and
 * keeps the basic boot address of only the first FPDT seen.
 */
#include "sim/acpi/pointer_targets.h"

#include <cstring>

#include "sim/acpi/sim_memory.h"
#include "sim/trace/text.h"
#include "support/uefi/acpi.h"
#include "support/uefi/firmware_performance.h"

namespace sim {

namespace {

// FPDT performance records: type (2 bytes), length (1), revision (1). The two pointer
// records are 16 bytes with the table's address at byte 8.
constexpr std::uint16_t kFpdtS3PointerRecordType = 1;
constexpr std::size_t kRecordHeaderSize = 4;
constexpr std::size_t kPointerRecordSize = 16;
constexpr std::size_t kPointerOffset = 8;
// The S3 performance table's header: "S3PT" and its length.
constexpr std::size_t kS3ptHeaderSize = 8;

// Writes the low `width` bytes of v little-endian: v 0x1234 with width 2 gives 0x34 then 0x12.
void Put(std::uint8_t* p, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

const char* NameOf(AcpiPointer pointer) {
  return pointer == AcpiPointer::kFpdtBasicBoot ? "basic boot performance table" : "S3 performance table";
}

class FpdtPointers {
 public:
  FpdtPointers(DxeCore& core, const std::vector<AcpiPointedAt>& given, PointedAtPlacement* placement)
      : core_(core), given_(given), placement_(placement) {}

  bool Run(std::vector<std::uint8_t>& t, std::string* error) {
    // Decided before the walk, so a later FPDT never overwrites the first one's basic boot
    // address.
    const bool first = !placement_->basic_boot_table.has_value();
    std::optional<std::uint64_t> basicBoot;
    std::size_t at = acpi::kFpdtFirstRecord;
    while (at + kRecordHeaderSize <= t.size()) {
      const std::uint16_t type = Le16(t, at);
      const std::size_t length = t[at + 2];
      // Rejecting lengths below the record header also guarantees that each step advances by at
      // least 4 bytes, so the loop ends.
      if (length < kRecordHeaderSize || at + length > t.size()) {
        Note("the record at offset " + std::to_string(at) + " (length " + std::to_string(length) +
             ") does not fit the table; the records from it on are not followed");
        break;
      }
      if (type == acpi::kFpdtBasicBootPointerRecordType || type == kFpdtS3PointerRecordType) {
        const AcpiPointer pointer =
            type == acpi::kFpdtBasicBootPointerRecordType ? AcpiPointer::kFpdtBasicBoot : AcpiPointer::kFpdtS3;
        std::optional<std::uint64_t> placed;
        if (!Follow(t, at, length, pointer, &placed, error)) return false;
        // Only the first basic boot record counts. A record Follow did not place gives 0, and an
        // FPDT with no such record also ends as 0.
        if (pointer == AcpiPointer::kFpdtBasicBoot && !basicBoot) basicBoot = placed.value_or(0);
      }
      at += length;
    }
    if (first) placement_->basic_boot_table = basicBoot.value_or(0);
    return true;
  }

 private:
  void Note(const std::string& text) { placement_->findings.push_back("FPDT: " + text); }

  // One pointer record: the table it names placed (once per pointer and FPDT) and the
  // pointer rewritten to it.
  bool Follow(std::vector<std::uint8_t>& t, std::size_t at, std::size_t length, AcpiPointer pointer,
              std::optional<std::uint64_t>* placed, std::string* error) {
    const std::string what =
        std::string("the ") + NameOf(pointer) + " pointer (record at offset " + std::to_string(at) + ")";
    if (length < kPointerRecordSize) {
      Note(what + " is " + std::to_string(length) + " bytes, too short to hold the pointer; not followed");
      return true;
    }
    const std::uint64_t old = Le64(t, at + kPointerOffset);
    if (old == 0) {
      Note(what + " is 0; left as it is");
      return true;
    }
    // Cached per FPDT, so a second record of the same kind reuses the first placement instead of
    // allocating again.
    std::uint64_t& target = pointer == AcpiPointer::kFpdtBasicBoot ? basic_boot_ : s3_;
    std::string source;
    const AcpiPointedAt* board = nullptr;
    // With several board entries for one pointer, the last one is used.
    for (const AcpiPointedAt& g : given_)
      if (g.pointer == pointer) board = &g;
    const std::vector<std::uint8_t> bytes = board != nullptr ? board->bytes : MinimalPointedAt(pointer);
    if (target == 0) {
      // The pages are zeroed in full before the copy, so bytes past the table in its last page
      // read as 0.
      const UINTN pages = EfiSizeToPages(bytes.size());
      target = core_.AllocatePages(EfiReservedMemoryType, pages);
      if (target == 0) {
        if (error != nullptr) *error = "ACPI tables: out of memory";
        return false;
      }
      auto* p = reinterpret_cast<std::uint8_t*>(target);
      std::memset(p, 0, pages * EFI_PAGE_SIZE);
      std::memcpy(p, bytes.data(), bytes.size());
    }
    Put(t.data() + at + kPointerOffset, target, 8);
    *placed = target;
    Note(what + " " + HexText(old) + " rewritten to " + HexText(target) + ", reserved memory holding " +
         (board != nullptr ? "the board's " + std::to_string(bytes.size()) + " bytes"
                           : "a minimal table of " + std::to_string(bytes.size()) + " bytes"));
    return true;
  }

  DxeCore& core_;
  const std::vector<AcpiPointedAt>& given_;
  PointedAtPlacement* placement_;
  std::uint64_t basic_boot_ = 0, s3_ = 0;  // placed for this FPDT
};

}  // namespace

// The S3 table is its 8-byte header alone with Length 8. The basic boot table is its header
// followed by one basic boot record whose length covers the rest of kFbptSize, with every other
// byte left 0.
std::vector<std::uint8_t> MinimalPointedAt(AcpiPointer pointer) {
  if (pointer == AcpiPointer::kFpdtS3) {
    std::vector<std::uint8_t> s3pt(kS3ptHeaderSize, 0);
    std::memcpy(s3pt.data(), "S3PT", 4);
    Put(s3pt.data() + 4, kS3ptHeaderSize, 4);
    return s3pt;
  }
  std::vector<std::uint8_t> fbpt(acpi::kFbptSize, 0);
  std::memcpy(fbpt.data(), "FBPT", 4);
  Put(fbpt.data() + 4, acpi::kFbptSize, 4);
  Put(fbpt.data() + acpi::kFbptHeaderSize, acpi::kFbptBasicBootRecordType, 2);
  fbpt[acpi::kFbptHeaderSize + 2] = static_cast<std::uint8_t>(acpi::kFbptSize - acpi::kFbptHeaderSize);
  fbpt[acpi::kFbptHeaderSize + 3] = 2;  // revision
  return fbpt;
}

bool PlacePointedAt(DxeCore& core, std::vector<std::uint8_t>& table, const std::vector<AcpiPointedAt>& given,
                    PointedAtPlacement* placement, std::string* error) {
  // Anything that is not an FPDT, including a table shorter than a signature, passes through
  // unchanged and counts as success.
  if (table.size() < 4 || std::memcmp(table.data(), "FPDT", 4) != 0) return true;
  return FpdtPointers(core, given, placement).Run(table, error);
}

}  // namespace sim
