// The health table on a simulated board with the real table store: the empty table, the
// version sources, health records per adapter in handle order, the update times from the
// capsule reports, and the refresh that replaces the installed table.
#include <gtest/gtest.h>

#include "platform_services/phat_sources.h"
#include "platform_services/platform_health_fixture.h"

namespace {

using namespace health_test;

class PhatBuilderTest : public HealthFixture {};

TEST_F(PhatBuilderTest, WithoutSourcesTheTableIsTheHeaderAndAnEmptyVersionRecord) {
  PhatBuild();
  const std::optional<Bytes> bytes = Published(kSigPhat);
  ASSERT_TRUE(bytes);
  ASSERT_EQ(48u, bytes->size());
  const Bytes root(AcpiRootTableFind(), AcpiRootTableFind() + 36);
  EXPECT_EQ(1, (*bytes)[8]);                                                           // revision
  EXPECT_TRUE(std::equal(root.begin() + 10, root.begin() + 24, bytes->begin() + 10));  // OEM ID and table ID
  EXPECT_EQ(5u, Get(*bytes, 24, 4));
  EXPECT_EQ(0, std::memcmp(bytes->data() + 28, "MSFT", 4));
  EXPECT_EQ(0x0100000Du, Get(*bytes, 32, 4));
  const Bytes record(bytes->begin() + 36, bytes->end());
  EXPECT_EQ((Bytes{0, 0, 12, 0, 1, 0, 0, 0, 0, 0, 0, 0}), record);
  const sim::PhatTable t = Phat();
  EXPECT_TRUE(t.checksum_ok);
  EXPECT_TRUE(PhatInstalled().installed);
}

TEST_F(PhatBuilderTest, TwoAdaptersOfOneHealthTypeGiveTwoRecordsInHandleOrder) {
  AddAdapter({{kNicHealth, HealthBlock(1, "11111111-2222-3333-4444-555555555555"_guid, {0xA1, 0xA2})}},
             PciPath(0, 0x1F, 6));
  AddAdapter({{kNicHealth, HealthBlock(0, "66666666-2222-3333-4444-555555555555"_guid, {0xB1})}}, PciPath(1, 0x1C, 0));
  PhatBuild();
  const sim::PhatTable t = Phat();
  ASSERT_EQ(3u, t.records.size());
  const sim::PhatRecord& first = t.records[1];
  const sim::PhatRecord& second = t.records[2];
  EXPECT_EQ(1, first.type);
  EXPECT_EQ(1, first.revision);
  EXPECT_EQ(1, first.healthy);
  EXPECT_EQ(0x11111111u, first.signature.Data1);
  // The text is the first node alone, with its terminator; the data follows it.
  EXPECT_EQ(u"PciRoot(0x0)", first.device_path);
  EXPECT_EQ(28u + 2 * (12 + 1), first.data_offset);
  EXPECT_EQ((Bytes{0xA1, 0xA2}), first.data);
  EXPECT_EQ(first.data_offset + 2, first.length);
  EXPECT_EQ(0, second.healthy);
  EXPECT_EQ(0x66666666u, second.signature.Data1);
  EXPECT_EQ(u"PciRoot(0x1)", second.device_path);
  EXPECT_EQ((Bytes{0xB1}), second.data);
}

TEST_F(PhatBuilderTest, AdapterBlocksShorterThanTheHeaderOrWithoutAPathAreLeftOut) {
  AddAdapter({{kNicHealth, Bytes(27, 0)}}, PciPath(0, 1, 0));                     // too short
  AddAdapter({{kNicHealth, HealthBlock(1, kNicHealth, {1})}}, PciPath(2, 1, 0));  // kept
  AddAdapter({{kNicHealth, HealthBlock(1, kNicHealth, {2})}}, Bytes{});           // no path: search ends
  AddAdapter({{kNicHealth, HealthBlock(1, kNicHealth, {3})}}, PciPath(3, 1, 0));  // after the end
  PhatBuild();
  const sim::PhatTable t = Phat();
  ASSERT_EQ(2u, t.records.size());
  EXPECT_EQ(u"PciRoot(0x2)", t.records[1].device_path);
}

// A path carries no size: its text is read within the size its own walk finds, and an
// adapter whose path has no well-formed walk gives no record. Each path here is followed
// by zeros, as memory after a path may be, so a walk that follows a lying length meets a
// node too short.
TEST_F(PhatBuilderTest, AdaptersWhosePathIsMalformedAreLeftOut) {
  const Bytes pciRoot = {0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 5, 0, 0, 0};
  auto withZeros = [](Bytes p) {
    p.resize(p.size() + 0x40, 0);
    return p;
  };
  Bytes noEnd = withZeros(pciRoot);  // the path's bytes stop before an end node
  Bytes lyingFirst = pciRoot;        // the first node claims the end node and more
  lyingFirst[2] = 0x20;
  lyingFirst.insert(lyingFirst.end(), {0x7F, 0xFF, 4, 0});
  lyingFirst = withZeros(lyingFirst);
  Bytes shortSecond = pciRoot;  // a second node of length 2
  shortSecond.insert(shortSecond.end(), {0x01, 0x01, 2, 0, 0x7F, 0xFF, 4, 0});
  shortSecond = withZeros(shortSecond);
  AddAdapter({{kNicHealth, HealthBlock(1, kNicHealth, {1})}}, noEnd);
  AddAdapter({{kNicHealth, HealthBlock(1, kNicHealth, {2})}}, lyingFirst);
  AddAdapter({{kNicHealth, HealthBlock(1, kNicHealth, {3})}}, shortSecond);
  AddAdapter({{kNicHealth, HealthBlock(1, kNicHealth, {4})}}, PciPath(6, 1, 0));  // kept
  PhatBuild();
  const sim::PhatTable t = Phat();
  ASSERT_EQ(2u, t.records.size());
  EXPECT_EQ(u"PciRoot(0x6)", t.records[1].device_path);
}

TEST_F(PhatBuilderTest, VersionElementsComeFromHobsThenAdaptersAndShortBlocksAreSkipped) {
  // An adapter block: count at 8, elements from 16; the second claims 2 but holds 1.
  auto versionBlock = [](std::uint16_t count, int elements, std::uint8_t tag) {
    Bytes b(16, 0);
    Put(b, 8, count, 2);
    for (int i = 0; i < elements; ++i) {
      Bytes e(28, tag);
      Put(e, 16, 0x100 + i, 8);
      b.insert(b.end(), e.begin(), e.end());
    }
    return b;
  };
  AddAdapter({{kFirmwareVersionInfoType, versionBlock(1, 1, 0xA0)}}, PciPath(0, 2, 0));
  AddAdapter({{kFirmwareVersionInfoType, versionBlock(2, 1, 0xB0)}}, PciPath(0, 3, 0));
  AddAdapter({{kFirmwareVersionInfoType, versionBlock(2, 2, 0xC0)}}, PciPath(0, 4, 0));
  PhatBuild();
  const sim::PhatTable t = Phat();
  ASSERT_FALSE(t.records.empty());
  const sim::PhatRecord& v = t.records[0];
  ASSERT_EQ(3u, v.element_count);
  EXPECT_EQ(12u + 3 * 28, v.length);
  EXPECT_EQ(0xA0A0A0A0u, v.elements[0].component.Data1);
  EXPECT_EQ(0xC0C0C0C0u, v.elements[1].component.Data1);
  EXPECT_EQ(0x101u, v.elements[2].version);
}

class PhatHobTest : public HealthFixture {
 protected:
  // Two version HOBs: the first with L = 27 + 28 (one element), the second whose L runs
  // past its payload.
  PhatHobTest()
      : HealthFixture(R"({"hobs": {"list": [
          {"type": "guid", "guid": "02700400-7D50-493B-8637-B6801EEEE305", "size": 55,
           "data": [{"offset": 2, "width": 2, "value": 55}, {"offset": 27, "bytes": "5A5A5A5A"}]},
          {"type": "guid", "guid": "02700400-7D50-493B-8637-B6801EEEE305", "size": 40,
           "data": [{"offset": 2, "width": 2, "value": 83}]}]}})") {}
};

