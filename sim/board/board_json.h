// Strict readers for the board file's JSON: each names the path of what it reads, and
// every failure throws BoardError with that path, which ParseBoard turns into one
// error line. Used only by the board parser.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board/sparse_bytes.h"
#include "support/uefi/guid.h"

namespace sim::board_json {

using Json = nlohmann::json;

struct BoardError {
  std::string path;  // for example "pci_devices[2].config[0].width"; empty for the whole file
  std::string message;
};

[[noreturn]] void Fail(const std::string& path, const std::string& message);

std::string Member(const std::string& path, std::string_view key);
std::string Element(const std::string& path, std::size_t index);
// "0x1F" style, upper-case digits.
std::string Hex(std::uint64_t value);

// Parses JSON text, rejecting duplicate keys (reported with their path). Syntax errors
// are reported with line and column.
Json ParseStrict(std::string_view text);

// One JSON object whose keys must all be in `allowed`.
class Fields {
 public:
  Fields(const Json& value, std::string path, std::initializer_list<std::string_view> allowed);

  const Json* Optional(std::string_view key) const;
  const Json& Required(std::string_view key) const;
  std::string PathOf(std::string_view key) const { return Member(path_, key); }
  const std::string& path() const { return path_; }

 private:
  const Json& value_;
  std::string path_;
};

// A JSON number or a "0x..." hex string, at most `max`.
std::uint64_t ReadUnsigned(const Json& value, const std::string& path, std::uint64_t max = UINT64_MAX);
bool ReadBool(const Json& value, const std::string& path);
std::string ReadString(const Json& value, const std::string& path);
const Json::array_t& ReadArray(const Json& value, const std::string& path);
EFI_GUID ReadGuid(const Json& value, const std::string& path);
// Hex digit pairs, whitespace between pairs allowed; at least one byte.
std::vector<std::uint8_t> ReadHexBytes(const Json& value, const std::string& path);

// The sparse byte form within an object of `objectSize` bytes: a list of
// {"offset", "width", "value"} or {"offset", "bytes"} entries that must not overlap.
SparseBytes ReadSparse(const Json& value, const std::string& path, std::uint64_t objectSize);

// Convenience: optional member with a default.
std::uint64_t OptionalUnsigned(const Fields& f, std::string_view key, std::uint64_t fallback,
                               std::uint64_t max = UINT64_MAX);

}  // namespace sim::board_json
