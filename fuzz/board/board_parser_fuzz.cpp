#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sim/board/board_parser.h"
#include "sim/board/hob_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  const std::optional<sim::Board> board =
      sim::ParseBoardFileText(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.json", &error);
  if (!board) {
    // A rejected board gives exactly one non-empty line naming the source.
    if (error.rfind("fuzz.json: ", 0) != 0 || error.find('\n') != std::string::npos) {
      std::fprintf(stderr, "malformed error line: %s\n", error.c_str());
      std::abort();
    }
    return 0;
  }
  // An accepted board must build a well-formed HOB list.
  const std::vector<std::uint8_t> hobs = sim::BuildHobList(*board, 0x10000000);
  if (hobs.size() % 8 != 0) std::abort();
  return 0;
}
