/*
 * Finds and caches each image's debug copy, then turns a list of loaded images into a GDB library
 * list or an add-symbol-file script. Find reads the file once per name and also records misses, so
 * LibraryList and Script can call it again at every stop without rereading.
 */
#include "sim/gdb/debug_symbols.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "sim/pe/pe_loader.h"
#include "sim/util/read_file.h"
#include "sim/util/xml_text.h"

namespace sim::gdb {

namespace {

std::string Hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIx64, v);
  return text;
}

}  // namespace

// A cached name returns its stored result, nullopt included, so a debug copy created later is not
// picked up.
std::optional<DebugCopy> DebugSymbols::Find(const std::string& name) {
  auto it = found_.find(name);
  if (it != found_.end()) return it->second;
  std::optional<DebugCopy> copy;
  const std::filesystem::path path =
      std::filesystem::absolute(std::filesystem::path(directory_) / (name + ".debug.efi"));
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (ReadWholeFile(path.string(), &bytes, &error)) {
    if (std::optional<PeFile> pe = ParsePe(bytes, &error); pe && !pe->sections.empty()) {
      // Takes the lowest section RVA, not the first one listed: sections at 0x1000 and 0x240 give
      // 0x240.
      std::uint32_t lowest = pe->sections.front().rva;
      for (const PeSection& s : pe->sections) lowest = std::min(lowest, s.rva);
      copy = DebugCopy{path.lexically_normal().string(), pe->preferred_base, lowest};
    }
  }
  found_.emplace(name, copy);
  return copy;
}

std::string DebugSymbols::LibraryList(const std::vector<ImagePlacement>& images) {
  std::string xml = "<library-list>";
  for (const ImagePlacement& image : images) {
    const std::optional<DebugCopy> copy = Find(image.name);
    if (!copy) continue;
    // The segment address is the load base plus the lowest RVA: base 0x7F000000 with RVA 0x240
    // gives 0x7F000240.
    xml += "<library name=\"" + XmlEscape(copy->path) + "\"><segment address=\"" +
           Hex(image.base + copy->first_section_rva) + "\"/></library>";
  }
  return xml + "</library-list>";
}

std::string DebugSymbols::Script(const std::vector<ImagePlacement>& images) {
  std::string script;
  for (const ImagePlacement& image : images) {
    const std::optional<DebugCopy> copy = Find(image.name);
    if (!copy) {
      script += "# " + image.name + " at " + Hex(image.base) + ": no debug copy in " + directory_ + "\n";
      continue;
    }
    // The -o value is the distance from the preferred base; a load address below that base is
    // written with a leading minus.
    const bool below = image.base < copy->preferred_base;
    const std::uint64_t offset = below ? copy->preferred_base - image.base : image.base - copy->preferred_base;
    script += "add-symbol-file " + copy->path + " -o " + (below ? "-" : "") + Hex(offset) + "\n";
  }
  return script;
}

}  // namespace sim::gdb
