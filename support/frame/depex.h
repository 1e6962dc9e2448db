// Dependency expressions in the PI firmware-volume encoding (PI specification volume 2,
// chapter 10): the dispatcher starts a driver once its expression is true. Each host
// image exports its expression through DriverDepex so that the board simulator can
// schedule it as a firmware volume's DEPEX section would.
#pragma once

#include <array>

#include "support/frame/driver_frame.h"

namespace depex {
inline constexpr UINT8 kBefore = 0x00;
inline constexpr UINT8 kAfter = 0x01;
inline constexpr UINT8 kPush = 0x02;
inline constexpr UINT8 kAnd = 0x03;
inline constexpr UINT8 kOr = 0x04;
inline constexpr UINT8 kNot = 0x05;
inline constexpr UINT8 kTrue = 0x06;
inline constexpr UINT8 kFalse = 0x07;
inline constexpr UINT8 kEnd = 0x08;
inline constexpr UINT8 kSor = 0x09;

constexpr std::size_t AllOfSize(std::size_t n) { return n == 0 ? 2 : n * 17 + (n - 1) + 1; }

// PUSH g1 PUSH g2 AND ... END, or TRUE END for no protocols.
template <std::size_t N>
consteval std::array<UINT8, AllOfSize(N)> AllOf(const std::array<EFI_GUID, N>& guids) {
  std::array<UINT8, AllOfSize(N)> out{};
  std::size_t at = 0;
  if constexpr (N == 0) {
    out[at++] = kTrue;
  } else {
    for (std::size_t i = 0; i < N; ++i) {
      out[at++] = kPush;
      const EFI_GUID& g = guids[i];
      const UINT8 bytes[16] = {static_cast<UINT8>(g.Data1),
                               static_cast<UINT8>(g.Data1 >> 8),
                               static_cast<UINT8>(g.Data1 >> 16),
                               static_cast<UINT8>(g.Data1 >> 24),
                               static_cast<UINT8>(g.Data2),
                               static_cast<UINT8>(g.Data2 >> 8),
                               static_cast<UINT8>(g.Data3),
                               static_cast<UINT8>(g.Data3 >> 8),
                               g.Data4[0],
                               g.Data4[1],
                               g.Data4[2],
                               g.Data4[3],
                               g.Data4[4],
                               g.Data4[5],
                               g.Data4[6],
                               g.Data4[7]};
      for (UINT8 b : bytes) out[at++] = b;
      if (i > 0) out[at++] = kAnd;
    }
  }
  out[at++] = kEnd;
  return out;
}

inline constexpr std::array<EFI_GUID, 0> kNothing{};

}  // namespace depex

// Defines the image's exported dependency expression from a constant byte array,
// for example DRIVER_DEPEX(depex::AllOf(std::array{kAcpiTableProtocolGuid})).
#define DRIVER_DEPEX(expression)                               \
  namespace {                                                  \
  constexpr auto kDriverDepexBytes = (expression);             \
  }                                                            \
  extern "C" FW_EXPORT const UINT8* DriverDepex(UINTN* size) { \
    *size = kDriverDepexBytes.size();                          \
    return kDriverDepexBytes.data();                           \
  }
