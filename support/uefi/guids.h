// GUIDs of the public UEFI and PI specifications used across the system. Protocols
// and HOBs private to the platform keep their GUIDs beside their definitions.
#pragma once

#include "support/uefi/guid.h"

// Configuration table entries.
inline constexpr EFI_GUID kHobListGuid = "7739F24C-93D7-11D4-9A3A-0090273FC14D"_guid;
inline constexpr EFI_GUID kDxeServicesTableGuid = "05AD34BA-6F02-4214-952E-4DA0398E2BB9"_guid;
inline constexpr EFI_GUID kAcpi10TableGuid = "EB9D2D30-2D88-11D3-9A16-0090273FC14D"_guid;
inline constexpr EFI_GUID kAcpi20TableGuid = "8868E871-E4F1-11D3-BC22-0080C73C8881"_guid;

// Event groups.
inline constexpr EFI_GUID kEventGroupReadyToBoot = "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B"_guid;
inline constexpr EFI_GUID kEventGroupEndOfDxe = "02CE967A-DD7E-4FFC-9EE7-810CF0470880"_guid;
inline constexpr EFI_GUID kEventGroupExitBootServices = "27ABF055-B1B8-4C26-8048-748F37BAA2DF"_guid;
inline constexpr EFI_GUID kEventGroupVirtualAddressChange = "13FA7698-C831-49C7-87EA-8F43FCC25196"_guid;
inline constexpr EFI_GUID kEventGroupLegacyBoot = "2A571201-4966-47F6-8B86-F31E41F32F10"_guid;

// Protocols installed by the boot phases of the platform.
inline constexpr EFI_GUID kPciEnumerationCompleteProtocolGuid = "30CFE3E7-3DE1-4586-BE20-DEABA1B3B793"_guid;
inline constexpr EFI_GUID kDxeSmmReadyToLockProtocolGuid = "60FF8964-E906-41D0-AFED-F241E974E08E"_guid;

// Platform configuration database: access by token number, and the PI form by token space.
inline constexpr EFI_GUID kPcdTokenProtocolGuid = "11B34006-D85B-4D0A-A290-D5A571310EF7"_guid;
inline constexpr EFI_GUID kPiPcdProtocolGuid = "13A3F0F6-264A-3EF0-F2E0-DEC512342F34"_guid;

// Standard protocols.
inline constexpr EFI_GUID kLoadedImageProtocolGuid = "5B1B31A1-9562-11D2-8E3F-00A0C969723B"_guid;
inline constexpr EFI_GUID kDevicePathProtocolGuid = "09576E91-6D3F-11D2-8E39-00A0C969723B"_guid;
inline constexpr EFI_GUID kAcpiTableProtocolGuid = "FFE06BDD-6107-46A6-7BB2-5A9C7EC5275C"_guid;
inline constexpr EFI_GUID kAcpiSdtProtocolGuid = "EB97088E-CFDF-49C6-BE4B-D906A5B20E86"_guid;
inline constexpr EFI_GUID kS3SaveStateProtocolGuid = "E857CAF6-C046-45DC-BE3F-EE0765FBA887"_guid;

// Timer-frequency HOB: its presence tells the frame that the time base is known.
inline constexpr EFI_GUID kTimerFrequencyHobGuid = "3FCA54F6-E1A2-4B20-BE76-926B4B48BFAA"_guid;

// Global variable namespace (SecureBoot, db, dbx, ...).
inline constexpr EFI_GUID kGlobalVariableGuid = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"_guid;

// Hardware error record variables ("HwErrRec####", UEFI 2.10 section 8.2.4.2).
inline constexpr EFI_GUID kHardwareErrorVariableGuid = "414E6BDD-E47B-47CC-B244-BB61020CF516"_guid;
