// Memory-mapped firmware volumes that lie back to back, as volumes do in flash: a volume
// that starts at the first byte after a trusted one (or a page further) is not inside
// it, so its images are decided by their signatures like any other outside image. Booted
// with both builds of the drivers.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sim/boot/boot_session.h"
#include "sim/testing/host_harness.h"
#include "sim/testing/image_modes.h"

namespace {

// Two trusted memory-mapped volumes, each followed by another: right after the first (no
// descriptor), and a page after the second (a descriptor without the trusted bit). Each
// volume holds the unsigned sample image.
constexpr char kBoard[] = R"({"image_sources": {
  "devices": [
    {"name": "trusted A", "kind": "firmware_volume", "fv_name": "6C1A0E2D-1111-4A7B-9E10-2F4D6C8A0B01",
     "path_form": "memory_mapped", "trusted": true},
    {"name": "right after A", "kind": "firmware_volume", "fv_name": "6C1A0E2D-1111-4A7B-9E10-2F4D6C8A0B02",
     "path_form": "memory_mapped", "descriptor": false, "follows": "trusted A"},
    {"name": "trusted B", "kind": "firmware_volume", "fv_name": "6C1A0E2D-1111-4A7B-9E10-2F4D6C8A0B03",
     "path_form": "memory_mapped", "trusted": true},
    {"name": "a page after B", "kind": "firmware_volume", "fv_name": "6C1A0E2D-1111-4A7B-9E10-2F4D6C8A0B04",
     "path_form": "memory_mapped", "trusted": false, "follows": "trusted B", "gap_pages": 1}
  ],
  "images": [
    {"name": "InA", "device": "trusted A", "file": "samples/SampleDriver.efi",
     "file_guid": "7D04A583-9E3E-4F1C-AD65-E05268D0B401"},
    {"name": "AfterA", "device": "right after A", "file": "samples/SampleDriver.efi",
     "file_guid": "7D04A583-9E3E-4F1C-AD65-E05268D0B402"},
    {"name": "InB", "device": "trusted B", "file": "samples/SampleDriver.efi",
     "file_guid": "7D04A583-9E3E-4F1C-AD65-E05268D0B403"},
    {"name": "PageAfterB", "device": "a page after B", "file": "samples/SampleDriver.efi",
     "file_guid": "7D04A583-9E3E-4F1C-AD65-E05268D0B404"}
  ]
}})";

class AdjacentVolumesBoot : public ::testing::TestWithParam<sim::ImageMode> {};

TEST_P(AdjacentVolumesBoot, OnlyImagesInsideTheTrustedVolumesRunUnchecked) {
  const sim::Board board = sim::testing::BoardWith(kBoard);
  std::string error;
  auto session = sim::BootSession::Create(board, sim::testing::BuildBootOptions(GetParam()), &error);
  ASSERT_NE(session, nullptr) << error;
  const sim::BootReport report = session->Run();
  ASSERT_FALSE(report.halted) << *report.halted;

  std::map<std::string, std::vector<sim::ImageLoad>> loads;
  for (const sim::ImageLoad& l : session->image_sources().Loads()) loads[l.image].push_back(l);
  // Trusted: allowed at once and again after the end of DXE. Outside: deferred, then
  // refused as the unsigned images they are.
  const std::map<std::string, EFI_STATUS> expected = {
      {"InA", EFI_SUCCESS}, {"AfterA", EFI_ACCESS_DENIED}, {"InB", EFI_SUCCESS}, {"PageAfterB", EFI_ACCESS_DENIED}};
  ASSERT_EQ(expected.size(), loads.size());
  for (const auto& [image, status] : expected) {
    SCOPED_TRACE(image);
    ASSERT_EQ(2u, loads[image].size());
    for (const sim::ImageLoad& l : loads[image]) EXPECT_EQ(status, l.status) << l.when;
  }
}

INSTANTIATE_WITH_BOTH_IMAGE_MODES(AdjacentVolumesBoot);

}  // namespace