TEST_F(PhatHobTest, HobElementsAreCopiedAsDeliveredAndAnOverlongHobIsPassedOver) {
  PhatBuild();
  const sim::PhatTable t = Phat();
  ASSERT_FALSE(t.records.empty());
  ASSERT_EQ(1u, t.records[0].element_count);
  EXPECT_EQ(0x5A5A5A5Au, t.records[0].elements[0].component.Data1);
}

class PhatPartialElementHobTest : public HealthFixture {
 protected:
  // A version HOB of one element and 19 more bytes, then one of a single element.
  PhatPartialElementHobTest()
      : HealthFixture(R"({"hobs": {"list": [
          {"type": "guid", "guid": "02700400-7D50-493B-8637-B6801EEEE305", "size": 74,
           "data": [{"offset": 2, "width": 2, "value": 74}, {"offset": 27, "bytes": "5A5A5A5A"},
                    {"offset": 55, "bytes": "77777777777777777777777777777777777777"}]},
          {"type": "guid", "guid": "02700400-7D50-493B-8637-B6801EEEE305", "size": 55,
           "data": [{"offset": 2, "width": 2, "value": 55}, {"offset": 27, "bytes": "3C3C3C3C"}]}]}})") {}
};

// The partial element is left out, so the next HOB's element stays whole and in place.
TEST_F(PhatPartialElementHobTest, ATrailingPartialElementIsIgnored) {
  PhatBuild();
  const sim::PhatTable t = Phat();
  ASSERT_FALSE(t.records.empty());
  EXPECT_EQ(12u + 2 * 28, t.records[0].length);
  ASSERT_EQ(2u, t.records[0].element_count);
  EXPECT_EQ(0x5A5A5A5Au, t.records[0].elements[0].component.Data1);
  EXPECT_EQ(0x3C3C3C3Cu, t.records[0].elements[1].component.Data1);
}

