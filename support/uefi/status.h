// EFI_STATUS values (UEFI specification, appendix D).
#pragma once

#include "support/uefi/base.h"

using EFI_STATUS = UINTN;

// The top bit of the 64-bit status separates errors from success and warnings; every error below
// is this bit OR'd with a small code.
inline constexpr EFI_STATUS kEfiErrorBit = 0x8000000000000000ULL;

// Only the top bit is tested: EFI_SUCCESS and any warning, such as EFI_WARN_BUFFER_TOO_SMALL (4),
// give false, while EFI_NOT_FOUND (0x800000000000000E) gives true.
constexpr bool EfiError(EFI_STATUS s) { return (s & kEfiErrorBit) != 0; }

// Zero is the only success value; any other value without the error bit is a warning.
inline constexpr EFI_STATUS EFI_SUCCESS = 0;
inline constexpr EFI_STATUS EFI_LOAD_ERROR = kEfiErrorBit | 1;
inline constexpr EFI_STATUS EFI_INVALID_PARAMETER = kEfiErrorBit | 2;
inline constexpr EFI_STATUS EFI_UNSUPPORTED = kEfiErrorBit | 3;
// Compare statuses by their full value: EFI_BAD_BUFFER_SIZE has low code 4, the same as the
// warning EFI_WARN_BUFFER_TOO_SMALL, and only the error bit tells them apart.
inline constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = kEfiErrorBit | 4;
inline constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = kEfiErrorBit | 5;
inline constexpr EFI_STATUS EFI_NOT_READY = kEfiErrorBit | 6;
inline constexpr EFI_STATUS EFI_DEVICE_ERROR = kEfiErrorBit | 7;
inline constexpr EFI_STATUS EFI_WRITE_PROTECTED = kEfiErrorBit | 8;
inline constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = kEfiErrorBit | 9;
inline constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = kEfiErrorBit | 10;
inline constexpr EFI_STATUS EFI_VOLUME_FULL = kEfiErrorBit | 11;
inline constexpr EFI_STATUS EFI_NO_MEDIA = kEfiErrorBit | 12;
inline constexpr EFI_STATUS EFI_MEDIA_CHANGED = kEfiErrorBit | 13;
inline constexpr EFI_STATUS EFI_NOT_FOUND = kEfiErrorBit | 14;
inline constexpr EFI_STATUS EFI_ACCESS_DENIED = kEfiErrorBit | 15;
inline constexpr EFI_STATUS EFI_NO_RESPONSE = kEfiErrorBit | 16;
inline constexpr EFI_STATUS EFI_NO_MAPPING = kEfiErrorBit | 17;
inline constexpr EFI_STATUS EFI_TIMEOUT = kEfiErrorBit | 18;
inline constexpr EFI_STATUS EFI_NOT_STARTED = kEfiErrorBit | 19;
inline constexpr EFI_STATUS EFI_ALREADY_STARTED = kEfiErrorBit | 20;
inline constexpr EFI_STATUS EFI_ABORTED = kEfiErrorBit | 21;
inline constexpr EFI_STATUS EFI_ICMP_ERROR = kEfiErrorBit | 22;
inline constexpr EFI_STATUS EFI_TFTP_ERROR = kEfiErrorBit | 23;
inline constexpr EFI_STATUS EFI_PROTOCOL_ERROR = kEfiErrorBit | 24;
inline constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = kEfiErrorBit | 25;
inline constexpr EFI_STATUS EFI_SECURITY_VIOLATION = kEfiErrorBit | 26;
inline constexpr EFI_STATUS EFI_CRC_ERROR = kEfiErrorBit | 27;
inline constexpr EFI_STATUS EFI_END_OF_MEDIA = kEfiErrorBit | 28;
// The code steps from 28 to 31 here, so the low codes are not contiguous and a status cannot be
// derived from its place in this list.
inline constexpr EFI_STATUS EFI_END_OF_FILE = kEfiErrorBit | 31;
inline constexpr EFI_STATUS EFI_INVALID_LANGUAGE = kEfiErrorBit | 32;
inline constexpr EFI_STATUS EFI_COMPROMISED_DATA = kEfiErrorBit | 33;

// Warnings (high bit clear, non-zero).
inline constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = 1;
inline constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = 2;
inline constexpr EFI_STATUS EFI_WARN_WRITE_FAILURE = 3;
inline constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = 4;
