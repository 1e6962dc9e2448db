/*
 * Builds the raw bytes of the firmware's SMBIOS structures from a board description. The private
 * Record helper starts a zero-filled formatted area of the given length. It writes little-endian
 * integers, string numbers and GUIDs at fixed offsets, then appends the string set. There is one
 * builder function per structure type. BuildPlatformSmbiosRecords fixes the order of the records
 * and gives each the handle firstHandle plus its index. That lets the references from baseboard to
 * chassis, and from the memory devices and mapped range to the array, be computed before the
 * record they name is built. SlotsOf supplies the slot descriptions, either the ones the board
 * names or ones derived from its hot-plug root ports.
 */
#include "sim/smbios/platform_records.h"

#include <string>

#include "sim/board/smbios_parser.h"

namespace sim {

namespace {

// A formatted area under construction and its string set. Strings are numbered from 1
// in the order they are added; an empty text is string number 0 and adds nothing.
class Record {
 public:
  // The area is sized to the structure length and zero-filled, so any field that is never written
  // stays 0. Type goes at byte 0, length at byte 1 and the handle at bytes 2-3.
  Record(std::uint8_t type, std::uint8_t length, std::uint16_t handle) : area_(length, 0) {
    area_[0] = type;
    area_[1] = length;
    Put(2, handle, 2);
  }
  // Stores the low `width` bytes of value, least significant first; for example, Put(0x09, 0x1234,
  // 2) writes 0x34 then 0x12. at() throws std::out_of_range for a field that runs past the area's
  // length instead of writing beyond it.
  void Put(std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) area_.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
  }
  // The stored number is the string's position after the push, so the first non-empty text gets 1
  // and the second gets 2. Equal texts get separate numbers.
  void Text(std::size_t at, const std::string& text) {
    if (text.empty()) return;
    strings_.push_back(text);
    area_.at(at) = static_cast<std::uint8_t>(strings_.size());
  }
  // The first three fields are written little-endian and Data4 in order, which is the layout the
  // test checks for the system UUID.
  void Guid(std::size_t at, const EFI_GUID& g) {
    Put(at, g.Data1, 4);
    Put(at + 4, g.Data2, 2);
    Put(at + 6, g.Data3, 2);
    for (int i = 0; i < 8; ++i) area_.at(at + 8 + i) = g.Data4[i];
  }
  // Each string ends in its own NUL, and the final push adds the closing NUL of the set. With no
  // strings, one extra NUL keeps the two-NUL ending.
  SmbiosRecordBytes Done() const {
    SmbiosRecordBytes r{area_};
    for (const std::string& s : strings_) {
      r.bytes.insert(r.bytes.end(), s.begin(), s.end());
      r.bytes.push_back(0);
    }
    if (strings_.empty()) r.bytes.push_back(0);
    r.bytes.push_back(0);
    return r;
  }

