// The platform's S3 save-state service: EFI_S3_SAVE_STATE_PROTOCOL over an in-memory
// boot script. Every entry keeps its opcode, width, address and values together with
// the image that recorded it; `boardsim boot` writes the script as s3-script.txt, one
// entry per line. Nothing replays the script: the simulated board never resumes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/uefi/s3_save_state.h"

namespace sim {

struct S3ScriptEntry {
  std::uint64_t id = 0;  // the entry's position handle; never 0
  std::uint16_t opcode = 0;
  bool is_label = false;
  std::string label;  // a label's text
  std::optional<std::uint32_t> width;
  std::optional<std::uint16_t> segment;
  std::optional<std::uint64_t> address;
  std::optional<std::uint64_t> count;
  std::vector<std::uint64_t> values;  // written units, or the data of a read-write or poll
  std::optional<std::uint64_t> mask;
  std::vector<std::pair<std::string, std::uint64_t>> extra;  // delay, entry point, ... by name
  std::string owner;                                         // the image whose code added it
};

class S3SaveState {
 public:
  // `nameCaller` names the image holding a return address; without it entries carry no owner.
  explicit S3SaveState(std::function<std::string(const void*)> nameCaller = {});
  S3SaveState(const S3SaveState&) = delete;
  S3SaveState& operator=(const S3SaveState&) = delete;

  // The interface to install; valid as long as this object lives.
  EFI_S3_SAVE_STATE_PROTOCOL* Protocol() { return &interface_.protocol; }

  // The script in order.
  const std::vector<S3ScriptEntry>& Entries() const { return entries_; }

  // Writes one line per entry.
  void WriteScript(std::ostream& out) const;

  // Largest count of units (or bytes of an information or SMBus buffer) one entry may
  // carry; larger requests are refused as invalid parameters.
  static constexpr std::uint64_t kMaxUnits = 4096;

 private:
  struct Interface {
    EFI_S3_SAVE_STATE_PROTOCOL protocol;  // first, so the protocol pointer is the interface's
    S3SaveState* self;
  };
  static S3SaveState* From(const EFI_S3_SAVE_STATE_PROTOCOL* protocol);

  static EFI_STATUS EFIAPI Write(const EFI_S3_SAVE_STATE_PROTOCOL* self, UINT16 opcode, ...);
  static EFI_STATUS EFIAPI Insert(const EFI_S3_SAVE_STATE_PROTOCOL* self, BOOLEAN beforeOrAfter,
                                  EFI_S3_BOOT_SCRIPT_POSITION* position, UINT16 opcode, ...);
  static EFI_STATUS EFIAPI Label(const EFI_S3_SAVE_STATE_PROTOCOL* self, BOOLEAN beforeOrAfter,
                                 BOOLEAN createIfNotFound, EFI_S3_BOOT_SCRIPT_POSITION* position, const CHAR8* label);
  static EFI_STATUS EFIAPI Compare(const EFI_S3_SAVE_STATE_PROTOCOL* self, EFI_S3_BOOT_SCRIPT_POSITION position1,
                                   EFI_S3_BOOT_SCRIPT_POSITION position2, UINTN* relativePosition);

  // Index of the entry a position names, or nullopt.
  std::optional<std::size_t> IndexOf(EFI_S3_BOOT_SCRIPT_POSITION position) const;
  // Places `entry` before or after `position` (the start or the end when it is null) and
  // hands its position back through `position`.
  EFI_STATUS Place(S3ScriptEntry entry, bool before, EFI_S3_BOOT_SCRIPT_POSITION* position);
  std::string OwnerOf(const void* returnAddress) const;

  Interface interface_;
  std::function<std::string(const void*)> name_caller_;
  std::vector<S3ScriptEntry> entries_;
  std::uint64_t next_id_ = 1;
};

// The opcode's name as the boot script calls it ("IO_WRITE", "MEM_READ_WRITE", ...), or
// "OPCODE_0xNN" for an unknown one.
std::string S3OpcodeName(std::uint16_t opcode);

// One entry as a line of s3-script.txt (no newline), for example
//   IO_READ_WRITE opcode=0x01 width=Uint32 address=0x1830 value=0x00000003 mask=0xFFFFFFFF by=AcpiFixups
std::string S3EntryText(const S3ScriptEntry& entry);

}  // namespace sim
