/*
 * Reads ACPI table sets from a directory or an acpidump file and derives the values the check
 * needs from them. Those values are the OEM IDs of the DSDT or FADT, the enabled processors of the
 * MADT and the structures of an SMBIOS dump. HandoverCopy then rewrites a table with the probe's
 * FirmwarePlacement. Every field is read and written little-endian through Le and PutLe.
 */
#include "sim/os_check/table_handover.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "sim/acpi/acpidump_text.h"

namespace sim {

namespace {

// The ACPI header is 36 bytes: the checksum is at 9, the OEM ID at 10, the OEM table ID at 16 and
// the OEM revision at 24. In the FADT, the 32-bit FACS and DSDT pointers are at 36 and 40, and the
// 64-bit X_ forms are at 132 and 140.
constexpr std::size_t kHeaderSize = 36;
constexpr std::size_t kChecksum = 9, kOemId = 10, kOemTableId = 16, kOemRevision = 24;
constexpr std::size_t kFadtFacs = 36, kFadtDsdt = 40, kFadtXFacs = 132, kFadtXDsdt = 140;

// The value is built from the highest byte down; for example, bytes 0x34 0x12 with width 2 give
// 0x1234.
std::uint64_t Le(const std::vector<std::uint8_t>& b, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

// The lowest byte is written first, and v is cut to width bytes.
void PutLe(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The ID is cut at the first NUL, but trailing spaces are kept.
std::string IdText(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t size) {
  std::string s(reinterpret_cast<const char*>(b.data() + at), size);
  return s.substr(0, s.find('\0'));
}

// Tables shorter than a header are skipped, so callers can read header fields without a bounds
// check.
const TableFile* Find(const std::vector<TableFile>& tables, const char* signature) {
  for (const TableFile& t : tables)
    if (t.Signature() == signature && t.bytes.size() >= kHeaderSize) return &t;
  return nullptr;
}

// The byte sum is taken modulo 256; a table with a valid checksum sums to 0.
std::uint8_t Sum(const std::vector<std::uint8_t>& b) {
  std::uint8_t s = 0;
  for (std::uint8_t x : b) s = static_cast<std::uint8_t>(s + x);
  return s;
}

}  // namespace

std::string TableFile::Signature() const {
  // The root pointer's signature is 8 bytes, and a file shorter than 4 bytes has no signature.
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), "RSD PTR ", 8) == 0) return "RSDP";
  return bytes.size() >= 4 ? std::string(bytes.begin(), bytes.begin() + 4) : std::string();
}

std::optional<std::vector<TableFile>> ReadTableSet(const std::filesystem::path& path, std::string* error) {
  namespace fs = std::filesystem;
  std::vector<TableFile> tables;
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    const auto dump = ReadAcpidumpFile(path, error);
    if (!dump) return std::nullopt;
    for (const AcpidumpTable& t : *dump) tables.push_back(TableFile{t.signature, t.bytes});
    return tables;
  }
  if (!fs::is_directory(path, ec)) {
    *error = path.string() + ": no such directory or acpidump file";
    return std::nullopt;
  }
  std::vector<fs::path> files;
  for (const fs::directory_entry& e : fs::directory_iterator(path, ec)) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".dat" || ext == ".aml")) files.push_back(e.path());
  }
  // Files are sorted by path, which is byte order, so "SSDT.dat" comes before "dsdt.aml".
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    TableFile t{f.filename().string(), std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {})};
    // Reaching eof means the whole file was read; a failure without eof is a read error.
    if (!in.eof() && in.fail()) {
      *error = f.string() + ": cannot read";
      return std::nullopt;
    }
    if (t.bytes.size() < 4) {
      *error = f.string() + ": too short for a table";
      return std::nullopt;
    }
    tables.push_back(std::move(t));
  }
  if (tables.empty()) {
    *error = path.string() + ": no *.dat or *.aml table files";
    return std::nullopt;
  }
  return tables;
}

bool IsRootTable(const TableFile& t) {
  const std::string s = t.Signature();
  return s == "RSDP" || s == "RSDT" || s == "XSDT";
}

std::optional<OemIds> OemIdsOf(const std::vector<TableFile>& tables) {
  const TableFile* t = Find(tables, "DSDT");
  if (t == nullptr) t = Find(tables, "FACP");
  if (t == nullptr) return std::nullopt;
  return OemIds{IdText(t->bytes, kOemId, 6), IdText(t->bytes, kOemTableId, 8)};
}

