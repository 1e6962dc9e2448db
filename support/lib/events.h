// Event helpers.
#pragma once

#include "support/uefi/uefi.h"

// Creates a notify-signal event, registers it for installations of `protocol` and
// signals it once right away, so a protocol already installed is handled at once. The
// statuses of the three boot services are not examined.
EFI_EVENT ProtocolNotifyEventCreate(const EFI_GUID& protocol, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify,
                                    void** registration);

// Joins the ready-to-boot event group at TPL_CALLBACK with `notify` (an empty function
// when null). Returns CreateEventEx's status.
EFI_STATUS ReadyToBootEventCreate(EFI_EVENT_NOTIFY notify, EFI_EVENT* event);
