#include "sim/emu/efi_image.h"

#include <openssl/evp.h>

#include <filesystem>

#include "sim/emu/privileged_scan.h"
#include "sim/util/read_file.h"

namespace sim {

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

std::unique_ptr<EfiImage> EfiImage::Load(const std::string& directory, const std::string& name, DxeCore& core,
                                         GuestCpu& cpu, const EfiLoadOptions& options, std::string* error) {
  namespace fs = std::filesystem;
  const fs::path file = fs::path(directory) / (name + ".efi");
  const fs::path depex = fs::path(directory) / (name + ".depex");
  std::vector<std::uint8_t> bytes, depexBytes;
  std::string why;
  if (!ReadWholeFile(file.string(), &bytes, &why)) {
    *error = file.string() + ": no such firmware image";
    return nullptr;
  }
  if (!ReadWholeFile(depex.string(), &depexBytes, &why)) {
    *error = depex.string() + ": no dependency expression beside the image";
    return nullptr;
  }
  auto image = LoadBytes(bytes, name, core, cpu, options, &why);
  if (!image) {
    *error = file.string() + ": " + why;
    return nullptr;
  }
  image->depex_ = std::move(depexBytes);
  return image;
}

std::unique_ptr<EfiImage> EfiImage::LoadBytes(std::span<const std::uint8_t> file, const std::string& name,
                                              DxeCore& core, GuestCpu& cpu, const EfiLoadOptions& options,
                                              std::string* error) {
  std::optional<PeFile> pe = ParsePe(file, error);
  if (!pe) return nullptr;
  if (pe->subsystem != 11) {
    *error = "not a boot-service driver (subsystem " + std::to_string(pe->subsystem) + ")";
    return nullptr;
  }
  std::unique_ptr<EfiImage> image(new EfiImage(core, cpu));
  image->name_ = name;
  image->pe_ = *pe;
  image->sha256_ = Sha256Hex(file);
  const std::uint64_t imagePages = (pe->size_of_image + 4095) / 4096;
  image->pages_ = imagePages + options.pad_pages;
  if (options.address != 0) {
    EFI_PHYSICAL_ADDRESS at = options.address;
    if (!EfiError(core.Memory().AllocatePages(AllocateAddress, EfiBootServicesCode, image->pages_, &at, kHostOwner)))
      image->allocation_ = at;
  } else {
    image->allocation_ = core.AllocatePages(EfiBootServicesCode, image->pages_);
  }
  if (image->allocation_ == 0) {
    *error = "no memory for " + std::to_string(image->pages_) + " pages";
    return nullptr;
  }
  image->base_ = image->allocation_ + 4096 * options.pad_pages;
  auto* at = reinterpret_cast<std::uint8_t*>(image->base_);
  if (!PlacePe(*pe, file, std::span<std::uint8_t>(at, pe->size_of_image), image->base_, error)) return nullptr;

  std::vector<PrivilegedInstruction> privileged;
  for (const PeSection& s : pe->sections) {
    if (!s.Executable()) continue;
    auto found =
        FindPrivilegedInstructions(std::span<const std::uint8_t>(at + s.rva, s.virtual_size), image->base_ + s.rva);
    privileged.insert(privileged.end(), found.begin(), found.end());
  }
  image->privileged_ = privileged.size();
  cpu.AddImage(name, image->base_, pe->size_of_image, privileged);
  return image;
}

EfiImage::~EfiImage() {
  if (base_ != 0) cpu_.RemoveImage(base_);
  if (allocation_ != 0) core_.FreePages(allocation_, pages_);
}

}  // namespace sim
