/*
 * Builds a newc cpio archive in memory: each entry gets a 110-byte text header, its NUL-terminated
 * name and its data, both padded to four bytes, and a TRAILER!!! entry ends the archive.
 */
#include "sim/os_check/cpio_writer.h"

#include <cstdio>

namespace sim {

namespace {

void Field(std::vector<std::uint8_t>& out, std::uint32_t value) {
  char text[9];
  // The buffer holds eight hex digits plus snprintf's NUL; only the digits are copied.
  std::snprintf(text, sizeof text, "%08X", value);
  out.insert(out.end(), text, text + 8);
}

void Pad4(std::vector<std::uint8_t>& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

void Append(std::vector<std::uint8_t>& out, std::uint32_t inode, const CpioEntry& e) {
  static constexpr char kMagic[] = "070701";
  out.insert(out.end(), kMagic, kMagic + 6);
  // File-type bits 040000 mark a directory, which gets two links instead of one.
  const bool directory = (e.mode & 0170000) == 0040000;
  Field(out, inode);
  Field(out, e.mode);
  Field(out, 0);                  // uid
  Field(out, 0);                  // gid
  Field(out, directory ? 2 : 1);  // links
  Field(out, 0);                  // mtime: archives are reproducible
  Field(out, static_cast<std::uint32_t>(e.data.size()));
  for (int i = 0; i < 4; ++i) Field(out, 0);  // device and rdevice numbers
  // The name size counts the NUL appended below.
  Field(out, static_cast<std::uint32_t>(e.name.size() + 1));
  Field(out, 0);  // checksum (unused by "newc")
  out.insert(out.end(), e.name.begin(), e.name.end());
  out.push_back(0);
  // Padding by the archive's total length works for the name because every header starts at a
  // multiple of four.
  Pad4(out);
  out.insert(out.end(), e.data.begin(), e.data.end());
  Pad4(out);
}

}  // namespace

std::vector<std::uint8_t> CpioArchive(const std::vector<CpioEntry>& entries) {
  std::vector<std::uint8_t> out;
  // Inodes number the entries from 1; the trailer takes 0.
  std::uint32_t inode = 1;
  for (const CpioEntry& e : entries) Append(out, inode++, e);
  Append(out, 0, CpioEntry{"TRAILER!!!", 0, {}});
  return out;
}

}  // namespace sim
