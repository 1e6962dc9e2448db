// Image-level boot tests run with both builds of the drivers: the host shared objects and
// the firmware images under the CPU emulator. A test suite takes the mode as its gtest
// parameter and boots with BuildBootOptions(GetParam()).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sim/boot/boot_session.h"

namespace sim::testing {

// Boot options that find the images and ACPI tables of the build under test
// (FW_BUILD_DIR, else the folders beside the test program).
inline BootOptions BuildBootOptions(ImageMode mode) {
  BootOptions options;
  options.images = mode;
  const char* build = std::getenv("FW_BUILD_DIR");
  options.image_dir = build != nullptr ? std::string(build) + "/lib" : DefaultImageDir();
  options.efi_dir = build != nullptr ? std::string(build) + "/efi" : DefaultEfiDir();
  if (build != nullptr) options.acpi_dir = std::string(build) + "/acpi";
  return options;
}

inline std::string ImageModeTestName(const ::testing::TestParamInfo<ImageMode>& info) {
  return ImageModeName(info.param);
}

}  // namespace sim::testing

// Instantiates the parameterized suite `suite` once per build of the drivers.
#define INSTANTIATE_WITH_BOTH_IMAGE_MODES(suite)                                                          \
  INSTANTIATE_TEST_SUITE_P(Images, suite, ::testing::Values(sim::ImageMode::kHost, sim::ImageMode::kEfi), \
                           sim::testing::ImageModeTestName)
