// Boot-time health: the running average and its limits, the board record in the
// installed table, and the status-code listener at the end of boot services.
#include <gtest/gtest.h>

#include "platform_services/platform_health_fixture.h"
#include "support/uefi/firmware_performance.h"

namespace {

using namespace health_test;

// One second in nanoseconds, the unit of the FPDT timestamps used below.
constexpr UINT64 kSecond = 1000000000ULL;

// Each case folds boot time t into an average over count boots as (average * count + t) / (count +
// 1), and the count goes up by one. For example, 10 s over 4 boots plus a 16 s boot gives 56 / 5 =
// 11.2 s, with count 5.
TEST(BootTimeAverage, FoldsEachBootAndRefusesOverflow) {
  struct Case {
    UINT64 average;
    UINT16 count;
    UINT64 t;
    EFI_STATUS status;
    UINT64 newAverage;
    UINT16 newCount;
  };
  // Of the refused cases, the fifth fails the first test with equality, since (2^64 - 1) / 3 is
  // its average. The sixth passes that test, as a * c is 2^63 - 2, but t = 2^63 + 2 leaves only
  // 2^63 - 3 of room.
  const Case cases[] = {
      {10 * kSecond, 4, 16 * kSecond, EFI_SUCCESS, 11200000000ULL, 5},
      {10 * kSecond, 4, 20 * kSecond, EFI_SUCCESS, 12 * kSecond, 5},
      {0, 0, 7 * kSecond, EFI_SUCCESS, 7 * kSecond, 1},
      // The count wraps: the divisor is 65536, the stored count 0.
      {65536, 65535, 65536 * 2, EFI_SUCCESS, 65537, 0},
      // (2^64 - 1) / c <= a, and (2^64 - 1) - t < a * c.
      {~0ULL / 3, 3, 1, EFI_INVALID_PARAMETER, ~0ULL / 3, 3},
      {~0ULL / 4, 2, ~0ULL / 2 + 3, EFI_INVALID_PARAMETER, ~0ULL / 4, 2},
  };
  for (const Case& c : cases) {
    BootTimeAverage a{c.average, c.count};
    EXPECT_EQ(c.status, BootTimeAverageAdd(&a, c.t)) << c.average << "/" << c.count;
    EXPECT_EQ(c.newAverage, a.average) << c.average << "/" << c.count;
    EXPECT_EQ(c.newCount, a.count) << c.average << "/" << c.count;
  }
}

// A table with a version record and a healthy board record with 19 data bytes after a
// one-character path.
Bytes TableWithBoardRecord() {
  // A 36-byte ACPI header with the PHAT signature; the checksum byte is left 0, and the length at
  // offset 4 is written last, once the size is final.
  Bytes t(36, 0);
  std::memcpy(t.data(), "PHAT", 4);
  // A version record at 36, type 0 and length 12, which puts the board record at 48.
  Put(t, 36, 0, 2);
  Put(t, 38, 12, 2);
  const std::size_t r = 48;
  // The board record is a 32-byte head (type 1, length 51, the health flag at byte 7, the
  // signature, and data offset 32) followed by 19 data bytes.
  t.resize(r + 32 + 19, 0);
  Put(t, r, 1, 2);
  Put(t, r + 2, 32 + 19, 2);
  t[r + 7] = 1;
  PutGuid(t, r + 8, kBoardHealthSignature);
  Put(t, r + 24, 32, 4);
  Put(t, r + 28, u'X', 2);
  Put(t, r + 30, 0, 2);
  t[r + 32] = 0x5C;  // byte D is not touched
  Put(t, 4, t.size(), 4);
  return t;
}

// The healthy flag is cleared when t exceeds one and a half times the average, or when the average
// exceeds kBoardHealthAverageLimit; equality stays healthy, so 18 s against 12 s passes.
TEST(BoardHealthRecord, TakesTheAverageTimeAndCountAndMarksSlowBoots) {
  struct Case {
    UINT64 average;
    UINT64 t;
    std::uint8_t healthy;
  };
  const Case cases[] = {
      {11200000000ULL, 16 * kSecond, 1},     // 16 > 16.8 is false
      {12 * kSecond, 20 * kSecond, 0},       // 20 > 18
      {12 * kSecond, 18 * kSecond, 1},       // exactly one and a half times
      {kBoardHealthAverageLimit + 1, 1, 0},  // an average past the limit
  };
  for (const Case& c : cases) {
    Bytes t = TableWithBoardRecord();
    ASSERT_TRUE(BoardHealthRecordUpdate(t.data(), BootTimeAverage{c.average, 5}, c.t));
    // After the update the data holds byte 0 unchanged, the average at bytes 1-8, the boot time at
    // 9-16 and the count at 17-18.
    const std::size_t d = 48 + 32;
    EXPECT_EQ(0x5C, t[d]);
    EXPECT_EQ(c.average, Get(t, d + 1, 8));
    EXPECT_EQ(c.t, Get(t, d + 9, 8));
    EXPECT_EQ(5u, Get(t, d + 17, 2));
    EXPECT_EQ(c.healthy, t[48 + 7]) << c.average << " " << c.t;
    // All bytes must sum to zero mod 256, so the update has to leave the header checksum matching
    // the rewritten record.
    std::uint8_t sum = 0;
    for (std::uint8_t b : t) sum = static_cast<std::uint8_t>(sum + b);
    EXPECT_EQ(0, sum);
  }
  Bytes noBoard = TableWithBoardRecord();
  PutGuid(noBoard, 48 + 8, kNicHealth);
  EXPECT_FALSE(BoardHealthRecordUpdate(noBoard.data(), BootTimeAverage{1, 1}, 1));
}

// The report-status-code handler protocol as a test double: one registered listener.
struct FakeRsc {
  EFI_RSC_HANDLER_PROTOCOL protocol;
  EFI_RSC_HANDLER_CALLBACK callback;
  EFI_TPL tpl;
  // The callbacks take no context, so this static pointer ties them to the fixture's instance.
  static FakeRsc* self;
  static EFI_STATUS EFIAPI Register(EFI_RSC_HANDLER_CALLBACK cb, EFI_TPL tpl) {
    self->callback = cb;
    self->tpl = tpl;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Unregister(EFI_RSC_HANDLER_CALLBACK cb) {
    if (self->callback != cb) return EFI_INVALID_PARAMETER;
    self->callback = nullptr;
    return EFI_SUCCESS;
  }
};
FakeRsc* FakeRsc::self = nullptr;

class ListenerTest : public HealthFixture {
 protected:
  ListenerTest() {
    FakeRsc::self = &rsc_;
    rsc_.protocol = {FakeRsc::Register, FakeRsc::Unregister};
    h_.core().InstallProtocol(nullptr, kRscHandlerProtocolGuid, &rsc_.protocol);
  }
  ~ListenerTest() override { FakeRsc::self = nullptr; }

