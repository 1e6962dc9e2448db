// The platform's SMBIOS store behind EFI_SMBIOS_PROTOCOL: Add, Remove and GetNext over
// records kept in core pool memory (so a record pointer GetNext returns is memory the
// firmware can read), and the structure table an operating system would find.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/core/dxe_core.h"
#include "support/uefi/smbios.h"

namespace sim {

// The longest string area Add accepts after a record's formatted area (strings and the
// closing NUL); a record whose area does not end within it is refused.
inline constexpr std::size_t kSmbiosMaxStringArea = 0xFFFF;

class SmbiosTable {
 public:
  // `core` must outlive the table. The version goes into MajorVersion/MinorVersion and
  // into the entry point of the dump.
  SmbiosTable(DxeCore& core, std::uint8_t major, std::uint8_t minor);
  ~SmbiosTable();
  SmbiosTable(const SmbiosTable&) = delete;
  SmbiosTable& operator=(const SmbiosTable&) = delete;

  EFI_SMBIOS_PROTOCOL* Protocol() { return &protocol_.iface; }
  std::uint8_t MajorVersion() const { return protocol_.iface.MajorVersion; }
  std::uint8_t MinorVersion() const { return protocol_.iface.MinorVersion; }

  struct Record {
    std::uint16_t handle;
    EFI_HANDLE producer;
    std::uint8_t* bytes;  // in core pool memory: formatted area, strings, closing NUL
    std::size_t size;
  };
  // In the order they were added.
  const std::vector<Record>& Records() const { return records_; }
  std::vector<std::uint8_t> RecordBytes(std::size_t index) const;

  // The structure table (every record, then an end-of-table record of type 127).
  std::vector<std::uint8_t> StructureTable() const;
  // A 64-bit (SMBIOS 3) entry point at offset 0 followed by the structure table at
  // offset 0x20: the file layout `dmidecode --from-dump` reads.
  std::vector<std::uint8_t> DumpImage() const;

  // Publishes the table as an operating system finds it: the 64-bit entry point and the
  // structure table in runtime-services pages below 4 GiB, the entry point installed as
  // the SMBIOS 3 configuration table. From then on every Add and Remove publishes the
  // table anew (new pages, the configuration table replaced, the old pages freed).
  EFI_STATUS Publish();
  // The published entry point, or 0 before Publish.
  EFI_PHYSICAL_ADDRESS PublishedAddress() const { return published_; }

  EFI_STATUS Add(EFI_HANDLE producer, EFI_SMBIOS_HANDLE* handle, const EFI_SMBIOS_TABLE_HEADER* record);
  EFI_STATUS Remove(EFI_SMBIOS_HANDLE handle);
  EFI_STATUS GetNext(EFI_SMBIOS_HANDLE* handle, const EFI_SMBIOS_TYPE* type, EFI_SMBIOS_TABLE_HEADER** record,
                     EFI_HANDLE* producer);

 private:
  struct Wrapped {
    EFI_SMBIOS_PROTOCOL iface;  // first: the protocol's This pointer finds the table
    SmbiosTable* self;
  };
  bool HandleInUse(std::uint16_t handle) const;
  // The entry point of `table` when the table lies at `tableAddress`, padded to 0x20 bytes.
  std::vector<std::uint8_t> EntryPoint(const std::vector<std::uint8_t>& table, std::uint64_t tableAddress) const;
  static SmbiosTable& From(const EFI_SMBIOS_PROTOCOL* p) { return *reinterpret_cast<const Wrapped*>(p)->self; }
  static EFI_STATUS EFIAPI AddEntry(const EFI_SMBIOS_PROTOCOL* This, EFI_HANDLE producer, EFI_SMBIOS_HANDLE* handle,
                                    EFI_SMBIOS_TABLE_HEADER* record);
  static EFI_STATUS EFIAPI UpdateStringEntry(const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE* handle, UINTN* number,
                                             CHAR8* text);
  static EFI_STATUS EFIAPI RemoveEntry(const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE handle);
  static EFI_STATUS EFIAPI GetNextEntry(const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE* handle,
                                        EFI_SMBIOS_TYPE* type, EFI_SMBIOS_TABLE_HEADER** record, EFI_HANDLE* producer);

  DxeCore& core_;
  Wrapped protocol_{};
  std::vector<Record> records_;
  bool publishing_ = false;
  EFI_PHYSICAL_ADDRESS published_ = 0;
  UINTN published_pages_ = 0;
};

}  // namespace sim
