// The firmware-volume reader and the dependency-expression text over arbitrary bytes:
// every input ends in a volume or one error, never a read outside the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/fv/depex_text.h"
#include "sim/fv/ffs_layout.h"
#include "sim/fv/volume_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  const auto fv = sim::fv::ReadFirmwareVolume({data, size}, &error);
  if (!fv) {
    if (error.empty()) __builtin_trap();  // every refusal says why
    return 0;
  }
  for (const sim::fv::FfsFile& f : fv->files) {
    std::string text = f.UiName() + f.VersionText();
    for (const sim::fv::Section& s : f.sections)
      if (s.type == sim::fv::kSectionDxeDepex)
        sim::fv::DepexText(
            s.body, [](const EFI_GUID&) { return std::string("G"); }, &text);
  }
  // The same bytes as a bare expression.
  sim::fv::DepexText(
      {data, size}, [](const EFI_GUID&) { return std::string("G"); }, &error);
  return 0;
}
