// `boardsim image verify` as a user runs it, on images and lists made with the standard
// tools: the decision per image, the action and records printed, and the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <openssl/evp.h>

#include "image_auth_policy/test_signature_lists.h"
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

// The CA that issued the signer, revoked in "dbx" by the hash of its to-be-signed part:
// the image carries only its signer, and the CA is the "db" anchor it verifies with.
TEST_F(ImageVerifyCli, ACaRevokedByItsToBeSignedHashRefusesTheImagesItVouchesFor) {
  const signedimg::Bytes tbs = workshop_->TbsDer("ca");
  ASSERT_FALSE(tbs.empty());
  unsigned char hash[32];
  unsigned int n = 0;
  ASSERT_EQ(1, EVP_Digest(tbs.data(), tbs.size(), hash, &n, EVP_sha256(), nullptr));
  const signedimg::Bytes entry = testsig::RevocationEntry(signedimg::Bytes(hash, hash + 32), testsig::Time(1970, 1, 1));
  signedimg::WriteFile(workshop_->File("ca-tbs.esl"), testsig::SignatureList(kCertX509Sha256Guid, {entry}));
  const signedimg::Command revoked = Verify("--db ca.esl --dbx ca-tbs.esl sbsign.efi sha384.efi");
  EXPECT_EQ(1, revoked.exitCode) << revoked.output;
  for (const char* line : {"sbsign.efi: ACCESS_DENIED", "sha384.efi: ACCESS_DENIED"})
    EXPECT_NE(std::string::npos, revoked.output.find(line)) << revoked.output;
  // With the signer itself as the anchor the CA is not in the chain.
  const signedimg::Command anchored = Verify("--db signer.esl --dbx ca-tbs.esl sbsign.efi");
  EXPECT_EQ(0, anchored.exitCode) << anchored.output;
}

// Database files must be whole sequences of signature lists: anything else is bad input,
// named with the offset of the first malformed list, and no image is decided.
TEST_F(ImageVerifyCli, MalformedListFilesAreBadInput) {
  const signedimg::Bytes ca = signedimg::ReadFile(workshop_->File("ca.esl"));
  ASSERT_GT(ca.size(), 28u);
  signedimg::Bytes zero(ca.begin(), ca.begin() + 28);
  std::fill(zero.begin() + 16, zero.begin() + 20, 0);  // SignatureListSize 0
  signedimg::Bytes trailing = ca;
  trailing.insert(trailing.end(), {1, 2, 3});
  signedimg::Bytes truncated(ca.begin(), ca.end() - 1);
  signedimg::Bytes twice = ca;
  twice.insert(twice.end(), zero.begin(), zero.end());
  signedimg::WriteFile(workshop_->File("zero.esl"), zero);
  signedimg::WriteFile(workshop_->File("trailing.esl"), trailing);
  signedimg::WriteFile(workshop_->File("truncated.esl"), truncated);
  signedimg::WriteFile(workshop_->File("then-zero.esl"), twice);
  const std::string caSize = std::to_string(ca.size());
  struct Case {
    std::string args;
    std::string line;
  };
  const Case cases[] = {
      {"--dbx zero.esl sbsign.efi",
       "--dbx file zero.esl: not a sequence of signature lists: malformed list at byte offset 0"},
      {"--db trailing.esl sbsign.efi",
       "--db file trailing.esl: not a sequence of signature lists: malformed list at "
       "byte offset " +
           caSize},
      {"--dbt truncated.esl sbsign.efi",
       "--dbt file truncated.esl: not a sequence of signature lists: malformed list "
       "at byte offset 0"},
      {"--db ca.esl --dbx then-zero.esl sbsign.efi",
       "--dbx file then-zero.esl: not a sequence of signature lists: "
       "malformed list at byte offset " +
           caSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const signedimg::Command r = Verify(c.args);
    EXPECT_EQ(2, r.exitCode) << r.output;
    EXPECT_NE(std::string::npos, r.output.find(c.line)) << r.output;
    EXPECT_EQ(std::string::npos, r.output.find("sbsign.efi:")) << r.output;  // no decision printed
  }
}

}  // namespace
