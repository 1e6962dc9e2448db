/*
 * Builds the memory layout an earlier boot phase would hand over for a set of ACPI tables.
 * PlaceAcpiTables checks every table, copies each one except the FADT into freshly allocated core
 * pages, and rewrites pointer targets through PlacePointedAt. It then writes the FACS and DSDT
 * addresses into the FADT and places the FADT last. The root tables list every table except the
 * FACS and DSDT, and the RSDP points at them. PlaceBoardAcpiTables feeds each ACPI tables HOB of a
 * board through this and stores the RSDP and findings back in that HOB. HandOverTables swaps in
 * tables given as bytes.
 */
#include "sim/acpi/table_placer.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "sim/acpi/pointer_targets.h"
#include "sim/acpi/sim_memory.h"
#include "support/uefi/acpi.h"

namespace sim {

namespace {

void Put32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
void Put64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }

// Zeroes the checksum byte before summing so its old value does not count. Then it stores the
// two's complement, so the whole range sums to 0 mod 256. For example, if the other bytes sum to
// 0x37, the checksum becomes 0xC9 and the total becomes 0x100.
void Checksum(std::uint8_t* p, std::size_t checksumOffset, std::size_t length) {
  p[checksumOffset] = 0;
  p[checksumOffset] = static_cast<std::uint8_t>(0x100 - Sum8({p, length}));
}

// Callers have already checked that t holds at least 8 bytes.
std::string SignatureOf(const std::vector<std::uint8_t>& t) { return std::string(t.begin(), t.begin() + 4); }

bool Fail(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
  return false;
}

// Converts to an empty std::optional of any type, so each failing path of a function returning an
// optional can be written as one return statement.
std::nullopt_t Failed(std::string* error, const std::string& message) {
  Fail(error, message);
  return std::nullopt;
}

// Copies bytes into fresh zeroed pages; 0 when the core has no memory left.
std::uint64_t Place(DxeCore& core, EFI_MEMORY_TYPE type, const std::uint8_t* bytes, std::size_t size) {
  // Rounds up to whole pages. The memset clears the tail of the last page so no earlier contents
  // follow the table.
  const UINTN pages = EfiSizeToPages(size);
  const EFI_PHYSICAL_ADDRESS at = core.AllocatePages(type, pages);
  if (at == 0) return 0;
  auto* p = reinterpret_cast<std::uint8_t*>(at);
  std::memset(p, 0, pages * EFI_PAGE_SIZE);
  std::memcpy(p, bytes, size);
  return at;
}

// The FACS where the options put it: at a given address, or at an offset into fresh pages.
std::uint64_t PlaceFacs(DxeCore& core, const std::vector<std::uint8_t>& t, const AcpiPlacementOptions& options) {
  // A caller-given address is written straight through as host memory, with no allocation and no
  // record in the core.
  if (options.facs_at != 0) {
    std::memcpy(reinterpret_cast<void*>(options.facs_at), t.data(), t.size());
    return options.facs_at;
  }
  // Pads the front so that the FACS begins facs_offset bytes into its pages. The returned address
  // points past the padding, at the FACS itself.
  std::vector<std::uint8_t> shifted(options.facs_offset, 0);
  shifted.insert(shifted.end(), t.begin(), t.end());
  const std::uint64_t at = Place(core, options.facs_memory, shifted.data(), shifted.size());
  return at == 0 ? 0 : at + options.facs_offset;
}

void RootHeader(std::vector<std::uint8_t>& t, const char* signature, const std::uint8_t* oemId) {
  std::memcpy(t.data(), signature, 4);
  // Length comes from the vector size, so the caller must size the vector to the full table before
  // calling this. The checksum is set last because it covers every header field written above it.
  Put32(t.data() + acpi::kHeaderLength, static_cast<std::uint32_t>(t.size()));
  t[acpi::kHeaderRevision] = 1;
  std::memcpy(t.data() + acpi::kHeaderOemId, oemId, 6);
  std::memcpy(t.data() + acpi::kHeaderOemTableId, "BOOTPHSE", 8);
  std::memcpy(t.data() + acpi::kHeaderCreatorId, "BSIM", 4);
  Checksum(t.data(), acpi::kHeaderChecksum, t.size());
}

}  // namespace