  // The basic boot performance table with the loader start time and the FPDT naming it.
  void InstallFpdt(UINT64 loaderStart) {
    Bytes fbpt(acpi::kFbptSize, 0);
    std::memcpy(fbpt.data(), "FBPT", 4);
    Put(fbpt, 4, fbpt.size(), 4);
    Put(fbpt, acpi::kFbptOsLoaderStartImageStart, loaderStart, 8);
    // Copied into pool so the address stored in the FPDT stays valid after the local vector is
    // gone.
    fbpt_ = PoolDuplicate(fbpt.size(), fbpt.data());
    Bytes fpdt(acpi::kFpdtSize, 0);
    std::memcpy(fpdt.data(), "FPDT", 4);
    Put(fpdt, 4, fpdt.size(), 4);
    // FPDT revision 1, then at 36 the basic boot performance pointer record: type 0, length 16,
    // revision 1, four reserved bytes, and the FBPT address at 44.
    fpdt[8] = 1;
    Put(fpdt, 36, 0, 2);
    fpdt[38] = 16;
    fpdt[39] = 1;
    Put(fpdt, 44, reinterpret_cast<std::uint64_t>(fbpt_), 8);
    InstallTable(fpdt);
  }
  void SetHealth(UINT64 average, UINT16 count) {
    Bytes v(16, 0xEE);
    Put(v, 0, average, 8);
    Put(v, 8, count, 2);
    SetVariable(u"MotherBoardHealth", kMotherBoardHealthGuid, 7, v);
  }
  EFI_STATUS Report(UINT32 type, UINT32 value) {
    if (rsc_.callback == nullptr) return EFI_NOT_STARTED;
    return rsc_.callback(type, value, 0, nullptr, nullptr);
  }

