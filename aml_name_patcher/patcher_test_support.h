// Helpers shared by the AmlNamePatcher tests: table files, the outside disassembler and
// a search for integer declarations that does not rely on the code under test.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/sparse_bytes.h"

namespace patcher_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline Bytes ReadFile(const fs::path& p) {
  const std::string s = Slurp(p);
  return {s.begin(), s.end()};
}

// Runs a shell command; its exit status, with stdout and stderr in *output.
inline int Shell(const std::string& command, std::string* output) {
  const fs::path log = fs::temp_directory_path() / ("patcher_test_" + std::to_string(getpid()) + ".log");
  const int raw = std::system((command + " >" + log.string() + " 2>&1").c_str());
  *output = Slurp(log);
  fs::remove(log);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

inline bool HaveTool(const char* name) {
  std::string out;
  return Shell(std::string("command -v ") + name, &out) == 0;
}

// A scratch folder removed with the object.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag)
      : path_(fs::temp_directory_path() / (tag + "_" + std::to_string(getpid()))) {
    fs::create_directories(path_);
  }
  ~ScratchDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Disassembles `table` with iasl in `dir` as NAME.dat; the .dsl text, or nullopt with
// iasl's output in *log when it failed.
inline std::optional<std::string> IaslDisassemble(const Bytes& table, const fs::path& dir, const std::string& name,
                                                  std::string* log) {
  const fs::path file = dir / (name + ".dat");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(table.data()), table.size());
  if (Shell("cd " + dir.string() + " && iasl -d " + file.filename().string(), log) != 0) return std::nullopt;
  return Slurp(dir / (name + ".dsl"));
}

// Offset of the data bytes of the first "NameOp NAME prefix" sequence, searched as plain
// bytes after the header.
inline std::optional<std::size_t> DeclaredValueOffset(const Bytes& table, const char* name, std::uint8_t prefix) {
  const Bytes pattern = {
      0x08, std::uint8_t(name[0]), std::uint8_t(name[1]), std::uint8_t(name[2]), std::uint8_t(name[3]), prefix};
  if (table.size() < 36) return std::nullopt;
  const auto it = std::search(table.begin() + 36, table.end(), pattern.begin(), pattern.end());
  if (it == table.end()) return std::nullopt;
  return static_cast<std::size_t>(it - table.begin()) + pattern.size();
}

inline std::uint64_t Le(const Bytes& b, std::size_t at, std::size_t size) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < size; ++i) v |= std::uint64_t(b.at(at + i)) << (8 * i);
  return v;
}

inline std::uint8_t Sum8(const Bytes& b) {
  std::uint8_t s = 0;
  for (std::uint8_t x : b) s = static_cast<std::uint8_t>(s + x);
  return s;
}

// Offsets at which two tables of the same size differ.
inline std::vector<std::size_t> Differences(const Bytes& a, const Bytes& b) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (a[i] != b[i]) out.push_back(i);
  return out;
}

// The 128 bytes a board's platform block region holds (zeros where the board gives none).
inline Bytes BoardPlatformBlock(const sim::Board& board) {
  Bytes block(128, 0);
  for (const sim::MmioRegion& r : board.mmio_regions)
    if (r.base == 0xFE410F00) sim::ApplySparse(r.contents, block);
  return block;
}

// The platform information block the packing rules give for a platform block: byte 0
// says whether the block is valid ("$EmH" and an 8-bit sum of 0); when it is, each
// output byte is a bit field of one input byte, as listed here.
inline Bytes ExpectedInformationBlock(const Bytes& platform) {
  struct Field {
    std::size_t out, in;
    unsigned shift, mask;
  };
  std::vector<Field> fields;
  for (std::size_t k = 0; k < 13; ++k) {
    fields.push_back({1 + 2 * k, 33 + k, 0, 0x3});
    fields.push_back({2 + 2 * k, 33 + k, 4, 0xF});
  }
  fields.push_back({27, 46, 0, 0x1});
  fields.push_back({28, 46, 1, 0x1});
  fields.push_back({29, 47, 0, 0x3});
  fields.push_back({30, 47, 4, 0xF});
  fields.push_back({31, 48, 0, 0x3});
  fields.push_back({32, 48, 4, 0xF});

  Bytes out(33, 0);
  const bool valid =
      platform.size() == 128 && std::equal(platform.begin(), platform.begin() + 4, "$EmH") && Sum8(platform) == 0;
  if (!valid) return out;
  out[0] = 1;
  for (const Field& f : fields) out[f.out] = static_cast<std::uint8_t>((platform[f.in] >> f.shift) & f.mask);
  return out;
}

}  // namespace patcher_test
