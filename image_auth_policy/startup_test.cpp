// The driver's start-up and its handler chain on a simulated board, linking the driver
// code directly: chain order and eligibility, the security services, arming by the
// policy-start protocol, the deferral of non-firmware images around the end of DXE, and
// the veto and measurement handlers.
#include <gtest/gtest.h>

#include <cstring>

#include "image_auth_policy/auth_handlers.h"
#include "image_auth_policy/auth_state.h"
#include "image_auth_policy/deferred_images.h"
#include "image_auth_policy/load_source_handlers.h"
#include "image_auth_policy/security_services.h"
#include "image_auth_policy/startup.h"
#include "image_auth_policy/test_image_builder.h"
#include "image_auth_policy/trusted_fv_list.h"
#include "sim/board/default_board.h"
#include "sim/signature/signature_service.h"
#include "sim/testing/host_harness.h"
#include "support/frame/driver_frame.h"
#include "support/uefi/image_policy_protocols.h"
#include "support/uefi/image_source_protocols.h"
#include "support/uefi/security_protocols.h"
#include "support/uefi/tcg.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Handler ids in call order, shared by every Recorder instance and cleared before each run.
std::vector<int> gCalls;
// Each N gives a distinct function, so registrations are separate handlers; Result lets one
// handler end the chain with an error.
template <int N, EFI_STATUS Result = EFI_SUCCESS>
EFI_STATUS Recorder(UINT32, const EFI_DEVICE_PATH_PROTOCOL*, VOID*, UINTN, BOOLEAN) {
  gCalls.push_back(N);
  return Result;
}

// Device-path node: type, subtype, then a 16-bit little-endian length that includes the 4-byte
// header, so kFile with its 4-byte payload is 8 bytes long.
Bytes Node(UINT8 type, UINT8 subType, const Bytes& payload = {}) {
  Bytes n = {type, subType, static_cast<UINT8>(4 + payload.size()), static_cast<UINT8>((4 + payload.size()) >> 8)};
  n.insert(n.end(), payload.begin(), payload.end());
  return n;
}
// Closes the path with the end-of-entire-path node, 7F FF with length 4.
Bytes Path(std::initializer_list<Bytes> nodes) {
  Bytes p;
  for (const Bytes& n : nodes) p.insert(p.end(), n.begin(), n.end());
  for (UINT8 b : {0x7F, 0xFF, 0x04, 0x00}) p.push_back(b);
  return p;
}
// Points into the vector's storage, so it is valid only while that Bytes object lives.
const auto* AsPath(const Bytes& b) { return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(b.data()); }
const Bytes kPciRoot = Node(2, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0});
const Bytes kFile = Node(4, 4, {'a', 0, 0, 0});

// The handler registry is global, so it is reset before and after each test to keep registrations
// from leaking into other tests.
class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AuthHandlersReset();
    gCalls.clear();
  }
  void TearDown() override { AuthHandlersReset(); }
  sim::testing::HostHarness h_{sim::DefaultBoard()};
};

