/*
 * Implements the four save-state protocol services over an in-memory vector of script entries.
 * Write and Insert decode an opcode's variable arguments into an S3ScriptEntry with Decode, tag it
 * with the calling image through OwnerOf, and hand it to Place. Label either finds a label entry
 * by its text or creates one the same way, and Compare orders two positions by their indexes. A
 * position is an entry's id, taken from a counter that starts at 1 rather than from a pointer, so
 * IndexOf finds it by a linear scan. S3EntryText turns an entry into one line, printing only the
 * fields its opcode set.
 */
#include "sim/s3/s3_save_state.h"

#include <cstdio>
#include <cstring>

#include "sim/cost/service_failures.h"
namespace sim {

namespace {

using VaList = __builtin_ms_va_list;

// The opcode is the last named parameter and only 16 bits wide. In the Microsoft x64
// convention every argument has its own 8-byte home slot, so the variable arguments
// start at the next slot whatever its width; the promotion warning does not apply.
#define S3_VA_START(ap, last)                                                                                        \
  _Pragma("clang diagnostic push") _Pragma("clang diagnostic ignored \"-Wvarargs\"") __builtin_ms_va_start(ap, last) \
      _Pragma("clang diagnostic pop")

// The low two bits of every width give the unit size. Uint8, FifoUint8 and FillUint8 give 1 byte.
// FillUint16 (9) gives 9 & 3 = 1, so 1 << 1 = 2 bytes.
constexpr std::uint64_t UnitBytes(std::uint32_t width) { return 1ull << (width & 3); }

// `bytes` is 1 to 8, and `at` may be unaligned, so the unit is copied with memcpy into the low
// bytes of a zeroed 64-bit value.
std::uint64_t ReadUnit(const std::uint8_t* at, std::uint64_t bytes) {
  std::uint64_t v = 0;
  std::memcpy(&v, at, bytes);  // little-endian host
  return v;
}

// The boot script's arguments are read in the order the opcode defines; each helper
// takes the next one from the list.
struct Args {
  // A reference, so each helper, and the direct va_arg reads in Decode, all advance the caller's
  // one list.
  VaList& ap;
  std::uint32_t Width() { return __builtin_va_arg(ap, std::uint32_t); }
  std::uint64_t U64() { return __builtin_va_arg(ap, std::uint64_t); }
  std::uint32_t U32() { return __builtin_va_arg(ap, std::uint32_t); }
  // The 16-bit argument is read as an int slot and truncated.
  std::uint16_t U16() { return static_cast<std::uint16_t>(__builtin_va_arg(ap, int)); }
  const void* Pointer() { return __builtin_va_arg(ap, const void*); }
};

// Any of the twelve widths passes, including Fifo and Fill, for every opcode that takes a width.
bool ValidWidth(std::uint32_t width) { return width < EfiBootScriptWidthMaximum; }

// Count and buffer of a write: `count` units, one unit only for fill widths (the buffer
// does not advance), each unit as wide as the width says.
EFI_STATUS TakeBuffer(Args& a, S3ScriptEntry* e) {
  // The count comes before the buffer in the argument order. It is checked against kMaxUnits
  // before any unit is read, and a count of 0 records no values. Fifo widths stay below the Fill
  // range, so they read `count` units and advance the buffer. For example, FillUint16 with count 8
  // stores the single value 0xBEEF and keeps count=8.
  const std::uint64_t count = a.U64();
  const auto* buffer = static_cast<const std::uint8_t*>(a.Pointer());
  if (buffer == nullptr || count > S3SaveState::kMaxUnits) return EFI_INVALID_PARAMETER;
  e->count = count;
  const std::uint64_t bytes = UnitBytes(*e->width);
  const bool fill = *e->width >= EfiBootScriptWidthFillUint8;
  const std::uint64_t units = fill ? (count == 0 ? 0 : 1) : count;
  for (std::uint64_t i = 0; i < units; ++i) e->values.push_back(ReadUnit(buffer + i * bytes, bytes));
  return EFI_SUCCESS;
}

// Data and mask of a read-write or poll: one unit each.
EFI_STATUS TakeDataAndMask(Args& a, S3ScriptEntry* e) {
  // Both pointers are taken before either is checked, so the list stays in step with the opcode's
  // argument order.
  const auto* data = static_cast<const std::uint8_t*>(a.Pointer());
  const auto* mask = static_cast<const std::uint8_t*>(a.Pointer());
  if (data == nullptr || mask == nullptr) return EFI_INVALID_PARAMETER;
  const std::uint64_t bytes = UnitBytes(*e->width);
  e->values.push_back(ReadUnit(data, bytes));
  e->mask = ReadUnit(mask, bytes);
  return EFI_SUCCESS;
}

// A zero length with a null pointer is accepted and records no values. Each byte becomes one
// value, so the output prints two digits per byte.
EFI_STATUS TakeBytes(const void* pointer, std::uint64_t length, S3ScriptEntry* e) {
  if (length > S3SaveState::kMaxUnits || (length != 0 && pointer == nullptr)) return EFI_INVALID_PARAMETER;
  const auto* bytes = static_cast<const std::uint8_t*>(pointer);
  for (std::uint64_t i = 0; i < length; ++i) e->values.push_back(bytes[i]);
  return EFI_SUCCESS;
}

// Fills only the fields the opcode carries and leaves the others unset, so S3EntryText omits them.
// Unknown opcodes and bad arguments give EFI_INVALID_PARAMETER, and the callers then drop the
// partly filled entry.
EFI_STATUS Decode(std::uint16_t opcode, VaList& ap, S3ScriptEntry* e) {
  Args a{ap};
  e->opcode = opcode;
  switch (opcode) {
    case EFI_BOOT_SCRIPT_IO_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_PCI_CONFIG2_WRITE_OPCODE: {
      e->width = a.Width();
      if (!ValidWidth(*e->width)) return EFI_INVALID_PARAMETER;
      // Only the PCI_CONFIG2 forms have a segment, read between the width and the address.
      if (opcode == EFI_BOOT_SCRIPT_PCI_CONFIG2_WRITE_OPCODE) e->segment = a.U16();
      e->address = a.U64();
      return TakeBuffer(a, e);
    }
    case EFI_BOOT_SCRIPT_IO_READ_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_PCI_CONFIG2_READ_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_IO_POLL_OPCODE:
    case EFI_BOOT_SCRIPT_MEM_POLL_OPCODE:
    case EFI_BOOT_SCRIPT_PCI_CONFIG_POLL_OPCODE:
    case EFI_BOOT_SCRIPT_PCI_CONFIG2_POLL_OPCODE: {
      e->width = a.Width();
      if (!ValidWidth(*e->width)) return EFI_INVALID_PARAMETER;
      if (opcode == EFI_BOOT_SCRIPT_PCI_CONFIG2_READ_WRITE_OPCODE || opcode == EFI_BOOT_SCRIPT_PCI_CONFIG2_POLL_OPCODE)
        e->segment = a.U16();
      e->address = a.U64();
      if (const EFI_STATUS s = TakeDataAndMask(a, e); EfiError(s)) return s;
      // IO and PCI polls end with one delay. MEM_POLL ends with a delay followed by a loop count.
      if (opcode == EFI_BOOT_SCRIPT_IO_POLL_OPCODE || opcode == EFI_BOOT_SCRIPT_PCI_CONFIG_POLL_OPCODE ||
          opcode == EFI_BOOT_SCRIPT_PCI_CONFIG2_POLL_OPCODE)
        e->extra.emplace_back("delay", a.U64());
      if (opcode == EFI_BOOT_SCRIPT_MEM_POLL_OPCODE) {
        e->extra.emplace_back("delay", a.U64());
        e->extra.emplace_back("loops", a.U64());
      }
      return EFI_SUCCESS;
    }
    case EFI_BOOT_SCRIPT_SMBUS_EXECUTE_OPCODE: {
      // SMBus arguments come in this order: slave address, command, operation, PEC flag, pointer
      // to the length, and the buffer.
      e->address = a.U64();  // the slave address
      e->extra.emplace_back("command", a.U64());
      e->extra.emplace_back("operation", a.U32());
      // The flag arrives promoted to an int slot and is stored as 0 or 1.
      e->extra.emplace_back("pec", static_cast<std::uint64_t>(__builtin_va_arg(ap, int) != 0));
      const auto* length = static_cast<const UINTN*>(a.Pointer());
      const void* buffer = a.Pointer();
      // Only the length pointer is checked here. A null buffer is refused in TakeBytes, and only
      // when *length is nonzero.
      if (length == nullptr) return EFI_INVALID_PARAMETER;
      e->count = *length;
      return TakeBytes(buffer, *length, e);
    }
    case EFI_BOOT_SCRIPT_STALL_OPCODE:
      e->extra.emplace_back("microseconds", a.U64());
      return EFI_SUCCESS;
    case EFI_BOOT_SCRIPT_DISPATCH_OPCODE:
    case EFI_BOOT_SCRIPT_DISPATCH_2_OPCODE: {
      // The entry point is kept as its integer value. DISPATCH_2's context pointer is not checked
      // and may be 0.
      const void* entry = a.Pointer();
      if (entry == nullptr) return EFI_INVALID_PARAMETER;
      e->extra.emplace_back("entry", reinterpret_cast<std::uintptr_t>(entry));
      if (opcode == EFI_BOOT_SCRIPT_DISPATCH_2_OPCODE)
        e->extra.emplace_back("context", reinterpret_cast<std::uintptr_t>(a.Pointer()));
      return EFI_SUCCESS;
    }
    // INFORMATION takes a 32-bit length followed by the data pointer, and the length also becomes
    // the count.
    case EFI_BOOT_SCRIPT_INFORMATION_OPCODE: {
      const std::uint32_t length = a.U32();
      e->count = length;
      return TakeBytes(a.Pointer(), length, e);
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
}

// The table order must match the width enumeration's values. An out-of-range width prints "?".
const char* WidthName(std::uint32_t width) {
  static const char* const kNames[] = {"Uint8",     "Uint16",     "Uint32",     "Uint64",
                                       "FifoUint8", "FifoUint16", "FifoUint32", "FifoUint64",
                                       "FillUint8", "FillUint16", "FillUint32", "FillUint64"};
  return width < EfiBootScriptWidthMaximum ? kNames[width] : "?";
}

// With digits 0 the value is not padded: Hex(0xA) is "0xA" and Hex(3, 8) is "0x00000003". 32 chars
// hold "0x" plus 16 digits.
std::string Hex(std::uint64_t v, int digits = 0) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(v));
  return text;
}

}  // namespace

// The table holds the four static services together with `this`, and copying is deleted, so `self`
// keeps pointing at this object.
S3SaveState::S3SaveState(std::function<std::string(const void*)> nameCaller)
    : interface_{{Write, Insert, Label, Compare}, this}, name_caller_(std::move(nameCaller)) {}

// The protocol is Interface's first member, so a pointer handed out by Protocol() can be cast back
// to its Interface to reach `self`.
S3SaveState* S3SaveState::From(const EFI_S3_SAVE_STATE_PROTOCOL* protocol) {
  if (protocol == nullptr) return nullptr;
  return reinterpret_cast<const Interface*>(protocol)->self;
}

std::string S3SaveState::OwnerOf(const void* returnAddress) const {
  return name_caller_ ? name_caller_(returnAddress) : std::string();
}

// Ids start at 1, so a null position never matches.
std::optional<std::size_t> S3SaveState::IndexOf(EFI_S3_BOOT_SCRIPT_POSITION position) const {
  const auto id = reinterpret_cast<std::uintptr_t>(position);
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].id == id) return i;
  return std::nullopt;
}

