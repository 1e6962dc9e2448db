/*
 * Loads a driver shared object for the simulator. Load copies `<name>.so` to a new temporary file,
 * opens the copy with dlopen, and resolves DriverEntry, SimHwBind and DriverDepex, reading the
 * dependency expression once. Extent finds the copy among the process's loaded objects by its path
 * and reports the address range of its segments. The destructor closes the handle and deletes the
 * copy. Because each copy has a unique path, the dynamic loader treats every load as a new object
 * instead of reusing one that is already open.
 */
#include "sim/boot/image_loader.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace sim {

std::unique_ptr<HostImage> HostImage::Load(const std::string& directory, const std::string& name, std::string* error) {
  namespace fs = std::filesystem;
  const fs::path source = fs::path(directory) / (name + ".so");
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) {
    *error = source.string() + ": no such host image";
    return nullptr;
  }
  // mkstemps replaces the six X's with a unique suffix and keeps the last 3 characters, ".so",
  // unchanged. It writes through pattern.data(), so afterwards `pattern` holds the real file name.
  std::string pattern = (fs::temp_directory_path() / ("boardsim-" + name + "-XXXXXX.so")).string();
  const int fd = mkstemps(pattern.data(), 3);
  if (fd < 0) {
    *error = "cannot create a temporary copy of " + source.string();
    return nullptr;
  }
  // Only the file name is needed, so the descriptor is closed at once. copy_file then replaces the
  // empty file, which is why overwrite_existing is set.
  close(fd);
  fs::copy_file(source, pattern, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    // No HostImage owns this path yet, so the failed copy must be removed here or it would be left
    // behind.
    fs::remove(pattern, ec);
    *error = "cannot copy " + source.string() + ": " + ec.message();
    return nullptr;
  }

  // copy_path_ is set before dlopen, so on any early return below the destructor still closes the
  // handle and deletes the copy.
  std::unique_ptr<HostImage> image(new HostImage());
  image->name_ = name;
  image->copy_path_ = pattern;
  // RTLD_NOW resolves every symbol at open, so a missing import fails here rather than during a
  // driver call. RTLD_LOCAL keeps one copy's symbols from resolving references in another.
  image->handle_ = dlopen(pattern.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (image->handle_ == nullptr) {
    *error = source.string() + ": " + dlerror();
    return nullptr;
  }
  image->entry_ = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(image->handle_, "DriverEntry"));
  image->bind_ = reinterpret_cast<void (*)(const SimHwOps*)>(dlsym(image->handle_, "SimHwBind"));
  auto depex = reinterpret_cast<const std::uint8_t* (*)(UINTN*)>(dlsym(image->handle_, "DriverDepex"));
  if (image->entry_ == nullptr || image->bind_ == nullptr || depex == nullptr) {
    *error = source.string() + ": missing DriverEntry, SimHwBind or DriverDepex";
    return nullptr;
  }
  UINTN size = 0;
  // The span keeps the pointer DriverDepex returned without copying the bytes it covers.
  const std::uint8_t* bytes = depex(&size);
  image->depex_ = std::span<const std::uint8_t>(bytes, size);
  return image;
}

std::pair<std::uintptr_t, std::uintptr_t> HostImage::Extent() const {
  struct Search {
    std::string path;
    std::uintptr_t begin = 0, end = 0;
  } search{copy_path_};
  // dl_iterate_phdr calls the callback for each loaded object, and the object is matched by the
  // copy's unique path. The start is the lowest PT_LOAD address and the end the highest address
  // plus memsz, both offset by dlpi_addr. For example, with base 0x7f0000000000, a segment at 0 of
  // size 0x1000 and one at 0x2000 of size 0x500 give [0x7f0000000000, 0x7f0000002500).
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (info->dlpi_name == nullptr || s->path != info->dlpi_name) return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD) continue;
          const std::uintptr_t b = info->dlpi_addr + ph.p_vaddr, e = b + ph.p_memsz;
          // A begin of 0 stands for "not set yet", so the first load segment always sets it.
          if (s->begin == 0 || b < s->begin) s->begin = b;
          if (e > s->end) s->end = e;
        }
        // A nonzero return stops the iteration once the copy has been found.
        return 1;
      },
      &search);
  return {search.begin, search.end};
}

HostImage::~HostImage() {
  if (handle_ != nullptr) dlclose(handle_);
  if (!copy_path_.empty()) {
    std::error_code ec;
    std::filesystem::remove(copy_path_, ec);
  }
}

}  // namespace sim
