#include "aml_name_patcher/dsdt_integer_name_patch.h"

#include "aml_name_patcher/acpi_protocols.h"
#include "aml_name_patcher/aml_integer_name.h"
#include "aml_name_patcher/dsdt_copy_find.h"
#include "support/frame/driver_frame.h"
#include "support/lib/mem.h"

namespace {

// The widest integer the patch writes.
constexpr UINTN kMaxValueSize = 4;

}  // namespace

EFI_STATUS DsdtIntegerNamePatch(UINT32 name, const void* value, UINTN size) {
  if (value == nullptr) return EFI_INVALID_PARAMETER;
  if (gAcpiTableProtocol == nullptr) AcpiProtocolsLocate();
  if (gAcpiTableProtocol == nullptr) return EFI_NOT_READY;

  EFI_ACPI_SDT_HEADER* copy = nullptr;
  UINTN key = 0;
  EFI_STATUS status = DsdtCopyFind(&copy, &key);
  if (EfiError(status)) return status;
  if (copy == nullptr) return EFI_NOT_FOUND;

  auto* bytes = reinterpret_cast<UINT8*>(copy);
  const AmlIntegerNameSite site = AmlIntegerNameFind(bytes, copy->Length, name, size);
  status = site.status;
  if (status == EFI_SUCCESS) {
    // AmlIntegerNameFind accepts only sizes 2 and 4, with the data inside the copy.
    UINT8 original[kMaxValueSize];
    MemMove(original, bytes + site.valueOffset, size);
    MemMove(bytes + site.valueOffset, value, size);
    // The installed DSDT must go before its replacement comes in: the store holds one
    // DSDT at a time. The uninstall's status is not examined: if the old table is still
    // there, the installation below is refused and says so.
    gAcpiTableProtocol->UninstallAcpiTable(gAcpiTableProtocol, key);
    UINTN newKey = 0;
    status = gAcpiTableProtocol->InstallAcpiTable(gAcpiTableProtocol, copy, copy->Length, &newKey);
    if (EfiError(status)) {
      // Without this the platform would boot with no DSDT at all. When a DSDT is in fact
      // still installed (the old one, or the patched one whose publication failed), the
      // store refuses this second DSDT and nothing changes. The restore's own status is
      // not reported: the caller learns why the patch failed.
      MemMove(bytes + site.valueOffset, original, size);
      gAcpiTableProtocol->InstallAcpiTable(gAcpiTableProtocol, copy, copy->Length, &newKey);
    }
  }
  gBS->FreePool(copy);
  return status;
}