 private:
  std::vector<std::uint8_t> area_;
  std::vector<std::string> strings_;
};

// Written into the error-information handle fields of the memory array and memory device records.
constexpr std::uint16_t kNoErrorInformation = 0xFFFE;  // "not provided"

// The UUID at 0x08 fills 16 bytes, up to the wake-up type at 0x18.
SmbiosRecordBytes SystemRecord(const SmbiosSystemDescription& s, std::uint16_t handle) {
  Record r(1, 0x1B, handle);
  r.Text(0x04, s.manufacturer);
  r.Text(0x05, s.product);
  r.Text(0x06, s.version);
  r.Text(0x07, s.serial);
  r.Guid(0x08, s.uuid);
  r.Put(0x18, 0x06, 1);  // woken by the power switch
  r.Text(0x19, s.sku);
  r.Text(0x1A, s.family);
  return r.Done();
}

SmbiosRecordBytes BaseboardRecord(const SmbiosBoardDescription& b, std::uint16_t handle, std::uint16_t chassis) {
  Record r(2, 0x0F, handle);
  r.Text(0x04, b.manufacturer);
  r.Text(0x05, b.product);
  r.Text(0x06, b.version);
  r.Text(0x07, b.serial);
  r.Text(0x08, b.asset_tag);
  r.Put(0x09, 0x09, 1);  // a hosting board, replaceable
  r.Text(0x0A, b.location);
  r.Put(0x0B, chassis, 2);
  r.Put(0x0D, 0x0A, 1);  // motherboard
  return r.Done();
}

SmbiosRecordBytes ChassisRecord(const SmbiosChassisDescription& c, std::uint16_t handle) {
  Record r(3, 0x16, handle);
  r.Text(0x04, c.manufacturer);
  r.Put(0x05, c.type, 1);
  r.Text(0x06, c.version);
  r.Text(0x07, c.serial);
  r.Text(0x08, c.asset_tag);
  r.Put(0x09, 0x03, 1);  // boot-up state: safe
  r.Put(0x0A, 0x03, 1);  // power supply state: safe
  r.Put(0x0B, 0x03, 1);  // thermal state: safe
  r.Put(0x0C, 0x03, 1);  // security status: none
  r.Put(0x12, 1, 1);     // one power cord
  r.Put(0x14, 3, 1);     // contained element record length (no elements)
  r.Text(0x15, c.sku);
  return r.Done();
}

// The lanes of a slot data bus width value (x1 to x32), for the base data bus width field.
std::uint8_t Lanes(std::uint8_t width) {
  constexpr std::uint8_t kLanes[] = {1, 2, 4, 8, 12, 16, 32};  // values 0x08 to 0x0E
  // Widths outside 0x08-0x0E give 0. For example, 0x0B indexes entry 3 and gives 8 lanes.
  return width >= 0x08 && width <= 0x0E ? kLanes[width - 0x08] : 0;
}

SmbiosRecordBytes SlotRecord(const SmbiosSlotDescription& s, std::uint16_t handle) {
  Record r(9, 0x13, handle);
  r.Text(0x04, s.designation);
  r.Put(0x05, s.slot_type, 1);
  r.Put(0x06, s.bus_width, 1);
  r.Put(0x07, 0x03, 1);  // usage: available
  r.Put(0x08, 0x04, 1);  // long
  r.Put(0x09, s.slot_id, 2);
  r.Put(0x0B, 0x04, 1);                      // 3.3 V
  r.Put(0x0C, s.hot_plug ? 0x03 : 0x01, 1);  // PME, and hot-plug when the port has it
  r.Put(0x0D, 0, 2);                         // segment group 0
  r.Put(0x0F, 0, 1);                         // bus 0
  // The device goes in bits 7-3 and the function in bits 2-0; device 28, function 0 gives 0xE0.
  r.Put(0x10, s.device << 3 | s.function, 1);
  r.Put(0x11, Lanes(s.bus_width), 1);
  return r.Done();
}

SmbiosRecordBytes MemoryArrayRecord(std::uint32_t maximumMib, std::size_t devices, std::uint16_t handle) {
  Record r(16, 0x17, handle);
  r.Put(0x04, 0x03, 1);  // on the system board
  r.Put(0x05, 0x03, 1);  // system memory
  r.Put(0x06, 0x03, 1);  // no error correction
  // The capacity is stored in KiB while it stays below 0x80000000. Otherwise the 32-bit field
  // holds 0x80000000 and the byte count goes to 0x0F. For example, 4 TiB (4<<20 MiB) gives 4<<30
  // KiB, which takes the extended path with 4<<40 bytes.
  const std::uint64_t kib = std::uint64_t{maximumMib} * 1024;
  if (kib < 0x80000000) {
    r.Put(0x07, kib, 4);
  } else {
    r.Put(0x07, 0x80000000, 4);  // see the extended capacity (bytes)
    r.Put(0x0F, kib * 1024, 8);
  }
  r.Put(0x0B, kNoErrorInformation, 2);
  r.Put(0x0D, devices, 2);
  return r.Done();
}

SmbiosRecordBytes MemoryDeviceRecord(const SmbiosMemoryDescription& m, std::uint16_t handle, std::uint16_t array) {
  Record r(17, 0x28, handle);
  r.Put(0x04, array, 2);
  r.Put(0x06, kNoErrorInformation, 2);
  r.Put(0x08, 64, 2);  // total width
  r.Put(0x0A, 64, 2);  // data width
  // 8192 MiB fits the 2-byte field directly. From 0x7FFF MiB up, the field holds 0x7FFF and the
  // MiB go into the 4-byte extended size at 0x1C.
  if (m.size_mib < 0x7FFF) {
    r.Put(0x0C, m.size_mib, 2);
  } else {
    r.Put(0x0C, 0x7FFF, 2);  // see the extended size
    r.Put(0x1C, m.size_mib, 4);
  }
  r.Put(0x0E, m.form_factor, 1);
  r.Text(0x10, m.locator);
  r.Text(0x11, m.bank);
  r.Put(0x12, m.memory_type, 1);
  r.Put(0x13, 0x0080, 2);  // synchronous
  r.Put(0x15, m.speed_mts, 2);
  r.Text(0x17, m.manufacturer);
  r.Text(0x18, m.serial);
  r.Text(0x1A, m.part_number);
  r.Put(0x1B, 1, 1);  // one rank
  r.Put(0x20, m.speed_mts, 2);
  r.Put(0x22, 1200, 2);  // minimum, maximum and configured voltage, mV
  r.Put(0x24, 1200, 2);
  r.Put(0x26, 1200, 2);
  return r.Done();
}

SmbiosRecordBytes MappedRangeRecord(std::uint64_t totalMib, std::size_t devices, std::uint16_t handle,
                                    std::uint16_t array) {
  Record r(19, 0x1F, handle);
  // The end address is inclusive, in KiB: 16384 MiB gives 16777215. The caller passes only
  // non-zero totals, since the subtraction would wrap at 0.
  const std::uint64_t endKib = totalMib * 1024 - 1;
  if (endKib < 0xFFFFFFFF) {
    r.Put(0x04, 0, 4);
    r.Put(0x08, endKib, 4);
  } else {
    // When the end does not fit in 32 bits, both 32-bit fields hold 0xFFFFFFFF and the range is
    // given in bytes at 0x0F and 0x17.
    r.Put(0x04, 0xFFFFFFFF, 4);  // see the extended addresses (bytes)
    r.Put(0x08, 0xFFFFFFFF, 4);
    r.Put(0x0F, 0, 8);
    r.Put(0x17, totalMib * 1024 * 1024 - 1, 8);
  }
  r.Put(0x0C, array, 2);
  r.Put(0x0E, devices, 1);
  return r.Done();
}

SmbiosRecordBytes BootStatusRecord(std::uint16_t handle) {
  // Bytes 0x04 to 0x09 stay zero from the constructor, and the status byte follows at 0x0A.
  Record r(32, 0x0B, handle);
  r.Put(0x0A, 0, 1);  // no errors detected
  return r.Done();
}

// Only hot-plug ports become slots. The name and the fallback id use the slot count plus 1, so the
// third slot added with port number 0 gets id 3 and the name "PCIe Slot 3".
void AddHotPlugPorts(const PciePort& port, std::vector<SmbiosSlotDescription>* slots) {
  if (!port.hot_plug) return;
  SmbiosSlotDescription s;
  s.designation = "PCIe Slot " + std::to_string(slots->size() + 1);
  s.device = port.device;
  s.function = port.function;
  s.slot_id = port.port_number != 0 ? port.port_number : static_cast<std::uint16_t>(slots->size() + 1);
  s.hot_plug = true;
  slots->push_back(s);
}

}  // namespace