// With no anchor, the entry goes at the start when `before` is set and at the end otherwise. For
// script [A, L, B], an entry placed before L goes in at index 1, and one placed after L goes in at
// index 2. An unknown anchor fails before an id is taken, so next_id_ has no gaps. The new id is
// written back over *position whenever `position` is non-null.
EFI_STATUS S3SaveState::Place(S3ScriptEntry entry, bool before, EFI_S3_BOOT_SCRIPT_POSITION* position) {
  std::size_t at = before ? 0 : entries_.size();
  if (position != nullptr && *position != nullptr) {
    const std::optional<std::size_t> index = IndexOf(*position);
    if (!index) return EFI_INVALID_PARAMETER;
    at = before ? *index : *index + 1;
  }
  entry.id = next_id_++;
  if (position != nullptr) *position = reinterpret_cast<EFI_S3_BOOT_SCRIPT_POSITION>(entry.id);
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
  return EFI_SUCCESS;
}

// Always appends at the end. __builtin_return_address(0) is the address in the driver that called
// through the table. When ServiceFailures::Fail reports a status for this service and caller, that
// status is returned before anything is decoded.
EFI_STATUS EFIAPI S3SaveState::Write(const EFI_S3_SAVE_STATE_PROTOCOL* self, UINT16 opcode, ...) {
  ServiceScope service;
  if (EFI_STATUS failed; ServiceFailures::Fail("S3SaveState.Write", __builtin_return_address(0), &failed))
    return failed;
  S3SaveState* s = From(self);
  if (s == nullptr) return EFI_INVALID_PARAMETER;
  S3ScriptEntry entry;
  VaList ap;
  S3_VA_START(ap, opcode);
  const EFI_STATUS status = Decode(opcode, ap, &entry);
  // The list is ended before the status is checked, so it is closed on every path.
  __builtin_ms_va_end(ap);
  if (EfiError(status)) return status;
  entry.owner = s->OwnerOf(__builtin_return_address(0));
  return s->Place(std::move(entry), false, nullptr);
}