TEST_F(ChainTest, HandlersMarkedLastStayAfterLaterOnesAndRunByEligibility) {
  ASSERT_EQ(EFI_SUCCESS, RegisterAuthHandler(Recorder<1>, kAuthWithBufferFileAuthentication | kAuthWithoutBuffer));
  ASSERT_EQ(EFI_SUCCESS, RegisterAuthHandler(Recorder<2>, kAuthWithBufferLast | kAuthVerifierMark));
  ASSERT_EQ(EFI_SUCCESS, RegisterAuthHandler(Recorder<3>, kAuthWithBufferFileAuthentication | kAuthVerifierMark));
  ASSERT_EQ(EFI_SUCCESS, RegisterAuthHandler(Recorder<4>, kAuthWithBufferLast));
  const Bytes path = Path({kFile});
  UINT8 buffer[8] = {};
  struct Case {
    const char* what;
    UINT32 mask;
    bool withPath, withBuffer;
    EFI_STATUS status;
    std::vector<int> calls;
  };
  // Handlers 2 and 4 are marked last, so handler 3 runs before handler 2 although it was
  // registered after it. Without a buffer only handler 1 is eligible, and no handler is registered
  // for the state mask yet. With neither a path nor a buffer the call is refused before any
  // handler runs.
  const Case cases[] = {
      {"FileAuthentication with a buffer", kFileAuthenticationMask, true, true, EFI_SUCCESS, {1, 3, 2, 4}},
      {"FileAuthentication without a buffer", kFileAuthenticationMask, true, false, EFI_SUCCESS, {1}},
      {"FileAuthenticationState", kFileAuthenticationStateMask, true, false, EFI_SUCCESS, {}},
      {"neither path nor buffer", kFileAuthenticationMask, false, false, EFI_INVALID_PARAMETER, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gCalls.clear();
    EXPECT_EQ(c.status, RunAuthHandlers(c.mask, 0, c.withPath ? AsPath(path) : nullptr, c.withBuffer ? buffer : nullptr,
                                        sizeof(buffer), 0));
    EXPECT_EQ(c.calls, gCalls);
  }
  // The first error ends the chain.
  RegisterAuthHandler(Recorder<5, EFI_SECURITY_VIOLATION>, kAuthWithBufferFileAuthentication);
  gCalls.clear();
  EXPECT_EQ(EFI_SECURITY_VIOLATION, RunAuthHandlers(kFileAuthenticationMask, 0, AsPath(path), buffer, 8, 0));
  EXPECT_EQ((std::vector<int>{1, 3, 5}), gCalls);
  // Growing past the first 16 entries keeps the order.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(EFI_SUCCESS, RegisterAuthHandler(Recorder<6>, kAuthState));
  gCalls.clear();
  EXPECT_EQ(EFI_SUCCESS, RunAuthHandlers(kFileAuthenticationStateMask, 0, AsPath(path), nullptr, 0, 0));
  EXPECT_EQ(20u, gCalls.size());
}

// A signature service that counts the digests it computes.
UINTN gHashCalls = 0;
// Forwards to the simulated service after counting; gHashCalls is reset in StartupTest::SetUp.
EFI_STATUS EFIAPI CountingHash(SignatureServiceProtocol*, const EFI_GUID* algorithm, UINTN count,
                               const VOID* const* addresses, const UINTN* sizes, UINT8* out) {
  ++gHashCalls;
  return SimSignatureService()->HashRegions(SimSignatureService(), algorithm, count, addresses, sizes, out);
}
// Only the hashing slot is filled; the first two members are null.
SignatureServiceProtocol gCountingService = {nullptr, nullptr, CountingHash};

// SetUp resets every module's global state, then runs the real start-up against the harness system
// table and looks up the two protocols it installs. Each test therefore begins unarmed and before
// the end of DXE.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AuthHandlersReset();
    DeferredImagesReset();
    LoadSourceHandlersReset();
    TrustedFvListReset();
    ImageAuthStateReset();
    gHashCalls = 0;
    ASSERT_EQ(EFI_SUCCESS, ImageAuthPolicyStart(nullptr, h_.SystemTable()));
    VOID* s2 = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&kSecurity2ArchProtocolGuid, nullptr, &s2));
    security2_ = static_cast<EFI_SECURITY2_ARCH_PROTOCOL*>(s2);
    VOID* d = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&kDeferredImageLoadProtocolGuid, nullptr, &d));
    deferred_ = static_cast<EFI_DEFERRED_IMAGE_LOAD_PROTOCOL*>(d);
  }
  void TearDown() override {
    AuthHandlersReset();
    DeferredImagesReset();
    TrustedFvListReset();
  }
  void EndOfDxe() { h_.core().SignalEventGroup(kEventGroupEndOfDxe); }
  void InstallPolicyStart() { h_.core().InstallProtocol(nullptr, kPolicyStartProtocolGuid, nullptr); }
  EFI_STATUS Load(const Bytes& path, Bytes image) {
    return security2_->FileAuthentication(security2_, AsPath(path), image.data(), image.size(), 0);
  }
  // Counts deferred entries by asking for rising indexes until GetImageInfo fails. image and size
  // are preset to non-zero values so the EXPECTs show that each entry reports a null image and
  // size 0.
  UINTN Listed() {
    UINTN n = 0;
    for (;; ++n) {
      EFI_DEVICE_PATH_PROTOCOL* p = nullptr;
      VOID* image = reinterpret_cast<VOID*>(1);
      UINTN size = 99;
      BOOLEAN boot = 0;
      if (deferred_->GetImageInfo(deferred_, n, &p, &image, &size, &boot) != EFI_SUCCESS) return n;
      EXPECT_EQ(nullptr, image);
      EXPECT_EQ(0u, size);
    }
  }

  sim::testing::HostHarness h_{sim::DefaultBoard()};
  EFI_SECURITY2_ARCH_PROTOCOL* security2_ = nullptr;
  EFI_DEFERRED_IMAGE_LOAD_PROTOCOL* deferred_ = nullptr;
};

