// Reading a whole input file for the command-line tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Reads a whole regular file into *bytes, or says why it cannot in *why.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* why);

}  // namespace sim