std::vector<SmbiosSlotDescription> SlotsOf(const Board& board) {
  // A slot list the board names is returned as it is, even when empty. Otherwise the ports of root
  // bridge 0 are taken in topology order.
  if (board.platform.smbios.slots) return *board.platform.smbios.slots;
  std::vector<SmbiosSlotDescription> slots;
  for (const PcieRootPort& root : board.pcie_topology)
    if (root.root_bridge == 0) AddHotPlugPorts(root.port, &slots);
  return slots;
}

std::vector<SmbiosRecordBytes> BuildPlatformSmbiosRecords(const SmbiosDescription& d,
                                                          const std::vector<SmbiosSlotDescription>& slots,
                                                          std::uint16_t firstHandle) {
  // The default memory is used only when no memory list is set; an empty list means no devices.
  const std::vector<SmbiosMemoryDescription> memory = d.memory.value_or(DefaultSmbiosMemory());
  std::vector<SmbiosRecordBytes> records;
  // Gives the handle the next pushed record receives. It reads records.size(), so it is only right
  // when called just before that push.
  auto next = [&] { return static_cast<std::uint16_t>(firstHandle + records.size()); };
  records.push_back(SystemRecord(d.system, next()));
  // The chassis is pushed right after the baseboard, so its handle is the baseboard's plus 1,
  // known before the chassis is built. Reordering these pushes would break the reference.
  const std::uint16_t chassis = static_cast<std::uint16_t>(next() + 1);
  records.push_back(BaseboardRecord(d.baseboard, next(), chassis));
  records.push_back(ChassisRecord(d.chassis, next()));
  for (const SmbiosSlotDescription& s : slots) records.push_back(SlotRecord(s, next()));
  // The array's handle is taken before the array is pushed, so the device and mapped-range records
  // can name it.
  const std::uint16_t array = next();
  records.push_back(MemoryArrayRecord(d.maximum_capacity_mib, memory.size(), array));
  std::uint64_t totalMib = 0;
  for (const SmbiosMemoryDescription& m : memory) {
    records.push_back(MemoryDeviceRecord(m, next(), array));
    totalMib += m.size_mib;
  }
  // There is no mapped range when the total is 0, either because there are no devices or because
  // every size is 0.
  if (totalMib != 0) records.push_back(MappedRangeRecord(totalMib, memory.size(), next(), array));
  records.push_back(BootStatusRecord(next()));
  return records;
}

}  // namespace sim