TEST_F(StartupTest, NonFirmwareImagesAreDeferredUntilTheEndOfDxe) {
  const Bytes image = testimg::Pe(nullptr);
  const Bytes driver = Path({kPciRoot, kFile});
  EXPECT_EQ(EFI_ACCESS_DENIED, Load(driver, image));
  EXPECT_EQ(EFI_ACCESS_DENIED, Load(driver, image));
  // The second load of the same path is refused again but not listed again.
  EXPECT_EQ(1u, Listed());  // listed once, refused twice
  EXPECT_EQ(EFI_ACCESS_DENIED, Load(Path({kFile}), image));
  EXPECT_EQ(2u, Listed());
  // A malformed path matches the first entry.
  const Bytes malformed = {0x04, 0x04, 0x06, 0x00, 'a', 'b', 0x7F, 0xFF, 0x04, 0x00};
  EXPECT_EQ(EFI_ACCESS_DENIED, Load(malformed, image));
  EXPECT_EQ(2u, Listed());

  EndOfDxe();
  EXPECT_TRUE(DeferralEndOfDxeSeen());
  // End of DXE has passed, so the image is no longer deferred, and no policy-start installation
  // has armed verification yet.
  EXPECT_EQ(EFI_SUCCESS, Load(driver, image));  // not armed: passes without a check
  EXPECT_TRUE(DeferralLateImageSeen());
  EXPECT_EQ(1u, Listed());  // index 0 drops the one presented again
  // FileAuthenticationState with a path: no handler is registered for it.
  VOID* s = nullptr;
  ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&kSecurityArchProtocolGuid, nullptr, &s));
  auto* security = static_cast<EFI_SECURITY_ARCH_PROTOCOL*>(s);
  EXPECT_EQ(EFI_SUCCESS, security->FileAuthenticationState(security, 0, AsPath(driver)));
  EXPECT_EQ(EFI_INVALID_PARAMETER, security->FileAuthenticationState(security, 0, nullptr));
}

TEST_F(StartupTest, PolicyStartArmsVerificationAndEachInstallationArmsAgain) {
  const Bytes image = testimg::Pe(nullptr);
  const Bytes driver = Path({kPciRoot, kFile});
  h_.core().InstallProtocol(nullptr, kSignatureServiceProtocolGuid, &gCountingService);
  // With 7 as the attribute word, the test shows that the armed policy ignores what this variable
  // asks for (see the checks after arming).
  const UINT8 setup[7] = {1, 0, 0, 1, 0, 0, 0};  // "always run" in the variable is overridden
  h_.variables().Set(u"SecureBootSetup", &kSecureBootSetupGuid, 7, sizeof(setup), setup);
  EndOfDxe();
  EXPECT_EQ(EFI_SUCCESS, Load(driver, image));  // before arming: unchecked
  EXPECT_EQ(0u, gHashCalls);

  // Installing the policy-start protocol fires the notification that ImageAuthPolicyStart
  // registered, which arms verification.
  InstallPolicyStart();
  EXPECT_EQ(kPolicyDenyOnViolation, gImageAuth.Setup.FixedMediaPolicy);
  EXPECT_EQ(1, gImageAuth.SecureBootEnabled);  // "SecureBoot" absent counts as enabled
  // The unsigned image is refused under the deny-on-violation policy, after digests have been
  // computed.
  EXPECT_EQ(EFI_ACCESS_DENIED, Load(driver, image));
  const UINTN once = gHashCalls;
  EXPECT_GT(once, 0u);

  InstallPolicyStart();  // a second VerifyImage entry: the image is decided twice
  gHashCalls = 0;
  const UINT8 off = 0;
  // Audit mode is explicitly off, so the first verification entry's refusal ends the chain before
  // the second entry hashes anything.
  h_.variables().Set(u"AuditMode", &kGlobalVariableGuid, 6, 1, &off);
  EXPECT_EQ(EFI_ACCESS_DENIED, Load(driver, image));
  EXPECT_EQ(once, gHashCalls);  // the first entry refuses; the chain stops there
  const UINT8 audit = 1;
  h_.variables().Set(u"AuditMode", &kGlobalVariableGuid, 6, 1, &audit);
  gHashCalls = 0;
  EXPECT_EQ(EFI_SUCCESS, Load(driver, image));  // audit mode lets both entries run
  EXPECT_EQ(6u, gHashCalls);                    // three digests each
}

