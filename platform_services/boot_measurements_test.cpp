// The measurement routine against TPM protocol doubles: the TPM 2.0 event, the fallback
// to TPM 1.2, the 1024-byte limit, no TPM at all, and the end-of-DXE handler's events.
#include "platform_services/boot_measurements.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/testing/host_harness.h"
#include "support/frame/driver_frame.h"
#include "support/lib/pool.h"
#include "support/uefi/tcg.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian read of width bytes: {0x29, 0, 0, 0} with width 4 gives 41.
std::uint64_t Get(const std::uint8_t* p, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// One HashLogExtendEvent call: the flags for TPM 2.0 or the algorithm for TPM 1.2, the hashed
// bytes, and a copy of the event.
struct Call {
  std::uint64_t flags_or_algorithm;
  std::string hashed;
  Bytes event;
};

struct FakeTpms {
  EFI_TCG2_PROTOCOL tcg2;
  EFI_TCG_PROTOCOL tcg;
  // A failing status here drives MeasureAction on to the TPM 1.2 protocol.
  EFI_STATUS tcg2_status = EFI_SUCCESS;
  std::vector<Call> tcg2_calls, tcg_calls;
  // The protocol functions get no fixture context, so they record through this pointer, which each
  // test sets and clears.
  static FakeTpms* self;

  static EFI_STATUS EFIAPI Tcg2Hash(EFI_TCG2_PROTOCOL*, UINT64 flags, UINT64 data, UINT64 length, VOID* event) {
    const auto* e = static_cast<const std::uint8_t*>(event);
    self->tcg2_calls.push_back(
        {flags, std::string(reinterpret_cast<const char*>(data), length), Bytes(e, e + Get(e, 4))});
    return self->tcg2_status;
  }
  static EFI_STATUS EFIAPI TcgHash(EFI_TCG_PROTOCOL*, UINT64 data, UINT64 length, UINT32 algorithm, VOID* event,
                                   UINT32* number, UINT64* last) {
    EXPECT_NE(nullptr, number);
    EXPECT_NE(nullptr, last);
    const auto* e = static_cast<const std::uint8_t*>(event);
    self->tcg_calls.push_back(
        {algorithm, std::string(reinterpret_cast<const char*>(data), length), Bytes(e, e + 32 + Get(e + 28, 4))});
    return EFI_SUCCESS;
  }
};
FakeTpms* FakeTpms::self = nullptr;

// The text serves as both the event data and the hashed data, as it does in the end-of-DXE
// handler.
EFI_STATUS Measure(const std::string& text) {
  const auto* p = reinterpret_cast<const UINT8*>(text.data());
  return MeasureAction(p, text.size(), p, text.size());
}

class MeasureTest : public ::testing::Test {
 protected:
  // An empty board, so no TPM protocol exists until a test installs one.
  MeasureTest() : h_(sim::testing::BoardWith("{}")) {
    FakeTpms::self = &tpms_;
    tpms_.tcg2.HashLogExtendEvent = FakeTpms::Tcg2Hash;
    tpms_.tcg.HashLogExtendEvent = FakeTpms::TcgHash;
  }
  ~MeasureTest() override { FakeTpms::self = nullptr; }
  void InstallTcg2() { h_.core().InstallProtocol(nullptr, kTcg2ProtocolGuid, &tpms_.tcg2); }
  void InstallTcg() { h_.core().InstallProtocol(nullptr, kTcgProtocolGuid, &tpms_.tcg); }

  sim::testing::HostHarness h_;
  FakeTpms tpms_;
};

TEST_F(MeasureTest, TheTpm2EventCarriesTheTextInPcr7) {
  InstallTcg2();
  InstallTcg();
  ASSERT_EQ(EFI_SUCCESS, Measure(kDmaProtectionDisabledEvent));
  ASSERT_EQ(1u, tpms_.tcg2_calls.size());
  EXPECT_TRUE(tpms_.tcg_calls.empty());
  const Call& c = tpms_.tcg2_calls[0];
  EXPECT_EQ(0u, c.flags_or_algorithm);
  EXPECT_EQ("DMA Protection Disabled", c.hashed);
  const Bytes& e = c.event;
  // An 18-byte header plus 23 text bytes; the header-size field of 14 leaves out the 4-byte total
  // size.
  ASSERT_EQ(23u + 18, e.size());
  EXPECT_EQ(14u, Get(&e[4], 4));
  EXPECT_EQ(1u, Get(&e[8], 2));
  EXPECT_EQ(7u, Get(&e[10], 4));
  EXPECT_EQ(0x80000007u, Get(&e[14], 4));
  EXPECT_EQ("DMA Protection Disabled", std::string(e.begin() + 18, e.end()));
}

TEST_F(MeasureTest, AFailedTpm2CallFallsBackToTheTpm12Protocol) {
  InstallTcg2();
  InstallTcg();
  tpms_.tcg2_status = EFI_DEVICE_ERROR;
  ASSERT_EQ(EFI_SUCCESS, Measure(kSecurityLevelDowngradedEvent));
  ASSERT_EQ(1u, tpms_.tcg_calls.size());
  const Call& c = tpms_.tcg_calls[0];
  EXPECT_EQ(4u, c.flags_or_algorithm) << "SHA-1";
  EXPECT_EQ("Security Level is Downgraded to 0", c.hashed);
  EXPECT_EQ(7u, Get(&c.event[0], 4));
  EXPECT_EQ(0x80000007u, Get(&c.event[4], 4));
  // 33 is the length of the downgrade string, whose bytes follow the 32-byte head.
  EXPECT_EQ(33u, Get(&c.event[28], 4));
  EXPECT_EQ("Security Level is Downgraded to 0", std::string(c.event.begin() + 32, c.event.end()));
}

// 1024 bytes goes through TPM 2.0. 1025 skips TPM 2.0 and, when TPM 1.2 exists, is refused as too
// small with no call made. Without the TPM 1.2 protocol, the result is EFI_NOT_FOUND whatever the
// length.
TEST(MeasureRoutine, TextsBeyond1024BytesAndMissingTpmsAreRefused) {
  struct Case {
    bool tcg2, tcg;
    std::size_t length;
    EFI_STATUS status;
    std::size_t tcg2Calls, tcgCalls;
  };
  const Case cases[] = {
      {true, true, 1024, EFI_SUCCESS, 1, 0},    {true, true, 1025, EFI_BUFFER_TOO_SMALL, 0, 0},
      {true, false, 1025, EFI_NOT_FOUND, 0, 0}, {false, false, 10, EFI_NOT_FOUND, 0, 0},
      {false, true, 10, EFI_SUCCESS, 0, 1},
  };
  for (const Case& c : cases) {
    // A fresh harness per case keeps one case's installed protocols out of the next.
    sim::testing::HostHarness h(sim::testing::BoardWith("{}"));
    FakeTpms tpms;
    FakeTpms::self = &tpms;
    tpms.tcg2.HashLogExtendEvent = FakeTpms::Tcg2Hash;
    tpms.tcg.HashLogExtendEvent = FakeTpms::TcgHash;
    if (c.tcg2) h.core().InstallProtocol(nullptr, kTcg2ProtocolGuid, &tpms.tcg2);
    if (c.tcg) h.core().InstallProtocol(nullptr, kTcgProtocolGuid, &tpms.tcg);
    EXPECT_EQ(c.status, Measure(std::string(c.length, 'x'))) << c.length;
    EXPECT_EQ(c.tcg2Calls, tpms.tcg2_calls.size()) << c.length;
    EXPECT_EQ(c.tcgCalls, tpms.tcg_calls.size()) << c.length;
  }
  FakeTpms::self = nullptr;
}

TEST_F(MeasureTest, TheEndOfDxeHandlerMeasuresWhatTheContextAsksAndFreesIt) {
  InstallTcg2();
  struct Case {
    std::uint8_t dma, downgrade;
    std::vector<std::string> events;
  };
  // Byte 0 equal to 0 asks for the DMA event, and byte 1 equal to 1 asks for the downgrade event.
  const Case cases[] = {
      {0, 1, {"DMA Protection Disabled", "Security Level is Downgraded to 0"}},
      {1, 1, {"Security Level is Downgraded to 0"}},
      {0, 0, {"DMA Protection Disabled"}},
      {1, 0, {}},
  };
  for (const Case& c : cases) {
    tpms_.tcg2_calls.clear();
    auto* context = static_cast<std::uint8_t*>(PoolAlloc(2));
    context[0] = c.dma;
    context[1] = c.downgrade;
    EFI_EVENT event = nullptr;
    ASSERT_EQ(EFI_SUCCESS,
              gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SecurityMeasurementHandler, context, &event));
    ASSERT_EQ(EFI_SUCCESS, gBS->SignalEvent(event));
    std::vector<std::string> seen;
    for (const Call& call : tpms_.tcg2_calls) seen.push_back(call.hashed);
    EXPECT_EQ(c.events, seen);
    // The handler closed its event, so a second signal is refused and never reaches the freed
    // context.
    EXPECT_EQ(EFI_INVALID_PARAMETER, gBS->SignalEvent(event)) << "closed with its context freed";
  }
  // Each context is 2 bytes, so an outstanding 2-byte allocation means a handler did not free one.
  for (const sim::AllocationInfo& a : h_.core().Outstanding("host")) EXPECT_NE(2u, a.size) << "a context left behind";
}

}  // namespace
