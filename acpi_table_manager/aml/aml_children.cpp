/*
 * Finds the next child of a table body or of an object, one step per call, with the caller passing
 * back the previous answer as `current`. AmlNextObject is the shared scanner: from a cursor it
 * steps over NameStrings and decodes the first object it meets, using all the remaining room. A
 * table walk resumes scanning right after the current child. An object walk first looks through
 * the parent's operands that decoded as nested objects, then scans the body that AmlBodyStart
 * locates.
 */
#include "acpi_table_manager/aml/aml_children.h"

namespace {

// Stored into *next before any search, so a range that ends, or an object that fails to decode,
// leaves next->start null.
constexpr AmlObject kNoObject = {nullptr, 0, nullptr};

// Pointers are compared as integers, so a current child taken from another buffer can be tested
// against the body without ordering unrelated pointers.
UINTN Address(const UINT8* p) { return reinterpret_cast<UINTN>(p); }

}  // namespace

EFI_STATUS AmlNextObject(const UINT8* cursor, const UINT8* end, AmlObject* next) {
  if (cursor == nullptr || end == nullptr || next == nullptr || cursor > end) return EFI_INVALID_PARAMETER;
  *next = kNoObject;
  while (cursor < end) {
    const UINTN room = static_cast<UINTN>(end - cursor);
    const AmlOpcodeInfo* row = AmlOpcodeFind(cursor, room);
    if (row == nullptr) return EFI_INVALID_PARAMETER;
    // Any opcode that is not a NameString character starts an object and ends the search; if it
    // does not decode, the error returns with next->start still null.
    if ((row->attributes & kAmlIsNameChar) == 0) return AmlObjectDecode(cursor, room, next);
    UINTN size = 0;
    // A bare name or an invocation's name is stepped over; a size of 0 would never advance the
    // cursor, so it is refused.
    if (EfiError(AmlNameLength(cursor, room, &size)) || size == 0) return EFI_INVALID_PARAMETER;
    cursor += size;
  }
  return EFI_SUCCESS;
}

EFI_STATUS AmlTableNextChild(const UINT8* body, UINTN size, const AmlObject* current, AmlObject* next) {
  if (body == nullptr || next == nullptr) return EFI_INVALID_PARAMETER;
  const UINT8* cursor = body;
  if (current != nullptr) {
    // The current child must lie inside the body; its end is where the search resumes.
    if (current->start == nullptr || Address(current->start) < Address(body) ||
        Address(current->start) - Address(body) > size || current->size > size - (current->start - body))
      return EFI_INVALID_PARAMETER;
    cursor = current->start + current->size;
  }
  return AmlNextObject(cursor, body + size, next);
}

EFI_STATUS AmlObjectNextChild(const AmlObject& parent, const AmlObject* current, AmlObject* next) {
  if (parent.start == nullptr || parent.row == nullptr || next == nullptr) return EFI_INVALID_PARAMETER;
  if (current != nullptr && current->start == nullptr) return EFI_INVALID_PARAMETER;
  *next = kNoObject;
  const UINT8* end = parent.start + parent.size;
  // Each child returned lies strictly after this address, so passing no current child (the
  // parent's start) asks for the first child.
  const UINTN position = Address(current != nullptr ? current->start : parent.start);

  // Operands that are nested objects, in order.
  for (UINT32 i = 1; i <= parent.row->operandCount; ++i) {
    AmlOption option{};
    if (EfiError(AmlOptionParse(parent.row, parent.start, parent.size, i, &option))) return EFI_INVALID_PARAMETER;
    if (option.type == EFI_ACPI_DATA_TYPE_NONE) break;
    // Only operands that decoded as nested objects count as children; constants and name
    // references are skipped. The first such operand past the position is the answer.
    if (option.type == EFI_ACPI_DATA_TYPE_CHILD && Address(option.data) > position)
      return AmlObjectDecode(option.data, static_cast<UINTN>(end - option.data), next);
  }

  // Then the body.
  if ((parent.row->attributes & kAmlHasChildObj) == 0) return EFI_SUCCESS;
  const UINT8* body = nullptr;
  if (EfiError(AmlBodyStart(parent, &body))) return EFI_INVALID_PARAMETER;
  // No current child, or a current child that was an operand before the body, leads to the body's
  // first object.
  if (position < Address(body)) return AmlNextObject(body, end, next);
  // The current child is in the body: resume after it while that is inside the parent.
  if (position >= Address(end) || current->size >= Address(end) - position) return EFI_SUCCESS;
  return AmlNextObject(current->start + current->size, end, next);
}