std::optional<PlacedAcpiTables> PlaceAcpiTables(DxeCore& core, const std::vector<std::vector<std::uint8_t>>& tables,
                                                const AcpiPlacementOptions& options, std::string* error) {
  // Indexes of the one FADT, FACS and DSDT, or -1 when that table is absent.
  int fadt = -1, facs = -1, dsdt = -1;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const std::vector<std::uint8_t>& t = tables[i];
    const std::string where = i < options.labels.size() ? options.labels[i] : "ACPI table " + std::to_string(i);
    // This checks only the length of the header. The per-signature minimum below can be larger,
    // for example for a FACS.
    if (t.size() < 8) return Failed(error, where + ": shorter than a table header");
    const std::string sig = SignatureOf(t);
    // A 40-byte FACS fails this minimum check before the Length comparison runs, so the error says
    // "too short" and not "Length does not match".
    const std::size_t minimum = sig == "FACS"   ? acpi::kFacsMinSize
                                : sig == "FACP" ? acpi::kFadtMinSize
                                                : acpi::kHeaderSize;
    if (t.size() < minimum) return Failed(error, where + " (" + sig + "): too short");
    if (Le32(t, acpi::kHeaderLength) != t.size())
      return Failed(error, where + " (" + sig + "): Length does not match its size");
    int* slot = sig == "FACP" ? &fadt : sig == "FACS" ? &facs : sig == "DSDT" ? &dsdt : nullptr;
    if (slot == nullptr) continue;
    if (*slot >= 0) return Failed(error, where + ": a second " + sig);
    *slot = static_cast<int>(i);
  }
  if ((facs >= 0 || dsdt >= 0) && fadt < 0)
    return Failed(error, "ACPI tables: a FACS or DSDT needs an FADT to link it");

  PlacedAcpiTables placed;
  placed.tables.resize(tables.size());
  PointedAtPlacement pointed;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    // The FADT stores the addresses of the FACS and DSDT, and those are only known once those
    // tables are placed.
    if (static_cast<int>(i) == fadt) continue;  // placed once its links are known
    std::vector<std::uint8_t> t = tables[i];
    if (static_cast<int>(i) == facs) {
      placed.tables[i] = PlaceFacs(core, t, options);
    } else {
      // PlacePointedAt may rewrite pointers inside t, for example those in an FPDT. The checksum
      // is therefore recomputed afterwards, and it also replaces whatever checksum the input
      // carried. The FACS branch gets no header checksum.
      if (!PlacePointedAt(core, t, options.pointed_at, &pointed, error)) return std::nullopt;
      Checksum(t.data(), acpi::kHeaderChecksum, t.size());
      placed.tables[i] = Place(core, options.table_memory, t.data(), t.size());
    }
    if (placed.tables[i] == 0) return Failed(error, "ACPI tables: out of memory");
  }
  std::uint8_t oemId[6] = {'B', 'R', 'D', 'S', 'I', 'M'};
  if (fadt >= 0) {
    std::vector<std::uint8_t> t = tables[fadt];
    const std::uint64_t facsAt = facs >= 0 ? placed.tables[facs] : 0;
    const std::uint64_t dsdtAt = dsdt >= 0 ? placed.tables[dsdt] : 0;
    // A FACS at or above 4 GiB cannot fit FIRMWARE_CTRL. It is then linked only through the 64-bit
    // X_FIRMWARE_CTRL, and the 32-bit field is set to 0.
    const bool facsHigh = facsAt >= 0x100000000ULL;
    if (facsHigh && t.size() < acpi::kFadtXFirmwareCtrlEnd)
      return Failed(error, "ACPI tables: a FACS above 4 GiB needs an FADT with X_FIRMWARE_CTRL");
    Put32(t.data() + acpi::kFadtFirmwareCtrl, facsHigh ? 0 : static_cast<std::uint32_t>(facsAt));
    // The DSDT is written into both fields when the table is long enough, and the 64-bit X_DSDT
    // field is set only when the FADT reaches it. A missing FACS or DSDT leaves its link fields at
    // 0.
    Put32(t.data() + acpi::kFadtDsdt, static_cast<std::uint32_t>(dsdtAt));
    if (t.size() >= acpi::kFadtXFirmwareCtrlEnd) Put64(t.data() + acpi::kFadtXFirmwareCtrl, facsHigh ? facsAt : 0);
    if (t.size() >= acpi::kFadtXDsdtEnd) Put64(t.data() + acpi::kFadtXDsdt, dsdtAt);
    Checksum(t.data(), acpi::kHeaderChecksum, t.size());
    // The FADT's OEM ID is carried into the root tables and the RSDP. Without an FADT they keep
    // the default ID set above.
    std::memcpy(oemId, t.data() + acpi::kHeaderOemId, 6);
    placed.tables[fadt] = Place(core, options.table_memory, t.data(), t.size());
    if (placed.tables[fadt] == 0) return Failed(error, "ACPI tables: out of memory");
  }

  // The root tables list everything except the FACS and DSDT, in input order. That includes the
  // FADT. With APIC, FADT, FACS, DSDT and SSDT as input, the list is APIC, FADT, SSDT.
  std::vector<std::uint64_t> listed;
  for (std::size_t i = 0; i < tables.size(); ++i)
    if (static_cast<int>(i) != facs && static_cast<int>(i) != dsdt) listed.push_back(placed.tables[i]);

  // Each RSDT entry is 4 bytes after the 36-byte header. Addresses are truncated to 32 bits here.
  std::vector<std::uint8_t> rsdt(acpi::kHeaderSize + 4 * listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i)
    Put32(rsdt.data() + acpi::kHeaderSize + 4 * i, static_cast<std::uint32_t>(listed[i]));
  RootHeader(rsdt, "RSDT", oemId);
  // Out-of-memory on the root tables or the RSDP is checked once, after all of them have been
  // placed.
  placed.rsdt = Place(core, options.table_memory, rsdt.data(), rsdt.size());
  if (options.with_xsdt) {
    std::vector<std::uint8_t> xsdt(acpi::kHeaderSize + 8 * listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) Put64(xsdt.data() + acpi::kHeaderSize + 8 * i, listed[i]);
    RootHeader(xsdt, "XSDT", oemId);
    placed.xsdt = Place(core, options.table_memory, xsdt.data(), xsdt.size());
  }

  // The array is zero-initialized, so without an XSDT the revision byte stays 0 and only the first
  // 20 bytes are placed.
  std::uint8_t rsdp[acpi::kRsdpSize2] = {};
  std::memcpy(rsdp, "RSD PTR ", 8);
  std::memcpy(rsdp + acpi::kRsdpOemId, oemId, 6);
  Put32(rsdp + acpi::kRsdpRsdtAddress, static_cast<std::uint32_t>(placed.rsdt));
  std::size_t rsdpSize = acpi::kRsdpSize1;
  if (options.with_xsdt) {
    rsdp[acpi::kRsdpRevision] = 2;
    Put32(rsdp + acpi::kRsdpLength, acpi::kRsdpSize2);
    Put64(rsdp + acpi::kRsdpXsdtAddress, placed.xsdt);
    rsdpSize = acpi::kRsdpSize2;
  }
  // The first checksum must be set before the extended one. The extended checksum covers all 36
  // bytes, including the first checksum byte.
  Checksum(rsdp, acpi::kRsdpChecksum, acpi::kRsdpSize1);
  if (options.with_xsdt) Checksum(rsdp, acpi::kRsdpExtendedChecksum, acpi::kRsdpSize2);
  placed.rsdp = Place(core, options.table_memory, rsdp, rsdpSize);
  if (placed.rsdt == 0 || placed.rsdp == 0 || (options.with_xsdt && placed.xsdt == 0))
    return Failed(error, "ACPI tables: out of memory");
  placed.basic_boot_table = pointed.basic_boot_table;
  placed.findings = std::move(pointed.findings);
  return placed;
}

