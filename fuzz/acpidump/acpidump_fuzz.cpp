// Every input either reads as tables or gives one error line naming the text and a line;
// the reader accepts only what acpidump writes: the tables it returns, written back in
// acpidump's format, are the input (less a missing final blank line or newline).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sim/acpi/acpi_artifacts.h"
#include "sim/acpi/acpidump_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto tables = sim::ParseAcpidump(text, "fuzz.txt", &error);
  if (!tables) {
    if (error.rfind("fuzz.txt", 0) != 0 || error.find('\n') != std::string::npos) {
      std::fprintf(stderr, "malformed error line: %s\n", error.c_str());
      std::abort();
    }
    return 0;
  }
  std::vector<sim::DumpedTable> dumped;
  for (const sim::AcpidumpTable& t : *tables) dumped.push_back({t.signature, t.address, t.bytes});
  const std::string again = sim::FormatAcpidump(dumped);
  if (again != text && again != std::string(text) + "\n" && again != std::string(text) + "\n\n") {
    std::fprintf(stderr, "accepted text that acpidump would not write\n");
    std::abort();
  }
  return 0;
}
