// Base types shared by the firmware images and the simulator. Both builds use the
// Microsoft x64 calling convention for every firmware interface, so a function pointer
// filled by the simulator can be called by driver code and the other way round.
#pragma once

#include <cstddef>
#include <cstdint>

#define EFIAPI __attribute__((ms_abi))

using UINT8 = std::uint8_t;
using UINT16 = std::uint16_t;
using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;
using INT8 = std::int8_t;
using INT16 = std::int16_t;
using INT32 = std::int32_t;
using INT64 = std::int64_t;
using UINTN = std::uint64_t;
using INTN = std::int64_t;
using BOOLEAN = std::uint8_t;
using CHAR8 = char;
using CHAR16 = char16_t;
using VOID = void;

using EFI_HANDLE = void*;
using EFI_EVENT = void*;
using EFI_TPL = UINTN;
using EFI_PHYSICAL_ADDRESS = UINT64;
using EFI_VIRTUAL_ADDRESS = UINT64;
using EFI_LBA = UINT64;

inline constexpr BOOLEAN kTrue = 1;
inline constexpr BOOLEAN kFalse = 0;

static_assert(sizeof(CHAR16) == 2);
static_assert(sizeof(void*) == 8, "only x86-64 is supported");
