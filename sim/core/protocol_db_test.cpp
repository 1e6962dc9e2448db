/*
 * Tests the protocol database through the boot-services table that CoreTest provides. They cover
 * install and lookup, notification queues, all-or-nothing multi-install and multi-uninstall,
 * duplicate device paths, longest-prefix device path search, open-protocol bookkeeping and
 * LocateHandle's argument checks. Interfaces are addresses of globals whose values are never read,
 * so only pointer identity matters. Device paths are byte vectors cast in place, so each vector
 * must outlive its use. Several tests run case tables in sequence, where each case depends on the
 * state the earlier ones left.
 */
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "sim/core/core_test_fixture.h"

namespace sim {
namespace {

// kUnused is never installed, so lookups with it must fail.
constexpr EFI_GUID kAlpha = "A1A1A1A1-0000-4000-8000-000000000001"_guid;
constexpr EFI_GUID kBeta = "B2B2B2B2-0000-4000-8000-000000000002"_guid;
constexpr EFI_GUID kGamma = "C3C3C3C3-0000-4000-8000-000000000003"_guid;
constexpr EFI_GUID kUnused = "D4D4D4D4-0000-4000-8000-000000000004"_guid;

// Only the addresses of these are used.
int gAlphaInterface, gBetaInterface, gGammaInterface, gOtherInterface;

struct NotifyCount {
  int runs = 0;
};

// The notification counts its runs through the context pointer, so a test can see how many signals
// were delivered.
void EFIAPI CountRuns(EFI_EVENT, void* context) { ++static_cast<NotifyCount*>(context)->runs; }

// Device path nodes (UEFI 2.10 section 10.3): ACPI PciRoot, PCI, USB, end.
std::vector<UINT8> PciRoot() { return {0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}; }
// The bytes are stored function first, then device, as the code lists them.
std::vector<UINT8> Pci(UINT8 device, UINT8 function) { return {0x01, 0x01, 6, 0, function, device}; }
std::vector<UINT8> Usb(UINT8 port) { return {0x03, 0x05, 6, 0, port, 0}; }
// Path concatenates the given nodes and always appends an end node, so every result is terminated.
std::vector<UINT8> Path(std::initializer_list<std::vector<UINT8>> nodes) {
  std::vector<UINT8> path;
  for (const auto& node : nodes) path.insert(path.end(), node.begin(), node.end());
  path.insert(path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return path;
}
// The pointer aims into the vector's storage and dies with it. A copied vector has the same bytes
// at a different address.
EFI_DEVICE_PATH_PROTOCOL* AsPath(std::vector<UINT8>& bytes) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(bytes.data());
}

class CoreProtocolTest : public CoreTest {
 protected:
  // The handle is taken by value. Null creates a new handle, and a live handle gets the protocol
  // added. EXPECT lets the test carry on after a failure.
  EFI_HANDLE Install(EFI_HANDLE handle, const EFI_GUID& guid, void* interface) {
    EXPECT_EQ(bs()->InstallProtocolInterface(&handle, &guid, EFI_NATIVE_INTERFACE, interface), EFI_SUCCESS);
    return handle;
  }
  // Any failure, including EFI_NOT_FOUND, gives an empty list. The array is returned through
  // FreePool.
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& guid) {
    UINTN count = 0;
    EFI_HANDLE* buffer = nullptr;
    if (bs()->LocateHandleBuffer(ByProtocol, &guid, nullptr, &count, &buffer) != EFI_SUCCESS) return {};
    std::vector<EFI_HANDLE> handles(buffer, buffer + count);
    EXPECT_EQ(bs()->FreePool(buffer), EFI_SUCCESS);
    return handles;
  }
};

TEST_F(CoreProtocolTest, InstallLocateAndUninstall) {
  EFI_HANDLE h1 = Install(nullptr, kAlpha, &gAlphaInterface);
  ASSERT_NE(h1, nullptr);
  // Installing on an existing handle returns that same handle.
  EXPECT_EQ(Install(h1, kBeta, &gBetaInterface), h1);
  EFI_HANDLE h2 = Install(nullptr, kAlpha, &gOtherInterface);
  ASSERT_NE(h2, h1);

  void* found = nullptr;
  EXPECT_EQ(bs()->LocateProtocol(&kAlpha, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &gAlphaInterface) << "the first installed wins";
  EXPECT_EQ(bs()->HandleProtocol(h2, &kAlpha, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &gOtherInterface);
  EXPECT_EQ(bs()->HandleProtocol(h2, &kBeta, &found), EFI_UNSUPPORTED);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(HandlesWith(kAlpha), (std::vector<EFI_HANDLE>{h1, h2}));

  EFI_GUID** guids = nullptr;
  UINTN count = 0;
  ASSERT_EQ(bs()->ProtocolsPerHandle(h1, &guids, &count), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(*guids[0], kAlpha);
  EXPECT_EQ(*guids[1], kBeta);
  EXPECT_EQ(bs()->FreePool(guids), EFI_SUCCESS);

  EFI_HANDLE same = h1;
  // A second Alpha on h1 is refused. A global's address is not a handle, and a wrong interface
  // pointer gives EFI_NOT_FOUND.
  EXPECT_EQ(bs()->InstallProtocolInterface(&same, &kAlpha, EFI_NATIVE_INTERFACE, &gOtherInterface),
            EFI_INVALID_PARAMETER);
  EFI_HANDLE bogus = &gGammaInterface;
  EXPECT_EQ(bs()->InstallProtocolInterface(&bogus, &kAlpha, EFI_NATIVE_INTERFACE, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->HandleProtocol(bogus, &kAlpha, &found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->UninstallProtocolInterface(h1, &kAlpha, &gOtherInterface), EFI_NOT_FOUND);

  // The last protocol gone, the handle is gone.
  ASSERT_EQ(bs()->UninstallProtocolInterface(h2, &kAlpha, &gOtherInterface), EFI_SUCCESS);
  // h2 lost its only interface, so the handle is deleted and the lookup reports an invalid handle
  // rather than EFI_UNSUPPORTED.
  EXPECT_EQ(bs()->HandleProtocol(h2, &kAlpha, &found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HandlesWith(kAlpha), (std::vector<EFI_HANDLE>{h1}));
  ASSERT_EQ(bs()->UninstallProtocolInterface(h1, &kAlpha, &gAlphaInterface), EFI_SUCCESS);
  EXPECT_EQ(bs()->LocateProtocol(&kAlpha, nullptr, &found), EFI_NOT_FOUND);
  EXPECT_EQ(found, nullptr);
}

TEST_F(CoreProtocolTest, RegisterNotifyHandsOutEachNewHandleOncePerCall) {
  // This handle exists before the registration and must never be reported through it.
  EFI_HANDLE before = Install(nullptr, kAlpha, &gAlphaInterface);
  NotifyCount count;
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountRuns, &count, &event), EFI_SUCCESS);
  void* registration = nullptr;
  ASSERT_EQ(bs()->RegisterProtocolNotify(&kAlpha, event, &registration), EFI_SUCCESS);
  ASSERT_NE(registration, nullptr);

  EFI_HANDLE h1 = Install(nullptr, kAlpha, &gAlphaInterface);
  EFI_HANDLE h2 = Install(nullptr, kAlpha, &gBetaInterface);
  Install(nullptr, kBeta, &gBetaInterface);  // another protocol: no notification
  EFI_HANDLE h3 = Install(nullptr, kAlpha, &gGammaInterface);
  // Each install returned only after its notification ran, so three Alpha installs give three runs
  // right away.
  EXPECT_EQ(count.runs, 3);

  EFI_HANDLE buffer[4] = {};
  UINTN size = 0;
  // A size-0 probe reports room for one handle and consumes nothing.
  EXPECT_EQ(bs()->LocateHandle(ByRegisterNotify, nullptr, registration, &size, buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(EFI_HANDLE));
  std::vector<EFI_HANDLE> returned;
  // This drains the queue one handle per call until EFI_NOT_FOUND.
  for (;;) {
    size = sizeof buffer;
    const EFI_STATUS status = bs()->LocateHandle(ByRegisterNotify, nullptr, registration, &size, buffer);
    if (status == EFI_NOT_FOUND) break;
    ASSERT_EQ(status, EFI_SUCCESS);
    ASSERT_EQ(size, sizeof(EFI_HANDLE)) << "one handle per call";
    returned.push_back(buffer[0]);
  }
  EXPECT_EQ(returned, (std::vector<EFI_HANDLE>{h1, h2, h3}));
  EXPECT_EQ(std::count(returned.begin(), returned.end(), before), 0);

  // A reinstall is news too, and LocateProtocol with the registration consumes it.
  ASSERT_EQ(bs()->ReinstallProtocolInterface(h2, &kAlpha, &gBetaInterface, &gOtherInterface), EFI_SUCCESS);
  // The reinstall signals again. LocateProtocol with the registration returns the new pointer and
  // consumes h2, so the next call finds nothing.
  EXPECT_EQ(count.runs, 4);
  void* interface = nullptr;
  EXPECT_EQ(bs()->LocateProtocol(&kAlpha, registration, &interface), EFI_SUCCESS);
  EXPECT_EQ(interface, &gOtherInterface);
  EXPECT_EQ(bs()->LocateProtocol(&kAlpha, registration, &interface), EFI_NOT_FOUND);

  // A handle that lost the protocol before anyone asked is skipped.
  EFI_HANDLE h4 = Install(nullptr, kAlpha, &gAlphaInterface);
  // The uninstall purged h4 from the queue, so nothing is left to report.
  ASSERT_EQ(bs()->UninstallProtocolInterface(h4, &kAlpha, &gAlphaInterface), EFI_SUCCESS);
  size = sizeof buffer;
  EXPECT_EQ(bs()->LocateHandle(ByRegisterNotify, nullptr, registration, &size, buffer), EFI_NOT_FOUND);

  // Closing the event ends the registration.
  ASSERT_EQ(bs()->CloseEvent(event), EFI_SUCCESS);
  // Once the event is closed, the registration key is no longer known.
  size = sizeof buffer;
  EXPECT_EQ(bs()->LocateHandle(ByRegisterNotify, nullptr, registration, &size, buffer), EFI_INVALID_PARAMETER);
}

TEST_F(CoreProtocolTest, InstallMultipleIsAllOrNothing) {
  NotifyCount count;
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountRuns, &count, &event), EFI_SUCCESS);
  void* registration = nullptr;
  ASSERT_EQ(bs()->RegisterProtocolNotify(&kBeta, event, &registration), EFI_SUCCESS);

  // On an existing handle: the pair that repeats an installed protocol fails, and
  // the pairs before it are removed again.
  EFI_HANDLE handle = Install(nullptr, kAlpha, &gAlphaInterface);
  EFI_HANDLE target = handle;
  // The third pair repeats Alpha. Beta and Gamma are removed again, and since Announce never ran,
  // no notification fires.
  EXPECT_EQ(bs()->InstallMultipleProtocolInterfaces(&target, &kBeta, &gBetaInterface, &kGamma, &gGammaInterface,
                                                    &kAlpha, &gOtherInterface, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(target, handle);
  EFI_GUID** guids = nullptr;
  UINTN n = 0;
  ASSERT_EQ(bs()->ProtocolsPerHandle(handle, &guids, &n), EFI_SUCCESS);
  EXPECT_EQ(n, 1u);
  bs()->FreePool(guids);
  EXPECT_TRUE(HandlesWith(kBeta).empty());
  EXPECT_EQ(count.runs, 0) << "nothing was announced";

  // On a new handle: a repeated pair inside the list fails and no handle remains.
  const std::size_t handles = core_.Protocols().HandleCount();
  EFI_HANDLE fresh = nullptr;
  // Beta twice on a new handle fails on the second pair. The created handle is deleted, so the
  // handle count is unchanged.
  EXPECT_EQ(bs()->InstallMultipleProtocolInterfaces(&fresh, &kBeta, &gBetaInterface, &kBeta, &gOtherInterface, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(fresh, nullptr);
  EXPECT_EQ(core_.Protocols().HandleCount(), handles);

  // The good case installs every pair on one handle and announces afterwards.
  ASSERT_EQ(
      bs()->InstallMultipleProtocolInterfaces(&fresh, &kBeta, &gBetaInterface, &kGamma, &gGammaInterface, nullptr),
      EFI_SUCCESS);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(HandlesWith(kBeta), (std::vector<EFI_HANDLE>{fresh}));
  EXPECT_EQ(HandlesWith(kGamma), (std::vector<EFI_HANDLE>{fresh}));
  // Only Beta has a registration, so Gamma adds no run.
  EXPECT_EQ(count.runs, 1);

  // Uninstalling several is all or nothing too, and keeps the order.
  EXPECT_EQ(
      bs()->UninstallMultipleProtocolInterfaces(fresh, &kBeta, &gBetaInterface, &kGamma, &gOtherInterface, nullptr),
      EFI_INVALID_PARAMETER);
  // Beta was removed and then restored at its old position when Gamma's pointer mismatched, so the
  // order stays Beta, Gamma.
  ASSERT_EQ(bs()->ProtocolsPerHandle(fresh, &guids, &n), EFI_SUCCESS);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(*guids[0], kBeta);
  EXPECT_EQ(*guids[1], kGamma);
  bs()->FreePool(guids);
  EXPECT_EQ(
      bs()->UninstallMultipleProtocolInterfaces(fresh, &kGamma, &gGammaInterface, &kBeta, &gBetaInterface, nullptr),
      EFI_SUCCESS);
  // Removing in reverse order still succeeds, and the empty handle is deleted.
  void* interface = nullptr;
  EXPECT_EQ(bs()->HandleProtocol(fresh, &kBeta, &interface), EFI_INVALID_PARAMETER) << "handle gone";
}

TEST_F(CoreProtocolTest, InstallMultipleRefusesADuplicateDevicePath) {
  auto path = Path({PciRoot(), Pci(2, 0)});
  auto copy = path;
  auto other = Path({PciRoot(), Pci(3, 0)});
  EFI_HANDLE first = nullptr;
  ASSERT_EQ(bs()->InstallMultipleProtocolInterfaces(&first, &kDevicePathProtocolGuid, AsPath(path), nullptr),
            EFI_SUCCESS);
  EFI_HANDLE second = nullptr;
  // `copy` holds the same bytes at another address, and matching is by bytes, so it is refused
  // before Alpha is installed.
  EXPECT_EQ(bs()->InstallMultipleProtocolInterfaces(&second, &kAlpha, &gAlphaInterface, &kDevicePathProtocolGuid,
                                                    AsPath(copy), nullptr),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(second, nullptr);
  EXPECT_TRUE(HandlesWith(kAlpha).empty());
  // A path that differs in one node installs.
  EXPECT_EQ(bs()->InstallMultipleProtocolInterfaces(&second, &kDevicePathProtocolGuid, AsPath(other), nullptr),
            EFI_SUCCESS);
}

TEST_F(CoreProtocolTest, LocateDevicePathPicksTheLongestPrefixAndAdvances) {
  auto root = Path({PciRoot()});
  auto bridge = Path({PciRoot(), Pci(1, 0)});
  auto sibling = Path({PciRoot(), Pci(1, 1)});
  auto deeper = Path({PciRoot(), Pci(1, 0), Usb(3)});
  EFI_HANDLE hRoot = nullptr, hBridge = nullptr, hSibling = nullptr, hDeeper = nullptr;
  ASSERT_EQ(bs()->InstallMultipleProtocolInterfaces(&hRoot, &kDevicePathProtocolGuid, AsPath(root), &kAlpha,
                                                    &gAlphaInterface, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(bs()->InstallMultipleProtocolInterfaces(&hBridge, &kDevicePathProtocolGuid, AsPath(bridge), &kAlpha,
                                                    &gAlphaInterface, &kBeta, &gBetaInterface, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(bs()->InstallMultipleProtocolInterfaces(&hSibling, &kDevicePathProtocolGuid, AsPath(sibling), &kAlpha,
                                                    &gAlphaInterface, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(bs()->InstallMultipleProtocolInterfaces(&hDeeper, &kDevicePathProtocolGuid, AsPath(deeper), &kGamma,
                                                    &gGammaInterface, nullptr),
            EFI_SUCCESS);

  // For Alpha, the root, bridge and sibling carry it and the bridge is the longest prefix. Gamma
  // and the device path protocol pick the deeper handle, and Beta is only on the bridge.
  auto query = Path({PciRoot(), Pci(1, 0), Usb(3), Usb(1)});
  const std::size_t usbOffset = PciRoot().size() + Pci(1, 0).size();
  struct Case {
    const EFI_GUID* protocol;
    EFI_STATUS status;
    EFI_HANDLE handle;
    std::size_t remainder;  // offset of the remaining path in the query
  };
  for (const Case& c :
       {Case{&kAlpha, EFI_SUCCESS, hBridge, usbOffset}, Case{&kGamma, EFI_SUCCESS, hDeeper, usbOffset + Usb(3).size()},
        Case{&kDevicePathProtocolGuid, EFI_SUCCESS, hDeeper, usbOffset + Usb(3).size()},
        Case{&kBeta, EFI_SUCCESS, hBridge, usbOffset}, Case{&kUnused, EFI_NOT_FOUND, nullptr, 0}}) {
    EFI_DEVICE_PATH_PROTOCOL* cursor = AsPath(query);
    EFI_HANDLE device = nullptr;
    EXPECT_EQ(bs()->LocateDevicePath(c.protocol, &cursor, &device), c.status);
    EXPECT_EQ(device, c.handle);
    if (c.status == EFI_SUCCESS)
      EXPECT_EQ(reinterpret_cast<UINT8*>(cursor) - query.data(), static_cast<std::ptrdiff_t>(c.remainder));
  }

  // Only the root matches a path that leaves the tree below it.
  auto elsewhere = Path({PciRoot(), Pci(7, 0)});
  // Pci(7,0) matches neither bridge nor sibling, so the root's shorter path is the only prefix.
  EFI_DEVICE_PATH_PROTOCOL* cursor = AsPath(elsewhere);
  EFI_HANDLE device = nullptr;
  ASSERT_EQ(bs()->LocateDevicePath(&kAlpha, &cursor, &device), EFI_SUCCESS);
  EXPECT_EQ(device, hRoot);

  // A node shorter than its header is refused rather than walked.
  std::vector<UINT8> broken = {0x01, 0x01, 2, 0, 0x7F, 0xFF, 4, 0};
  // The size walk fails, so the search returns EFI_INVALID_PARAMETER before comparing anything.
  cursor = AsPath(broken);
  EXPECT_EQ(bs()->LocateDevicePath(&kAlpha, &cursor, &device), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->LocateDevicePath(&kAlpha, nullptr, &device), EFI_INVALID_PARAMETER);
}

TEST_F(CoreProtocolTest, OpenProtocolKeepsDriverBookkeeping) {
  // The two driver handles serve only as agents. The controller handle is both the opened handle
  // and the controller.
  EFI_HANDLE controller = Install(nullptr, kAlpha, &gAlphaInterface);
  EFI_HANDLE driverA = Install(nullptr, kGamma, &gGammaInterface);
  EFI_HANDLE driverB = Install(nullptr, kGamma, &gGammaInterface);
  void* interface = nullptr;

  struct Case {
    const char* what;
    EFI_HANDLE agent;
    UINT32 attributes;
    EFI_STATUS expected;
  };
  // Order matters: A's by-driver open makes A's repeat EFI_ALREADY_STARTED and blocks B both by
  // driver and exclusively. A value outside the accepted set, or a by-driver open without an
  // agent, is invalid.
  for (const Case& c : {
           Case{"get", driverA, EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_SUCCESS},
           Case{"by driver", driverA, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_SUCCESS},
           Case{"again by the same driver", driverA, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_ALREADY_STARTED},
           Case{"by another driver", driverB, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_ACCESS_DENIED},
           Case{"exclusive by another", driverB, EFI_OPEN_PROTOCOL_EXCLUSIVE, EFI_ACCESS_DENIED},
           Case{"test", nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL, EFI_SUCCESS},
           Case{"unknown attributes", driverA, 0x40, EFI_INVALID_PARAMETER},
           Case{"by driver without agent", nullptr, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_INVALID_PARAMETER},
       }) {
    interface = nullptr;
    EXPECT_EQ(bs()->OpenProtocol(controller, &kAlpha, &interface, c.agent, controller, c.attributes), c.expected)
        << c.what;
    // The returned pointer is checked only for recorded successful opens.
    if (c.expected == EFI_SUCCESS && c.attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL)
      EXPECT_EQ(interface, &gAlphaInterface) << c.what;
  }
  EXPECT_EQ(bs()->OpenProtocol(controller, &kBeta, &interface, driverA, controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_UNSUPPORTED);
  // The two by-handle opens share one entry with a count of 2.
  EXPECT_EQ(bs()->HandleProtocol(controller, &kAlpha, &interface), EFI_SUCCESS);
  EXPECT_EQ(bs()->HandleProtocol(controller, &kAlpha, &interface), EFI_SUCCESS);

  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
  UINTN count = 0;
  ASSERT_EQ(bs()->OpenProtocolInformation(controller, &kAlpha, &entries, &count), EFI_SUCCESS);
  ASSERT_EQ(count, 3u) << "get, by driver, by handle; the test open is not recorded";
  // Entries come in order of first open: get, then by driver, then by handle.
  EXPECT_EQ(entries[0].AgentHandle, driverA);
  EXPECT_EQ(entries[0].Attributes, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  EXPECT_EQ(entries[1].Attributes, EFI_OPEN_PROTOCOL_BY_DRIVER);
  EXPECT_EQ(entries[1].ControllerHandle, controller);
  EXPECT_EQ(entries[2].Attributes, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
  EXPECT_EQ(entries[2].OpenCount, 2u);
  EXPECT_EQ(bs()->FreePool(entries), EFI_SUCCESS);

  // A protocol a driver holds cannot be taken away under it.
  EXPECT_EQ(bs()->UninstallProtocolInterface(controller, &kAlpha, &gAlphaInterface), EFI_ACCESS_DENIED);
  // A's by-driver open also blocks a reinstall.
  EXPECT_EQ(bs()->ReinstallProtocolInterface(controller, &kAlpha, &gAlphaInterface, &gOtherInterface),
            EFI_ACCESS_DENIED);
  // B has no open to close. A null agent is rejected.
  EXPECT_EQ(bs()->CloseProtocol(controller, &kAlpha, driverB, controller), EFI_NOT_FOUND);
  EXPECT_EQ(bs()->CloseProtocol(controller, &kAlpha, nullptr, controller), EFI_INVALID_PARAMETER);
  // Closing A drops both its get and by-driver opens, so B may then open by driver.
  ASSERT_EQ(bs()->CloseProtocol(controller, &kAlpha, driverA, controller), EFI_SUCCESS);
  EXPECT_EQ(bs()->OpenProtocol(controller, &kAlpha, &interface, driverB, controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  ASSERT_EQ(bs()->CloseProtocol(controller, &kAlpha, driverB, controller), EFI_SUCCESS);
  // Only the by-handle entry remains, and it does not block the uninstall.
  EXPECT_EQ(bs()->UninstallProtocolInterface(controller, &kAlpha, &gAlphaInterface), EFI_SUCCESS);
}

TEST_F(CoreProtocolTest, LocateHandleChecksItsArguments) {
  EFI_HANDLE h1 = Install(nullptr, kAlpha, &gAlphaInterface);
  EFI_HANDLE h2 = Install(nullptr, kBeta, &gBetaInterface);
  EFI_HANDLE buffer[2] = {};
  UINTN size = sizeof buffer;
  // The two handles come back in creation order.
  ASSERT_EQ(bs()->LocateHandle(AllHandles, nullptr, nullptr, &size, buffer), EFI_SUCCESS);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  EXPECT_EQ(buffer[0], h1);
  EXPECT_EQ(buffer[1], h2);

  struct Case {
    const char* what;
    UINT32 type;
    const EFI_GUID* protocol;
    void* key;
    UINTN size;
    bool withBuffer;
    EFI_STATUS expected;
    UINTN sizeAfter;
  };
  // Buffer too small reports the needed size, and a null buffer leaves the size as given. An
  // absent protocol resets it to 0. An unknown registration or search type is rejected before the
  // size is touched.
  for (const Case& c : {
           Case{"small", AllHandles, nullptr, nullptr, sizeof(EFI_HANDLE), true, EFI_BUFFER_TOO_SMALL,
                2 * sizeof(EFI_HANDLE)},
           Case{"no buffer", AllHandles, nullptr, nullptr, 2 * sizeof(EFI_HANDLE), false, EFI_INVALID_PARAMETER,
                2 * sizeof(EFI_HANDLE)},
           Case{"no protocol", ByProtocol, nullptr, nullptr, 16, true, EFI_INVALID_PARAMETER, 16},
           Case{"absent protocol", ByProtocol, &kGamma, nullptr, 16, true, EFI_NOT_FOUND, 0},
           Case{"unknown registration", ByRegisterNotify, nullptr, &gAlphaInterface, 16, true, EFI_INVALID_PARAMETER,
                16},
           Case{"unknown search type", 7, &kAlpha, nullptr, 16, true, EFI_INVALID_PARAMETER, 16},
       }) {
    size = c.size;
    EXPECT_EQ(bs()->LocateHandle(static_cast<EFI_LOCATE_SEARCH_TYPE>(c.type), c.protocol, c.key, &size,
                                 c.withBuffer ? buffer : nullptr),
              c.expected)
        << c.what;
    EXPECT_EQ(size, c.sizeAfter) << c.what;
  }
  // A null size pointer is rejected before any search.
  EXPECT_EQ(bs()->LocateHandle(AllHandles, nullptr, nullptr, nullptr, buffer), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace sim
