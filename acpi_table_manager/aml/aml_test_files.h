// Files the AML tests read: the fixtures iasl compiled during the build and the real
// tables of the shared corpus.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "acpi_table_manager/aml/aml_builder.h"

namespace amltest {

inline std::vector<std::uint8_t> ReadBinary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A compiled fixture: "<dir>/<name>.aml" (and .nsp, .dsl beside it).
inline std::string FixturePath(const std::string& name, const std::string& extension) {
  return std::string(AML_FIXTURE_DIR) + "/" + name + extension;
}

}  // namespace amltest