TEST(PhatHobVersionBytes, WholeElementsWithinTheStatedLength) {
  struct Case {
    const char* what;
    std::size_t size;  // payload bytes
    std::uint16_t stated;
    UINTN bytes;
  };
  const Case cases[] = {
      {"one element", 55, 55, 28},
      {"two elements", 83, 83, 56},
      {"one element and 19 bytes", 74, 74, 28},
      {"27 bytes past the header: no whole element", 54, 54, 0},
      {"no elements", 27, 27, 0},
      {"stated length past the payload", 55, 56, 0},
      {"payload shorter than the stated-length field", 3, 0, 0},
  };
  for (const Case& c : cases) {
    Bytes payload(c.size, 0);
    if (c.size >= 4) Put(payload, 2, c.stated, 2);
    EXPECT_EQ(c.bytes, PhatHobVersionBytes(payload.data(), payload.size())) << c.what;
  }
  EXPECT_EQ(0u, PhatHobVersionBytes(nullptr, 0));
}

// A capsule report as a capsule update driver declares it: status, processing time
// (seconds distinguish them), image type.
Bytes CapsuleReport(EFI_STATUS status, std::uint8_t second, const EFI_GUID& imageType) {
  sim::CapsuleResultHeader header{};
  header.VariableTotalSize = sim::kCapsuleResultFmpSize;
  header.CapsuleProcessed.Year = 2025;
  header.CapsuleProcessed.Month = 11;
  header.CapsuleProcessed.Day = 3;
  header.CapsuleProcessed.Second = second;
  header.CapsuleStatus = status;
  sim::CapsuleResultFmp fmp{};
  fmp.Version = 1;
  fmp.UpdateImageIndex = 1;
  fmp.UpdateImageTypeId = imageType;
  Bytes r(sim::kCapsuleResultFmpSize, 0);
  std::memcpy(r.data(), &header, sizeof header);
  std::memcpy(r.data() + sim::kCapsuleResultFmpOffset, &fmp, sizeof fmp);
  return r;
}

