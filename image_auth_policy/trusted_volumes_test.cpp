// Trusted firmware volumes on a simulated board: descriptors from the configuration
// table, volumes trusted by a memory-mapped or firmware-volume node, by extraction from a
// trusted volume (FV2 and extracted FV3 hand-off blocks) and by their parent handle, and
// the list frozen at ready-to-boot.
#include "image_auth_policy/trusted_volumes.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <list>
#include <map>

#include "image_auth_policy/image_origin.h"
#include "image_auth_policy/trusted_fv_list.h"
#include "sim/board/default_board.h"
#include "sim/testing/host_harness.h"
#include "support/frame/driver_frame.h"
#include "support/lib/lookup.h"
#include "support/uefi/hob.h"
#include "support/uefi/image_source_protocols.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

template <typename T>
void Put(Bytes& b, std::size_t at, T v) {
  if (b.size() < at + sizeof(T)) b.resize(at + sizeof(T));
  std::memcpy(b.data() + at, &v, sizeof(T));
}

Bytes Node(UINT8 type, UINT8 subType, const Bytes& payload) {
  Bytes n = {type, subType, static_cast<UINT8>(4 + payload.size()), 0};
  n.insert(n.end(), payload.begin(), payload.end());
  return n;
}
Bytes FvNode(const EFI_GUID& name) {
  const auto* g = reinterpret_cast<const UINT8*>(&name);
  return Node(4, 7, Bytes(g, g + 16));
}
Bytes MemoryMapped(UINT64 start, UINT64 end) {
  Bytes p(20, 0);
  Put<UINT32>(p, 0, 11);
  Put<UINT64>(p, 4, start);
  Put<UINT64>(p, 12, end);
  return Node(1, 3, p);
}
Bytes Path(std::initializer_list<Bytes> nodes) {
  Bytes p;
  for (const Bytes& n : nodes) p.insert(p.end(), n.begin(), n.end());
  for (UINT8 b : {0x7F, 0xFF, 0x04, 0x00}) p.push_back(b);
  return p;
}

constexpr EFI_GUID kTrustedName = "AAAAAAAA-0000-0000-0000-000000000001"_guid;
constexpr EFI_GUID kUntrustedName = "AAAAAAAA-0000-0000-0000-000000000002"_guid;
constexpr EFI_GUID kUnknownName = "AAAAAAAA-0000-0000-0000-000000000003"_guid;
constexpr EFI_GUID kAbsentName = "AAAAAAAA-0000-0000-0000-000000000004"_guid;
constexpr UINT64 kTrustedBase = 0xFF000000;
constexpr UINT32 kTrustedLength = 0x100000;

// The descriptor object: header, RecordSize 48, RecordStride 56, three records.
Bytes DescriptorObject() {
  Bytes o(40, 0);
  Put<UINT16>(o, 0, EFI_HOB_TYPE_GUID_EXTENSION);
  std::memcpy(o.data() + 8, &kFvDescriptorTableGuid, 16);
  Put<UINT32>(o, 28, 48);
  Put<UINT32>(o, 32, 56);
  auto record = [&](const EFI_GUID& name, UINT64 base, UINT32 length, UINT32 attributes) {
    const std::size_t at = o.size();
    o.resize(at + 56, 0);
    std::memcpy(o.data() + at + 8, &name, 16);
    Put<UINT64>(o, at + 8 + 16, base);
    Put<UINT32>(o, at + 8 + 28, length);
    Put<UINT32>(o, at + 8 + 36, attributes);
  };
  record(kTrustedName, kTrustedBase, kTrustedLength, 0x200);
  record(kUntrustedName, 0xFE000000, 0x1000, 0);
  Put<UINT16>(o, 2, static_cast<UINT16>(o.size()));
  return o;
}

struct Volume {
  Bytes path;
  UINT8 fv2[8] = {};  // the volume protocol's contents are not read
  EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL block{};
  UINT64 address = 0;
};

