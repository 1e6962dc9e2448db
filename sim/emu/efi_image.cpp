/*
 * Reads firmware images, checks them and places them in simulator memory for the CPU emulator.
 * Preparing works on the file's bytes alone: the PE headers are parsed, the subsystem is checked,
 * the digest is taken, and the code sections are scanned for privileged instructions at
 * image-relative addresses. Place then takes boot-services code pages, copies and relocates the
 * image at its base, shifts those addresses by the base, and registers the image with the CPU.
 * Unload and the destructor give the pages back; Unload also closes them to the guest first.
 */
#include "sim/emu/efi_image.h"

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>

#include "sim/util/read_file.h"

namespace sim {

// Each digest byte becomes two lower-case digits, high nibble first (0xA5 gives "a5"), so
// SHA-256's 32 bytes give 64 characters.
std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 15];
  }
  return hex;
}

namespace {

// The privileged instructions of the image's code sections as the loaded image holds
// them: each section's bytes from the file, then zeros up to its virtual size (ParsePe
// has checked that the raw data lies in the file and within the virtual size).
std::vector<PrivilegedInstruction> FindPrivilegedInFile(const PeFile& pe, std::span<const std::uint8_t> file) {
  std::vector<PrivilegedInstruction> privileged;
  std::vector<std::uint8_t> padded;
  for (const PeSection& s : pe.sections) {
    if (!s.Executable()) continue;
    std::span<const std::uint8_t> code;
    // A section with no raw data keeps an empty span and is scanned as all zeros up to its virtual
    // size.
    if (s.raw_size != 0) code = file.subspan(s.raw_offset, s.raw_size);
    if (s.raw_size < s.virtual_size) {
      // The shared buffer is refilled for each short section: raw 0x200 with virtual 0x340 scans
      // the 0x200 file bytes followed by 0x140 zeros.
      padded.assign(s.virtual_size, 0);
      std::copy(code.begin(), code.end(), padded.begin());
      code = padded;
    }
    // Passing the section's rva makes the found addresses image-relative, so Place only has to add
    // the base.
    auto found = FindPrivilegedInstructions(code, s.rva);
    privileged.insert(privileged.end(), found.begin(), found.end());
  }
  return privileged;
}

std::optional<PreparedEfiImage> PrepareFromBytes(std::vector<std::uint8_t> file, const std::string& name,
                                                 std::string* error) {
  std::optional<PeFile> pe = ParsePe(file, error);
  if (!pe) return std::nullopt;
  // 11 is the PE subsystem value that the error text calls a boot-service driver; any other value
  // is refused.
  if (pe->subsystem != 11) {
    *error = "not a boot-service driver (subsystem " + std::to_string(pe->subsystem) + ")";
    return std::nullopt;
  }
  PreparedEfiImage prepared;
  prepared.name = name;
  // The digest and the scan read the file before it is moved into the result below.
  prepared.sha256 = Sha256Hex(file);
  prepared.privileged = FindPrivilegedInFile(*pe, file);
  prepared.pe = std::move(*pe);
  prepared.file = std::move(file);
  return prepared;
}

}  // namespace

std::optional<PreparedEfiImage> PrepareEfiImage(const std::string& directory, const std::string& name,
                                                std::string* error) {
  namespace fs = std::filesystem;
  const fs::path file = fs::path(directory) / (name + ".efi");
  const fs::path depex = fs::path(directory) / (name + ".depex");
  std::vector<std::uint8_t> bytes, depexBytes;
  std::string why;
  // The reason from ReadWholeFile is dropped; the message names the file alone. The image is read
  // before the .depex, so a missing image is reported first.
  if (!ReadWholeFile(file.string(), &bytes, &why)) {
    *error = file.string() + ": no such firmware image";
    return std::nullopt;
  }
  if (!ReadWholeFile(depex.string(), &depexBytes, &why)) {
    *error = depex.string() + ": no dependency expression beside the image";
    return std::nullopt;
  }
  std::optional<PreparedEfiImage> prepared = PrepareFromBytes(std::move(bytes), name, &why);
  if (!prepared) {
    *error = file.string() + ": " + why;
    return std::nullopt;
  }
  prepared->path = file.string();
  prepared->depex = std::move(depexBytes);
  return prepared;
}

