/*
 * Implements `fv list`: it reads the file whole and parses it with ReadFirmwareVolume. It prints a
 * summary line, then a block for each file with its GUID, type, UI name, size and offset. The
 * version, PE32 size and dependency text follow when those sections exist. It exits with 2 when
 * the file cannot be read, 1 when parsing fails, and 0 otherwise.
 */
#include "sim/fv_cmd/fv_list_command.h"

#include <cstdio>
#include <iterator>

#include "sim/board/guid_text.h"
#include "sim/boot/guid_names.h"
#include "sim/fv/depex_text.h"
#include "sim/fv/ffs_layout.h"
#include "sim/fv/volume_reader.h"
#include "sim/util/read_file.h"

namespace sim {

namespace {

// Type codes 0x00 to 0x0F index the name table directly; any larger code prints as hex, so 0xF0
// becomes "0xF0".
std::string FileTypeName(std::uint8_t type) {
  static const char* const kNames[] = {"ALL",
                                       "RAW",
                                       "FREEFORM",
                                       "SECURITY_CORE",
                                       "PEI_CORE",
                                       "DXE_CORE",
                                       "PEIM",
                                       "DRIVER",
                                       "COMBINED_PEIM_DRIVER",
                                       "APPLICATION",
                                       "MM",
                                       "FIRMWARE_VOLUME_IMAGE",
                                       "COMBINED_MM_DXE",
                                       "MM_CORE",
                                       "MM_STANDALONE",
                                       "MM_CORE_STANDALONE"};
  if (type < std::size(kNames)) return kNames[type];
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", type);
  return text;
}

// Uppercase hex with a 0x prefix and no padding: 4096 prints as 0x1000.
std::string Hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

}  // namespace

int RunFvListCommand(const std::string& path, std::ostream& out, std::ostream& err) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!ReadWholeFile(path, &bytes, &error)) {
    err << "boardsim: " << error << "\n";
    return 2;
  }
  const auto fv = fv::ReadFirmwareVolume(bytes, &error);
  if (!fv) {
    err << "boardsim: " << path << ": " << error << "\n";
    return 1;
  }
  // Any file system GUID other than kFfs3Guid is labelled FFS2.
  out << "firmware volume " << path << ": " << Hex(fv->length) << " bytes, file system "
      << (fv->file_system == fv::kFfs3Guid ? "FFS3" : "FFS2") << ", " << fv->files.size() << " files\n";
  for (const fv::FfsFile& f : fv->files) {
    out << "\n"
        << GuidToText(f.name) << "  " << FileTypeName(f.type) << "  " << (f.UiName().empty() ? "-" : f.UiName())
        << "  size " << Hex(f.size) << " at " << Hex(f.offset) << "\n";
    const std::string version = f.VersionText();
    if (!version.empty()) out << "  version     " << version << "\n";
    if (const fv::Section* pe = f.Find(fv::kSectionPe32)) out << "  PE32 image  " << Hex(pe->body.size()) << " bytes\n";
    const fv::Section* depex = f.Find(fv::kSectionDxeDepex);
    // Stays "none" without a dependency section; otherwise DepexText renders the expression,
    // naming GUIDs through GuidName.
    std::string text = "none";
    if (depex != nullptr) fv::DepexText(depex->body, GuidName, &text);
    out << "  depends on  " << text << "\n";
  }
  return 0;
}

}  // namespace sim
