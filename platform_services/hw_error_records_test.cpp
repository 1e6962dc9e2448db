// Hardware-error records written for unhealthy health records: the record layout field
// by field, numbering next to records of other kinds, stale records of earlier boots, and
// the variable-size limit.
#include <gtest/gtest.h>

#include "platform_services/platform_health_fixture.h"

namespace {

using namespace health_test;

// The platform UUID put into the SMBIOS type 1 structure, expected back as both the platform ID
// and the creator ID of the record.
constexpr EFI_GUID kSystemUuid = "4C4C4544-0042-3510-8052-B4C04F4A4E32"_guid;
// A section type outside the health information types, so its record must survive stale removal.
constexpr EFI_GUID kForeignSection = "9876CCAD-47B4-4BDB-B65E-16F193C4F3DB"_guid;

class HwErrTest : public HealthFixture {
 protected:
  // An SMBIOS 3 entry point and a table holding a type 1 structure with the UUID.
  void InstallSmbios() {
    // Type 1, length 27, handle 1 and string numbers 1 to 4; the UUID goes at offset 8 once the
    // structure is zero-padded to 27 bytes.
    Bytes table = {1, 27, 0x01, 0x00, 1, 2, 3, 4};
    table.resize(27, 0);
    PutGuid(table, 8, kSystemUuid);
    // An empty string area (two NULs), then the end-of-table structure: type 127, length 4, handle
    // 0xFFFF, with its own two NULs.
    table.insert(table.end(), {0, 0, 127, 4, 0xFF, 0xFF, 0, 0});
    smbios_table_ = static_cast<std::uint8_t*>(PoolDuplicate(table.size(), table.data()));
    Bytes entry(24, 0);
    std::memcpy(entry.data(), "_SM3_", 5);
    // The 24-byte SMBIOS 3 entry point keeps the table's maximum size at byte 12 and its address
    // at byte 16.
    Put(entry, 12, table.size(), 4);
    Put(entry, 16, reinterpret_cast<std::uint64_t>(smbios_table_), 8);
    smbios_entry_ = PoolDuplicate(entry.size(), entry.data());
    static constexpr EFI_GUID kSmbios3 = "F2FD1544-9794-4A2C-992E-E5BBCF20E394"_guid;
    ASSERT_EQ(EFI_SUCCESS, gBS->InstallConfigurationTable(&kSmbios3, smbios_entry_));
  }

  // Names of every variable under the hardware-error GUID, in the order the simulated store lists
  // them.
  std::vector<std::u16string> RecordNames() {
    std::vector<std::u16string> names;
    for (const sim::VariableRecord& v : h_.variables().List())
      if (v.guid == kHardwareErrorVariableGuid) names.push_back(v.name);
    return names;
  }

