// The platform configuration database: the board's configuration values served
// through the token-number protocol and the PI EFI_PCD_PROTOCOL (support/uefi/pcd.h).
// The protocols carry no instance pointer, so their EFIAPI functions reach the single
// live PcdDatabase; constructing a second one while another lives aborts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "sim/board/board.h"
#include "support/uefi/pcd.h"

namespace sim {

// A call that real firmware would stop on with an assertion. Tests query these.
struct PcdFault {
  enum class Kind : std::uint8_t {
    kUnknownToken,    // read of a token the board does not declare
    kWrongType,       // read with a width or type other than the token's
    kNullTokenSpace,  // a token-space call with a null GUID
  };
  Kind kind;
  std::optional<EFI_GUID> token_space;
  std::uint64_t token;
  const char* operation;  // "Get8", "GetBoolEx", ...
};

// One write, in call order, refused ones included.
struct PcdWrite {
  std::optional<EFI_GUID> token_space;
  std::uint64_t token;
  PcdType type;                     // the type the caller wrote
  std::uint64_t value;              // numeric and boolean writes
  std::vector<std::uint8_t> bytes;  // pointer writes
  EFI_STATUS status = EFI_SUCCESS;  // what the caller was told
};

class PcdDatabase {
 public:
  explicit PcdDatabase(const Board& board);
  ~PcdDatabase();
  PcdDatabase(const PcdDatabase&) = delete;
  PcdDatabase& operator=(const PcdDatabase&) = delete;

  // Owned by this object; valid for its lifetime. The untyped slots of the token
  // protocol (set callbacks and token enumeration) are null.
  PCD_TOKEN_PROTOCOL* TokenProtocol() { return &token_protocol_; }
  EFI_PCD_PROTOCOL* PiProtocol() { return &pi_protocol_; }

  // Host-side view of the values, without faults or trace. A null token space means
  // the token-number space.
  std::optional<std::uint64_t> Value(std::uint64_t token, const EFI_GUID* tokenSpace = nullptr) const;
  // The value's bytes: a pointer value's current contents, a number's width in bytes.
  std::optional<std::vector<std::uint8_t>> Bytes(std::uint64_t token, const EFI_GUID* tokenSpace = nullptr) const;
  std::optional<PcdType> TypeOf(std::uint64_t token, const EFI_GUID* tokenSpace = nullptr) const;
  // The token whose value's storage holds `address` (what the pointer getter handed
  // out), with the address's offset into it.
  struct StorageHit {
    std::uint64_t token;
    std::uint64_t offset;
  };
  std::optional<StorageHit> StorageAt(std::uint64_t address) const;

  const std::vector<PcdFault>& Faults() const { return faults_; }
  void ClearFaults() { faults_.clear(); }
  const std::vector<PcdWrite>& Writes() const { return writes_; }
  void ClearWrites() { writes_.clear(); }
  std::uint64_t Sku() const { return sku_; }

  // The operations behind both protocols. `space` is the caller's token-space GUID for
  // the token-space calls (`ex`), ignored otherwise. `want` is the caller's type.
  std::uint64_t Get(bool ex, const EFI_GUID* space, std::uint64_t token, PcdType want, const char* op);
  void* GetPtr(bool ex, const EFI_GUID* space, std::uint64_t token, const char* op);
  std::uint64_t GetSize(bool ex, const EFI_GUID* space, std::uint64_t token, const char* op);
  EFI_STATUS Set(bool ex, const EFI_GUID* space, std::uint64_t token, PcdType type, std::uint64_t value,
                 const char* op);
  EFI_STATUS SetPtr(bool ex, const EFI_GUID* space, std::uint64_t token, UINTN* size, const void* buffer,
                    const char* op);
  void SetSku(std::uint64_t sku) { sku_ = sku; }

  // The live instance, or null.
  static PcdDatabase* Live();

 private:
  struct Key {
    bool has_space;
    EFI_GUID space;
    std::uint64_t token;
    bool operator<(const Key& o) const;
  };
  // Every value lives in its own fixed buffer so the pointer getter's result stays
  // valid for the database's lifetime. Numbers are stored little-endian in 8 bytes.
  struct Slot {
    PcdType type;
    std::unique_ptr<std::uint8_t[]> storage;
    std::size_t capacity;  // bytes of storage (a pointer value's maximum size)
    std::size_t size;      // current size in bytes
  };

  static Key MakeKey(const EFI_GUID* space, std::uint64_t token);
  static Slot MakeSlot(PcdType type, std::size_t capacity);
  Slot* Find(bool ex, const EFI_GUID* space, std::uint64_t token, const char* op, bool faultIfMissing);
  const Slot* FindHost(std::uint64_t token, const EFI_GUID* space) const;
  void Fault(PcdFault::Kind kind, bool ex, const EFI_GUID* space, std::uint64_t token, const char* op);

  std::map<Key, Slot> slots_;
  std::vector<PcdFault> faults_;
  std::vector<PcdWrite> writes_;
  std::uint64_t sku_ = 0;
  PCD_TOKEN_PROTOCOL token_protocol_{};
  EFI_PCD_PROTOCOL pi_protocol_{};
};

}  // namespace sim
