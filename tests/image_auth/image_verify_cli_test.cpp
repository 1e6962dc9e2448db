// `boardsim image verify` as a user runs it, on images and lists made with the standard
// tools: the decision per image, the action and records printed, and the exit status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "tests/image_auth/signed_images.h"

namespace {

using signedimg::Quote;
using signedimg::Shell;

class ImageVerifyCli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { workshop_ = new signedimg::Workshop(); }
  static void TearDownTestSuite() {
    delete workshop_;
    workshop_ = nullptr;
  }
  void SetUp() override {
    if (!workshop_->Skipped().empty()) GTEST_SKIP() << workshop_->Skipped();
  }
  // Runs boardsim in the workshop folder, so files are named relative to it.
  static signedimg::Command Verify(const std::string& args) {
    return Shell("cd " + Quote(workshop_->Dir()) + " && " + std::getenv("FW_BUILD_DIR") +
                 "/bin/boardsim image verify " + args);
  }
  static signedimg::Workshop* workshop_;
};

signedimg::Workshop* ImageVerifyCli::workshop_ = nullptr;

TEST_F(ImageVerifyCli, DecisionsActionsRecordsAndExitStatus) {
  struct Case {
    const char* args;
    int exitCode;
    std::vector<const char*> lines;  // each must appear in the output
  };
  const Case cases[] = {
      {"--db ca.esl sbsign.efi sha384.efi",
       0,
       {"sbsign.efi: SUCCESS", "sha384.efi: SUCCESS", "action recorded: none", "records: none"}},
      {"--db ca.esl sbsign.efi unsigned.efi",
       1,
       {"sbsign.efi: SUCCESS", "unsigned.efi: ACCESS_DENIED", "action recorded: 1",
        "action 1, name \"\\unsigned.efi\", EFI_CERT_SHA512 "}},
      {"--db other.esl --origin removable sbsign.efi", 1, {"sbsign.efi: ACCESS_DENIED", "origin: removable"}},
      {"--db unsigned.hash.esl --origin fixed unsigned.efi", 0, {"unsigned.efi: SUCCESS", "origin: fixed"}},
      {"--db ca.esl --dbx unsigned.hash.esl --origin option-rom unsigned.efi",
       1,
       {"unsigned.efi: ACCESS_DENIED", "origin: option-rom"}},
      {"--db ca.esl --dbx signer.esl sbsign.efi", 1, {"sbsign.efi: ACCESS_DENIED", "action recorded: 1"}},
      {"--origin firmware unsigned.efi", 0, {"unsigned.efi: SUCCESS", "records: none"}},
      {"--secure-boot 0 unsigned.efi", 0, {"unsigned.efi: SUCCESS", "records: none"}},
      {"--audit-mode 1 unsigned.efi",
       0,
       {"unsigned.efi: SUCCESS", "records: 3", "action 9, name \"\\unsigned.efi\", EFI_CERT_SHA256 "}},
      {"--db ca.esl --dbt tsaroot.esl timestamped.efi", 0, {"timestamped.efi: SUCCESS"}},
      {"--origin network unsigned.efi", 2, {"--origin network"}},
      {"--secure-boot 2 unsigned.efi", 2, {"--secure-boot 2"}},
      {"--db missing.esl unsigned.efi", 2, {"missing.esl"}},
      {"missing.efi", 2, {"missing.efi"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const signedimg::Command r = Verify(c.args);
    EXPECT_EQ(c.exitCode, r.exitCode) << r.output;
    for (const char* line : c.lines) EXPECT_NE(std::string::npos, r.output.find(line)) << line << "\n" << r.output;
  }
}

}  // namespace
