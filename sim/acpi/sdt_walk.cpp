/*
 * Reads the published ACPI namespace through the SDT protocol and condenses what it saw into an
 * SdtWalkSummary. WalkAcpiNamespace locates the protocol and allocates one zeroed Scratch block in
 * pool memory, whose fields are the out-parameters the protocol calls write. Walker::Run lists
 * tables, opens each DSDT or SSDT, looks up the root bridge and recurses through Children and
 * Visit. These hash every option and may write one integer back per block. A failing call is
 * counted in refused rather than stopping the walk, except where it ends a list.
 */
#include "sim/acpi/sdt_walk.h"

#include <algorithm>
#include <cstring>

#include "sim/core/dxe_core.h"
#include "sim/core/image_call.h"
#include "support/uefi/acpi_table_protocol.h"
#include "support/uefi/guids.h"
#include "support/uefi/status.h"

namespace sim {
namespace {

// Caps the table index loop even if GetAcpiTable never answers with an error.
constexpr std::uint32_t kMaxTables = 256;
constexpr std::uint32_t kMaxDepth = 48;
// A real machine's tables hold a hundred thousand objects and more; the walk reads the
// first few thousand, which is what a platform component touches and keeps a boot short.
constexpr std::uint32_t kMaxObjects = 2000;
constexpr UINTN kMaxOptions = 8;
constexpr std::size_t kHashedOptionBytes = 256;

// Out-parameters and path strings live in firmware memory, where the firmware build's
// image can write them: one pool block, laid out here.
struct Scratch {
  EFI_ACPI_SDT_HEADER* table;
  EFI_ACPI_TABLE_VERSION version;
  UINTN key;
  EFI_ACPI_HANDLE block;
  EFI_ACPI_HANDLE found;
  EFI_ACPI_DATA_TYPE type;
  const VOID* data;
  UINTN size;
  char aslPath[12];                      // "\_SB.PCI0"
  std::uint8_t amlPath[12];              // '\', the dual-name prefix, "_SB_" and "PCI0"
  std::uint8_t value[8];                 // an integer written back
  // One cursor slot per depth, so recursing into a child never overwrites the parent's position;
  // depths run from 0 to kMaxDepth.
  EFI_ACPI_HANDLE child[kMaxDepth + 1];  // the current child at each depth
};

// The 64-bit FNV-1a step. WalkAcpiNamespace seeds the digest with its offset basis, and the result
// depends on the order in which options are met.
void Mix(std::uint64_t& h, const void* bytes, std::size_t size) {
  const auto* b = static_cast<const std::uint8_t*>(bytes);
  for (std::size_t i = 0; i < size; ++i) h = (h ^ b[i]) * 0x100000001B3ull;
}

class Walker {
 public:
  Walker(EFI_ACPI_SDT_PROTOCOL* sdt, Scratch* s, SdtWalkSummary* summary) : sdt_(sdt), s_(s), sum_(summary) {}

  void Run() {
    for (std::uint32_t index = 0; index < kMaxTables; ++index) {
      // The list ends with EFI_NOT_FOUND.
      if (EfiError(CallImageNamed("SDT protocol GetAcpiTable", sdt_->GetAcpiTable, UINTN{index}, &s_->table,
                                  &s_->version, &s_->key)))
        break;
      ++sum_->tables;
      // A listed table still counts in `tables` even when no header came back.
      if (s_->table == nullptr) continue;
      const bool definitionBlock =
          std::memcmp(&s_->table->Signature, "DSDT", 4) == 0 || std::memcmp(&s_->table->Signature, "SSDT", 4) == 0;
      if (!definitionBlock) continue;
      if (Refused(CallImageNamed("SDT protocol OpenSdt", sdt_->OpenSdt, s_->key, &s_->block))) continue;
      ++sum_->blocks;
      // The write-back limit is per block, so it resets before each one.
      rewroteInBlock_ = false;
      const EFI_ACPI_HANDLE block = s_->block;
      FindRootBridge(block);
      Children(block, 0);
      Close(block);
    }
  }

 private:
  bool Refused(EFI_STATUS status) {
    if (!EfiError(status)) return false;
    ++sum_->refused;
    return true;
  }

  void Close(EFI_ACPI_HANDLE handle) { Refused(CallImageNamed("SDT protocol Close", sdt_->Close, handle)); }

  // "\_SB.PCI0" in its ASL form and in its AML form, from the block's handle.
  void FindRootBridge(EFI_ACPI_HANDLE block) {
    // Ten bytes copy the nine path characters and their terminating zero.
    std::memcpy(s_->aslPath, "\\_SB.PCI0", 10);
    const std::uint8_t aml[] = {'\\', 0x2E, '_', 'S', 'B', '_', 'P', 'C', 'I', '0', 0};
    std::memcpy(s_->amlPath, aml, sizeof aml);
    bool found = false;
    for (VOID* path : {static_cast<VOID*>(s_->aslPath), static_cast<VOID*>(s_->amlPath)}) {
      s_->found = nullptr;
      if (Refused(CallImageNamed("SDT protocol FindPath", sdt_->FindPath, block, path, &s_->found))) continue;
      if (s_->found == nullptr) continue;
      found = true;
      Close(s_->found);
    }
    // A block counts once even when both path forms find the bridge.
    sum_->root_bridge_found += found ? 1 : 0;
  }

