// A firmware image (.efi) loaded into the simulator's memory for the CPU emulator, in two
// steps. Preparing needs only the file: read whole, its digest, its headers checked and
// its code scanned for privileged instructions; it touches no simulator state, so it can
// run on another thread. Placing puts it in boot-services code pages,
// relocated for the address it got, and hooks its privileged instructions. The
// dependency expression comes from the file beside it (<Name>.depex), as a firmware
// volume keeps it in a section of its own next to the PE32 section.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/core/dxe_core.h"
#include "sim/emu/guest_cpu.h"
#include "sim/emu/privileged_scan.h"
#include "sim/pe/pe_loader.h"

namespace sim {

// An image's file read and checked, not yet placed.
struct PreparedEfiImage {
  std::string name;
  std::string path;  // the file it was read from; empty for an image given as bytes
  std::vector<std::uint8_t> file;
  std::vector<std::uint8_t> depex;
  PeFile pe;
  std::string sha256;  // of the file, lower-case hex
  // The privileged instructions of its code sections, at addresses relative to the
  // image's base. Relocations change only absolute values, never an opcode or an
  // instruction's length, so the file's code decodes as the placed code does.
  std::vector<PrivilegedInstruction> privileged;
};

// Reads `<directory>/<name>.efi` and `<directory>/<name>.depex` and prepares the image.
// Nullopt with *error naming the file and the reason when either cannot be read or the
// image is not a PE32+ x64 boot-service driver (truncated, a section outside the image).
std::optional<PreparedEfiImage> PrepareEfiImage(const std::string& directory, const std::string& name,
                                                std::string* error);
// Prepares an image given as bytes (no dependency expression); *error is the reason alone.
std::optional<PreparedEfiImage> PrepareEfiImageBytes(std::span<const std::uint8_t> file, const std::string& name,
                                                     std::string* error);

struct EfiLoadOptions {
  // Where the image's pages go (page aligned); 0: wherever the allocator puts them.
  std::uint64_t address = 0;
  // Pages left free below the image inside its allocation, so that tests can move the
  // load address.
  std::uint64_t pad_pages = 0;
};

class EfiImage {
 public:
  // Loads `<directory>/<name>.efi` and `<directory>/<name>.depex`. Null with *error
  // naming the file and the reason when either cannot be read or the image cannot be
  // loaded (not PE32+ x64, truncated, a section outside the image, a bad relocation).
  static std::unique_ptr<EfiImage> Load(const std::string& directory, const std::string& name, DxeCore& core,
                                        GuestCpu& cpu, const EfiLoadOptions& options, std::string* error);
  // Places an image given as bytes (no dependency expression).
  static std::unique_ptr<EfiImage> LoadBytes(std::span<const std::uint8_t> file, const std::string& name, DxeCore& core,
                                             GuestCpu& cpu, const EfiLoadOptions& options, std::string* error);
  // Places a prepared image. Null with *error giving the reason alone (no memory, a bad
  // relocation, relocations stripped from an image that cannot stay at its preferred base).
  static std::unique_ptr<EfiImage> Place(const PreparedEfiImage& prepared, DxeCore& core, GuestCpu& cpu,
                                         const EfiLoadOptions& options, std::string* error);
  ~EfiImage();  // removes its hooks, flushes the emulator's cache and frees its pages
  // Unloads the image as a DXE core does after its entry point failed: hooks removed,
  // its pages closed to the guest and freed. Base() and AllocationEnd() keep their values.
  void Unload();
  EfiImage(const EfiImage&) = delete;
  EfiImage& operator=(const EfiImage&) = delete;

  const std::string& Name() const { return name_; }
  std::uint64_t Base() const { return base_; }
  std::uint64_t Size() const { return pe_.size_of_image; }
  std::uint64_t PreferredBase() const { return pe_.preferred_base; }
  // The pages the image holds, header padding included.
  std::uint64_t AllocationEnd() const { return allocation_ + 4096 * pages_; }
  std::uint64_t EntryAddress() const { return base_ + pe_.entry_rva; }
  std::span<const std::uint8_t> Depex() const { return depex_; }
  const std::string& Sha256() const { return sha256_; }  // of the file, lower-case hex
  std::size_t PrivilegedCount() const { return privileged_; }

 private:
  EfiImage(DxeCore& core, GuestCpu& cpu) : core_(core), cpu_(cpu) {}
  DxeCore& core_;
  GuestCpu& cpu_;
  std::string name_;
  PeFile pe_;
  std::uint64_t allocation_ = 0, pages_ = 0, base_ = 0;
  std::vector<std::uint8_t> depex_;
  std::string sha256_;
  std::size_t privileged_ = 0;
  bool unloaded_ = false;
};

// Lower-case hex SHA-256 of a file's bytes.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace sim