TEST_F(PhatBuilderTest, CapsuleLastNamesTheLastReportAndTheBoardRecordCarriesTheUpdateTimes) {
  const EFI_GUID image = "ABCDEF01-1111-2222-3333-444455556666"_guid;
  const EFI_GUID other = "ABCDEF02-1111-2222-3333-444455556666"_guid;
  constexpr UINT32 kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  const std::u16string last = u"Capsule0105";
  SetVariable(u"CapsuleLast", kCapsuleReportGuid, kNvBs,
              Bytes(reinterpret_cast<const std::uint8_t*>(last.c_str()),
                    reinterpret_cast<const std::uint8_t*>(last.c_str()) + 2 * (last.size() + 1)));
  SetVariable(u"Capsule0000", kCapsuleReportGuid, kNvBs, CapsuleReport(EFI_SUCCESS, 1, image));
  SetVariable(u"Capsule0104", kCapsuleReportGuid, kNvBs, CapsuleReport(EFI_SUCCESS, 2, other));
  SetVariable(u"Capsule0105", kCapsuleReportGuid, kNvBs, CapsuleReport(EFI_SUCCESS, 3, image));
  SetVariable(u"Capsule00FF", kCapsuleReportGuid, kNvBs, CapsuleReport(EFI_DEVICE_ERROR, 4, image));
  SetVariable(u"Capsule0106", kCapsuleReportGuid, kNvBs, CapsuleReport(EFI_SUCCESS, 5, image));
  AddFmp(image);
  AddFmp(other, 2);  // two descriptors: not used
  // The board record's device data ends with the 32 bytes the list replaces.
  AddAdapter({{kBoardHealthSignature, HealthBlock(1, kBoardHealthSignature, Bytes(19 + 32, 0xEE))}}, PciPath(0, 0, 0));
  PhatBuild();

  const std::optional<Bytes> time = Variable(u"LastUpdateTime", image);
  ASSERT_TRUE(time);
  ASSERT_EQ(16u, time->size());
  EXPECT_EQ(3, (*time)[6]) << "the last matching successful report within 0000-0105";
  EXPECT_FALSE(Variable(u"LastUpdateTime", other)) << "no instance reports that image alone";

  const sim::PhatTable t = Phat();
  ASSERT_EQ(2u, t.records.size());
  const sim::PhatRecord& board = t.records[1];
  EXPECT_EQ(board.data_offset + 19u + 32u, board.length);
  ASSERT_EQ(19u + 32u, board.data.size());
  const Bytes entry(board.data.begin() + 19, board.data.end());
  EXPECT_TRUE(std::equal(time->begin(), time->end(), entry.begin()));
  EXPECT_EQ(image, GetGuid(entry, 16));
}

TEST_F(PhatBuilderTest, ARefreshReplacesTheTableAndAFailedUninstallKeepsTheOldOne) {
  PhatReadyToBootHandler(nullptr, nullptr);
  const UINTN firstKey = PhatInstalled().tableKey;
  ASSERT_EQ(48u, Published(kSigPhat)->size());
  AddAdapter({{kNicHealth, HealthBlock(1, kNicHealth, {7})}}, PciPath(0, 1, 0));

  ASSERT_EQ(EFI_SUCCESS, h_.core().SignalEventGroup(kPhatRefreshEventGroup));
  EXPECT_EQ(1, wrapper_.uninstalls);
  EXPECT_EQ(1, CountPublished(kSigPhat));
  EXPECT_EQ(2u, Phat().records.size());
  const UINTN secondKey = PhatInstalled().tableKey;
  EXPECT_NE(firstKey, secondKey);

  AddAdapter({{kNicHealth, HealthBlock(1, kNicHealth, {8})}}, PciPath(0, 2, 0));
  wrapper_.fail_uninstall = true;
  ASSERT_EQ(EFI_SUCCESS, h_.core().SignalEventGroup(kPhatRefreshEventGroup));
  EXPECT_EQ(2, wrapper_.uninstalls);
  EXPECT_EQ(1, CountPublished(kSigPhat));
  EXPECT_EQ(2u, Phat().records.size()) << "the old table stays";
  EXPECT_EQ(secondKey, PhatInstalled().tableKey);
}

TEST_F(PhatBuilderTest, WithoutTheTableProtocolNothingIsInstalled) {
  EFI_HANDLE* handles = nullptr;
  UINTN count = 0;
  ASSERT_EQ(EFI_SUCCESS, gBS->LocateHandleBuffer(ByProtocol, &kAcpiTableProtocolGuid, nullptr, &count, &handles));
  ASSERT_EQ(EFI_SUCCESS, h_.core().UninstallProtocol(handles[0], kAcpiTableProtocolGuid, &wrapper_.protocol));
  gBS->FreePool(handles);
  PhatBuild();
  EXPECT_FALSE(PhatInstalled().installed);
  EXPECT_EQ(0, CountPublished(kSigPhat));
}

}  // namespace
