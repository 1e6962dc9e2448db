/*
 * Implements `boardsim aml tree` and `boardsim aml find` over one table opened through an
 * AmlTableSession, which owns the store whose SDT protocol both commands drive. Each command opens
 * the session and takes a table handle from it. Tree walks GetChild depth first with an explicit
 * stack of parent/child handle pairs, printing each object's file offset, encoded size, opcode
 * name and defined name. Find calls FindPath once per path and folds the outcomes into one exit
 * code. Both close the table handle and any handle the protocol returned before they return.
 */
#include "sim/aml_cmd/aml_command.h"

#include <cstdio>
#include <iterator>
#include <memory>

#include "acpi_table_manager/aml/asl_path.h"
#include "sim/aml_cmd/aml_table_session.h"
#include "sim/trace/text.h"

namespace {

// Exit codes: 1 when the walk stopped early or a path was not found, 2 for input refused; 0 is
// full success.
constexpr int kIncomplete = 1;
constexpr int kBadInput = 2;

// A NameString as iasl lists names: '\' or '^' prefixes, then the segments joined by '.'.
std::string NameText(const UINT8* name, UINTN size) {
  std::string text;
  UINTN at = 0;
  while (at < size && (name[at] == '\\' || name[at] == '^')) text += static_cast<char>(name[at++]);
  // 0x2E (DualNamePrefix) is skipped alone; 0x2F (MultiNamePrefix) is followed by a count byte, so
  // two bytes go, and the count is not used because the loop takes every whole 4-byte group left.
  // For example, 2E 'PCI0' 'LPCB' gives "PCI0.LPCB", and a one-byte NullName gives "".
  if (at < size && name[at] == 0x2E) {
    ++at;
  } else if (at < size && name[at] == 0x2F) {
    at += 2;
  }
  // Trailing bytes short of a whole segment are dropped.
  for (bool first = true; at + 4 <= size; at += 4, first = false) {
    if (!first) text += '.';
    text.append(reinterpret_cast<const char*>(name + at), 4);
  }
  return text;
}

// The name a naming object defines (its NameString operand with the highest index), or "".
std::string DefinedName(EFI_ACPI_SDT_PROTOCOL& sdt, const SdtHandle* h) {
  const AmlOpcodeInfo* row = h->encoding;
  if ((row->attributes & kAmlInNamespace) == 0) return "";
  // Operands are scanned from the last back, and formats[i - 1] describes option i, so GetOption
  // numbers operands from 1.
  for (UINTN i = row->operandCount; i > 0; --i) {
    if (row->formats[i - 1] != kAmlName) continue;
    EFI_ACPI_DATA_TYPE type = EFI_ACPI_DATA_TYPE_NONE;
    const VOID* data = nullptr;
    UINTN size = 0;
    // A failing GetOption or a non-NameString type gives "", with no fallback to an earlier name
    // operand.
    if (EfiError(sdt.GetOption(const_cast<SdtHandle*>(h), i, &type, &data, &size)) ||
        type != EFI_ACPI_DATA_TYPE_NAME_STRING)
      return "";
    return NameText(static_cast<const UINT8*>(data), size);
  }
  return "";
}

std::string Hex(std::uint64_t v) { return sim::HexText(v); }

// One level of the depth-first walk: a parent and the child most recently returned.
struct Level {
  EFI_ACPI_HANDLE parent;
  EFI_ACPI_HANDLE child;
};

}  // namespace

