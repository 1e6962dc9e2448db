/*
 * Holds the board's configuration values in memory and serves them to firmware code through two
 * protocol tables: the token protocol, with plain and token-space calls, and the PI protocol,
 * whose calls all take a token space. The tables hold EFIAPI thunks that take no context argument,
 * so they reach the database through gLive. The constructor sets gLive and the destructor clears
 * it. Only one database may be live, and a call made while none is live aborts. Reads and writes
 * go through Find, which records faults, and every write is logged. Host queries read the same
 * slots without recording anything.
 */
#include "sim/board/pcd.h"

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/board/guid_text.h"
#include "sim/cost/service_failures.h"
#include "sim/timeline/timeline.h"
#include "sim/trace/trace.h"

namespace sim {

namespace {

PcdDatabase* gLive = nullptr;

PcdDatabase& Db() {
  if (gLive == nullptr) {
    std::fputs("configuration database call with no live database\n", stderr);
    std::abort();
  }
  return *gLive;
}

// Pointers have no fixed width and give 0.
std::size_t WidthOf(PcdType type) {
  switch (type) {
    case PcdType::kUint8:
    case PcdType::kBool:
      return 1;
    case PcdType::kUint16:
      return 2;
    case PcdType::kUint32:
      return 4;
    case PcdType::kUint64:
      return 8;
    case PcdType::kPointer:
      break;
  }
  return 0;
}

// Little-endian: bytes 34 12 loaded with width 2 give 0x1234, and Store(p, 0x1234, 2) writes them
// back; bytes past the width are left untouched.
std::uint64_t Load(const std::uint8_t* p, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

void Store(std::uint8_t* p, std::uint64_t v, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Traces a line such as "Get8Ex space=<guid> token=0x1A -> 0x5"; the space appears only on
// token-space calls, and as "null" when the pointer is null.
void TraceCall(const char* op, bool ex, const EFI_GUID* space, std::uint64_t token, const std::string& result) {
  // A configuration-value call takes no virtual time: a zero-length slice on the caller's track.
  if (Timeline::Enabled()) Timeline::End(Timeline::Begin("", std::string("PCD ") + op, "protocol call"));
  if (!Trace::Enabled()) return;
  std::string text = op;
  if (ex) text += " space=" + (space != nullptr ? GuidToText(*space) : std::string("null"));
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, " token=0x%llX", static_cast<unsigned long long>(token));
  Trace::Line("pcd", text + buffer + " " + result);
}

std::string HexText(std::uint64_t v) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%llX", static_cast<unsigned long long>(v));
  return buffer;
}

// EFIAPI entry points of the two protocols.
VOID EFIAPI SetSkuThunk(UINTN sku) { Db().SetSku(sku); }
// Plain getters look the token up without a space. Get already loads only the requested width, so
// the narrowing cast drops nothing.
UINT8 EFIAPI Get8Thunk(UINTN t) { return static_cast<UINT8>(Db().Get(false, nullptr, t, PcdType::kUint8, "Get8")); }
UINT16 EFIAPI Get16Thunk(UINTN t) {
  return static_cast<UINT16>(Db().Get(false, nullptr, t, PcdType::kUint16, "Get16"));
}
UINT32 EFIAPI Get32Thunk(UINTN t) {
  return static_cast<UINT32>(Db().Get(false, nullptr, t, PcdType::kUint32, "Get32"));
}
UINT64 EFIAPI Get64Thunk(UINTN t) { return Db().Get(false, nullptr, t, PcdType::kUint64, "Get64"); }
VOID* EFIAPI GetPtrThunk(UINTN t) { return Db().GetPtr(false, nullptr, t, "GetPtr"); }
BOOLEAN EFIAPI GetBoolThunk(UINTN t) {
  return static_cast<BOOLEAN>(Db().Get(false, nullptr, t, PcdType::kBool, "GetBool"));
}
UINTN EFIAPI GetSizeThunk(UINTN t) { return Db().GetSize(false, nullptr, t, "GetSize"); }

// With a null GUID, a token-space getter records kNullTokenSpace and returns 0, or null for
// GetPtrEx.
UINT8 EFIAPI Get8ExThunk(const EFI_GUID* g, UINTN t) {
  return static_cast<UINT8>(Db().Get(true, g, t, PcdType::kUint8, "Get8Ex"));
}
UINT16 EFIAPI Get16ExThunk(const EFI_GUID* g, UINTN t) {
  return static_cast<UINT16>(Db().Get(true, g, t, PcdType::kUint16, "Get16Ex"));
}
UINT32 EFIAPI Get32ExThunk(const EFI_GUID* g, UINTN t) {
  return static_cast<UINT32>(Db().Get(true, g, t, PcdType::kUint32, "Get32Ex"));
}
UINT64 EFIAPI Get64ExThunk(const EFI_GUID* g, UINTN t) { return Db().Get(true, g, t, PcdType::kUint64, "Get64Ex"); }
VOID* EFIAPI GetPtrExThunk(const EFI_GUID* g, UINTN t) { return Db().GetPtr(true, g, t, "GetPtrEx"); }
BOOLEAN EFIAPI GetBoolExThunk(const EFI_GUID* g, UINTN t) {
  return static_cast<BOOLEAN>(Db().Get(true, g, t, PcdType::kBool, "GetBoolEx"));
}
UINTN EFIAPI GetSizeExThunk(const EFI_GUID* g, UINTN t) { return Db().GetSize(true, g, t, "GetSizeEx"); }

// Unlike the getters, every setter runs inside PlatformServiceCall with its "Pcd.*" name and the
// caller's return address, and returns whatever that call returns.
EFI_STATUS EFIAPI Set8Thunk(UINTN t, UINT8 v) {
  return PlatformServiceCall("Pcd.Set8", __builtin_return_address(0),
                             [&] { return Db().Set(false, nullptr, t, PcdType::kUint8, v, "Set8"); });
}
EFI_STATUS EFIAPI Set16Thunk(UINTN t, UINT16 v) {
  return PlatformServiceCall("Pcd.Set16", __builtin_return_address(0),
                             [&] { return Db().Set(false, nullptr, t, PcdType::kUint16, v, "Set16"); });
}
EFI_STATUS EFIAPI Set32Thunk(UINTN t, UINT32 v) {
  return PlatformServiceCall("Pcd.Set32", __builtin_return_address(0),
                             [&] { return Db().Set(false, nullptr, t, PcdType::kUint32, v, "Set32"); });
}
EFI_STATUS EFIAPI Set64Thunk(UINTN t, UINT64 v) {
  return PlatformServiceCall("Pcd.Set64", __builtin_return_address(0),
                             [&] { return Db().Set(false, nullptr, t, PcdType::kUint64, v, "Set64"); });
}
EFI_STATUS EFIAPI SetPtrThunk(UINTN t, UINTN* size, VOID* buffer) {
  return PlatformServiceCall("Pcd.SetPtr", __builtin_return_address(0),
                             [&] { return Db().SetPtr(false, nullptr, t, size, buffer, "SetPtr"); });
}
EFI_STATUS EFIAPI SetBoolThunk(UINTN t, BOOLEAN v) {
  return PlatformServiceCall("Pcd.SetBool", __builtin_return_address(0),
                             [&] { return Db().Set(false, nullptr, t, PcdType::kBool, v, "SetBool"); });
}

EFI_STATUS EFIAPI Set8ExThunk(const EFI_GUID* g, UINTN t, UINT8 v) {
  return PlatformServiceCall("Pcd.Set8Ex", __builtin_return_address(0),
                             [&] { return Db().Set(true, g, t, PcdType::kUint8, v, "Set8Ex"); });
}
EFI_STATUS EFIAPI Set16ExThunk(const EFI_GUID* g, UINTN t, UINT16 v) {
  return PlatformServiceCall("Pcd.Set16Ex", __builtin_return_address(0),
                             [&] { return Db().Set(true, g, t, PcdType::kUint16, v, "Set16Ex"); });
}
EFI_STATUS EFIAPI Set32ExThunk(const EFI_GUID* g, UINTN t, UINT32 v) {
  return PlatformServiceCall("Pcd.Set32Ex", __builtin_return_address(0),
                             [&] { return Db().Set(true, g, t, PcdType::kUint32, v, "Set32Ex"); });
}
EFI_STATUS EFIAPI Set64ExThunk(const EFI_GUID* g, UINTN t, UINT64 v) {
  return PlatformServiceCall("Pcd.Set64Ex", __builtin_return_address(0),
                             [&] { return Db().Set(true, g, t, PcdType::kUint64, v, "Set64Ex"); });
}
EFI_STATUS EFIAPI SetPtrExThunk(const EFI_GUID* g, UINTN t, UINTN* size, VOID* buffer) {
  return PlatformServiceCall("Pcd.SetPtrEx", __builtin_return_address(0),
                             [&] { return Db().SetPtr(true, g, t, size, buffer, "SetPtrEx"); });
}
EFI_STATUS EFIAPI SetBoolExThunk(const EFI_GUID* g, UINTN t, BOOLEAN v) {
  return PlatformServiceCall("Pcd.SetBoolEx", __builtin_return_address(0),
                             [&] { return Db().Set(true, g, t, PcdType::kBool, v, "SetBoolEx"); });
}

}  // namespace

// A key without a token space sorts before every key with one, and keys then sort by token. GUID
// bytes break ties only when both keys have a space, so the same token number gives separate slots
// with and without a space.
bool PcdDatabase::Key::operator<(const Key& o) const {
  if (has_space != o.has_space) return has_space < o.has_space;
  if (token != o.token) return token < o.token;
  if (!has_space) return false;
  return std::memcmp(&space, &o.space, sizeof space) < 0;
}

PcdDatabase::Key PcdDatabase::MakeKey(const EFI_GUID* space, std::uint64_t token) {
  Key k{space != nullptr, {}, token};
  if (space != nullptr) k.space = *space;
  return k;
}

// A scalar slot always gets 8 bytes, whatever its width, so a full 64-bit value is stored and read
// back. A pointer slot gets the requested capacity, raised to 1 when it is 0. size starts at 0 for
// pointers and at the width for scalars.
PcdDatabase::Slot PcdDatabase::MakeSlot(PcdType type, std::size_t capacity) {
  if (type != PcdType::kPointer) capacity = 8;
  if (capacity == 0) capacity = 1;
  Slot s{type, std::make_unique<std::uint8_t[]>(capacity), capacity, type == PcdType::kPointer ? 0 : WidthOf(type)};
  std::memset(s.storage.get(), 0, capacity);
  return s;
}

// insert_or_assign lets a later board entry with the same token and space replace an earlier one.
PcdDatabase::PcdDatabase(const Board& board) {
  if (gLive != nullptr) {
    std::fputs("a second configuration database was created while another is live\n", stderr);
    std::abort();
  }
  for (const PcdEntry& e : board.pcds) {
    Slot s = MakeSlot(e.type, e.bytes.size());
    // A pointer slot's capacity and size both equal the board's byte count, so SetPtr can never
    // write more than that; a scalar keeps the board value in all eight bytes.
    if (e.type == PcdType::kPointer) {
      if (!e.bytes.empty()) std::memcpy(s.storage.get(), e.bytes.data(), e.bytes.size());
      s.size = e.bytes.size();
    } else {
      Store(s.storage.get(), e.value, 8);
    }
    slots_.insert_or_assign(MakeKey(e.token_space ? &*e.token_space : nullptr, e.token), std::move(s));
  }

  PCD_TOKEN_PROTOCOL& t = token_protocol_;
  t.SetSku = SetSkuThunk;
  t.Get8 = Get8Thunk;
  t.Get16 = Get16Thunk;
  t.Get32 = Get32Thunk;
  t.Get64 = Get64Thunk;
  t.GetPtr = GetPtrThunk;
  t.GetBool = GetBoolThunk;
  t.GetSize = GetSizeThunk;
  t.Get8Ex = Get8ExThunk;
  t.Get16Ex = Get16ExThunk;
  t.Get32Ex = Get32ExThunk;
  t.Get64Ex = Get64ExThunk;
  t.GetPtrEx = GetPtrExThunk;
  t.GetBoolEx = GetBoolExThunk;
  t.GetSizeEx = GetSizeExThunk;
  t.Set8 = Set8Thunk;
  t.Set16 = Set16Thunk;
  t.Set32 = Set32Thunk;
  t.Set64 = Set64Thunk;
  t.SetPtr = SetPtrThunk;
  t.SetBool = SetBoolThunk;
  // Slots 21-26 hold the token-space setters in the order 8, 16, 32, 64, pointer, bool.
  t.SetEx[0] = reinterpret_cast<VOID*>(Set8ExThunk);
  t.SetEx[1] = reinterpret_cast<VOID*>(Set16ExThunk);
  t.SetEx[2] = reinterpret_cast<VOID*>(Set32ExThunk);
  t.SetEx[3] = reinterpret_cast<VOID*>(Set64ExThunk);
  t.SetEx[4] = reinterpret_cast<VOID*>(SetPtrExThunk);
  t.SetEx[5] = reinterpret_cast<VOID*>(SetBoolExThunk);

  // The PI table maps every entry to a token-space thunk.
  EFI_PCD_PROTOCOL& p = pi_protocol_;
  p.SetSku = SetSkuThunk;
  p.Get8 = Get8ExThunk;
  p.Get16 = Get16ExThunk;
  p.Get32 = Get32ExThunk;
  p.Get64 = Get64ExThunk;
  p.GetPtr = GetPtrExThunk;
  p.GetBool = GetBoolExThunk;
  p.GetSize = GetSizeExThunk;
  p.Set8 = Set8ExThunk;
  p.Set16 = Set16ExThunk;
  p.Set32 = Set32ExThunk;
  p.Set64 = Set64ExThunk;
  p.SetPtr = SetPtrExThunk;
  p.SetBool = SetBoolExThunk;

  // Published only after every slot and table entry is in place.
  gLive = this;
}

PcdDatabase::~PcdDatabase() {
  if (gLive == this) gLive = nullptr;
}

PcdDatabase* PcdDatabase::Live() { return gLive; }

// The token space is kept only for token-space calls with a non-null GUID.
void PcdDatabase::Fault(PcdFault::Kind kind, bool ex, const EFI_GUID* space, std::uint64_t token, const char* op) {
  PcdFault f{kind, std::nullopt, token, op};
  if (ex && space != nullptr) f.token_space = *space;
  faults_.push_back(f);
  Timeline::Instant(std::string("configuration value fault in ") + op + " token " + std::to_string(token), "fault");
}

// A token-space call with a null GUID faults before any lookup. Plain calls use keys without a
// space and never reach slots declared under one. Setters pass faultIfMissing false and create the
// missing token instead.
PcdDatabase::Slot* PcdDatabase::Find(bool ex, const EFI_GUID* space, std::uint64_t token, const char* op,
                                     bool faultIfMissing) {
  if (ex && space == nullptr) {
    Fault(PcdFault::Kind::kNullTokenSpace, ex, space, token, op);
    return nullptr;
  }
  const auto it = slots_.find(MakeKey(ex ? space : nullptr, token));
  if (it != slots_.end()) return &it->second;
  if (faultIfMissing) Fault(PcdFault::Kind::kUnknownToken, ex, space, token, op);
  return nullptr;
}

// A missing token gives 0 after Find's kUnknownToken fault, and a pointer slot faults and gives 0.
// A scalar of another type faults but still returns its low bytes: a 16-bit slot holding 0x1234
// read by Get8 gives 0x34. A bool read tests all eight bytes, so GetBool on that slot gives 1.
std::uint64_t PcdDatabase::Get(bool ex, const EFI_GUID* space, std::uint64_t token, PcdType want, const char* op) {
  std::uint64_t result = 0;
  if (Slot* s = Find(ex, space, token, op, true)) {
    if (s->type == PcdType::kPointer) {
      Fault(PcdFault::Kind::kWrongType, ex, space, token, op);
    } else {
      if (s->type != want) Fault(PcdFault::Kind::kWrongType, ex, space, token, op);
      result = Load(s->storage.get(), WidthOf(want));
      if (want == PcdType::kBool) result = Load(s->storage.get(), 8) != 0 ? 1 : 0;
    }
  }
  TraceCall(op, ex, space, token, "-> " + HexText(result));
  return result;
}

// Returns the slot's own storage, so the caller sees later writes. Scalar slots are returned too,
// with no type check.
void* PcdDatabase::GetPtr(bool ex, const EFI_GUID* space, std::uint64_t token, const char* op) {
  Slot* s = Find(ex, space, token, op, true);
  void* result = s != nullptr ? s->storage.get() : nullptr;
  TraceCall(op, ex, space, token, "-> " + HexText(reinterpret_cast<std::uintptr_t>(result)));
  return result;
}

// The width for scalars and the last written length for pointers; 0 for a missing token.
std::uint64_t PcdDatabase::GetSize(bool ex, const EFI_GUID* space, std::uint64_t token, const char* op) {
  const Slot* s = Find(ex, space, token, op, true);
  const std::uint64_t result = s != nullptr ? s->size : 0;
  TraceCall(op, ex, space, token, "-> " + std::to_string(result));
  return result;
}

EFI_STATUS PcdDatabase::Set(bool ex, const EFI_GUID* space, std::uint64_t token, PcdType type, std::uint64_t value,
                            const char* op) {
  EFI_STATUS status = EFI_SUCCESS;
  if (ex && space == nullptr) {
    Fault(PcdFault::Kind::kNullTokenSpace, ex, space, token, op);
    status = EFI_INVALID_PARAMETER;
  } else {
    Slot* s = Find(ex, space, token, op, false);
    if (s == nullptr) {
      // A token the board does not declare takes the type of its first write.
      s = &slots_.emplace(MakeKey(ex ? space : nullptr, token), MakeSlot(type, 8)).first->second;
    }
    // A slot of another type rejects the write with EFI_INVALID_PARAMETER and records no fault.
    // Set16 on a bool slot, for example, leaves it unchanged, though the write is still logged.
    if (s->type != type) {
      status = EFI_INVALID_PARAMETER;
    } else {
      // Bools are stored as 0 or 1 across eight bytes: SetBool(0x80) stores 1.
      if (type == PcdType::kBool) value = value != 0 ? 1 : 0;
      Store(s->storage.get(), value, 8);
    }
  }
  writes_.push_back(PcdWrite{
      ex && space != nullptr ? std::optional<EFI_GUID>(*space) : std::nullopt, token, type, value, {}, status});
  TraceCall(op, ex, space, token, HexText(value) + " -> " + HexText(status));
  return status;
}

EFI_STATUS PcdDatabase::SetPtr(bool ex, const EFI_GUID* space, std::uint64_t token, UINTN* size, const void* buffer,
                               const char* op) {
  EFI_STATUS status = EFI_SUCCESS;
  const UINTN asked = size != nullptr ? *size : 0;  // SetPtr may report the maximum back
  if (ex && space == nullptr) {
    Fault(PcdFault::Kind::kNullTokenSpace, ex, space, token, op);
    status = EFI_INVALID_PARAMETER;
  } else if (size == nullptr || (buffer == nullptr && *size != 0)) {
    status = EFI_INVALID_PARAMETER;
  } else {
    Slot* s = Find(ex, space, token, op, false);
    // An undeclared pointer token takes its first write's size as capacity, or 1 for an empty
    // write. After a 4-byte first write, a 6-byte write reports 4 and fails.
    if (s == nullptr)
      s = &slots_.emplace(MakeKey(ex ? space : nullptr, token), MakeSlot(PcdType::kPointer, *size)).first->second;
    if (s->type != PcdType::kPointer) {
      status = EFI_INVALID_PARAMETER;
    } else if (*size > s->capacity) {
      // PI volume 3: a buffer larger than the maximum size reports that size and fails.
      *size = s->capacity;
      status = EFI_INVALID_PARAMETER;
    } else {
      if (*size != 0) std::memcpy(s->storage.get(), buffer, *size);
      s->size = *size;
    }
  }
  // The log keeps the caller's bytes for the length asked, even when the call failed or *size was
  // replaced by the capacity.
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  writes_.push_back(PcdWrite{
      ex && space != nullptr ? std::optional<EFI_GUID>(*space) : std::nullopt, token, PcdType::kPointer, 0,
      bytes != nullptr ? std::vector<std::uint8_t>(bytes, bytes + asked) : std::vector<std::uint8_t>{}, status});
  TraceCall(op, ex, space, token,
            "size=" + (size ? std::to_string(*size) : std::string("null")) + " -> " + HexText(status));
  return status;
}

// A null space finds only the slots declared without one.
const PcdDatabase::Slot* PcdDatabase::FindHost(std::uint64_t token, const EFI_GUID* space) const {
  const auto it = slots_.find(MakeKey(space, token));
  return it == slots_.end() ? nullptr : &it->second;
}

// Reads all eight stored bytes whatever the slot's width.
std::optional<std::uint64_t> PcdDatabase::Value(std::uint64_t token, const EFI_GUID* space) const {
  const Slot* s = FindHost(token, space);
  if (s == nullptr || s->type == PcdType::kPointer) return std::nullopt;
  return Load(s->storage.get(), 8);
}

// Copies size bytes: the current length for a pointer slot, or the width for a scalar.
std::optional<std::vector<std::uint8_t>> PcdDatabase::Bytes(std::uint64_t token, const EFI_GUID* space) const {
  const Slot* s = FindHost(token, space);
  if (s == nullptr) return std::nullopt;
  return std::vector<std::uint8_t>(s->storage.get(), s->storage.get() + s->size);
}

// The unsigned difference wraps for addresses below the start, so one comparison checks both ends.
// With storage at 0x1000 and capacity 8, 0x1005 gives offset 5, while 0x0FFF and 0x1008 match
// nothing. Every slot is scanned, and only the token is reported, not its space.
std::optional<PcdDatabase::StorageHit> PcdDatabase::StorageAt(std::uint64_t address) const {
  for (const auto& [key, slot] : slots_) {
    const auto start = reinterpret_cast<std::uint64_t>(slot.storage.get());
    if (address - start < std::max<std::size_t>(slot.capacity, 1)) return StorageHit{key.token, address - start};
  }
  return std::nullopt;
}

// For a token the board did not declare, this is the type of its first write.
std::optional<PcdType> PcdDatabase::TypeOf(std::uint64_t token, const EFI_GUID* space) const {
  const Slot* s = FindHost(token, space);
  if (s == nullptr) return std::nullopt;
  return s->type;
}

}  // namespace sim
