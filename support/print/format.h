// Formatted printing: one engine, FormatCore, for ASCII and UTF-16 format strings and
// output buffers, with the firmware's own conversions (GUIDs, times, status codes).
//
// Arguments travel as one 64-bit slot each. C++ callers never build the slot list by
// hand: FormatWide, FormatWithFlags and TextAppend take ordinary arguments and widen
// each one to a slot (signed integers sign-extended, unsigned ones zero-extended,
// pointers as their address), so no call can pass an argument of the wrong width.
#pragma once

#include <type_traits>

#include "support/uefi/base.h"
#include "support/uefi/guid.h"
#include "support/uefi/tables.h"

// Mode flags of FormatCore. Callers pass only kFormatOutputWide, kFormatFormatWide and
// kFormatCountOnly; the others are set by the format parser for one conversion.
inline constexpr UINTN kFormatLeftJustify = 0x0001;
inline constexpr UINTN kFormatPrefixSign = 0x0002;
inline constexpr UINTN kFormatPrefixBlank = 0x0004;
inline constexpr UINTN kFormatComma = 0x0008;
inline constexpr UINTN kFormatLong = 0x0010;
inline constexpr UINTN kFormatPadZero = 0x0020;
inline constexpr UINTN kFormatOutputWide = 0x0040;
inline constexpr UINTN kFormatHex = 0x0080;
inline constexpr UINTN kFormatFormatWide = 0x0100;
inline constexpr UINTN kFormatWidthGiven = 0x0200;
inline constexpr UINTN kFormatArgumentWide = 0x0400;
inline constexpr UINTN kFormatPrecisionGiven = 0x0800;
inline constexpr UINTN kFormatReverseDigits = 0x1000;
inline constexpr UINTN kFormatCountOnly = 0x2000;
inline constexpr UINTN kFormatUnsigned = 0x4000;

// Largest buffer (in characters) and longest format string FormatCore accepts. Widths
// and precisions above it are clamped to it: no output can be longer anyway.
inline constexpr UINTN kFormatLimit = 1000000;

// The argument list: Count slots in order. A conversion that finds the list exhausted
// reads 0 (a null pointer for the pointer conversions), never memory past the list.
struct FormatArgs {
  const UINT64* Slots;
  UINTN Count;
};

namespace format_detail {

template <typename T>
constexpr UINT64 ToSlot(T value) requires std::is_integral_v<T> {
  if constexpr (std::is_signed_v<T>) {
    return static_cast<UINT64>(static_cast<INT64>(value));
  } else {
    return static_cast<UINT64>(value);
  }
}

template <typename T>
constexpr UINT64 ToSlot(T value) requires std::is_enum_v<T> {
  return ToSlot(static_cast<std::underlying_type_t<T>>(value));
}

template <typename T>
UINT64 ToSlot(T* pointer) {
  return reinterpret_cast<UINT64>(pointer);
}

constexpr UINT64 ToSlot(decltype(nullptr)) { return 0; }

// Floating point is not part of the format language.
UINT64 ToSlot(float) = delete;
UINT64 ToSlot(double) = delete;
UINT64 ToSlot(long double) = delete;

}  // namespace format_detail

// A fixed array of slots built from typed arguments; List() views it as FormatArgs.
template <UINTN N>
struct FormatSlots {
  UINT64 Slots[N == 0 ? 1 : N];
  constexpr FormatArgs List() const { return FormatArgs{Slots, N}; }
};

// Arguments are taken by value so that arrays (string literals) decay to pointers.
template <typename... T>
constexpr FormatSlots<sizeof...(T)> MakeFormatArgs(T... values) {
  return FormatSlots<sizeof...(T)>{{format_detail::ToSlot(values)...}};
}

// Formats `format` (ASCII, or UTF-16 with kFormatFormatWide) into `buffer` of `size`
// characters (ASCII, or UTF-16 with kFormatOutputWide), always terminating the output.
// Returns the characters written without the terminator; with kFormatCountOnly nothing
// is written and the characters the whole format produces are returned. Refused input
// (see format_core.cpp) returns 0 and leaves the buffer untouched.
UINTN FormatCore(void* buffer, UINTN size, UINTN flags, const void* format, FormatArgs args);

// FormatCore with the caller's flags; `size` is in characters.
UINTN FormatWithFlagsArgs(void* buffer, UINTN size, UINTN flags, const void* format, FormatArgs args);

template <typename... T>
UINTN FormatWithFlags(void* buffer, UINTN size, UINTN flags, const void* format, T... values) {
  const auto slots = MakeFormatArgs(values...);
  return FormatWithFlagsArgs(buffer, size, flags, format, slots.List());
}

// UTF-16 format into a UTF-16 buffer of `bufferSize` bytes. Returns the characters
// written without the terminator.
UINTN FormatWideArgs(CHAR16* buffer, UINTN bufferSize, const CHAR16* format, FormatArgs args);

template <typename... T>
UINTN FormatWide(CHAR16* buffer, UINTN bufferSize, const CHAR16* format, T... values) {
  const auto slots = MakeFormatArgs(values...);
  return FormatWideArgs(buffer, bufferSize, format, slots.List());
}
