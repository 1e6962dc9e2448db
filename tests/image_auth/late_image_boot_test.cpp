// Images loaded through the simulated core's LoadImage on the default board with the real
// ImageAuthPolicy host image: deferred before the end of DXE, and a non-firmware image
// let through between the end of DXE and SMM ready-to-lock halting the boot there with
// the status code reported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/board/default_board.h"
#include "sim/boot/boot_session.h"
#include "support/uefi/guids.h"
#include "support/uefi/security_protocols.h"

namespace {

std::string BuildDir() {
  const char* build = std::getenv("FW_BUILD_DIR");
  return build != nullptr ? build : "build";
}

std::vector<std::uint8_t> EfiImage() {
  std::ifstream in(BuildDir() + "/efi/EntryListFilter.efi", std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A file-path node on no device: an image of unknown origin, never firmware.
std::vector<std::uint8_t> LoosePath() {
  const std::u16string name = u"\\late.efi";
  std::vector<std::uint8_t> p = {4, 4, static_cast<std::uint8_t>(4 + 2 * (name.size() + 1)), 0};
  for (char16_t c : name) {
    p.push_back(c & 0xFF);
    p.push_back(c >> 8);
  }
  p.insert(p.end(), {0, 0, 0x7F, 0xFF, 4, 0});
  return p;
}

class LateImageBoot : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = EfiImage();
    ASSERT_GT(image_.size(), 512u) << "no EntryListFilter.efi in " << BuildDir() << "/efi";
    sim::BootOptions options;
    options.image_dir = BuildDir() + "/lib";
    std::string error;
    // The default board without its other images, so that only this test's image is
    // deferred and measured.
    board_ = sim::DefaultBoard();
    board_.image_sources = {};
    session_ = sim::BootSession::Create(board_, options, &error);
    ASSERT_NE(session_, nullptr) << error;
    ASSERT_TRUE(session_->Dispatch());
    parent_ = session_->ImageHandle("ImageAuthPolicy");
  }
  EFI_STATUS Load(EFI_HANDLE* handle) {
    *handle = nullptr;
    return session_->core().BootServices()->LoadImage(
        0, parent_, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path_.data()), image_.data(), image_.size(), handle);
  }
  std::size_t DeferredCount() {
    void* found = nullptr;
    EXPECT_EQ(session_->core().BootServices()->LocateProtocol(&kDeferredImageLoadProtocolGuid, nullptr, &found),
              EFI_SUCCESS);
    auto* deferred = static_cast<EFI_DEFERRED_IMAGE_LOAD_PROTOCOL*>(found);
    std::size_t count = 0;
    EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
    VOID* image = nullptr;
    UINTN size = 0;
    BOOLEAN bootOption = 0;
    while (deferred->GetImageInfo(deferred, count, &path, &image, &size, &bootOption) == EFI_SUCCESS) ++count;
    return count;
  }

  std::vector<std::uint8_t> image_;
  std::vector<std::uint8_t> path_ = LoosePath();
  sim::Board board_;
  std::unique_ptr<sim::BootSession> session_;
  EFI_HANDLE parent_ = nullptr;
};

TEST_F(LateImageBoot, BeforeTheEndOfDxeAnImageIsDeferredAndTheBootGoesOn) {
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(Load(&handle), EFI_ACCESS_DENIED);
  EXPECT_EQ(Load(&handle), EFI_ACCESS_DENIED);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(DeferredCount(), 1u);
  ASSERT_TRUE(session_->PciEnumerationComplete());
  ASSERT_TRUE(session_->EndOfDxe());
  EXPECT_TRUE(session_->SmmReadyToLock());
  EXPECT_FALSE(session_->Report().halted);
  // After the lock the image is decided by its signature: unsigned, with no "db", refused.
  EXPECT_EQ(Load(&handle), EFI_ACCESS_DENIED);
  EXPECT_EQ(DeferredCount(), 0u);  // presented again after the end of DXE: dropped
}

TEST_F(LateImageBoot, AnImageLetThroughAfterTheEndOfDxeHaltsTheBootAtReadyToLock) {
  ASSERT_TRUE(session_->PciEnumerationComplete());
  ASSERT_TRUE(session_->EndOfDxe());
  EFI_HANDLE handle = nullptr;
  // The deferral check lets it through; the signature check still refuses it.
  EXPECT_EQ(Load(&handle), EFI_ACCESS_DENIED);
  EXPECT_FALSE(session_->SmmReadyToLock());
  ASSERT_TRUE(session_->Report().halted.has_value());
  const std::string& halted = *session_->Report().halted;
  EXPECT_NE(halted.find("during SMM ready-to-lock"), std::string::npos) << halted;
  EXPECT_NE(halted.find("0x90000002/0x3050007"), std::string::npos) << halted;
  bool reported = false;
  for (const sim::ReportedStatusCode& c : session_->health().StatusCodes().Reported())
    reported |= c.type == 0x90000002 && c.value == 0x03050007;
  EXPECT_TRUE(reported);
}

// With secure boot off the decision lets the image through and the measurement handler
// hands it to the platform's measurement service; a vetoed path is refused first.
TEST_F(LateImageBoot, AfterTheLockAnImageIsMeasuredOrVetoedByThePlatform) {
  const EFI_GUID global = kGlobalVariableGuid;
  const std::uint8_t off = 0;
  ASSERT_EQ(session_->variables().Set(u"SecureBoot", &global, 0x6, 1, &off), EFI_SUCCESS);
  ASSERT_TRUE(session_->PciEnumerationComplete());
  ASSERT_TRUE(session_->EndOfDxe());
  ASSERT_TRUE(session_->SmmReadyToLock());
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(Load(&handle), EFI_SUCCESS);
  EXPECT_NE(handle, nullptr);
  const auto& requests = session_->image_policy().Requests();
  ASSERT_EQ(requests.size(), 1u);  // a path with no hard-drive node: no disk
  EXPECT_FALSE(requests[0].disk);
  EXPECT_EQ(requests[0].path, path_);
  EXPECT_EQ(requests[0].image_size, image_.size());
  EXPECT_EQ(requests[0].image_type, 11);  // a boot-service driver
  EXPECT_NE(requests[0].link_address, 0u);

  session_->image_policy().Veto(path_);
  EXPECT_EQ(Load(&handle), EFI_SECURITY_VIOLATION);  // loaded, but not to be started
  EXPECT_EQ(requests.size(), 1u);
}

}  // namespace
