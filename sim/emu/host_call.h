// Calls a host function that has the x64 firmware calling convention (EFIAPI) with
// arguments taken from an emulated processor: the first four in RCX, RDX, R8 and R9,
// the rest copied onto the host stack above the 32-byte home area, so that variadic
// services read exactly what the guest pushed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

extern "C" std::uint64_t SimCallEfiapi(const void* function, const std::uint64_t* registers,
                                       const std::uint64_t* stack_args, std::size_t stack_count);

// The return address inside SimCallEfiapi: what a host function called through it
// sees as its caller.
const void* EfiapiCallSite();

}  // namespace sim
