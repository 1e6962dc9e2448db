// What the health table is built from: firmware version elements from HOBs and from
// adapters, health records from adapters, and the firmware update times.
#pragma once

#include "platform_services/pool_bytes.h"
#include "support/uefi/guid.h"

// The bytes of whole version elements in one firmware version HOB's payload: its stated
// length less the 27 bytes before the elements, without a trailing partial element. 0
// when the stated length runs past the payload or leaves no whole element.
UINTN PhatHobVersionBytes(const UINT8* data, UINTN size);

// Appends the version elements of every firmware version HOB, in list order (the walk
// ends at a malformed HOB). A HOB whose stated length runs past its payload is passed over.
EFI_STATUS PhatHobVersionElements(PoolBytes* out);

// Appends the version elements of every adapter that supports the firmware version
// information type, in handle order; a block too short for its count, or one that would
// take the adapters' total past 0xFFFF bytes, is passed over. EFI_OUT_OF_RESOURCES when
// the handle list cannot be had.
EFI_STATUS PhatAdapterVersionElements(PoolBytes* out);

// The type 1 records of one health information type, one per adapter that supports it
// (handle order), in a new pool buffer. EFI_NOT_FOUND when no record was made.
EFI_STATUS PhatHealthRecordsMake(const EFI_GUID& type, PoolBytes* records);

// The health pass: the records of every listed type, the board health record carrying
// the update-time list. Appends to `out`.
EFI_STATUS PhatHealthPass(PoolBytes* out);

// One 32-byte entry (last update time, image type) per firmware management instance
// that reports exactly one image descriptor; records "LastUpdateTime" from the capsule
// reports on the way.
EFI_STATUS PhatUpdateTimesCollect(PoolBytes* out);
