// HOB searches over malformed hand-over lists. Each list is placed in a pool block of
// exactly its size, so a read past the list's recorded end is a sanitizer error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "sim/testing/host_harness.h"
#include "support/frame/driver_frame.h"
#include "support/lib/lookup.h"

namespace {

constexpr EFI_GUID kWanted = "5E1D0C2B-3A49-4F58-8E67-7D8C9BAA0B1C"_guid;
constexpr EFI_GUID kOther = "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0"_guid;

// A HOB list under construction: the hand-over information HOB first, then whatever
// HOBs a case adds, byte for byte.
class ListBytes {
 public:
  ListBytes() { Raw(EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE)); }

  // A HOB of `length` bytes whose header claims `length` (the bytes after it are 0).
  ListBytes& Raw(UINT16 type, UINT16 length, std::size_t bytes = SIZE_MAX) {
    const std::size_t at = b_.size();
    b_.resize(at + (bytes == SIZE_MAX ? length : bytes));
    std::memcpy(&b_[at], &type, 2);
    if (b_.size() - at >= 4) std::memcpy(&b_[at + 2], &length, 2);
    return *this;
  }
  ListBytes& Guid(const EFI_GUID& name, UINT16 length = 32) {
    const std::size_t at = b_.size();
    Raw(EFI_HOB_TYPE_GUID_EXTENSION, length);
    std::memcpy(&b_[at + 8], &name, std::min<std::size_t>(16, length - 8));
    return *this;
  }
  // The end HOB, recorded as the list's end.
  ListBytes& End() {
    end_ = b_.size();
    return Raw(EFI_HOB_TYPE_END_OF_HOB_LIST, 8);
  }
  // Records `offset` as the end HOB's place without writing one there.
  ListBytes& EndAt(std::size_t offset) {
    end_ = offset;
    return *this;
  }
  // Bytes of the list from its start; the caller sizes the copy.
  std::vector<std::uint8_t> Take() const { return b_; }
  std::size_t end() const { return end_; }

 private:
  std::vector<std::uint8_t> b_;
  std::size_t end_ = 0;
};

class HobWalk : public ::testing::Test {
 protected:
  HobWalk() : h_(sim::testing::BoardWith("{}")) {}

  // Installs `list` as the HOB list in a pool block of `size` bytes (default: the list's
  // own size), with the end-of-list field pointing `list.end()` bytes in.
  void Publish(const ListBytes& list, std::size_t size = 0) {
    std::vector<std::uint8_t> bytes = list.Take();
    if (size == 0) size = bytes.size();
    bytes.resize(size);
    auto* block = static_cast<std::uint8_t*>(h_.core().AllocatePool(EfiBootServicesData, size));
    ASSERT_NE(nullptr, block);
    const UINT64 end = reinterpret_cast<UINT64>(block) + list.end();
    std::memcpy(bytes.data() + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList), &end, 8);
    std::memcpy(block, bytes.data(), size);
    h_.core().InstallConfigurationTable(&kHobListGuid, block);
    HobListCacheReset();
    block_ = block;
  }

  sim::testing::HostHarness h_;
  std::uint8_t* block_ = nullptr;
};

TEST_F(HobWalk, FindsTheNamedHobOnlyInsideAWellFormedWalk) {
  struct Case {
    const char* what;
    ListBytes list;
    std::size_t foundAt;  // offset of the HOB found; 0 for none
  };
  const std::size_t first = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  const Case cases[] = {
      {"well formed", ListBytes().Guid(kOther).Guid(kWanted).End(), first + 32},
      {"a HOB of length 4 ends the walk", ListBytes().Raw(EFI_HOB_TYPE_CPU, 4, 16).Guid(kWanted).End(), 0},
      {"a HOB of length 0 ends the walk", ListBytes().Raw(EFI_HOB_TYPE_CPU, 0, 16).Guid(kWanted).End(), 0},
      // The next header would lie 4 bytes off its alignment.
      {"a HOB of length 20 ends the walk", ListBytes().Raw(EFI_HOB_TYPE_CPU, 20, 24).Guid(kWanted).End(), 0},
      // The short GUID HOB's 'name' would be read from the HOB after it; the walk skips it.
      {"a GUID HOB of length 16 is stepped over", ListBytes().Guid(kWanted, 16).Guid(kWanted).End(), first + 16},
      {"a GUID HOB of length 8 is stepped over", ListBytes().Guid(kWanted, 8).Guid(kWanted).End(), first + 8},
      {"the wanted HOB after the end HOB", ListBytes().Guid(kOther).End().Guid(kWanted), 0},
      {"a HOB running past the recorded end", ListBytes().Guid(kOther).EndAt(first + 16), 0},
  };
  for (const Case& c : cases) {
    Publish(c.list);
    const void* found = HobFindGuid(kWanted);
    if (c.foundAt == 0)
      EXPECT_EQ(nullptr, found) << c.what;
    else
      EXPECT_EQ(block_ + c.foundAt, found) << c.what;
  }
}

