// Names of the platform HOBs and protocols AcpiFixups reads, and of the protocol it
// installs. None of them has a public definition; their layouts are described where
// they are read.
#pragma once

#include "support/uefi/guid.h"

// Hub configuration data handed over by the earlier boot phase.
inline constexpr EFI_GUID kPchConfigHobGuid = "524ED3CA-B250-49F5-94D9-A2BAFFC70E14"_guid;
// Sources of the platform NVS block's fields.
inline constexpr EFI_GUID kNvsSourceHobAGuid = "4ECA680C-660D-48F8-AAD8-94D65610F986"_guid;
inline constexpr EFI_GUID kNvsSourceHobBGuid = "FF91F620-069E-4191-8373-11609F2490EB"_guid;
// GUIDs of this build's choosing for the other three; the earlier boot phase uses the same.
inline constexpr EFI_GUID kNvsSourceHobCGuid = "8C83C9AA-C908-4CDA-B999-5EA5E0CB72AB"_guid;
inline constexpr EFI_GUID kNvsSourceHobDGuid = "9D95DCE7-7FB8-4CF4-BCD1-A1DAA11A9647"_guid;
inline constexpr EFI_GUID kNvsSourceHobEGuid = "8A256978-34F9-4005-8096-9CBBF593CEB6"_guid;

// The hub's policy: an interface that is a configuration block table.
inline constexpr EFI_GUID kControllerPolicyProtocolGuid = "543D5C93-6A28-4513-859A-82A7B912CBBE"_guid;
inline constexpr EFI_GUID kAudioConfigBlockGuid = "22EFC2DE-66EB-412D-9717-E77AA14E8776"_guid;
inline constexpr EFI_GUID kMiscConfigBlockGuid = "06985984-AFA3-429C-80CD-6943F338314D"_guid;

// Protocols whose first 16-bit field is all that is read: an I/O port to clear on resume
// and at ready-to-boot, and a value for the software SMI port.
inline constexpr EFI_GUID kResumePortProtocolGuid = "0D66A1CF-79AD-494B-978B-B25981689334"_guid;
inline constexpr EFI_GUID kResumeSmiProtocolGuid = "901AD795-9ADA-4E92-A811-88FC27F1BCBE"_guid;

// Installed on the image handle; its interface holds the block's 64-bit address.
inline constexpr EFI_GUID kPlatformNvsBlockProtocolGuid = "2E058B2B-EDC1-4431-87D9-C6C4EA102BE3"_guid;