// A nonzero beforeOrAfter means before. The anchor comes from *position, and on success *position
// is replaced by the new entry's position.
EFI_STATUS EFIAPI S3SaveState::Insert(const EFI_S3_SAVE_STATE_PROTOCOL* self, BOOLEAN beforeOrAfter,
                                      EFI_S3_BOOT_SCRIPT_POSITION* position, UINT16 opcode, ...) {
  ServiceScope service;
  if (EFI_STATUS failed; ServiceFailures::Fail("S3SaveState.Insert", __builtin_return_address(0), &failed))
    return failed;
  S3SaveState* s = From(self);
  if (s == nullptr) return EFI_INVALID_PARAMETER;
  S3ScriptEntry entry;
  VaList ap;
  S3_VA_START(ap, opcode);
  const EFI_STATUS status = Decode(opcode, ap, &entry);
  __builtin_ms_va_end(ap);
  if (EfiError(status)) return status;
  entry.owner = s->OwnerOf(__builtin_return_address(0));
  return s->Place(std::move(entry), beforeOrAfter != 0, position);
}

EFI_STATUS EFIAPI S3SaveState::Label(const EFI_S3_SAVE_STATE_PROTOCOL* self, BOOLEAN beforeOrAfter,
                                     BOOLEAN createIfNotFound, EFI_S3_BOOT_SCRIPT_POSITION* position,
                                     const CHAR8* label) {
  ServiceScope service;
  if (EFI_STATUS failed; ServiceFailures::Fail("S3SaveState.Label", __builtin_return_address(0), &failed))
    return failed;
  S3SaveState* s = From(self);
  if (s == nullptr || label == nullptr) return EFI_INVALID_PARAMETER;
  // strnlen stops at kMaxUnits + 1, so a label that is not terminated within the limit is refused
  // without reading further.
  const std::size_t length = strnlen(label, kMaxUnits + 1);
  if (length == 0 || length > kMaxUnits) return EFI_INVALID_PARAMETER;
  const std::string text(label, length);
  // A label that already exists returns its own position, whatever beforeOrAfter and the incoming
  // *position say. Only a newly created label is placed relative to *position.
  for (const S3ScriptEntry& e : s->entries_) {
    if (e.is_label && e.label == text) {
      if (position != nullptr) *position = reinterpret_cast<EFI_S3_BOOT_SCRIPT_POSITION>(e.id);
      return EFI_SUCCESS;
    }
  }
  if (createIfNotFound == 0) return EFI_NOT_FOUND;
  S3ScriptEntry entry;
  entry.is_label = true;
  entry.label = text;
  entry.owner = s->OwnerOf(__builtin_return_address(0));
  return s->Place(std::move(entry), beforeOrAfter != 0, position);
}