// Platform services the handlers call, recording what they are asked.
struct Platform {
  static inline EFI_STATUS vetoStatus = EFI_SUCCESS;
  static inline UINT32 vetoResult = 0;
  static inline std::vector<Bytes> measuredDisks;
  static inline UINTN measuredImages = 0;
  static EFI_STATUS EFIAPI Check(LoadSourceVetoProtocol*, const EFI_DEVICE_PATH_PROTOCOL*, UINT32* result) {
    *result = vetoResult;
    return vetoStatus;
  }
  static EFI_STATUS EFIAPI MeasureImage(UINTN, const VOID*, UINTN, UINT64, UINT16, UINTN,
                                        const EFI_DEVICE_PATH_PROTOCOL*) {
    ++measuredImages;
    return EFI_SUCCESS;
  }
  // Walks the path by each node's 16-bit length until the end type 7F FF is found, then records
  // the nodes before the end node.
  static EFI_STATUS EFIAPI MeasureDisk(const EFI_DEVICE_PATH_PROTOCOL* path) {
    const auto* b = reinterpret_cast<const UINT8*>(path);
    UINTN n = 0;
    while (!(b[n] == 0x7F && b[n + 1] == 0xFF)) n += b[n + 2] | (b[n + 3] << 8);
    measuredDisks.push_back(Bytes(b, b + n));  // the nodes before the end
    return EFI_SUCCESS;
  }
};

TEST_F(StartupTest, VetoOnlyOnSuccessWithResultOne) {
  LoadSourceVetoProtocol veto{nullptr, Platform::Check};
  h_.core().InstallProtocol(nullptr, kLoadSourceVetoProtocolGuid, &veto);
  EndOfDxe();
  const Bytes image = testimg::Pe(nullptr);
  struct Case {
    EFI_STATUS status;
    UINT32 result;
    EFI_STATUS decision;
  };
  // Only an exact EFI_SUCCESS with result 1 refuses the image. A warning status with result 1 lets
  // the image through, like an error status does.
  const Case cases[] = {{EFI_SUCCESS, 1, EFI_SECURITY_VIOLATION},
                        {EFI_SUCCESS, 0, EFI_SUCCESS},
                        {EFI_WARN_UNKNOWN_GLYPH, 1, EFI_SUCCESS},
                        {EFI_DEVICE_ERROR, 1, EFI_SUCCESS}};
  for (const Case& c : cases) {
    Platform::vetoStatus = c.status;
    Platform::vetoResult = c.result;
    EXPECT_EQ(c.decision, Load(Path({kFile}), image));
  }
}

TEST_F(StartupTest, MeasurementOfImagesAndTheirDisk) {
  ImageMeasureProtocol measure{Platform::MeasureImage, nullptr, Platform::MeasureDisk};
  h_.core().InstallProtocol(nullptr, kImageMeasureProtocolGuid, &measure);
  h_.core().InstallProtocol(nullptr, kTcgProtocolGuid, nullptr);
  // A disk (block I/O on its path) with the image on its second partition.
  static EFI_BLOCK_IO_MEDIA media{};
  static EFI_BLOCK_IO_PROTOCOL blockIo{0, &media, nullptr, nullptr, nullptr, nullptr};
  const Bytes sata = Node(3, 18, {0, 0, 0xFF, 0xFF, 0, 0});
  // The disk's own path, PCI root plus SATA node; the image path below extends it with a partition
  // node and the file node.
  static Bytes diskPath = Path({kPciRoot, Node(3, 18, {0, 0, 0xFF, 0xFF, 0, 0})});
  EFI_HANDLE disk = h_.core().InstallProtocol(nullptr, kDevicePathProtocolGuid, diskPath.data());
  h_.core().InstallProtocol(disk, kBlockIoProtocolGuid, &blockIo);
  EndOfDxe();
  Platform::measuredDisks.clear();
  Platform::measuredImages = 0;
  // Hard-drive node: 4-byte header plus a 38-byte payload, 42 bytes in all.
  const Bytes partition2 = Node(4, 1, Bytes(38, 2));
  EXPECT_EQ(EFI_SUCCESS, Load(Path({kPciRoot, sata, partition2, kFile}), testimg::Pe(nullptr)));
  ASSERT_EQ(1u, Platform::measuredDisks.size());
  // The measured disk is the block-I/O device's path without its 4-byte end node, found by
  // trimming the image path back to the disk.
  EXPECT_EQ(Bytes(diskPath.begin(), diskPath.end() - 4), Platform::measuredDisks[0]);
  EXPECT_EQ(1u, Platform::measuredImages);
  // Unusable headers are refused by the measurement handler itself.
  EXPECT_EQ(EFI_UNSUPPORTED,
            Load(Path({kFile}), testimg::Pe(nullptr, [](Bytes& b, const testimg::PeLayout& l) { b[l.pe] = 'X'; })));
  EXPECT_EQ(1u, Platform::measuredImages);
}

}  // namespace
