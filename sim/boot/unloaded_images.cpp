/*
 * Refuses calls into images the boot session unloaded. Constructing it installs it as the image
 * call guard, and destroying it removes it. Refuses first checks whether the called function's
 * address falls inside a recorded image range. If it does, the call is not made: it reports a
 * kUnloaded fault naming the call kind, the offset into the image, the calling owner and the boot
 * phase, and answers EFI_ABORTED through `result`.
 */
#include "sim/boot/unloaded_images.h"

#include "sim/boot/guid_names.h"
#include "sim/trace/text.h"

namespace sim {

UnloadedImages::UnloadedImages(DxeCore& core, std::function<const char*()> phase)
    : core_(core), phase_(std::move(phase)) {
  SetImageCallGuard(this);
}

UnloadedImages::~UnloadedImages() {
  // Clears the guard only if this object is still the installed one, so a guard installed after it
  // stays in place.
  if (CurrentImageCallGuard() == this) SetImageCallGuard(nullptr);
}

const UnloadedImage* UnloadedImages::At(const void* address) const {
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  // Linear scan over half-open ranges [begin, end), where the first match wins. An address equal
  // to `end` belongs to no image.
  for (const UnloadedImage& image : images_)
    if (a >= image.begin && a < image.end) return &image;
  return nullptr;
}

bool UnloadedImages::Refuses(const void* function, const ImageCallSite& site, std::uint64_t* result) {
  // With nothing unloaded, every call passes without a range lookup.
  if (images_.empty()) return false;
  const UnloadedImage* image = At(function);
  if (image == nullptr) return false;
  std::string call;
  switch (site.kind) {
    case ImageCallKind::kEntryPoint:
      call = "entry point";
      break;
    case ImageCallKind::kNotification:
      call = site.group != nullptr ? "notification of the " + GuidName(*site.group) + " event group"
                                   : "event notification";
      break;
    case ImageCallKind::kCallback:
      call = site.what != nullptr ? site.what : "callback";
      break;
  }
  // The innermost service call in progress names the code that caused this one (a
  // driver that signalled an event or installed a protocol); outside any, the platform.
  std::string caller = core_.Owners().CurrentOwner();
  if (caller == kHostOwner || caller == kCoreOwner) caller = "the platform";
  const char* phase = phase_ ? phase_() : nullptr;
  // The offset is the function address minus the image start. For example, 0x1040 in an image
  // beginning at 0x1000 gives 0x40 before HexText formats it.
  core_.Faults().Report(Fault::kUnloaded,
                        call + " at " + image->name + "+" +
                            HexText(reinterpret_cast<std::uintptr_t>(function) - image->begin) + ", called by " +
                            caller + (phase != nullptr ? std::string(" during ") + phase : "") + ", after " +
                            image->name + " was unloaded (its entry point returned " + StatusText(image->status) +
                            "); the call was not made: on a board it would run freed memory");
  *result = EFI_ABORTED;
  return true;
}

}  // namespace sim
