// The simulated TPMs: an event through each protocol lands in the bank and the log in
// the format the TCG PC Client profile gives, and malformed events are refused.
#include "sim/tcg/tpm_model.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sim/testing/host_harness.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes v little-endian at offset at, growing b as needed, so fields can be set in any order or
// overwritten.
void Put(Bytes& b, std::size_t at, std::uint64_t v, int width) {
  if (b.size() < at + width) b.resize(at + width);
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// at() throws on a short log, failing the test instead of reading past it.
std::uint64_t Get(const Bytes& b, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b.at(at + i);
  return v;
}

// A TCG2 event: total size 18 + text length, header size 14, header version 1, PCR, type
// EV_EFI_ACTION, then the text from byte 18.
Bytes Tcg2Event(std::uint32_t pcr, const std::string& text) {
  Bytes e;
  Put(e, 0, 18 + text.size(), 4);
  Put(e, 4, 14, 4);
  Put(e, 8, 1, 2);
  Put(e, 10, pcr, 4);
  Put(e, 14, EV_EFI_ACTION, 4);
  e.insert(e.end(), text.begin(), text.end());
  return e;
}

TEST(TpmModel, Tpm2ExtendsTheSha256BankAndLogsCryptoAgileRecords) {
  sim::testing::HostHarness h(sim::testing::BoardWith("{}"));
  sim::TpmModel tpm(h.core(), sim::TpmKind::kTpm2);
  auto* tcg2 = static_cast<EFI_TCG2_PROTOCOL*>(h.core().LocateProtocol(kTcg2ProtocolGuid));
  ASSERT_NE(nullptr, tcg2);
  EXPECT_EQ(nullptr, h.core().LocateProtocol(kTcgProtocolGuid));
  const std::string text = "DMA Protection Disabled";
  Bytes event = Tcg2Event(7, text);
  ASSERT_EQ(EFI_SUCCESS,
            tcg2->HashLogExtendEvent(tcg2, 0, reinterpret_cast<UINT64>(text.data()), text.size(), event.data()));
  // PCR 7 should be SHA-256 of 32 zero bytes followed by the text's digest; PCR 0 stays zero.
  const Bytes digest = sim::Sha256(Bytes(text.begin(), text.end()));
  Bytes joined(32, 0);
  joined.insert(joined.end(), digest.begin(), digest.end());
  EXPECT_EQ(sim::Sha256(joined), tpm.Pcr(7));
  EXPECT_EQ(Bytes(32, 0), tpm.Pcr(0));

  const Bytes log = tpm.EventLog();
  // The Spec ID event: PCR 0, EV_NO_ACTION, 20 zero bytes, 33 bytes naming SHA-256.
  ASSERT_GE(log.size(), 32u + 33u);
  EXPECT_EQ(0u, Get(log, 0, 4));
  EXPECT_EQ(EV_NO_ACTION, Get(log, 4, 4));
  EXPECT_EQ(33u, Get(log, 28, 4));
  EXPECT_EQ(0, std::memcmp(log.data() + 32, "Spec ID Event03", 16));
  // In the body, the algorithm count is at 24, SHA-256's ID at 28 and its digest size at 30.
  EXPECT_EQ(1u, Get(log, 32 + 24, 4));
  EXPECT_EQ(0x000Bu, Get(log, 32 + 28, 2));
  EXPECT_EQ(32u, Get(log, 32 + 30, 2));
  // Then the event: PCR, type, one SHA-256 digest, the data.
  const std::size_t e = 32 + 33;
  EXPECT_EQ(7u, Get(log, e, 4));
  EXPECT_EQ(EV_EFI_ACTION, Get(log, e + 4, 4));
  // Digest count at +8, algorithm at +12, digest at +14 to +46, data size at +46, data from +50.
  EXPECT_EQ(1u, Get(log, e + 8, 4));
  EXPECT_EQ(0x000Bu, Get(log, e + 12, 2));
  EXPECT_EQ(digest, Bytes(log.begin() + e + 14, log.begin() + e + 46));
  EXPECT_EQ(text.size(), Get(log, e + 46, 4));
  EXPECT_EQ(text, std::string(log.begin() + e + 50, log.end()));
}

TEST(TpmModel, MalformedTpm2EventsAreRefused) {
  sim::testing::HostHarness h(sim::testing::BoardWith("{}"));
  sim::TpmModel tpm(h.core(), sim::TpmKind::kTpm2);
  auto* tcg2 = static_cast<EFI_TCG2_PROTOCOL*>(h.core().LocateProtocol(kTcg2ProtocolGuid));
  const std::string text = "x";
  struct Case {
    const char* name;
    std::size_t at;
    std::uint64_t value;
    int width;
  };
  const Case cases[] = {
      {"header size", 4, 13, 4}, {"header version", 8, 2, 2}, {"PCR 24", 10, 24, 4}, {"size below header", 0, 17, 4}};
  for (const Case& c : cases) {
    Bytes event = Tcg2Event(7, text);
    Put(event, c.at, c.value, c.width);
    EXPECT_EQ(EFI_INVALID_PARAMETER,
              tcg2->HashLogExtendEvent(tcg2, 0, reinterpret_cast<UINT64>(text.data()), 1, event.data()))
        << c.name;
  }
  // None of the refused calls reached Extend.
  EXPECT_TRUE(tpm.Events().empty());
}

TEST(TpmModel, Tpm12FillsTheSha1DigestAndRefusesOtherAlgorithms) {
  sim::testing::HostHarness h(sim::testing::BoardWith("{}"));
  sim::TpmModel tpm(h.core(), sim::TpmKind::kTpm12);
  auto* tcg = static_cast<EFI_TCG_PROTOCOL*>(h.core().LocateProtocol(kTcgProtocolGuid));
  ASSERT_NE(nullptr, tcg);
  EXPECT_EQ(nullptr, h.core().LocateProtocol(kTcg2ProtocolGuid));
  const std::string text = "Security Level is Downgraded to 0";
  // PCR at 0, type at 4, 20 zero digest bytes at 8 for the call to fill, data size at 28, data
  // from 32.
  Bytes event(32, 0);
  Put(event, 0, 7, 4);
  Put(event, 4, EV_EFI_ACTION, 4);
  Put(event, 28, text.size(), 4);
  event.insert(event.end(), text.begin(), text.end());
  // Sentinels show that the successful call overwrites both outputs.
  UINT32 number = 99;
  UINT64 last = 1;
  // The wrong algorithm is refused before any hashing or logging, so the next call's event number
  // is 0.
  EXPECT_EQ(EFI_UNSUPPORTED, tcg->HashLogExtendEvent(tcg, reinterpret_cast<UINT64>(text.data()), text.size(), 11,
                                                     event.data(), &number, &last));
  ASSERT_EQ(EFI_SUCCESS, tcg->HashLogExtendEvent(tcg, reinterpret_cast<UINT64>(text.data()), text.size(), TCG_ALG_SHA,
                                                 event.data(), &number, &last));
  const Bytes digest = sim::Sha1(Bytes(text.begin(), text.end()));
  EXPECT_EQ(digest, Bytes(event.begin() + 8, event.begin() + 28));
  EXPECT_EQ(0u, number);
  Bytes joined(20, 0);
  joined.insert(joined.end(), digest.begin(), digest.end());
  EXPECT_EQ(sim::Sha1(joined), tpm.Pcr(7));
  // A TPM 1.2 log has no Spec ID event, so with one record it equals the filled-in event byte for
  // byte.
  EXPECT_EQ(event, tpm.EventLog());
}

}  // namespace