// Where each block protocol instance says its volume lies.
std::map<const void*, UINT64> gAddresses;
EFI_STATUS EFIAPI PhysicalAddress(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, UINT64* address) {
  auto it = gAddresses.find(This);
  *address = it == gAddresses.end() ? 0 : it->second;
  return *address != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

class TrustedVolumesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TrustedFvListReset();
    TrustedVolumesReset();
    descriptors_ = DescriptorObject();
    h_.core().InstallConfigurationTable(&kFvDescriptorTableGuid, descriptors_.data());
    LoadFvDescriptors();
    // An extracted volume's header, with its length at offset 32.
    Put<UINT64>(extractedHeader_, 32, 0x8000);
  }
  void TearDown() override {
    TrustedFvListReset();
    TrustedVolumesReset();
  }
  EFI_HANDLE Install(Volume& v, bool withBlock) {
    EFI_HANDLE h = h_.core().InstallProtocol(nullptr, kDevicePathProtocolGuid, v.path.data());
    if (withBlock) {
      v.block.GetPhysicalAddress = PhysicalAddress;
      gAddresses[&v.block] = v.address;
      h_.core().InstallProtocol(h, kFirmwareVolumeBlock2ProtocolGuid, &v.block);
    }
    h_.core().InstallProtocol(h, kFirmwareVolume2ProtocolGuid, v.fv2);
    return h;
  }
  // A HOB list (the hand-over information HOB first, the end HOB last) holding one
  // firmware-volume HOB describing the extracted volume, its length as given (0: its
  // size), after `before` (other HOBs, as bytes).
  void HandOver(UINT16 type, bool extracted, const EFI_GUID& parent, UINT16 length = 0, const Bytes& before = {}) {
    hobs_.assign(sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0);
    Put<UINT16>(hobs_, 0, EFI_HOB_TYPE_HANDOFF);
    Put<UINT16>(hobs_, 2, sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
    hobs_.insert(hobs_.end(), before.begin(), before.end());
    const UINT64 base = reinterpret_cast<std::uintptr_t>(extractedHeader_.data());
    Bytes hob;
    if (type == EFI_HOB_TYPE_FV2) {
      EFI_HOB_FIRMWARE_VOLUME2 fv{{type, sizeof(fv), 0}, base, 0x8000, parent, {}};
      hob.assign(reinterpret_cast<UINT8*>(&fv), reinterpret_cast<UINT8*>(&fv) + sizeof(fv));
    } else {
      EFI_HOB_FIRMWARE_VOLUME3 fv{{type, sizeof(fv), 0},           base, 0x8000, 0,
                                  static_cast<BOOLEAN>(extracted), {},   parent, {}};
      hob.assign(reinterpret_cast<UINT8*>(&fv), reinterpret_cast<UINT8*>(&fv) + sizeof(fv));
    }
    if (length != 0) Put<UINT16>(hob, 2, length);
    hobs_.insert(hobs_.end(), hob.begin(), hob.end());
    const std::size_t end = hobs_.size();
    EFI_HOB_GENERIC_HEADER endHob{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(endHob), 0};
    hobs_.insert(hobs_.end(), reinterpret_cast<UINT8*>(&endHob), reinterpret_cast<UINT8*>(&endHob) + sizeof(endHob));
    Put<UINT64>(hobs_, offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList),
                reinterpret_cast<std::uintptr_t>(hobs_.data()) + end);
    h_.core().InstallConfigurationTable(&kHobListGuid, hobs_.data());
    HobListCacheReset();
  }

  sim::testing::HostHarness h_{sim::DefaultBoard()};
  Bytes descriptors_;
  Bytes extractedHeader_ = Bytes(64, 0);
  Bytes hobs_;
  std::list<Volume> kept_;
};

TEST_F(TrustedVolumesTest, TrustByDescriptorsExtractionAndParent) {
  Volume mapped{Path({MemoryMapped(kTrustedBase + 0x1000, kTrustedBase + 0x2000)})};
  Volume named{Path({FvNode(kTrustedName)})};
  Volume trustedFirst{Path({MemoryMapped(kTrustedBase, kTrustedBase + 0x100), FvNode(kUntrustedName)})};
  Volume outside{Path({MemoryMapped(0x1000, 0x2000)})};
  const EFI_HANDLE parent = Install(named, false);
  EXPECT_TRUE(IsTrustedFv(Install(mapped, false)));
  EXPECT_TRUE(IsTrustedFv(parent));
  // A node with a trusted descriptor decides at once, whatever follows.
  EXPECT_TRUE(IsTrustedFv(Install(trustedFirst, false)));
  EXPECT_FALSE(IsTrustedFv(Install(outside, false)));

  // A child whose block protocol names a trusted parent handle.
  Volume child{Path({FvNode(kUnknownName)})};
  child.block.ParentHandle = parent;
  EXPECT_TRUE(IsTrustedFv(Install(child, true)));

  const Bytes noDescriptor = Path({Node(4, 3, Bytes(16, 0x77))});  // a vendor node
  // A GUID HOB whose length runs past the list: the walk ends there.
  Bytes lyingHob(24, 0);
  Put<UINT16>(lyingHob, 0, EFI_HOB_TYPE_GUID_EXTENSION);
  Put<UINT16>(lyingHob, 2, 0x7FF8);
  struct Case {
    const char* what;
    Bytes path;
    UINT16 type;
    bool extracted;
    EFI_GUID parent;
    bool trusted;
    UINT16 length = 0;
    Bytes before = {};
  };
  const Case cases[] = {
      {"FV2 hand-off naming the trusted volume", noDescriptor, EFI_HOB_TYPE_FV2, false, kTrustedName, true},
      {"extracted FV3 naming the trusted volume", noDescriptor, EFI_HOB_TYPE_FV3, true, kTrustedName, true},
      {"FV3 not marked extracted", noDescriptor, EFI_HOB_TYPE_FV3, false, kTrustedName, false},
      {"FV2 naming no installed volume", noDescriptor, EFI_HOB_TYPE_FV2, false, kAbsentName, false},
      {"own descriptor without the trusted bit, extracted from a trusted volume", Path({FvNode(kUntrustedName)}),
       EFI_HOB_TYPE_FV2, false, kTrustedName, false},
      {"FV2 hand-off shorter than its fields", noDescriptor, EFI_HOB_TYPE_FV2, false, kTrustedName, false, 48},
      {"FV2 hand-off after a HOB running past the list", noDescriptor, EFI_HOB_TYPE_FV2, false, kTrustedName, false, 0,
       lyingHob},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HandOver(c.type, c.extracted, c.parent, c.length, c.before);
    // Installed handles keep pointing at their volume: it lives as long as the board.
    Volume& extracted = kept_.emplace_back(Volume{c.path});
    extracted.address = reinterpret_cast<std::uintptr_t>(extractedHeader_.data());
    EXPECT_EQ(c.trusted, IsTrustedFv(Install(extracted, true)));
  }
}

