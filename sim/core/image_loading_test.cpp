// LoadImage: which security service hears of an image and with what, what each of their
// answers does to the load, and what the placed image's protocols hold.
#include "sim/core/image_loading.h"

#include <cstring>
#include <string>
#include <vector>

#include "sim/core/core_test_fixture.h"
#include "support/uefi/guids.h"
#include "support/uefi/image_protocols.h"
#include "support/uefi/security_protocols.h"

namespace sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Stores `v` little-endian at byte `at`. For example, 0x5A4D becomes b[at] = 0x4D and b[at + 1] =
// 0x5A, so the first two bytes of the image read "MZ".
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = v >> 8;
}

// The headers a loader reads: "MZ", the PE offset, the signature, the machine, the
// PE32+ magic and the subsystem.
Bytes PeImage(std::uint16_t machine = 0x8664, std::uint16_t subsystem = 11) {
  // 512 zero bytes with the PE header at 0x80. The offset fits in the single byte at 0x3C because
  // the other three bytes stay zero. Each field sits at 0x80 plus its PE offset: machine at 0x84
  // (+4), the magic at 0x98 (+24) and the subsystem at 0x98 + 68. The loader's size check needs
  // 0x80 + 94 = 222 bytes, well inside 512. The default subsystem 11 is what makes the core choose
  // EfiBootServicesCode.
  Bytes b(512, 0);
  Put16(b, 0, 0x5A4D);
  b[0x3C] = 0x80;
  std::memcpy(b.data() + 0x80, "PE\0\0", 4);
  Put16(b, 0x84, machine);
  Put16(b, 0x98, 0x20B);
  Put16(b, 0x98 + 68, subsystem);
  return b;
}

// A vendor node and the end node.
Bytes DevicePath(std::uint8_t tag) {
  // Node header: type 0x01, subtype 0x04, length 20 in little-endian. resize fills the other 16
  // bytes with `tag`, so paths built with different tags differ only in their body. The end node
  // (0x7F, 0xFF, length 4) brings the path to 24 bytes.
  Bytes p = {0x01, 0x04, 20, 0};
  p.resize(20, tag);
  for (std::uint8_t b : {0x7F, 0xFF, 0x04, 0x00}) p.push_back(b);
  return p;
}

// One record per security call. The services are plain EFIAPI functions with no context pointer,
// so they log into the globals gCalls and gAnswer, which SetUp resets for each test.
struct SecurityCall {
  std::string service;
  const void* path;
  Bytes buffer;
  BOOLEAN bootPolicy;
};
std::vector<SecurityCall> gCalls;
EFI_STATUS gAnswer = EFI_SUCCESS;

// Copies the buffer so a test can compare it with the image after the core's own vector is gone.
EFI_STATUS EFIAPI FileAuthentication(const EFI_SECURITY2_ARCH_PROTOCOL*, const EFI_DEVICE_PATH_PROTOCOL* path,
                                     VOID* buffer, UINTN size, BOOLEAN bootPolicy) {
  const auto* b = static_cast<const std::uint8_t*>(buffer);
  gCalls.push_back({"security2", path, Bytes(b, b + size), bootPolicy});
  return gAnswer;
}
EFI_STATUS EFIAPI FileAuthenticationState(const EFI_SECURITY_ARCH_PROTOCOL*, UINT32,
                                          const EFI_DEVICE_PATH_PROTOCOL* path) {
  // The security service receives no file, so its record keeps an empty buffer and a boot policy
  // of 0.
  gCalls.push_back({"security", path, {}, 0});
  return gAnswer;
}