// Compare has no ServiceScope and no failure injection. It answers UINTN(-1) when position1 comes
// earlier, 1 when it comes later and 0 when both name the same entry.
EFI_STATUS EFIAPI S3SaveState::Compare(const EFI_S3_SAVE_STATE_PROTOCOL* self, EFI_S3_BOOT_SCRIPT_POSITION position1,
                                       EFI_S3_BOOT_SCRIPT_POSITION position2, UINTN* relativePosition) {
  S3SaveState* s = From(self);
  if (s == nullptr || relativePosition == nullptr) return EFI_INVALID_PARAMETER;
  const std::optional<std::size_t> a = s->IndexOf(position1), b = s->IndexOf(position2);
  if (!a || !b) return EFI_INVALID_PARAMETER;
  *relativePosition = *a == *b ? 0 : (*a < *b ? static_cast<UINTN>(-1) : 1);
  return EFI_SUCCESS;
}

void S3SaveState::WriteScript(std::ostream& out) const {
  for (const S3ScriptEntry& e : entries_) out << S3EntryText(e) << "\n";
}

// The opcode is used directly as an index, so the names must stay in numeric order from 0x00 to
// 0x10. For example, 0x11 prints as "OPCODE_0x11".
std::string S3OpcodeName(std::uint16_t opcode) {
  static const char* const kNames[] = {"IO_WRITE",
                                       "IO_READ_WRITE",
                                       "MEM_WRITE",
                                       "MEM_READ_WRITE",
                                       "PCI_CONFIG_WRITE",
                                       "PCI_CONFIG_READ_WRITE",
                                       "SMBUS_EXECUTE",
                                       "STALL",
                                       "DISPATCH",
                                       "DISPATCH_2",
                                       "INFORMATION",
                                       "PCI_CONFIG2_WRITE",
                                       "PCI_CONFIG2_READ_WRITE",
                                       "IO_POLL",
                                       "MEM_POLL",
                                       "PCI_CONFIG_POLL",
                                       "PCI_CONFIG2_POLL"};
  if (opcode < sizeof kNames / sizeof kNames[0]) return kNames[opcode];
  return "OPCODE_" + Hex(opcode, 2);
}

