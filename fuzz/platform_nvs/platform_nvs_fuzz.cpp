// Fuzzes every reader of HOB data and policy blocks behind the platform NVS block. The
// input is the hub configuration data; NvsSourceHobA-E and the two policy blocks are
// windows onto its first bytes, each as long as the input allows, so short inputs give
// HOBs shorter than the fields read from them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "acpi_fixups/nvs_fill.h"
#include "acpi_fixups/nvs_startup_copy.h"
#include "acpi_fixups/platform_nvs_block.h"
#include "sim/board/default_board.h"
#include "sim/testing/host_harness.h"

namespace {

EFI_STATUS RootPort(UINTN index, UINT8* device, UINT8* function) {
  *device = static_cast<UINT8>(28 - index / 8);
  *function = static_cast<UINT8>(index & 7);
  return EFI_SUCCESS;
}

ByteWindow Slice(std::vector<UINT8>& bytes, std::size_t at, std::size_t size) {
  if (at >= bytes.size()) return ByteWindow{};
  const std::size_t left = bytes.size() - at;
  return ByteWindow{bytes.data() + at, size < left ? size : left};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static sim::testing::HostHarness* harness = new sim::testing::HostHarness(sim::DefaultBoard());
  (void)harness;
  std::vector<UINT8> pch(data, data + size);
  std::vector<UINT8> block(kPlatformNvsBlockSize, 0);
  const ByteWindow out{block.data(), block.size()};
  PlatformNvsStartupCopy(out, Slice(pch, 0, 144), Slice(pch, 144, 12));
  NvsFillSources s{};
  s.pchConfig = ByteWindow{pch.data(), pch.size()};
  s.hobC = Slice(pch, 16, 28);
  s.hobD = Slice(pch, 48, 32);
  s.hobE = Slice(pch, 80, 16);
  s.audioBlock = Slice(pch, 96, 48);
  s.miscBlock = Slice(pch, 8, 32);
  s.hub = NvsHubView{static_cast<UINT8>(size > 0 ? (data[0] % 3 == 0   ? 4
                                                    : data[0] % 3 == 1 ? 5
                                                                       : 255)
                                                 : 255),
                     size > 0 ? static_cast<UINTN>(data[0] % 3 == 0   ? 28
                                                   : data[0] % 3 == 1 ? 12
                                                                      : 0)
                              : 0,
                     RootPort};
  PlatformNvsFill(out, s);
  if (block.size() != kPlatformNvsBlockSize) __builtin_trap();
  return 0;
}