class ImageLoadingTest : public CoreTest {
 protected:
  void SetUp() override {
    gCalls.clear();
    gAnswer = EFI_SUCCESS;
    // Installs a loaded-image protocol with a null interface on a new handle. This gives LoadImage
    // the non-null parent it requires.
    parent_ = core_.InstallProtocol(nullptr, kLoadedImageProtocolGuid, nullptr);
  }
  // Kept apart from SetUp so that ArgumentsAndImageFormats can load images while no security
  // service is installed.
  void InstallSecurity() {
    core_.InstallProtocol(nullptr, kSecurity2ArchProtocolGuid, &security2_);
    core_.InstallProtocol(nullptr, kSecurityArchProtocolGuid, &security_);
  }
  // Passes the path vector's bytes as the device path. A null `image` passes a null buffer and
  // size 0, which sends the core to the file reader.
  EFI_STATUS Load(const Bytes* image, const Bytes& path, EFI_HANDLE* handle, BOOLEAN bootPolicy = 0) {
    return bs()->LoadImage(bootPolicy, parent_,
                           reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<UINT8*>(path.data())),
                           image ? const_cast<UINT8*>(image->data()) : nullptr, image ? image->size() : 0, handle);
  }
  // A failed HandleProtocol is recorded as a test failure, but the pointer is still returned, so
  // callers check it with ASSERT_NE.
  EFI_LOADED_IMAGE_PROTOCOL* Info(EFI_HANDLE handle) {
    void* info = nullptr;
    EXPECT_EQ(bs()->HandleProtocol(handle, &kLoadedImageProtocolGuid, &info), EFI_SUCCESS);
    return static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(info);
  }

  EFI_SECURITY2_ARCH_PROTOCOL security2_{FileAuthentication};
  EFI_SECURITY_ARCH_PROTOCOL security_{FileAuthenticationState};
  EFI_HANDLE parent_ = nullptr;
};

TEST_F(ImageLoadingTest, ABufferGoesToSecurity2AndEachAnswerDecidesTheLoad) {
  InstallSecurity();
  const Bytes image = PeImage();
  const Bytes path = DevicePath(1);
  struct Case {
    EFI_STATUS answer;
    EFI_STATUS status;
    bool placed;
  };
  // SECURITY_VIOLATION both places the image and comes back as the status. ACCESS_DENIED comes
  // back with no handle. Every case is checked against the one security2 call.
  for (const Case& c :
       {Case{EFI_SUCCESS, EFI_SUCCESS, true}, Case{EFI_SECURITY_VIOLATION, EFI_SECURITY_VIOLATION, true},
        Case{EFI_ACCESS_DENIED, EFI_ACCESS_DENIED, false}}) {
    SCOPED_TRACE(c.answer);
    gCalls.clear();
    gAnswer = c.answer;
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(Load(&image, path, &handle, 1), c.status);
    // With a buffer in hand the core calls security2 exactly once, and the security service not at
    // all.
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].service, "security2");
    // The core passes the caller's path pointer itself, not a copy of it.
    EXPECT_EQ(gCalls[0].path, path.data());
    EXPECT_EQ(gCalls[0].buffer, image);
    EXPECT_EQ(gCalls[0].bootPolicy, 1);
    EXPECT_EQ(handle != nullptr, c.placed);
    if (!c.placed) continue;
    EFI_LOADED_IMAGE_PROTOCOL* info = Info(handle);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->ParentHandle, parent_);
    EXPECT_EQ(info->ImageSize, image.size());
    EXPECT_EQ(std::memcmp(info->ImageBase, image.data(), image.size()), 0);
    EXPECT_NE(info->ImageBase, image.data());  // the core's own copy
    EXPECT_EQ(info->ImageCodeType, EfiBootServicesCode);
    void* whole = nullptr;
    // The loaded-image device path keeps the whole path, whatever part of it a device may have
    // claimed.
    ASSERT_EQ(bs()->HandleProtocol(handle, &kLoadedImageDevicePathProtocolGuid, &whole), EFI_SUCCESS);
    EXPECT_EQ(std::memcmp(whole, path.data(), path.size()), 0);
  }
}

