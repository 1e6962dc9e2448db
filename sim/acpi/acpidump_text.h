// The text Linux's acpidump writes: per table a line "SIG @ 0x<16 hex digits>", its
// bytes 16 to a line (offset as "%8.4X: ", the bytes as upper-case hex pairs padded to 48
// columns, a space, the bytes as ASCII with '.' for what is not printable) and a blank
// line. The root pointer's line says "RSDP" although its bytes begin "RSD PTR ".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct AcpidumpTable {
  std::string signature;  // as the header line gives it ("RSDP" for the root pointer)
  std::uint64_t address = 0;
  std::size_t line = 0;  // the header line, counting from 1
  std::vector<std::uint8_t> bytes;
};

// One line of a table's bytes (at most 16, from `offset`), without its newline.
std::string AcpidumpDataLine(std::size_t offset, std::span<const std::uint8_t> bytes);

// Reads the whole text strictly: every line must be exactly what acpidump writes for the
// bytes it holds, and every table's size must be its header's Length and its checksum
// must hold (the RSDP's two, none for a FACS). Tables keep their order; a signature may
// repeat. On failure one line "NAME:LINE: what is wrong" (NAME without a line when the
// text as a whole is wrong).
std::optional<std::vector<AcpidumpTable>> ParseAcpidump(std::string_view text, const std::string& name,
                                                        std::string* error);

// Reads and parses a file; errors name the file.
std::optional<std::vector<AcpidumpTable>> ReadAcpidumpFile(const std::filesystem::path& path, std::string* error);

}  // namespace sim