// Lists whose last bytes are where the walk must stop: the block ends right there.
TEST_F(HobWalk, NeverReadsPastTheRecordedEnd) {
  const std::size_t first = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  struct Case {
    const char* what;
    ListBytes list;
    std::size_t size;  // bytes of the pool block
  };
  const Case cases[] = {
      // No end HOB: the recorded end names a GUID HOB whose 8-byte header ends the block.
      {"no end HOB inside the recorded end",
       ListBytes().Guid(kOther).Raw(EFI_HOB_TYPE_GUID_EXTENSION, 32, 8).EndAt(first + 32), first + 32 + 8},
      // A GUID HOB of length 16 as the last bytes: its name would lie past the block.
      {"a GUID HOB of length 16 at the end", ListBytes().Guid(kOther).Guid(kWanted, 16).EndAt(first + 32 + 8),
       first + 32 + 16},
      // A HOB of length 4 as the last bytes of the block.
      {"a HOB of length 4 at the end", ListBytes().Guid(kOther).Raw(EFI_HOB_TYPE_CPU, 4, 8).EndAt(first + 32),
       first + 32 + 8},
  };
  for (const Case& c : cases) {
    Publish(c.list, c.size);
    EXPECT_EQ(nullptr, HobFindGuid(kWanted)) << c.what;
  }
}

TEST_F(HobWalk, AListWithoutItsHandOverInformationIsNotWalked) {
  // Starts with a GUID HOB instead of the hand-over information HOB.
  ListBytes list;
  list.Guid(kWanted).End();
  std::vector<std::uint8_t> bytes = list.Take();
  std::vector<std::uint8_t> withoutPhit(bytes.begin() + sizeof(EFI_HOB_HANDOFF_INFO_TABLE), bytes.end());
  auto* block = static_cast<std::uint8_t*>(h_.core().AllocatePool(EfiBootServicesData, withoutPhit.size()));
  std::memcpy(block, withoutPhit.data(), withoutPhit.size());
  h_.core().InstallConfigurationTable(&kHobListGuid, block);
  HobListCacheReset();
  EXPECT_EQ(nullptr, HobFindGuid(kWanted));

  // A recorded end before the list's start.
  Publish(ListBytes().Guid(kWanted).End());
  const UINT64 before = reinterpret_cast<UINT64>(block_) - 8;
  std::memcpy(block_ + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList), &before, 8);
  EXPECT_EQ(nullptr, HobFindGuid(kWanted));
}

TEST_F(HobWalk, TheTimeBaseStepUsesTheBoundedWalk) {
  FrameRecordTables(nullptr, h_.SystemTable());
  struct Case {
    const char* what;
    ListBytes list;
    bool waits;
  };
  const Case cases[] = {
      {"timer HOB present", ListBytes().Guid(kTimerFrequencyHobGuid).End(), false},
      {"timer HOB behind a HOB of length 4",
       ListBytes().Raw(EFI_HOB_TYPE_CPU, 4, 16).Guid(kTimerFrequencyHobGuid).End(), true},
      {"timer HOB past the recorded end", ListBytes().End().Guid(kTimerFrequencyHobGuid), true},
  };
  for (const Case& c : cases) {
    Publish(c.list);
    h_.machine().ClearAccesses();
    h_.machine().SetRecording(true);
    FrameTimeBaseStep(nullptr, h_.SystemTable());
    const auto& log = h_.machine().Accesses();
    const bool timerRead = std::any_of(log.begin(), log.end(), [](const sim::Access& a) {
      return a.kind == sim::AccessKind::kIoRead && a.address == kPmTimerPort;
    });
    EXPECT_EQ(c.waits, timerRead) << c.what;
  }
}

// Every GUID HOB of one name in list order, each with its payload as its length states,
// up to the first HOB the bounded walk stops at.
TEST_F(HobWalk, NextGuidVisitsEveryNamedHobWithItsPayloadUntilTheWalkStops) {
  const std::size_t first = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  struct Case {
    const char* what;
    ListBytes list;
    std::vector<std::pair<std::size_t, std::size_t>> seen;  // offset and payload size of each
  };
  const Case cases[] = {
      {"three of them among others",
       ListBytes().Guid(kWanted).Guid(kOther).Guid(kWanted, 40).Guid(kWanted, 24).End(),
       {{first, 8}, {first + 64, 16}, {first + 104, 0}}},
      {"none", ListBytes().Guid(kOther).End(), {}},
      {"a length not a multiple of 8 ends the walk after it",
       ListBytes().Guid(kWanted).Raw(EFI_HOB_TYPE_CPU, 20, 24).Guid(kWanted).End(),
       {{first, 8}}},
      {"a length below a header ends the walk",
       ListBytes().Guid(kWanted).Raw(EFI_HOB_TYPE_CPU, 4, 8).Guid(kWanted).End(),
       {{first, 8}}},
      {"a named HOB running past the recorded end is not visited",
       ListBytes().Guid(kWanted).Guid(kWanted, 0x1000).EndAt(first + 32 + 8),
       {{first, 8}}},
  };
  for (const Case& c : cases) {
    Publish(c.list);
    std::vector<std::pair<std::size_t, std::size_t>> seen;
    HobPayload payload{};
    for (const void* at = HobNextGuid(kWanted, nullptr, &payload); at != nullptr;
         at = HobNextGuid(kWanted, at, &payload)) {
      const auto offset = static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - block_);
      EXPECT_EQ(block_ + offset + sizeof(EFI_HOB_GUID_TYPE), payload.data) << c.what;
      seen.emplace_back(offset, payload.size);
    }
    EXPECT_EQ(nullptr, payload.data) << c.what << ": the end of the walk gives no payload";
    EXPECT_EQ(c.seen, seen) << c.what;
  }
  Publish(ListBytes().Guid(kOther).Guid(kWanted, 48).End());
  const HobPayload first48 = HobGuidPayload(kWanted);
  EXPECT_EQ(block_ + first + 32 + 24, first48.data);
  EXPECT_EQ(24u, first48.size);
  EXPECT_EQ(nullptr, HobGuidPayload("11111111-2222-3333-4444-555555555555"_guid).data);
}

}  // namespace
