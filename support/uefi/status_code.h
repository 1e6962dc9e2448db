// Status codes (PI specification volume 3, chapter 6): the report-status-code handler
// protocol through which listeners are registered, and the status-code protocol through
// which firmware reports.
#pragma once

#include "support/uefi/guid.h"
#include "support/uefi/status.h"
#include "support/uefi/tables.h"

using EFI_STATUS_CODE_TYPE = UINT32;
using EFI_STATUS_CODE_VALUE = UINT32;

inline constexpr EFI_STATUS_CODE_TYPE EFI_STATUS_CODE_TYPE_MASK = 0x000000FF;
inline constexpr EFI_STATUS_CODE_TYPE EFI_PROGRESS_CODE = 0x00000001;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_CODE = 0x00000002;

// Software class, EFI boot service subclass: exit boot services progress code.
inline constexpr EFI_STATUS_CODE_VALUE kStatusCodeExitBootServices = 0x03101019;
// Software class, DXE core subclass: handoff to the boot device selection phase.
inline constexpr EFI_STATUS_CODE_VALUE kStatusCodeDxeCoreHandoffToBds = 0x03090001;

inline constexpr EFI_GUID kRscHandlerProtocolGuid = "86212936-0E76-41C8-A03A-2AF2FC1C39E2"_guid;
inline constexpr EFI_GUID kStatusCodeRuntimeProtocolGuid = "D2B2B828-0826-48A7-B3DF-983C006024F0"_guid;

// EFI_STATUS_CODE_DATA: header size (2), size (2), type GUID (16), data.
struct EFI_STATUS_CODE_DATA {
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
};
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20);

using EFI_RSC_HANDLER_CALLBACK = EFI_STATUS(EFIAPI*)(EFI_STATUS_CODE_TYPE CodeType, EFI_STATUS_CODE_VALUE Value,
                                                     UINT32 Instance, EFI_GUID* CallerId, EFI_STATUS_CODE_DATA* Data);

struct EFI_RSC_HANDLER_PROTOCOL {
  EFI_STATUS(EFIAPI* Register)(EFI_RSC_HANDLER_CALLBACK Callback, EFI_TPL Tpl);
  EFI_STATUS(EFIAPI* Unregister)(EFI_RSC_HANDLER_CALLBACK Callback);
};
static_assert(sizeof(EFI_RSC_HANDLER_PROTOCOL) == 16);

struct EFI_STATUS_CODE_PROTOCOL {
  EFI_STATUS(EFIAPI* ReportStatusCode)
  (EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID* CallerId,
   const EFI_STATUS_CODE_DATA* Data);
};
static_assert(sizeof(EFI_STATUS_CODE_PROTOCOL) == 8);
