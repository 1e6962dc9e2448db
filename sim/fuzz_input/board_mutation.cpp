#include "sim/fuzz_input/board_mutation.h"

#include <filesystem>
#include <variant>

#include "sim/util/read_file.h"

namespace sim::fuzzing {
namespace {

// The edit stream: each edit is six bytes (kind, item, a 16-bit offset, a 16-bit value).
struct Edit {
  std::uint8_t kind;
  std::uint8_t item;
  std::uint16_t offset;
  std::uint16_t value;
};
constexpr std::size_t kEditSize = 6;
constexpr std::size_t kMaxEdits = 64;
constexpr std::size_t kMaxGrowth = 4096;  // a buffer grows by at most this much per edit

// How an edit changes one buffer: set a byte, set a little-endian 16- or 32-bit field, or
// change its size (cut, or grow with zeros).
void EditBuffer(std::vector<std::uint8_t>& bytes, const Edit& e, std::uint8_t how) {
  switch (how % 4) {
    case 0:
      if (!bytes.empty()) bytes[e.offset % bytes.size()] = static_cast<std::uint8_t>(e.value);
      break;
    case 1:
      if (bytes.size() >= 2) {
        const std::size_t at = e.offset % (bytes.size() - 1);
        bytes[at] = static_cast<std::uint8_t>(e.value);
        bytes[at + 1] = static_cast<std::uint8_t>(e.value >> 8);
      }
      break;
    case 2:
      if (bytes.size() >= 4) {
        // A 32-bit field set to a small value, a large one or one just past the buffer.
        const std::size_t at = e.offset % (bytes.size() - 3);
        const std::uint32_t values[] = {e.value, 0xFFFFFFFFu - e.value,
                                        static_cast<std::uint32_t>(bytes.size()) + e.value % 16};
        const std::uint32_t v = values[(e.value >> 14) % 3];
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
      }
      break;
    default: {
      const std::size_t size = e.value % (bytes.size() + kMaxGrowth + 1);
      bytes.resize(size, 0);
      break;
    }
  }
}

template <typename T>
std::vector<T*> HobsOf(Board& board) {
  std::vector<T*> out;
  for (BoardHob& hob : board.hobs.hobs)
    if (T* t = std::get_if<T>(&hob)) out.push_back(t);
  return out;
}

std::vector<AcpiTableBytes*> AcpiTables(Board& board) {
  std::vector<AcpiTableBytes*> out;
  for (AcpiTablesHob* acpi : HobsOf<AcpiTablesHob>(board))
    for (AcpiTableBytes& t : acpi->loaded) out.push_back(&t);
  return out;
}

std::string Describe(const char* what, std::size_t item, const Edit& e) {
  return std::string(what) + " " + std::to_string(item) + " how " + std::to_string(e.kind >> 4) + " at " +
         std::to_string(e.offset) + " value " + std::to_string(e.value);
}

// Edit kinds from here up change what the board's devices and configuration database
// hold rather than its hand-off data: a configuration-database value, a byte of a PCI
// function's configuration space, a byte of an MMIO region or sideband port.
constexpr std::uint8_t kDeviceEditKinds = 0xE0;

// One device edit; the kind of data it changed (and *index the item), or empty when the
// board has none.
std::string EditDevice(Board& board, const Edit& e, std::size_t* index) {
  const std::uint8_t how = (e.kind >> 2) & 3;
  switch (e.kind % 3) {
    case 0: {  // a configuration-database entry: its value, or its buffer's bytes and size
      if (board.pcds.empty()) return {};
      *index = e.item % board.pcds.size();
      PcdEntry& pcd = board.pcds[*index];
      if (pcd.type == PcdType::kPointer) {
        EditBuffer(pcd.bytes, e, how);
      } else {
        const std::uint64_t values[] = {e.value, ~std::uint64_t{0} - e.value, std::uint64_t{e.value} << 32,
                                        pcd.value ^ e.value};
        pcd.value = values[how];
      }
      return "PCD";
    }
    case 1: {  // a byte of a PCI function's configuration space (a later run wins)
      if (board.pci_devices.empty()) return {};
      *index = e.item % board.pci_devices.size();
      PciDevice& d = board.pci_devices[*index];
      d.config.push_back(MakeRun(e.offset % 4096, e.value, how == 0 ? 1 : how == 1 ? 2 : 4));
      return "PCI config";
    }
    default: {  // a byte of an MMIO region or of a sideband port's registers
      if (how & 1) {
        if (board.sideband.empty()) return {};
        *index = e.item % board.sideband.size();
        SidebandPort& p = board.sideband[*index];
        p.registers.push_back(MakeRun(e.offset, e.value, 2));
        return "sideband";
      }
      if (board.mmio_regions.empty()) return {};
      *index = e.item % board.mmio_regions.size();
      MmioRegion& r = board.mmio_regions[*index];
      if (r.size < 4) return {};
      r.contents.push_back(MakeRun((std::uint64_t{e.offset} << (how & 2 ? 4 : 0)) % (r.size - 3), e.value, 4));
      return "MMIO";
    }
  }
}

}  // namespace

std::vector<std::string> MutateBoard(Board& board, std::span<const std::uint8_t> bytes) {
  std::vector<std::string> log;
  for (std::size_t at = 0; at + kEditSize <= bytes.size() && log.size() < kMaxEdits; at += kEditSize) {
    const Edit e{bytes[at], bytes[at + 1], static_cast<std::uint16_t>(bytes[at + 2] | bytes[at + 3] << 8),
                 static_cast<std::uint16_t>(bytes[at + 4] | bytes[at + 5] << 8)};
    const std::uint8_t how = e.kind >> 4;
    if (e.kind >= kDeviceEditKinds) {
      std::size_t i = 0;
      if (std::string what = EditDevice(board, e, &i); !what.empty()) log.push_back(Describe(what.c_str(), i, e));
      continue;
    }
    switch (e.kind % 7) {
      case 0: {  // a GUID HOB's payload
        auto hobs = HobsOf<GuidHob>(board);
        if (hobs.empty()) break;
        const std::size_t i = e.item % hobs.size();
        EditBuffer(hobs[i]->data, e, how);
        log.push_back(Describe("GUID HOB payload", i, e));
        break;
      }
      case 1: {  // a GUID HOB's stated length
        auto hobs = HobsOf<GuidHob>(board);
        if (hobs.empty()) break;
        const std::size_t i = e.item % hobs.size();
        hobs[i]->stated_length = e.value;
        log.push_back(Describe("GUID HOB length", i, e));
        break;
      }
      case 2: {  // a variable's data
        if (board.variables.empty()) break;
        const std::size_t i = e.item % board.variables.size();
        EditBuffer(board.variables[i].data, e, how);
        if (board.variables[i].data.empty()) board.variables[i].data.push_back(0);  // a factory value has data
        log.push_back(Describe("variable", i, e));
        break;
      }
      case 3: {  // a platform protocol's data (policy block tables among them)
        if (board.protocols.empty()) break;
        const std::size_t i = e.item % board.protocols.size();
        EditBuffer(board.protocols[i].interface, e, how);
        log.push_back(Describe("protocol", i, e));
        break;
      }
      case 4: {  // an ACPI table's bytes and length
        auto tables = AcpiTables(board);
        if (tables.empty()) break;
        const std::size_t i = e.item % tables.size();
        EditBuffer(tables[i]->bytes, e, how);
        log.push_back(Describe("ACPI table", i, e));
        break;
      }
      case 5: {  // a health adapter's device path
        auto& adapters = board.platform_health.adapters;
        if (adapters.empty()) break;
        const std::size_t i = e.item % adapters.size();
        EditBuffer(adapters[i].device_path, e, how);
        log.push_back(Describe("adapter path", i, e));
        break;
      }
      default: {  // a health adapter's information block
        auto& adapters = board.platform_health.adapters;
        if (adapters.empty()) break;
        const std::size_t i = e.item % adapters.size();
        if (adapters[i].blocks.empty()) break;
        auto& block = adapters[i].blocks[(e.item >> 4) % adapters[i].blocks.size()];
        EditBuffer(block.bytes, e, how);
        log.push_back(Describe("adapter block", i, e));
        break;
      }
    }
  }
  return log;
}

bool LoadAcpiTables(Board& board, const std::string& acpiDir, std::string* error) {
  for (AcpiTablesHob* acpi : HobsOf<AcpiTablesHob>(board)) {
    if (!acpi->loaded.empty()) continue;
    for (const std::string& file : acpi->tables) {
      const std::filesystem::path path = std::filesystem::path(file).is_absolute() ? file : acpiDir + "/" + file;
      AcpiTableBytes t{path.string(), {}};
      std::string why;
      if (!ReadWholeFile(path.string(), &t.bytes, &why)) {
        *error = path.string() + ": " + why;
        return false;
      }
      acpi->loaded.push_back(std::move(t));
    }
  }
  return true;
}

}  // namespace sim::fuzzing