unsigned ProcessorCount(const std::vector<TableFile>& tables) {
  const TableFile* madt = Find(tables, "APIC");
  if (madt == nullptr) return 1;
  const std::vector<std::uint8_t>& b = madt->bytes;
  // Entries are walked up to the table's length field, but never past the bytes actually read.
  const std::size_t end = std::min<std::size_t>(b.size(), Le(b, 4, 4));
  unsigned count = 0;
  // Entries start at 44, after the header and the local APIC address and flags. A length under 2
  // or an entry that overruns the end stops the walk.
  for (std::size_t at = 44; at + 2 <= end;) {
    const std::uint8_t type = b[at], length = b[at + 1];
    if (length < 2 || at + length > end) break;
    if (type == 0 && length >= 8 && (b[at + 4] & 1) != 0) ++count;   // local APIC, enabled
    if (type == 9 && length >= 16 && (b[at + 8] & 1) != 0) ++count;  // x2APIC, enabled
    at += length;
  }
  // The count is at least 1, even for a MADT with no enabled entries.
  return std::max(count, 1u);
}

std::vector<std::uint8_t> HandoverCopy(const TableFile& table, const FirmwarePlacement& firmware) {
  std::vector<std::uint8_t> b = table.bytes;
  const std::string sig = table.Signature();
  // A FACS has no standard header with a checksum, so it is returned unchanged.
  if (sig == "FACS" || b.size() < kHeaderSize) return b;
  const std::uint8_t before = Sum(b);
  const std::uint64_t revision = Le(b, kOemRevision, 4);
  // The revision is raised only when it is at or below the firmware's. The guard keeps the + 1
  // from wrapping to zero.
  if (revision <= firmware.oem_revision && firmware.oem_revision < 0xFFFFFFFF)
    PutLe(b, kOemRevision, firmware.oem_revision + 1, 4);
  if (sig == "FACP") {
    if (b.size() >= kFadtDsdt + 4) {
      PutLe(b, kFadtFacs, firmware.facs, 4);
      PutLe(b, kFadtDsdt, firmware.dsdt, 4);
    }
    if (b.size() >= kFadtXFacs + 8) PutLe(b, kFadtXFacs, firmware.facs, 8);
    if (b.size() >= kFadtXDsdt + 8) PutLe(b, kFadtXDsdt, firmware.dsdt, 8);
  }
  // The checksum absorbs the change in sum. For example, raising the revision from 1 to 2 adds 1,
  // the checksum drops by 1, and the byte sum is unchanged.
  b[kChecksum] = static_cast<std::uint8_t>(b[kChecksum] - (Sum(b) - before));
  return b;
}

std::vector<std::uint8_t> SmbiosStructures(const std::vector<std::uint8_t>& dump) {
  std::size_t offset = 0, size = 0;
  // In the 3.x entry point the table size is at 12 (4 bytes) and its address at 16 (8 bytes); in
  // 2.x the length is at 22 (2 bytes) and the address at 24 (4 bytes). The address is used as a
  // file offset.
  if (dump.size() >= 24 && std::memcmp(dump.data(), "_SM3_", 5) == 0) {
    size = Le(dump, 12, 4);
    offset = Le(dump, 16, 8);
  } else if (dump.size() >= 31 && std::memcmp(dump.data(), "_SM_", 4) == 0) {
    size = Le(dump, 22, 2);
    offset = Le(dump, 24, 4);
  } else {
    return {};
  }
  // The check is written so that offset + size cannot overflow.
  if (offset > dump.size() || size > dump.size() - offset) return {};
  std::vector<std::uint8_t> out;
  for (std::size_t at = offset; at + 4 <= offset + size;) {
    const std::uint8_t type = dump[at], length = dump[at + 1];
    // The end-of-table record (type 127), a formatted part shorter than 4 bytes, or an overrun
    // ends the copy.
    if (type == 127 || length < 4 || at + length > offset + size) break;
    std::size_t next = at + length;
    while (next + 1 < offset + size && (dump[next] != 0 || dump[next + 1] != 0)) ++next;
    next += 2;
    // A structure whose strings overrun the table is dropped, along with everything after it.
    if (next > offset + size) break;
    out.insert(out.end(), dump.begin() + static_cast<std::ptrdiff_t>(at),
               dump.begin() + static_cast<std::ptrdiff_t>(next));
    at = next;
  }
  return out;
}

}  // namespace sim