std::optional<std::vector<std::uint8_t>> ReadAcpiTableFile(const std::filesystem::path& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failed(error, path.string() + ": cannot read the ACPI table");
  // Reads the whole file as raw bytes. The extra parentheses keep the declaration from being
  // parsed as a function.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A truncated file fails here. For example, the first 30 bytes of a table whose Length says
  // more.
  if (bytes.size() < 8 || Le32(bytes, acpi::kHeaderLength) != bytes.size())
    return Failed(error, path.string() + ": not an ACPI table (its Length does not match the file)");
  return bytes;
}

std::filesystem::path DefaultAcpiTableDir() {
  std::error_code ec;
  // Works only where /proc/self/exe exists. Otherwise the relative path "acpi" is returned.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "acpi";
  // For an executable at /x/bin/sim, the result is /x/acpi.
  return exe.parent_path().parent_path() / "acpi";
}

bool PlaceBoardAcpiTables(Board& board, DxeCore& core, const std::filesystem::path& tableDir, std::string* error) {
  // Each ACPI tables HOB is placed independently. If a later HOB fails, the earlier ones keep the
  // results already stored in them.
  for (BoardHob& hob : board.hobs.hobs) {
    auto* list = std::get_if<AcpiTablesHob>(&hob);
    if (list == nullptr) continue;
    std::vector<std::vector<std::uint8_t>> tables;
    AcpiPlacementOptions options;
    options.pointed_at = list->pointed_at;
    // Labels come only from loaded bytes. Tables read from files are named "ACPI table N" in
    // errors, while the path itself shows up in read errors.
    for (const AcpiTableBytes& t : list->loaded) {
      tables.push_back(t.bytes);
      options.labels.push_back(t.name);
    }
    // Loaded bytes take precedence, so the file names are ignored, and never opened, whenever any
    // bytes were handed over.
    if (list->loaded.empty()) {
      for (const std::string& name : list->tables) {
        const std::filesystem::path path =
            std::filesystem::path(name).is_absolute() ? std::filesystem::path(name) : tableDir / name;
        std::optional<std::vector<std::uint8_t>> bytes = ReadAcpiTableFile(path, error);
        if (!bytes) return false;
        tables.push_back(std::move(*bytes));
      }
    }
    const std::optional<PlacedAcpiTables> placed = PlaceAcpiTables(core, tables, options, error);
    if (!placed) return false;
    list->rsdp = placed->rsdp;
    list->basic_boot_table = placed->basic_boot_table;
    list->findings = placed->findings;
  }
  return true;
}

void HandOverTables(Board& board, std::vector<AcpiTableBytes> tables) {
  // Drops the RSDP, RSDT and XSDT by signature, because placement builds its own. Entries shorter
  // than 8 bytes are kept.
  std::erase_if(tables, [](const AcpiTableBytes& t) {
    return t.bytes.size() >= 8 &&
           (std::memcmp(t.bytes.data(), "RSD PTR ", 8) == 0 || std::memcmp(t.bytes.data(), "RSDT", 4) == 0 ||
            std::memcmp(t.bytes.data(), "XSDT", 4) == 0);
  });
  // Only the first ACPI tables HOB receives the tables. Its file names are cleared, and its
  // pointed_at list is left alone.
  for (BoardHob& hob : board.hobs.hobs)
    if (auto* list = std::get_if<AcpiTablesHob>(&hob)) {
      list->tables.clear();
      list->loaded = std::move(tables);
      return;
    }
  AcpiTablesHob list;
  list.loaded = std::move(tables);
  board.hobs.hobs.push_back(std::move(list));
}

}  // namespace sim
