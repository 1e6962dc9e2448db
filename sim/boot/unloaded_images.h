// The images the boot session unloaded because their entry point returned an error, as
// a DXE core unloads them: their memory is released, and what they left registered
// (events, protocol notifications, listeners, protocols) stays where it is. A later call
// into one of them is refused, reported as a problem naming the image, the call and its
// caller, and answered with EFI_ABORTED; on a board it would run freed memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/core/dxe_core.h"
#include "sim/core/image_call.h"

namespace sim {

struct UnloadedImage {
  std::string name;
  std::uintptr_t begin = 0, end = 0;  // the address range the image occupied
  EFI_STATUS status = EFI_SUCCESS;    // what its entry point returned
};

class UnloadedImages final : public ImageCallGuard {
 public:
  // `phase` names the boot phase in progress (null between phases). Installs itself as
  // the image call guard while it lives.
  UnloadedImages(DxeCore& core, std::function<const char*()> phase);
  ~UnloadedImages() override;
  UnloadedImages(const UnloadedImages&) = delete;
  UnloadedImages& operator=(const UnloadedImages&) = delete;

  void Add(UnloadedImage image) { images_.push_back(std::move(image)); }
  // The unloaded image whose range holds `address`, or null.
  const UnloadedImage* At(const void* address) const;
  const std::vector<UnloadedImage>& Images() const { return images_; }

  bool Refuses(const void* function, const ImageCallSite& site, std::uint64_t* result) override;

 private:
  DxeCore& core_;
  std::function<const char*()> phase_;
  std::vector<UnloadedImage> images_;
};

}  // namespace sim
