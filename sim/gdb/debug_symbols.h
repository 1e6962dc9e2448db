// Where a debugger finds the source-level view of a loaded firmware image: its debug
// copy (`<dir>/<Name>.debug.efi`, the same link with DWARF kept, so its sections lie at
// the shipped image's relative addresses) placed at the image's load address. Written
// two ways: GDB's library list (qXfer:libraries:read) and `add-symbol-file` commands.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim::gdb {

struct ImagePlacement {
  std::string name;
  std::uint64_t base = 0;  // where the shipped image was loaded
};

struct DebugCopy {
  std::string path;
  std::uint64_t preferred_base = 0;
  std::uint32_t first_section_rva = 0;  // the lowest section's relative address
};

class DebugSymbols {
 public:
  explicit DebugSymbols(std::string directory) : directory_(std::move(directory)) {}
  // The debug copy of image `name`, read once; nullopt when there is none (or it is not
  // a PE32+ image), and the image is then left out of the list.
  std::optional<DebugCopy> Find(const std::string& name);
  // `<library-list>` with each image that has a debug copy, its segment at the load
  // address of its lowest section.
  std::string LibraryList(const std::vector<ImagePlacement>& images);
  // One `add-symbol-file` command per image with a debug copy, offset from the copy's
  // preferred base to the load address; a comment line for each image without one.
  std::string Script(const std::vector<ImagePlacement>& images);

 private:
  std::string directory_;
  std::map<std::string, std::optional<DebugCopy>> found_;
};

}  // namespace sim::gdb
