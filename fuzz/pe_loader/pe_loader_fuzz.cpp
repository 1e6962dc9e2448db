// The simulator's PE32+ loader on arbitrary bytes: parsing, placement and relocation
// must stay inside the file and the image buffer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/pe/pe_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> file(data, size);
  std::string error;
  const auto pe = sim::ParsePe(file, &error);
  if (!pe || pe->size_of_image > (1u << 20)) return 0;
  std::vector<std::uint8_t> image(pe->size_of_image);
  sim::PlacePe(*pe, file, image, 0x40000000, &error);
  return 0;
}