// A memory-mapped volume is inside a trusted one only when all of it lies in the trusted
// range, which is half-open: back-to-back volumes in flash are separate volumes.
TEST_F(TrustedVolumesTest, MemoryMappedVolumeMustLieWhollyInsideTheTrustedRange) {
  constexpr UINT64 kEnd = kTrustedBase + kTrustedLength;  // the first byte after the trusted volume
  const struct {
    const char* what;
    UINT64 start, end;  // the node's range, end inclusive
    bool trusted;
  } cases[] = {
      {"inside", kTrustedBase + 0x1000, kTrustedBase + 0x1FFF, true},
      {"the whole trusted volume", kTrustedBase, kEnd - 1, true},
      {"starting at the first byte after it", kEnd, kEnd + 0xFFF, false},
      {"one page further", kEnd + 0x1000, kEnd + 0x1FFF, false},
      {"starting inside, ending past it", kEnd - 0x1000, kEnd + 0xFFF, false},
      {"ending before it starts", kTrustedBase + 0x2000, kTrustedBase + 0x1000, false},
      {"just before it", kTrustedBase - 0x1000, kTrustedBase - 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Volume& v = kept_.emplace_back(Volume{Path({MemoryMapped(c.start, c.end)})});
    EXPECT_EQ(c.trusted, IsTrustedFv(Install(v, false)));
  }
}

TEST_F(TrustedVolumesTest, TrackingAppendsUntilReadyToBoot) {
  Volume early{Path({FvNode(kTrustedName)})};
  const EFI_HANDLE earlyHandle = Install(early, false);
  TrustedVolumeTrackingStart();
  EXPECT_TRUE(TrustedFvListContains(earlyHandle));  // present at start: examined at once
  Volume later{Path({MemoryMapped(kTrustedBase + 0x10, kTrustedBase + 0x20)})};
  const EFI_HANDLE laterHandle = Install(later, false);
  EXPECT_TRUE(TrustedFvListContains(laterHandle));
  Volume plain{Path({MemoryMapped(0x1000, 0x2000)})};
  EXPECT_FALSE(TrustedFvListContains(Install(plain, false)));

  h_.core().SignalEventGroup(kEventGroupReadyToBoot);
  Volume afterReadyToBoot{Path({MemoryMapped(kTrustedBase + 0x30, kTrustedBase + 0x40)})};
  const EFI_HANDLE afterHandle = Install(afterReadyToBoot, false);
  EXPECT_FALSE(TrustedFvListContains(afterHandle));
  // Its images are not firmware.
  Bytes file = afterReadyToBoot.path;
  file.resize(file.size() - 4);
  const Bytes fileNode = Node(4, 6, Bytes(16, 0x42));
  file.insert(file.end(), fileNode.begin(), fileNode.end());
  for (UINT8 b : {0x7F, 0xFF, 0x04, 0x00}) file.push_back(b);
  EXPECT_EQ(OriginUnknown, ClassifyImageOrigin(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(file.data())));
  Bytes earlyFile = early.path;
  earlyFile.resize(earlyFile.size() - 4);
  earlyFile.insert(earlyFile.end(), fileNode.begin(), fileNode.end());
  for (UINT8 b : {0x7F, 0xFF, 0x04, 0x00}) earlyFile.push_back(b);
  EXPECT_EQ(OriginFirmware, ClassifyImageOrigin(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(earlyFile.data())));
}

}  // namespace