int RunAmlTreeCommand(const std::string& tableFile, std::ostream& out, std::ostream& err) {
  const std::unique_ptr<AmlTableSession> session = AmlTableSession::Open(tableFile, err);
  if (!session) return kBadInput;
  EFI_ACPI_SDT_PROTOCOL& sdt = session->sdt();
  const std::string prefix = AmlMessagePrefix(tableFile);
  EFI_ACPI_HANDLE table = session->OpenTable();
  if (table == nullptr) {
    err << prefix << "no memory for a table handle\n";
    return kBadInput;
  }

  // An explicit stack instead of recursion: bodies nest as deep as the AML says.
  std::vector<Level> levels{{table, nullptr}};
  int result = 0;
  // Invariant: each level's parent is open, and its child is the handle GetChild last returned for
  // it, still open.
  while (!levels.empty()) {
    Level& level = levels.back();
    EFI_ACPI_HANDLE next = level.child;
    // A null child asks for the first child; a non-null one asks for the child after it, so the
    // old child must stay open until this call has used it.
    const EFI_STATUS status = sdt.GetChild(level.parent, &next);
    if (EfiError(status)) {
      const auto* parent = static_cast<const SdtHandle*>(level.parent);
      const auto* child = static_cast<const SdtHandle*>(level.child);
      // From the test: a Method at 0x2A whose body fails after a Noop at 0x31 reports "MethodOp at
      // 0x2A after the object at 0x31"; the table handle itself reads as "table body".
      err << prefix << "the walk stopped: GetChild gave " << sim::StatusText(status) << " in the "
          << (parent == table
                  ? std::string("table body")
                  : std::string(AmlOpcodeName(parent->encoding)) + " at " + Hex(session->Offset(parent->buffer)))
          << (child != nullptr ? " after the object at " + Hex(session->Offset(child->buffer)) : std::string()) << "\n";
      // The lines already printed stay on `out`; the handles still held are closed after the loop.
      result = kIncomplete;
      break;
    }
    if (level.child != nullptr) sdt.Close(level.child);
    level.child = next;
    if (next == nullptr) {
      // This level is done; its parent is the child of the level below and closes with it.
      if (levels.size() == 1) sdt.Close(level.parent);
      levels.pop_back();
      continue;
    }
    const auto* h = static_cast<const SdtHandle*>(next);
    const std::string name = DefinedName(sdt, h);
    char head[48];
    // Each field is at most 18 characters, so the whole head needs at most 39 bytes and 48 always
    // suffices.
    std::snprintf(head, sizeof head, "0x%06llX 0x%06llX ", static_cast<unsigned long long>(session->Offset(h->buffer)),
                  static_cast<unsigned long long>(h->size));
    // Objects found at the bottom level get no indent; each deeper level adds two spaces.
    out << head << std::string(2 * (levels.size() - 1), ' ') << AmlOpcodeName(h->encoding)
        << (name.empty() ? "" : " " + name) << "\n";
    // Pushing the object as a new parent lists its children before its next sibling.
    levels.push_back({next, nullptr});
  }
  // After a failure every handle still open is released, innermost first.
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    if (it->child != nullptr) sdt.Close(it->child);
    // Only the bottom level's parent, the table handle, is closed here; every other parent is the
    // child of the level below and is closed by the next iteration.
    if (std::next(it) == levels.rend()) sdt.Close(it->parent);
  }
  return result;
}

int RunAmlFindCommand(const std::string& tableFile, const std::vector<std::string>& paths, std::ostream& out,
                      std::ostream& err) {
  const std::unique_ptr<AmlTableSession> session = AmlTableSession::Open(tableFile, err);
  if (!session) return kBadInput;
  EFI_ACPI_SDT_PROTOCOL& sdt = session->sdt();
  const std::string prefix = AmlMessagePrefix(tableFile);
  EFI_ACPI_HANDLE table = session->OpenTable();
  if (table == nullptr) {
    err << prefix << "no memory for a table handle\n";
    return kBadInput;
  }

  // A bad path or undecodable AML outranks a path not found when the exit code is chosen.
  bool missing = false, bad = false;
  for (const std::string& path : paths) {
    EFI_ACPI_HANDLE found = nullptr;
    const EFI_STATUS status = sdt.FindPath(table, const_cast<char*>(path.c_str()), &found);
    if (EfiError(status)) {
      bad = true;
      out << path << "\tnot found\n";
      // A measure of 0 means the text does not convert to a path; any other failure is reported
      // with its status, EFI_INVALID_PARAMETER marked as AML that does not decode.
      if (AslPathMeasure(path.c_str()) == 0) {
        err << prefix << "\"" << path
            << "\" is not an ASL path (segments of one to four characters A-Z, a-z, 0-9 and _, a "
               "four-character one not starting with a digit, separated by '.', after '\\' or '^' prefixes)\n";
      } else {
        err << prefix << "FindPath for \"" << path << "\" gave " << sim::StatusText(status)
            << (status == EFI_INVALID_PARAMETER ? " (the AML does not decode)" : "") << "\n";
      }
      continue;
    }
    // Success with a null handle means no object has that path.
    if (found == nullptr) {
      missing = true;
      out << path << "\tnot found\n";
      continue;
    }
    const auto* h = static_cast<const SdtHandle*>(found);
    // A handle with the table-handle signature stands for the whole table, as for the path "\", so
    // there is no opcode to print.
    if (h->signature == kTableHandleSignature) {
      out << path << "\t0x0\tDefinitionBlock\n";
    } else {
      out << path << "\t" << Hex(session->Offset(h->buffer)) << "\t" << AmlOpcodeName(h->encoding) << "\n";
    }
    sdt.Close(found);
  }
  sdt.Close(table);
  return bad ? kBadInput : (missing ? kIncomplete : 0);
}