  // Each child of `parent` in turn; every handle GetChild returns is ours to close.
  void Children(EFI_ACPI_HANDLE parent, std::uint32_t depth) {
    if (depth > kMaxDepth) return;
    // A null cursor asks GetChild for the first child. Each later call passes the previous child
    // and receives the next one in its place.
    s_->child[depth] = nullptr;
    for (;;) {
      // Once the object cap is reached the walk stops at every depth, since each level checks it
      // before asking for another child.
      if (sum_->objects >= kMaxObjects) break;
      const EFI_ACPI_HANDLE previous = s_->child[depth];
      const EFI_STATUS status = CallImageNamed("SDT protocol GetChild", sdt_->GetChild, parent, &s_->child[depth]);
      if (Refused(status)) {
        // The previous handle is closed only after GetChild has used it as the cursor, both on
        // success and on refusal.
        if (previous != nullptr) Close(previous);
        break;
      }
      if (previous != nullptr) Close(previous);
      const EFI_ACPI_HANDLE child = s_->child[depth];
      if (child == nullptr) break;
      Visit(child, depth + 1);
    }
  }

  void Visit(EFI_ACPI_HANDLE object, std::uint32_t depth) {
    ++sum_->objects;
    sum_->max_depth = std::max(sum_->max_depth, depth);
    std::uint8_t opcode = 0;
    for (UINTN index = 0; index < kMaxOptions; ++index) {
      s_->data = nullptr;
      s_->size = 0;
      if (Refused(CallImageNamed("SDT protocol GetOption", sdt_->GetOption, object, index, &s_->type, &s_->data,
                                 &s_->size)))
        break;
      if (s_->type == EFI_ACPI_DATA_TYPE_NONE) break;
      Mix(sum_->option_digest, &s_->type, sizeof s_->type);
      // At most the first 256 bytes of an option enter the digest, but its type always does.
      if (s_->data != nullptr) Mix(sum_->option_digest, s_->data, std::min<std::size_t>(s_->size, kHashedOptionBytes));
      // Option 0 carries the object's opcode. Option 1 of an integer constant is its value, which
      // is handed to WriteBack.
      if (index == 0 && s_->type == EFI_ACPI_DATA_TYPE_OPCODE && s_->data != nullptr && s_->size >= 1)
        opcode = *static_cast<const std::uint8_t*>(s_->data);
      if (index == 1 && s_->type == EFI_ACPI_DATA_TYPE_UINT) WriteBack(object, opcode);
    }
    Children(object, depth);
  }

  // The first integer constant of a block is written back as it is, through SetOption.
  void WriteBack(EFI_ACPI_HANDLE object, std::uint8_t opcode) {
    constexpr std::uint8_t kBytePrefix = 0x0A, kWordPrefix = 0x0B, kDWordPrefix = 0x0C, kQWordPrefix = 0x0E;
    // Allows one successful write per block and only values of 1 to 8 bytes, which fit in value. A
    // refused SetOption leaves the flag clear, so a later integer in the same block can try.
    if (rewroteInBlock_ || s_->data == nullptr || s_->size == 0 || s_->size > sizeof s_->value) return;
    if (opcode != kBytePrefix && opcode != kWordPrefix && opcode != kDWordPrefix && opcode != kQWordPrefix) return;
    // The value is copied into Scratch so that the protocol reads it from firmware memory, then
    // written back with the same bytes it reported.
    std::memcpy(s_->value, s_->data, s_->size);
    if (Refused(CallImageNamed("SDT protocol SetOption", sdt_->SetOption, object, UINTN{1},
                               static_cast<const VOID*>(s_->value), s_->size)))
      return;
    rewroteInBlock_ = true;
    ++sum_->rewritten;
  }

  EFI_ACPI_SDT_PROTOCOL* sdt_;
  Scratch* s_;
  SdtWalkSummary* sum_;
  bool rewroteInBlock_ = false;
};

}  // namespace

SdtWalkSummary WalkAcpiNamespace(DxeCore& core) {
  SdtWalkSummary summary;
  auto* sdt = static_cast<EFI_ACPI_SDT_PROTOCOL*>(core.LocateProtocol(kAcpiSdtProtocolGuid));
  if (sdt == nullptr) return summary;
  summary.protocol = true;
  summary.option_digest = 0xCBF29CE484222325ull;
  auto* scratch = static_cast<Scratch*>(core.AllocatePool(EfiBootServicesData, sizeof(Scratch)));
  // Without scratch memory, the summary reports the protocol as present with every count at 0.
  if (scratch == nullptr) return summary;
  std::memset(scratch, 0, sizeof(Scratch));
  Walker(sdt, scratch, &summary).Run();
  core.FreePool(scratch);
  return summary;
}

std::string SdtWalkText(const SdtWalkSummary& s) {
  if (!s.protocol) return "SDT walk: the SDT protocol is not installed";
  char digest[24];
  // Printed as 16 zero-padded hexadecimal digits.
  std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(s.option_digest));
  return "SDT walk: " + std::to_string(s.tables) + " tables listed, " + std::to_string(s.blocks) +
         " definition blocks opened, " + std::to_string(s.objects) + " objects, depth " + std::to_string(s.max_depth) +
         ", \\_SB.PCI0 found in " + std::to_string(s.root_bridge_found) + ", " + std::to_string(s.rewritten) +
         " integers written back, " + std::to_string(s.refused) + " calls refused, options " + digest;
}

}  // namespace sim
