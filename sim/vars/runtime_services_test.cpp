/*
 * Tests the runtime-services model only through the function pointers of its table, as firmware
 * code would call it. Each test gets an in-memory VariableStore, a fresh VirtualClock and a model
 * built on the default epoch. TearDown destroys the model before closing the trace, so the next
 * test can create its own model. The tests check the header CRC against an independent CRC-32, the
 * pass-through to the store, the clock arithmetic and SetTime, the monotonic counter and
 * ConvertPointer, and the unsupported services. They also cover ResetSystem through setjmp/longjmp
 * and death tests, and the exact trace output.
 */
#include "sim/vars/runtime_services.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/trace/trace.h"

namespace sim {
namespace {

constexpr EFI_GUID kVendor = "0F0A1B2C-3D4E-4F60-8192-A3B4C5D6E7F8"_guid;

// Bitwise CRC-32 (reflected polynomial 0xEDB88320), written independently of the model.
UINT32 Crc32(const void* data, std::size_t size) {
  // Starting at all ones and inverting at the end gives the same standard CRC-32 that zlib's crc32
  // returns when started from 0.
  UINT32 crc = 0xFFFFFFFF;
  const auto* p = static_cast<const UINT8*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= p[i];
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only on a set bit.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// Nanosecond and Daylight stay zero, and the zone is unspecified, which Text prints as tz 2047.
EFI_TIME Make(UINT16 year, UINT8 month, UINT8 day, UINT8 hour, UINT8 minute, UINT8 second) {
  EFI_TIME t{};
  t.Year = year;
  t.Month = month;
  t.Day = day;
  t.Hour = hour;
  t.Minute = minute;
  t.Second = second;
  t.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return t;
}

class RuntimeServicesTest : public ::testing::Test {
 protected:
  // ASSERT_NE in SetUp stops the test before any use of a null store.
  void SetUp() override {
    std::string error;
    store_ = VariableStore::Open(":memory:", VariableLimits{}, &error);
    ASSERT_NE(store_, nullptr) << error;
    model_ = std::make_unique<RuntimeServicesModel>(*store_, clock_);
    rt_ = model_->Table();
  }
  // Closing the trace here also ends any trace a failed test left open.
  void TearDown() override {
    model_.reset();
    Trace::Close();
  }

  // The old model has to be destroyed first, because creating one while another is live aborts.
  void Restart(const EFI_TIME& epoch) {
    model_.reset();
    model_ = std::make_unique<RuntimeServicesModel>(*store_, clock_, epoch);
    rt_ = model_->Table();
  }

  EFI_TIME Now() {
    EFI_TIME t{};
    EXPECT_EQ(rt_->GetTime(&t, nullptr), EFI_SUCCESS);
    return t;
  }

  // Unlike the model's trace form, this text includes the zone and the daylight flags, so tests
  // can check that SetTime carried them over.
  static std::string Text(const EFI_TIME& t) {
    char text[40];
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u tz %d dl %u", t.Year, t.Month, t.Day, t.Hour,
                  t.Minute, t.Second, t.TimeZone, t.Daylight);
    return text;
  }

  VirtualClock clock_;
  std::unique_ptr<VariableStore> store_;
  std::unique_ptr<RuntimeServicesModel> model_;
  EFI_RUNTIME_SERVICES* rt_ = nullptr;
};

TEST(RuntimeServicesCrcReference, CheckValue) { EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u); }

// The CRC is recomputed on a copy with its CRC field zeroed, which is how the model computed it.
TEST_F(RuntimeServicesTest, TableHeaderAndLiveInstance) {
  EXPECT_EQ(RuntimeServicesModel::Current(), model_.get());
  EXPECT_EQ(rt_->Hdr.Signature, 0x56524553544E5552ULL);  // "RUNTSERV"
  EXPECT_EQ(rt_->Hdr.Revision, EFI_SYSTEM_TABLE_REVISION);
  EXPECT_EQ(rt_->Hdr.HeaderSize, sizeof(EFI_RUNTIME_SERVICES));
  EFI_RUNTIME_SERVICES copy = *rt_;
  copy.Hdr.CRC32 = 0;
  EXPECT_EQ(rt_->Hdr.CRC32, Crc32(&copy, sizeof(copy)));

  // The entry pointer is taken before the model is destroyed. The static entry stays callable and
  // must report EFI_NOT_READY.
  auto get_variable = rt_->GetVariable;
  model_.reset();
  EXPECT_EQ(RuntimeServicesModel::Current(), nullptr);
  UINTN size = 0;
  EXPECT_EQ(get_variable(u"X", &kVendor, nullptr, &size, nullptr), EFI_NOT_READY);
}

TEST_F(RuntimeServicesTest, VariableServicesReachTheStore) {
  const UINT32 attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  const UINT8 data[] = {0xAA, 0xBB};
  ASSERT_EQ(rt_->SetVariable(u"Setup", &kVendor, attributes, sizeof(data), data), EFI_SUCCESS);
  UINT8 out[4] = {};
  UINTN size = sizeof(out);
  UINT32 read_attributes = 0;
  ASSERT_EQ(rt_->GetVariable(u"Setup", &kVendor, &read_attributes, &size, out), EFI_SUCCESS);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(read_attributes, attributes);
  EXPECT_EQ(out[1], 0xBB);

  CHAR16 name[16] = {};
  EFI_GUID guid{};
  size = sizeof(name);
  ASSERT_EQ(rt_->GetNextVariableName(&size, name, &guid), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Setup");
  EXPECT_TRUE(guid == kVendor);

  UINT64 max_storage = 0, remaining = 0, max_variable = 0;
  ASSERT_EQ(rt_->QueryVariableInfo(attributes, &max_storage, &remaining, &max_variable), EFI_SUCCESS);
  EXPECT_EQ(max_storage, VariableLimits{}.max_storage_size);
  // The expected use is 14 bytes: "Setup" plus its terminator is 6 UTF-16 units, or 12 bytes, plus
  // 2 data bytes.
  EXPECT_EQ(remaining, max_storage - (6 * 2 + 2));
  EXPECT_EQ(max_variable, VariableLimits{}.max_variable_size);

  // After this call the variable, which has only boot-service access, can no longer be found.
  model_->SetRuntimePhase(true);
  size = sizeof(out);
  EXPECT_EQ(rt_->GetVariable(u"Setup", &kVendor, nullptr, &size, out), EFI_NOT_FOUND);
}

TEST_F(RuntimeServicesTest, GetTimeFollowsTheVirtualClock) {
  EFI_TIME_CAPABILITIES capabilities{};
  EFI_TIME t{};
  ASSERT_EQ(rt_->GetTime(&t, &capabilities), EFI_SUCCESS);
  EXPECT_EQ(Text(t), "2024-06-01 12:00:00 tz 2047 dl 0");
  EXPECT_EQ(t.Nanosecond, 0u);
  EXPECT_EQ(capabilities.Resolution, 1u);
  EXPECT_EQ(capabilities.Accuracy, 50000000u);
  EXPECT_EQ(capabilities.SetsToZero, kFalse);
  EXPECT_EQ(rt_->GetTime(nullptr, &capabilities), EFI_INVALID_PARAMETER);

  // 3661 s plus 0.999999999 s is shown as 13:01:01, because the fraction of a second never reaches
  // the clock.
  clock_.Advance(3661ULL * 1000000000 + 999999999);  // 1 h 1 min 1.999... s
  EXPECT_EQ(Text(Now()), "2024-06-01 13:01:01 tz 2047 dl 0");

  struct Case {
    EFI_TIME epoch;
    std::uint64_t advance_seconds;
    const char* expected;
  };
  // The cases cover a year rollover, the 2024 leap day, 2023 with no leap day, and a 366-day leap
  // year.
  const Case cases[] = {
      {Make(2024, 12, 31, 23, 59, 30), 45, "2025-01-01 00:00:15 tz 2047 dl 0"},
      {Make(2024, 2, 28, 23, 59, 59), 1, "2024-02-29 00:00:00 tz 2047 dl 0"},
      {Make(2023, 2, 28, 23, 59, 59), 1, "2023-03-01 00:00:00 tz 2047 dl 0"},
      {Make(2024, 1, 1, 0, 0, 0), 366ULL * 86400, "2025-01-01 00:00:00 tz 2047 dl 0"},
  };
  for (const Case& c : cases) {
    // The model holds a reference to clock_, so resetting it here means each new epoch is read
    // with the clock at zero.
    clock_ = VirtualClock{};
    Restart(c.epoch);
    clock_.AdvanceMicroseconds(c.advance_seconds * 1000000);
    EXPECT_EQ(Text(Now()), c.expected);
  }
}

TEST_F(RuntimeServicesTest, SetTimeMovesTheClock) {
  // Five seconds pass before SetTime, to show that the offset accounts for time already elapsed.
  clock_.AdvanceMicroseconds(5000000);
  EFI_TIME set = Make(2030, 5, 6, 7, 8, 9);
  set.TimeZone = 60;
  set.Daylight = EFI_TIME_ADJUST_DAYLIGHT;
  ASSERT_EQ(rt_->SetTime(&set), EFI_SUCCESS);
  EXPECT_EQ(Text(Now()), "2030-05-06 07:08:09 tz 60 dl 1");
  clock_.AdvanceMicroseconds(10000000);
  EXPECT_EQ(Text(Now()), "2030-05-06 07:08:19 tz 60 dl 1");

  // An earlier date works as well, and invalid ones change nothing.
  ASSERT_EQ(rt_->SetTime(&(set = Make(1999, 12, 31, 23, 59, 59))), EFI_SUCCESS);
  EXPECT_EQ(Text(Now()), "1999-12-31 23:59:59 tz 2047 dl 0");
  // 2023 has no February 29, and a zone of 2000 is outside the range that EfiTimeIsValid accepts.
  EFI_TIME bad = Make(2023, 2, 29, 0, 0, 0);
  EXPECT_EQ(rt_->SetTime(&bad), EFI_INVALID_PARAMETER);
  bad = Make(2023, 1, 1, 0, 0, 0);
  bad.TimeZone = 2000;
  EXPECT_EQ(rt_->SetTime(&bad), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt_->SetTime(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Text(Now()), "1999-12-31 23:59:59 tz 2047 dl 0");
}

TEST_F(RuntimeServicesTest, GetTimeFailsPastTheLastRepresentableSecond) {
  // From 23:59:58, one second reaches the last second that can be shown, and a second more makes
  // GetTime fail.
  EFI_TIME last = Make(9999, 12, 31, 23, 59, 58);
  ASSERT_EQ(rt_->SetTime(&last), EFI_SUCCESS);
  clock_.AdvanceMicroseconds(1000000);
  EXPECT_EQ(Text(Now()), "9999-12-31 23:59:59 tz 2047 dl 0");
  clock_.AdvanceMicroseconds(1000000);
  EFI_TIME t{};
  EXPECT_EQ(rt_->GetTime(&t, nullptr), EFI_DEVICE_ERROR);
}

TEST_F(RuntimeServicesTest, MonotonicCountConvertPointerAndUnsupportedServices) {
  UINT32 high = 0;
  ASSERT_EQ(rt_->GetNextHighMonotonicCount(&high), EFI_SUCCESS);
  EXPECT_EQ(high, 1u);
  ASSERT_EQ(rt_->GetNextHighMonotonicCount(&high), EFI_SUCCESS);
  EXPECT_EQ(high, 2u);
  EXPECT_EQ(rt_->GetNextHighMonotonicCount(nullptr), EFI_INVALID_PARAMETER);
  // Setting the counter one below the maximum lets the test reach the exhausted state in two
  // calls.
  model_->SetHighMonotonicCount(0xFFFFFFFE);
  EXPECT_EQ(rt_->GetNextHighMonotonicCount(&high), EFI_SUCCESS);
  EXPECT_EQ(high, 0xFFFFFFFFu);
  EXPECT_EQ(rt_->GetNextHighMonotonicCount(&high), EFI_DEVICE_ERROR);
  EXPECT_EQ(model_->HighMonotonicCount(), 0xFFFFFFFFu);

  int object = 0;
  struct Case {
    UINTN disposition;
    void* pointer;
    bool pass_address;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {0, &object, true, EFI_SUCCESS},
      {0, nullptr, true, EFI_INVALID_PARAMETER},
      {EFI_OPTIONAL_PTR, nullptr, true, EFI_SUCCESS},
      {0, nullptr, false, EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    void* address = c.pointer;
    EXPECT_EQ(rt_->ConvertPointer(c.disposition, c.pass_address ? &address : nullptr), c.expected);
    // ConvertPointer never changes the pointer, including when the call fails.
    EXPECT_EQ(address, c.pointer);  // never moved
  }

  EFI_CAPSULE_HEADER header{};
  EFI_CAPSULE_HEADER* capsules[] = {&header};
  UINT64 max_size = 0;
  EFI_RESET_TYPE reset_type = EfiResetCold;
  EXPECT_EQ(rt_->UpdateCapsule(capsules, 1, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(rt_->QueryCapsuleCapabilities(capsules, 1, &max_size, &reset_type), EFI_UNSUPPORTED);
  BOOLEAN enabled = 0, pending = 0;
  EFI_TIME t{};
  EXPECT_EQ(rt_->GetWakeupTime(&enabled, &pending, &t), EFI_UNSUPPORTED);
  EXPECT_EQ(rt_->SetWakeupTime(kTrue, &t), EFI_UNSUPPORTED);
  EXPECT_EQ(rt_->SetVirtualAddressMap(0, sizeof(EFI_MEMORY_DESCRIPTOR), 1, nullptr), EFI_UNSUPPORTED);
}

// This lives at namespace scope so that the reset handler can jump back into the test body.
std::jmp_buf g_reset_jump;

TEST_F(RuntimeServicesTest, ResetSystemGoesToTheBootLayersHandler) {
  int calls = 0;
  model_->SetResetHandler([&calls](const ResetRequest&) {
    ++calls;
    std::longjmp(g_reset_jump, 1);
  });
  const char reason[] = "memory population";
  // setjmp returns 0 at first. The handler's longjmp brings control back here with 1, which skips
  // ADD_FAILURE.
  if (setjmp(g_reset_jump) == 0) {
    rt_->ResetSystem(EfiResetShutdown, EFI_SUCCESS, sizeof(reason), reason);
    ADD_FAILURE() << "ResetSystem returned";
  }
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(model_->LastReset().has_value());
  EXPECT_EQ(model_->LastReset()->type, EfiResetShutdown);
  EXPECT_EQ(model_->LastReset()->status, EFI_SUCCESS);
  // sizeof(reason) includes the terminating NUL, so 18 bytes are recorded for the 17-character
  // text.
  EXPECT_EQ(std::string(model_->LastReset()->data.begin(), model_->LastReset()->data.end()),
            std::string(reason, sizeof(reason)));

  // A null pointer with size 0 must leave the recorded data empty, replacing the 18 bytes from
  // before.
  if (setjmp(g_reset_jump) == 0) rt_->ResetSystem(EfiResetWarm, EFI_ABORTED, 0, nullptr);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(model_->LastReset()->type, EfiResetWarm);
  EXPECT_EQ(model_->LastReset()->status, EFI_ABORTED);
  EXPECT_TRUE(model_->LastReset()->data.empty());
}

TEST_F(RuntimeServicesTest, ResetSystemWithoutHandlerEndsTheProcess) {
  // The threadsafe style runs the death statement in a new process, so _exit ends only the child.
  // Code 3 and the stderr text come from ExitForReset.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(rt_->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr), ::testing::ExitedWithCode(3),
              "ResetSystem\\(EfiResetCold, EFI_SUCCESS\\) with no reset handler installed");
  // A handler that returns still ends the process, with its own message.
  model_->SetResetHandler([](const ResetRequest&) {});
  EXPECT_EXIT(rt_->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr), ::testing::ExitedWithCode(3),
              "returned from the boot layer's reset handler");
}

TEST_F(RuntimeServicesTest, CallsAreTracedInTheRtCategory) {
  // The process id keeps the trace file name apart from other test runs.
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("sim_vars_trace_" + std::to_string(getpid()));
  ASSERT_TRUE(Trace::Open(path.string()));
  const UINT8 data[] = {1, 2, 3};
  // é is one UTF-16 unit and is expected as the UTF-8 bytes C3 A9. Attributes 0x2 is
  // EFI_VARIABLE_BOOTSERVICE_ACCESS.
  rt_->SetVariable(u"Trace\u00e9", &kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(data), data);
  // A 1-byte buffer for 3 bytes of data gives EFI_BUFFER_TOO_SMALL, and the trace shows the needed
  // size 3.
  UINTN size = 1;
  UINT8 out[1];
  rt_->GetVariable(u"Trace\u00e9", &kVendor, nullptr, &size, out);
  rt_->GetVariable(u"Missing", &kVendor, nullptr, &size, out);
  EFI_TIME t{};
  rt_->GetTime(&t, nullptr);
  // The trace is closed before reading, so every line has reached the file.
  Trace::Close();

  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(path);
  const std::string expected =
      "00000000 rt    SetVariable \"Trace\xC3\xA9\" 0F0A1B2C-3D4E-4F60-8192-A3B4C5D6E7F8 attributes 0x2 size 3 -> "
      "EFI_SUCCESS\n"
      "00000001 rt    GetVariable \"Trace\xC3\xA9\" 0F0A1B2C-3D4E-4F60-8192-A3B4C5D6E7F8 -> EFI_BUFFER_TOO_SMALL size "
      "3\n"
      "00000002 rt    GetVariable \"Missing\" 0F0A1B2C-3D4E-4F60-8192-A3B4C5D6E7F8 -> EFI_NOT_FOUND\n"
      "00000003 rt    GetTime -> EFI_SUCCESS 2024-06-01 12:00:00\n";
  EXPECT_EQ(text.str(), expected);
}

}  // namespace
}  // namespace sim