  FakeRsc rsc_{};
  void* fbpt_ = nullptr;
};

TEST_F(ListenerTest, OnlyTheExitBootServicesProgressCodeActs) {
  ASSERT_EQ(EFI_SUCCESS, HealthListenerRegister());
  EXPECT_EQ(TPL_HIGH_LEVEL, rsc_.tpl);
  EXPECT_EQ(EFI_UNSUPPORTED, Report(EFI_ERROR_CODE, kStatusCodeExitBootServices));
  EXPECT_EQ(EFI_SUCCESS, Report(EFI_PROGRESS_CODE, kStatusCodeDxeCoreHandoffToBds));
  EXPECT_EQ(EFI_UNSUPPORTED, Report(EFI_PROGRESS_CODE, 0x03101000));
  EXPECT_NE(nullptr, rsc_.callback) << "still registered";
}

TEST_F(ListenerTest, ASlowBootUpdatesTheAverageAndWritesTheBoardRecord) {
  // A 20 s loader start against 10 s over 4 boots: the new average is (40 + 20) / 5 = 12 s, and 20
  // s exceeds 1.5 * 12 = 18 s, so the board is marked unhealthy.
  InstallFpdt(20 * kSecond);
  SetHealth(10 * kSecond, 4);
  AddAdapter({{kBoardHealthSignature, HealthBlock(1, kBoardHealthSignature, Bytes(19, 0))}}, PciPath(0, 0, 0));
  ASSERT_EQ(EFI_SUCCESS, HealthListenerRegister());
  PhatReadyToBootHandler(nullptr, nullptr);
  EXPECT_FALSE(Variable(u"HwErrRec0000", kHardwareErrorVariableGuid)) << "healthy at ready-to-boot";

  EXPECT_EQ(EFI_SUCCESS, Report(EFI_PROGRESS_CODE, kStatusCodeExitBootServices));
  EXPECT_EQ(nullptr, rsc_.callback) << "unregistered after acting";
  const Bytes health = *Variable(u"MotherBoardHealth", kMotherBoardHealthGuid);
  EXPECT_EQ(12 * kSecond, Get(health, 0, 8));
  EXPECT_EQ(5u, Get(health, 8, 2));
  EXPECT_EQ(0xEEEEEEEEEEEEu, Get(health, 10, 6)) << "the unused bytes are kept";
  const sim::PhatTable t = Phat();
  EXPECT_TRUE(t.checksum_ok);
  const sim::PhatRecord& board = t.records.at(1);
  EXPECT_EQ(0, board.healthy);
  EXPECT_EQ(12 * kSecond, Get(board.data, 1, 8));
  EXPECT_EQ(20 * kSecond, Get(board.data, 9, 8));
  EXPECT_EQ(5u, Get(board.data, 17, 2));
  const std::optional<Bytes> record = Variable(u"HwErrRec0000", kHardwareErrorVariableGuid);
  ASSERT_TRUE(record);
  EXPECT_EQ(kBoardHealthSignature, GetGuid(*record, 144));
  EXPECT_EQ(200u + board.data_offset, record->size());
}

// Without the variable, the listener neither creates it nor marks the board, and no error record
// appears.
TEST_F(ListenerTest, WithoutTheHealthVariableNothingIsAveraged) {
  InstallFpdt(20 * kSecond);
  AddAdapter({{kBoardHealthSignature, HealthBlock(1, kBoardHealthSignature, Bytes(19, 0))}}, PciPath(0, 0, 0));
  ASSERT_EQ(EFI_SUCCESS, HealthListenerRegister());
  PhatReadyToBootHandler(nullptr, nullptr);
  EXPECT_EQ(EFI_SUCCESS, Report(EFI_PROGRESS_CODE, kStatusCodeExitBootServices));
  EXPECT_FALSE(Variable(u"MotherBoardHealth", kMotherBoardHealthGuid)) << "never created here";
  EXPECT_EQ(1, Phat().records.at(1).healthy);
  EXPECT_FALSE(Variable(u"HwErrRec0000", kHardwareErrorVariableGuid));
}

}  // namespace
