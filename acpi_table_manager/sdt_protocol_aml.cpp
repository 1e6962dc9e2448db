// EFI_ACPI_SDT_PROTOCOL (PI 1.8 volume 5 chapter 9): access to the AML inside installed
// tables through handles. The decoding is the AML core's; these functions check the
// handles a caller passes, turn them into byte ranges for the core, and wrap each object
// the core answers with in a new handle that belongs to the caller until Close.
#include "acpi_table_manager/aml/aml_children.h"
#include "acpi_table_manager/aml/aml_decode.h"
#include "acpi_table_manager/aml/aml_path_tree.h"
#include "acpi_table_manager/sdt_protocol_handles.h"
#include "acpi_table_manager/table_store.h"

namespace {

// Whether the object `inner` lies wholly inside the `size` bytes at `outer`.
bool Inside(const SdtHandle* inner, const UINT8* outer, UINT64 size) {
  const auto start = reinterpret_cast<UINTN>(inner->buffer);
  const auto base = reinterpret_cast<UINTN>(outer);
  return start >= base && start - base <= size && inner->size <= size - (start - base);
}

// A new object handle on a decoded object.
EFI_STATUS ObjectHandleReturn(const AmlObject& object, EFI_ACPI_HANDLE* out) {
  SdtHandle* h = SdtHandleNew(kObjectHandleSignature, const_cast<UINT8*>(object.start), object.size, object.row);
  if (h == nullptr) return EFI_OUT_OF_RESOURCES;
  *out = h;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI SdtGetOption(EFI_ACPI_HANDLE handle, UINTN index, EFI_ACPI_DATA_TYPE* type, const VOID** data,
                               UINTN* size) {
  const SdtHandle* h = SdtObjectHandle(handle);
  if (h == nullptr || type == nullptr || data == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  AmlOption option{EFI_ACPI_DATA_TYPE_NONE, nullptr, 0};
  if (EfiError(AmlObjectOption(SdtHandleObject(h), index, &option))) return EFI_INVALID_PARAMETER;
  *type = option.type;
  if (index <= h->encoding->operandCount) {  // beyond the operands data and size stay as they were
    *data = option.data;
    *size = option.size;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SdtSetOption(EFI_ACPI_HANDLE handle, UINTN index, const VOID* data, UINTN size) {
  SdtHandle* h = SdtObjectHandle(handle);
  if (h == nullptr || (data == nullptr && size != 0)) return EFI_INVALID_PARAMETER;
  const EFI_STATUS status = AmlOptionWrite(h->buffer, h->size, h->encoding, index, data, size);
  if (EfiError(status)) return status;
  h->modified = 1;  // Close repairs the table's checksum
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SdtGetChild(EFI_ACPI_HANDLE parentHandle, EFI_ACPI_HANDLE* handle) {
  if (parentHandle == nullptr || handle == nullptr) return EFI_INVALID_PARAMETER;
  const SdtHandle* current = nullptr;
  AmlObject currentObject{};
  if (*handle != nullptr) {
    current = SdtObjectHandle(*handle);
    if (current == nullptr) return EFI_INVALID_PARAMETER;
    currentObject = SdtHandleObject(current);
  }

  AmlObject next{};
  EFI_STATUS status = EFI_INVALID_PARAMETER;
  if (const SdtHandle* table = SdtTableHandle(parentHandle); table != nullptr) {
    // The core refuses a current child outside the table's body itself.
    status = AmlTableNextChild(table->buffer, table->size, current != nullptr ? &currentObject : nullptr, &next);
  } else if (const SdtHandle* parent = SdtObjectHandle(parentHandle); parent != nullptr) {
    // A current child that is not inside the parent (another object's, another table's)
    // says nothing about where the parent's next child starts.
    if (current != nullptr && !Inside(current, parent->buffer, parent->size)) return EFI_INVALID_PARAMETER;
    status = AmlObjectNextChild(SdtHandleObject(parent), current != nullptr ? &currentObject : nullptr, &next);
  }
  if (EfiError(status)) return EFI_INVALID_PARAMETER;
  if (next.start == nullptr) {
    *handle = nullptr;
    return EFI_SUCCESS;
  }
  // The previous child stays open: every handle returned is the caller's to close.
  return ObjectHandleReturn(next, handle);
}

EFI_STATUS EFIAPI SdtFindPath(EFI_ACPI_HANDLE start, VOID* path, EFI_ACPI_HANDLE* handle) {
  if (start == nullptr || path == nullptr || handle == nullptr) return EFI_INVALID_PARAMETER;
  const auto* text = static_cast<const CHAR8*>(path);
  AmlPathResult result{};
  EFI_STATUS status = EFI_INVALID_PARAMETER;
  const SdtHandle* table = SdtTableHandle(start);
  if (table != nullptr) {
    status = AmlFindPathInTable(table->buffer, table->size, text, &result);
  } else if (const SdtHandle* object = SdtObjectHandle(start); object != nullptr) {
    status = AmlFindPathInObject(SdtHandleObject(object), text, &result);
  }
  if (EfiError(status)) return status == EFI_OUT_OF_RESOURCES ? status : EFI_INVALID_PARAMETER;

  if (result.wholeTable) {  // '\' from a table handle: a second handle on the same table
    SdtHandle* h = SdtHandleNew(kTableHandleSignature, table->buffer, table->size, nullptr);
    if (h == nullptr) return EFI_OUT_OF_RESOURCES;
    *handle = h;
    return EFI_SUCCESS;
  }
  if (result.object.start == nullptr) {
    *handle = nullptr;
    return EFI_SUCCESS;
  }
  return ObjectHandleReturn(result.object, handle);
}
