// Loading host images: every load copies the shared object to a fresh temporary file
// and opens that, so each boot gets an instance with its own globals, as a firmware
// loader gives each start a fresh image.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <utility>

#include "support/hw/sim_ops.h"
#include "support/uefi/tables.h"

namespace sim {

class HostImage {
 public:
  // Loads `<directory>/<name>.so`; null with *error set when it cannot be loaded or
  // lacks DriverEntry, SimHwBind or DriverDepex.
  static std::unique_ptr<HostImage> Load(const std::string& directory, const std::string& name, std::string* error);
  ~HostImage();
  HostImage(const HostImage&) = delete;
  HostImage& operator=(const HostImage&) = delete;

  const std::string& Name() const { return name_; }
  EFI_IMAGE_ENTRY_POINT Entry() const { return entry_; }
  std::span<const std::uint8_t> Depex() const { return depex_; }
  void Bind(const SimHwOps* ops) const { bind_(ops); }
  // The address range [first, second) the shared object's segments occupy; {0, 0} when
  // it cannot be found.
  std::pair<std::uintptr_t, std::uintptr_t> Extent() const;

 private:
  HostImage() = default;
  std::string name_;
  std::string copy_path_;
  void* handle_ = nullptr;
  EFI_IMAGE_ENTRY_POINT entry_ = nullptr;
  void (*bind_)(const SimHwOps*) = nullptr;
  std::span<const std::uint8_t> depex_;
};

}  // namespace sim