TEST_F(ImageLoadingTest, APathIsReadThroughTheReaderAndWithoutAFileOnlyTheSecurityServiceHears) {
  InstallSecurity();
  const Bytes image = PeImage(0x8664, 10);
  const Bytes known = DevicePath(1), unknown = DevicePath(2);
  // The reader knows only the path with tag 1, compared byte for byte. Any other path yields no
  // file.
  core_.SetImageFileReader([&](const EFI_DEVICE_PATH_PROTOCOL* path, std::vector<std::uint8_t>* bytes) {
    if (std::memcmp(path, known.data(), known.size()) != 0) return false;
    *bytes = image;
    return true;
  });
  EFI_HANDLE handle = nullptr;
  // The file read through the reader goes to security2 just as a buffer would. Its subsystem 10
  // selects EfiLoaderCode.
  EXPECT_EQ(Load(nullptr, known, &handle), EFI_SUCCESS);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].service, "security2");
  EXPECT_EQ(gCalls[0].buffer, image);
  EXPECT_EQ(Info(handle)->ImageCodeType, EfiLoaderCode);

  gCalls.clear();
  handle = nullptr;
  // For an unreadable path only the security service hears, and the load still ends in NOT_FOUND.
  EXPECT_EQ(Load(nullptr, unknown, &handle), EFI_NOT_FOUND);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].service, "security");
  EXPECT_EQ(gCalls[0].path, unknown.data());
  // An error from the security service replaces NOT_FOUND, and no handle is written.
  gAnswer = EFI_ACCESS_DENIED;
  EXPECT_EQ(Load(nullptr, unknown, &handle), EFI_ACCESS_DENIED);
  EXPECT_EQ(handle, nullptr);
}

TEST_F(ImageLoadingTest, ArgumentsAndImageFormats) {
  const Bytes path = DevicePath(1);
  EFI_HANDLE handle = nullptr;
  const Bytes good = PeImage();
  // Before the security services are installed an image loads unchecked.
  EXPECT_EQ(Load(&good, path, &handle), EFI_SUCCESS);
  // A null parent is refused before anything is read. The next call does the same for a null
  // image-handle pointer.
  EXPECT_EQ(bs()->LoadImage(0, nullptr, nullptr, const_cast<UINT8*>(good.data()), good.size(), &handle),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->LoadImage(0, parent_, nullptr, const_cast<UINT8*>(good.data()), good.size(), nullptr),
            EFI_INVALID_PARAMETER);
  // With no buffer and no path there is nothing to read, so the call fails before the reader or
  // any security service is called.
  EXPECT_EQ(bs()->LoadImage(0, parent_, nullptr, nullptr, 0, &handle), EFI_NOT_FOUND);
  Bytes notPe = good;
  // Overwrites the 'P' of the signature at 0x80.
  notPe[0x80] = 'X';
  Bytes pe32 = good;
  // 0x10B is the PE32 magic, which is not PE32+, so the load fails with LOAD_ERROR.
  Put16(pe32, 0x98, 0x10B);
  // 0x3F bytes is one byte short of the 0x40 minimum.
  Bytes shortFile(0x3F, 0);
  // Machine 0x14C fails the x64 check. Subsystem 2 lies outside 10..12. Both give UNSUPPORTED
  // rather than LOAD_ERROR because the headers themselves are well formed.
  const Bytes ia32 = PeImage(0x14C), application64 = PeImage(0x8664, 2);
  struct Case {
    const char* name;
    const Bytes* image;
    EFI_STATUS status;
  };
  for (const Case& c :
       {Case{"no PE signature", &notPe, EFI_LOAD_ERROR}, Case{"PE32 magic", &pe32, EFI_LOAD_ERROR},
        Case{"shorter than a DOS header", &shortFile, EFI_LOAD_ERROR}, Case{"IA-32", &ia32, EFI_UNSUPPORTED},
        Case{"not an EFI subsystem", &application64, EFI_UNSUPPORTED}}) {
    SCOPED_TRACE(c.name);
    handle = nullptr;
    EXPECT_EQ(Load(c.image, path, &handle), c.status);
    EXPECT_EQ(handle, nullptr);
  }
}

}  // namespace
}  // namespace sim