// Fields print in a fixed order that does not follow the argument order; for SMBus the extras come
// after count and value. An optional field is printed when it is set, so address 0 still appears
// as "0x0".
std::string S3EntryText(const S3ScriptEntry& e) {
  std::string line;
  if (e.is_label) {
    line = "LABEL label=\"" + e.label + "\"";
  } else {
    line = S3OpcodeName(e.opcode) + " opcode=" + Hex(e.opcode, 2);
    // Units print with as many digits as the width has bytes; byte buffers with two.
    const int digits = e.width ? static_cast<int>(2 * UnitBytes(*e.width)) : 2;
    if (e.width) line += std::string(" width=") + WidthName(*e.width);
    if (e.segment) line += " segment=" + Hex(*e.segment, 4);
    if (e.address) line += " address=" + Hex(*e.address);
    if (e.count) line += " count=" + std::to_string(*e.count);
    if (!e.values.empty()) {
      line += " value=";
      for (std::size_t i = 0; i < e.values.size(); ++i) line += (i ? "," : "") + Hex(e.values[i], digits);
    }
    if (e.mask) line += " mask=" + Hex(*e.mask, digits);
    // Extras print unpadded, so a delay of 10 shows as 0xA.
    for (const auto& [name, value] : e.extra) line += " " + name + "=" + Hex(value);
  }
  if (!e.owner.empty()) line += " by=" + e.owner;
  return line;
}

}  // namespace sim