std::optional<PreparedEfiImage> PrepareEfiImageBytes(std::span<const std::uint8_t> file, const std::string& name,
                                                     std::string* error) {
  // The bytes are copied into an owned vector because the prepared image keeps the file for Place.
  return PrepareFromBytes(std::vector<std::uint8_t>(file.begin(), file.end()), name, error);
}

std::unique_ptr<EfiImage> EfiImage::Load(const std::string& directory, const std::string& name, DxeCore& core,
                                         GuestCpu& cpu, const EfiLoadOptions& options, std::string* error) {
  const std::optional<PreparedEfiImage> prepared = PrepareEfiImage(directory, name, error);
  if (!prepared) return nullptr;
  std::string why;
  auto image = Place(*prepared, core, cpu, options, &why);
  // Only a failure to place gets the path prefix here; a failure to prepare already carries it.
  if (!image) *error = prepared->path + ": " + why;
  return image;
}

std::unique_ptr<EfiImage> EfiImage::LoadBytes(std::span<const std::uint8_t> file, const std::string& name,
                                              DxeCore& core, GuestCpu& cpu, const EfiLoadOptions& options,
                                              std::string* error) {
  const std::optional<PreparedEfiImage> prepared = PrepareEfiImageBytes(file, name, error);
  if (!prepared) return nullptr;
  // Given bytes have no path, so the reason from Place is passed through unchanged.
  return Place(*prepared, core, cpu, options, error);
}

std::unique_ptr<EfiImage> EfiImage::Place(const PreparedEfiImage& prepared, DxeCore& core, GuestCpu& cpu,
                                          const EfiLoadOptions& options, std::string* error) {
  const PeFile& pe = prepared.pe;
  std::unique_ptr<EfiImage> image(new EfiImage(core, cpu));
  image->name_ = prepared.name;
  image->pe_ = pe;
  image->depex_ = prepared.depex;
  image->sha256_ = prepared.sha256;
  // The size is rounded up to whole pages: size_of_image 0x3100 (12544) gives (12544+4095)/4096 =
  // 4 pages, and pad_pages 2 makes 6.
  const std::uint64_t imagePages = (pe.size_of_image + 4095) / 4096;
  image->pages_ = imagePages + options.pad_pages;
  if (options.address != 0) {
    EFI_PHYSICAL_ADDRESS at = options.address;
    // allocation_ is set only when the pages at the requested address were obtained; otherwise it
    // stays 0 and the check below reports no memory.
    if (!EfiError(core.Memory().AllocatePages(AllocateAddress, EfiBootServicesCode, image->pages_, &at, kHostOwner)))
      image->allocation_ = at;
  } else {
    image->allocation_ = core.AllocatePages(EfiBootServicesCode, image->pages_);
  }
  if (image->allocation_ == 0) {
    *error = "no memory for " + std::to_string(image->pages_) + " pages";
    return nullptr;
  }
  // The image starts above the padding: with 2 pad pages, base is the allocation plus 8192.
  image->base_ = image->allocation_ + 4096 * options.pad_pages;
  auto* at = reinterpret_cast<std::uint8_t*>(image->base_);
  // On a failure here the unique_ptr's destructor frees the pages already taken.
  if (!PlacePe(pe, prepared.file, std::span<std::uint8_t>(at, pe.size_of_image), image->base_, error)) return nullptr;

  // prepared is const, so the base is added on a copy and the prepared image can be placed again
  // elsewhere.
  std::vector<PrivilegedInstruction> privileged = prepared.privileged;
  for (PrivilegedInstruction& p : privileged) p.address += image->base_;
  image->privileged_ = privileged.size();
  cpu.AddImage(prepared.name, image->base_, pe.size_of_image, privileged);
  return image;
}

EfiImage::~EfiImage() {
  // After Unload the hooks and pages are already gone, so they are not released a second time.
  if (unloaded_) return;
  if (base_ != 0) cpu_.RemoveImage(base_);
  if (allocation_ != 0) core_.FreePages(allocation_, pages_);
}

void EfiImage::Unload() {
  if (unloaded_) return;
  unloaded_ = true;
  if (base_ != 0) cpu_.RemoveImage(base_);
  if (allocation_ == 0) return;
  // The whole allocation, padding included, is closed to the guest before its pages go back to the
  // core.
  cpu_.RevokeRange(allocation_, 4096 * pages_);
  core_.FreePages(allocation_, pages_);
}

}  // namespace sim