  void* smbios_entry_ = nullptr;
  std::uint8_t* smbios_table_ = nullptr;
};

TEST_F(HwErrTest, AnUnhealthyRecordBecomesACommonPlatformErrorRecordFieldByField) {
  InstallSmbios();
  const EFI_GUID signature = "11223344-5566-7788-99AA-BBCCDDEEFF00"_guid;
  AddAdapter({{kNicHealth, HealthBlock(0, signature, {0xD1, 0xD2, 0xD3})}}, PciPath(0, 0x1F, 6));
  EFI_TIME now{};
  ASSERT_EQ(EFI_SUCCESS, gRT->GetTime(&now, nullptr));
  PhatBuild();

  const sim::PhatTable t = Phat();
  ASSERT_EQ(2u, t.records.size());
  const sim::PhatRecord& h = t.records[1];
  // d covers the 28-byte summary and the UTF-16 text, so the variable is 200 + d bytes.
  const std::uint32_t d = h.data_offset;
  const std::optional<Bytes> r = Variable(u"HwErrRec0000", kHardwareErrorVariableGuid);
  ASSERT_TRUE(r);
  ASSERT_EQ(200u + d, r->size());
  UINT32 attributes = 0;
  UINTN size = r->size();
  Bytes again(size);
  ASSERT_EQ(EFI_SUCCESS,
            gRT->GetVariable(u"HwErrRec0000", &kHardwareErrorVariableGuid, &attributes, &size, again.data()));
  // 15 is kHwErrRecAttributes.
  EXPECT_EQ(15u, attributes);

  // Two-digit BCD, matching the driver's time stamp encoding for values below 100.
  auto bcd = [](unsigned v) { return static_cast<std::uint64_t>(((v / 10) << 4) | (v % 10)); };
  struct Field {
    const char* name;
    std::size_t at;
    int width;
    std::uint64_t value;
  };
  // Each entry names a CPER offset and width; entries with a zero value check that the template
  // left those bytes cleared.
  const Field fields[] = {
      {"signature", 0, 4, 0x52455043},  // "CPER"
      {"revision", 4, 2, 0x0101},
      {"signature end", 6, 4, 0xFFFFFFFF},
      {"section count", 10, 2, 1},
      {"severity", 12, 4, 3},
      {"validation bits", 16, 4, 1},
      {"record length", 20, 4, 200u + d},
      {"seconds", 24, 1, bcd(now.Second)},
      {"minutes", 25, 1, bcd(now.Minute)},
      {"hours", 26, 1, bcd(now.Hour)},
      {"time flags", 27, 1, 0},
      {"day", 28, 1, bcd(now.Day)},
      {"month", 29, 1, bcd(now.Month)},
      {"year", 30, 1, bcd(now.Year % 100)},
      {"century", 31, 1, bcd(now.Year / 100)},
      {"partition ID", 48, 8, 0},
      {"partition ID high", 56, 8, 0},
      {"record ID", 96, 8, 0},
      {"flags", 104, 4, 0},
      {"section offset", 128, 4, 200},
      {"section length", 132, 4, d},
      {"section revision", 136, 2, 0x0100},
      {"section validation and reserved", 138, 2, 0},
      {"section flags", 140, 4, 1},
      {"FRU ID", 160, 8, 0},
      {"section severity", 176, 4, 3},
      {"summary record length", 200, 2, h.length},
      {"summary revision", 202, 1, 1},
      {"summary zero", 203, 4, 0},
      {"summary healthy flag", 207, 1, 0},
      {"summary data offset", 224, 4, d},
  };
  for (const Field& f : fields) EXPECT_EQ(f.value, Get(*r, f.at, f.width)) << f.name;
  EXPECT_EQ(kSystemUuid, GetGuid(*r, 32)) << "platform ID";
  EXPECT_EQ(kSystemUuid, GetGuid(*r, 64)) << "creator ID";
  EXPECT_EQ("3D61A466-AB40-409A-A698-F362D464B38F"_guid, GetGuid(*r, 80)) << "notification type";
  EXPECT_EQ(signature, GetGuid(*r, 144)) << "section type";
  EXPECT_EQ(signature, GetGuid(*r, 208)) << "summary signature";
  for (std::size_t i : {108u, 120u, 184u, 196u}) EXPECT_EQ(0u, Get(*r, i, 4)) << "reserved at " << i;
  // The text follows the 28-byte summary, without its NUL. For "PciRoot(0x0)", 12 characters make
  // 24 bytes plus 2 for the NUL, so d is 54 and the record 254 bytes.
  const std::u16string text(reinterpret_cast<const char16_t*>(r->data() + 228), (d - 28) / 2 - 1);
  EXPECT_EQ(u"PciRoot(0x0)", text);
}

TEST_F(HwErrTest, NumbersSkipRecordsOfOtherKindsAndStaleOnesAreReplaced) {
  // Boot 1 left a foreign record 0000 and one of ours (a health type) at 0001.
  Bytes foreign(200, 0);
  PutGuid(foreign, 144, kForeignSection);
  SetVariable(u"HwErrRec0000", kHardwareErrorVariableGuid, 15, foreign);
  Bytes stale(200, 0);
  PutGuid(stale, 144, kNicHealth);
  SetVariable(u"HwErrRec0001", kHardwareErrorVariableGuid, 15, stale);

  // The first two blocks carry a healthy byte of 0 and get records; the third carries 1 and gets
  // none.
  AddAdapter({{kNicHealth, HealthBlock(0, kNicHealth, {1})}}, PciPath(0, 1, 0));
  AddAdapter({{kHealthInfoTypeList[2], HealthBlock(0, kHealthInfoTypeList[2], {2})}}, PciPath(0, 2, 0));
  AddAdapter({{kHealthInfoTypeList[3], HealthBlock(1, kHealthInfoTypeList[3], {3})}}, PciPath(0, 3, 0));
  PhatBuild();

  // Stale removal keeps 0000 (foreign type), deletes 0001 and stops at the missing 0002. The two
  // new records then take 0001 and 0002.
  EXPECT_EQ((std::vector<std::u16string>{u"HwErrRec0000", u"HwErrRec0001", u"HwErrRec0002"}), RecordNames());
  EXPECT_EQ(kForeignSection, GetGuid(*Variable(u"HwErrRec0000", kHardwareErrorVariableGuid), 144));
  const Bytes one = *Variable(u"HwErrRec0001", kHardwareErrorVariableGuid);
  const Bytes two = *Variable(u"HwErrRec0002", kHardwareErrorVariableGuid);
  EXPECT_EQ(kNicHealth, GetGuid(one, 144));
  // The record ID inside each record equals its variable number.
  EXPECT_EQ(1u, Get(one, 96, 8));
  EXPECT_EQ(kHealthInfoTypeList[2], GetGuid(two, 144));
  EXPECT_EQ(2u, Get(two, 96, 8));
  UINT16 next = 0;
  ASSERT_EQ(EFI_SUCCESS, HwErrNextFreeNumber(&next));
  // 0000 to 0002 are taken, so 3 is the first free number.
  EXPECT_EQ(3, next);
}

TEST_F(HwErrTest, ARefreshRewritesTheAdapterRecordsInsteadOfLosingThem) {
  AddAdapter({{kNicHealth, HealthBlock(0, kNicHealth, {1})}}, PciPath(0, 1, 0));
  // The handler writes the one adapter record at 0000.
  PhatReadyToBootHandler(nullptr, nullptr);
  ASSERT_EQ(1u, RecordNames().size());
  // The refresh deletes that record as stale and writes it again, so exactly one name remains and
  // it is still 0000.
  ASSERT_EQ(EFI_SUCCESS, h_.core().SignalEventGroup(kPhatRefreshEventGroup));
  EXPECT_EQ((std::vector<std::u16string>{u"HwErrRec0000"}), RecordNames());
}

// Caps variables at 200 bytes, below any record, which is always 200 + d with d at least the
// 28-byte summary.
EFI_STATUS EFIAPI TinyHardwareErrorLimit(UINT32, UINT64* maxStorage, UINT64* remaining, UINT64* maxSize) {
  *maxStorage = 0x10000;
  *remaining = 0x10000;
  *maxSize = 200;
  return EFI_SUCCESS;
}

TEST_F(HwErrTest, ARecordLargerThanTheVariableLimitEndsThePass) {
  AddAdapter({{kNicHealth, HealthBlock(0, kNicHealth, {1})}}, PciPath(0, 1, 0));
  PhatBuild();
  ASSERT_EQ(1u, RecordNames().size());
  const auto saved = gRT->QueryVariableInfo;
  gRT->QueryVariableInfo = TinyHardwareErrorLimit;
  // Removes the one health record the build wrote, so a failed pass leaves no records.
  ASSERT_EQ(EFI_SUCCESS, HwErrStaleRecordsRemove());
  EXPECT_EQ(EFI_INVALID_PARAMETER,
            HwErrPass(AcpiRootTableSearch(AcpiRootTableFind(), kSigPhat), HwErrPassKind::kReadyToBoot));
  // Restored before the checks so that later calls use the simulated service.
  gRT->QueryVariableInfo = saved;
  EXPECT_TRUE(RecordNames().empty());
}

TEST_F(HwErrTest, ShortTablesAreRefusedOrPassedOver) {
  Bytes table(41, 0);
  // Length 40 is refused at the first check.
  Put(table, 4, 40, 4);
  EXPECT_EQ(EFI_INVALID_PARAMETER, HwErrPass(table.data(), HwErrPassKind::kReadyToBoot));
  // Length 41 returns success before any record is read.
  Put(table, 4, 41, 4);
  EXPECT_EQ(EFI_SUCCESS, HwErrPass(table.data(), HwErrPassKind::kReadyToBoot));
  EXPECT_EQ(EFI_INVALID_PARAMETER, HwErrPass(nullptr, HwErrPassKind::kReadyToBoot));
  Bytes bad(48, 0);
  Put(bad, 4, 48, 4);
  // The first record's length field holds 5, too short for any record, so the pass refuses the
  // table.
  Put(bad, 38, 5, 2);  // a record length of 5
  EXPECT_EQ(EFI_INVALID_PARAMETER, HwErrPass(bad.data(), HwErrPassKind::kReadyToBoot));
}

}  // namespace
