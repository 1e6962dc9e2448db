/*
 * Checks that boot-service calls made from a separately loaded shared library are attributed to
 * the image name registered for it, and that releasing that module removes what it registered.
 * SetUp opens the probe library and resolves four entry points into it. Each test then passes
 * `bs()` into those entry points, so the core sees callers outside the test executable. TearDown
 * closes the library after each test.
 */
#include <dlfcn.h>

#include "sim/core/core_test_fixture.h"

namespace sim {
namespace {

constexpr EFI_GUID kProbeGroup = "5E5E5E5E-1111-4222-8333-444444444444"_guid;
constexpr EFI_GUID kProbeProtocol = "6F6F6F6F-1111-4222-8333-444444444444"_guid;
constexpr EFI_GUID kHostProtocol = "7A7A7A7A-1111-4222-8333-444444444444"_guid;

// Loads the probe module, which calls the boot services from outside the test
// executable as a driver image does.
class CoreModuleTest : public CoreTest {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves every symbol of the probe at load time, so a broken library fails here
    // rather than partway through a test; RTLD_LOCAL keeps its symbols out of later lookups.
    module_ = dlopen(OWNER_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    allocate_ = Symbol<EFI_STATUS (*)(EFI_BOOT_SERVICES*, UINTN, void**)>("ProbeAllocatePool");
    locate_ = Symbol<EFI_STATUS (*)(EFI_BOOT_SERVICES*, UINTN*, EFI_HANDLE**)>("ProbeLocateHandleBuffer");
    register_ = Symbol<EFI_STATUS (*)(EFI_BOOT_SERVICES*, const EFI_GUID*, const EFI_GUID*)>("ProbeRegister");
    notifications_ = Symbol<int (*)()>("ProbeNotifications");
  }
  void TearDown() override {
    // SetUp's ASSERT can return before `module_` is set, so close only what was opened.
    if (module_ != nullptr) dlclose(module_);
  }
  template <typename F>
  F Symbol(const char* name) {
    // EXPECT rather than ASSERT because gtest's ASSERT needs a void function; a missing symbol is
    // recorded and null is returned.
    auto f = reinterpret_cast<F>(dlsym(module_, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }

  void* module_ = nullptr;
  EFI_STATUS (*allocate_)(EFI_BOOT_SERVICES*, UINTN, void**) = nullptr;
  EFI_STATUS (*locate_)(EFI_BOOT_SERVICES*, UINTN*, EFI_HANDLE**) = nullptr;
  EFI_STATUS (*register_)(EFI_BOOT_SERVICES*, const EFI_GUID*, const EFI_GUID*) = nullptr;
  int (*notifications_)() = nullptr;
};

TEST_F(CoreModuleTest, AllocationsAreListedByTheOwningImage) {
  void* hostBlock = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 40, &hostBlock), EFI_SUCCESS);
  // Any address inside the library identifies it; the host block above was allocated before
  // registration and must stay the host's.
  ASSERT_TRUE(core_.RegisterImage("OwnerProbe", reinterpret_cast<const void*>(allocate_)));

  void* probeBlock = nullptr;
  ASSERT_EQ(allocate_(bs(), 24, &probeBlock), EFI_SUCCESS);
  // Gives the probe's LocateHandleBuffer a handle to return, so that it allocates a buffer.
  ASSERT_NE(core_.InstallProtocol(nullptr, kHostProtocol, nullptr), nullptr);
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  ASSERT_EQ(locate_(bs(), &count, &handles), EFI_SUCCESS);

  const auto probe = core_.Outstanding("OwnerProbe");
  // Exactly two entries, in allocation order: the probe's 24-byte pool block, then the handle
  // buffer the core allocated during the probe's call.
  ASSERT_EQ(probe.size(), 2u);
  EXPECT_EQ(probe[0].address, reinterpret_cast<UINT64>(probeBlock));
  EXPECT_EQ(probe[0].size, 24u);
  EXPECT_EQ(probe[0].kind, AllocationInfo::Kind::kPool);
  EXPECT_EQ(probe[1].address, reinterpret_cast<UINT64>(handles)) << "a buffer returned to the caller is the caller's";

  const auto host = core_.Outstanding("host");
  ASSERT_EQ(host.size(), 1u);
  EXPECT_EQ(host[0].address, reinterpret_cast<UINT64>(hostBlock));
  EXPECT_EQ(host[0].memoryType, static_cast<UINT32>(EfiBootServicesData));
  // The host's block must not also appear under the core's own structures.
  for (const auto& info : core_.Outstanding("core")) EXPECT_NE(info.address, reinterpret_cast<UINT64>(hostBlock));

  // Freed from the host, yet it leaves the probe's list, so a free is matched by address and not
  // by caller.
  EXPECT_EQ(bs()->FreePool(probeBlock), EFI_SUCCESS);
  EXPECT_EQ(core_.Outstanding("OwnerProbe").size(), 1u);

  // Unregistered, the module's calls count as host calls again.
  core_.UnregisterImage(reinterpret_cast<const void*>(allocate_));
  ASSERT_EQ(allocate_(bs(), 8, &probeBlock), EFI_SUCCESS);
  // The earlier 40-byte host block plus this 8-byte one.
  EXPECT_EQ(core_.Outstanding("host").size(), 2u);
}

TEST_F(CoreModuleTest, ReleasingAModuleLeavesNothingThatCallsIntoIt) {
  // The probe registers a notification for the group and installs a protocol; the host adds a
  // handle of its own so that removal can be checked against it.
  ASSERT_EQ(register_(bs(), &kProbeGroup, &kProbeProtocol), EFI_SUCCESS);
  EFI_HANDLE hostHandle = core_.InstallProtocol(nullptr, kHostProtocol, nullptr);
  ASSERT_NE(hostHandle, nullptr);
  core_.SignalEventGroup(kProbeGroup);
  ASSERT_EQ(notifications_(), 1);
  ASSERT_NE(core_.LocateProtocol(kProbeProtocol), nullptr);

  // The count 2 matches the two things ProbeRegister left: the group notification and the
  // protocol.
  EXPECT_EQ(core_.ReleaseModule(reinterpret_cast<const void*>(register_)), 2u);
  core_.SignalEventGroup(kProbeGroup);
  EXPECT_EQ(notifications_(), 1) << "the module's notification is gone";
  EXPECT_EQ(core_.LocateProtocol(kProbeProtocol), nullptr);
  EXPECT_EQ(core_.Protocols().HandleCount(), 1u) << "the emptied handle is gone, the host's stays";
  // A second release finds nothing left, so it reports 0.
  EXPECT_EQ(core_.ReleaseModule(reinterpret_cast<const void*>(register_)), 0u);
}

}  // namespace
}  // namespace sim
