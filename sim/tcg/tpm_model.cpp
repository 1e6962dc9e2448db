/*
 * Simulates a TPM for the boot. The constructor sets the PCR width and installs the TCG2 or TCG
 * protocol. The EFIAPI entries forward through gCurrent to members that check the caller's event
 * buffer, hash the data with OpenSSL and call Extend. Extend folds a digest into a PCR with the
 * bank's hash and appends the event, keeping bank and log in step; only TCG2's extend-only flag
 * changes a PCR without logging. EventLog later serializes the kept events, and only one model may
 * be alive at a time.
 */
#include "sim/tcg/tpm_model.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "sim/cost/service_failures.h"

namespace sim {

namespace {

// Set by the constructor and cleared by the destructor; the entries dereference it, so they rely
// on a live model.
TpmModel* gCurrent = nullptr;

// The only TCG2 flag accepted; any other bit makes the call invalid.
constexpr UINT64 kTcg2ExtendOnly = 0x1;
constexpr std::uint16_t kAlgSha256 = 0x000B;
// Highest PCR index accepted, matching the 24 entries of pcrs_.
constexpr std::uint32_t kMaxPcr = 23;
constexpr std::uint32_t kMaxEventSize = 0x10000;

std::vector<std::uint8_t> Digest(const EVP_MD* md, const std::vector<std::uint8_t>& bytes) {
  // Sized to the algorithm's digest length, then trimmed to what EVP_Digest reports.
  std::vector<std::uint8_t> out(EVP_MD_size(md));
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, md, nullptr);
  out.resize(size);
  return out;
}

void Put(std::vector<std::uint8_t>& out, std::uint64_t v, int width) {
  // Little-endian: Put(out, 0x0102, 2) appends 0x02 then 0x01.
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t Get(const UINT8* p, int width) {
  std::uint64_t v = 0;
  // Shifts in from the last byte, so bytes 02 01 read as 0x0102.
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The Spec ID event (TCG PC Client PFP, "TCG_EfiSpecIDEvent"): a SHA-1 format record of
// type EV_NO_ACTION in PCR 0 naming the one SHA-256 bank.
std::vector<std::uint8_t> SpecIdEvent() {
  std::vector<std::uint8_t> body;
  const char signature[16] = "Spec ID Event03";
  // The 16 bytes include the string's terminating NUL.
  body.insert(body.end(), signature, signature + 16);
  Put(body, 0, 4);    // platform class: client
  body.push_back(0);  // spec version minor
  body.push_back(2);  // spec version major
  body.push_back(0);  // errata
  body.push_back(2);  // UINTN size: 64 bits
  Put(body, 1, 4);    // number of algorithms
  Put(body, kAlgSha256, 2);
  Put(body, 32, 2);
  body.push_back(0);  // vendor info size
  // The body is 16 + 4 + 4 + 4 + 2 + 2 + 1 = 33 bytes. Before it come the PCR, the type, a 20-byte
  // zero digest and the size: 32 bytes.
  std::vector<std::uint8_t> record;
  Put(record, 0, 4);
  Put(record, EV_NO_ACTION, 4);
  record.insert(record.end(), 20, 0);
  Put(record, body.size(), 4);
  record.insert(record.end(), body.begin(), body.end());
  return record;
}

}  // namespace

bool TpmKindFromText(const std::string& text, TpmKind* kind) {
  // On unknown text *kind is left unchanged and false is returned.
  if (text == "none")
    *kind = TpmKind::kNone;
  else if (text == "tpm2")
    *kind = TpmKind::kTpm2;
  else if (text == "tpm12")
    *kind = TpmKind::kTpm12;
  else
    return false;
  return true;
}

std::vector<std::uint8_t> Sha256(const std::vector<std::uint8_t>& bytes) { return Digest(EVP_sha256(), bytes); }
std::vector<std::uint8_t> Sha1(const std::vector<std::uint8_t>& bytes) { return Digest(EVP_sha1(), bytes); }

TpmModel::TpmModel(DxeCore& core, TpmKind kind) : core_(core), kind_(kind) {
  if (gCurrent != nullptr) {
    std::cerr << "TpmModel: a second live instance\n";
    std::abort();
  }
  gCurrent = this;
  // TPM 1.2 holds 20-byte SHA-1 values; TPM 2.0 and kNone use 32 bytes, all zero until extended.
  const std::size_t size = kind == TpmKind::kTpm12 ? 20 : 32;
  for (auto& pcr : pcrs_) pcr.assign(size, 0);
  // kNone installs neither protocol and leaves handle_ null.
  if (kind == TpmKind::kTpm2) {
    tcg2_.HashLogExtendEvent = Tcg2HashLogExtendEntry;
    tcg2_.GetEventLog = Tcg2GetEventLogEntry;
    handle_ = core_.InstallProtocol(nullptr, kTcg2ProtocolGuid, &tcg2_);
  } else if (kind == TpmKind::kTpm12) {
    tcg_.HashLogExtendEvent = TcgHashLogExtendEntry;
    handle_ = core_.InstallProtocol(nullptr, kTcgProtocolGuid, &tcg_);
  }
}

TpmModel::~TpmModel() { gCurrent = nullptr; }

TpmModel* TpmModel::Current() { return gCurrent; }

// at() throws std::out_of_range for an index above 23.
std::vector<std::uint8_t> TpmModel::Pcr(std::uint32_t index) const { return pcrs_.at(index); }

void TpmModel::Extend(std::uint32_t pcr, std::uint32_t type, const std::vector<std::uint8_t>& digest,
                      std::vector<std::uint8_t> data) {
  // New PCR = hash(old PCR || digest), with SHA-1 for TPM 1.2 and SHA-256 otherwise.
  std::vector<std::uint8_t> joined = pcrs_[pcr];
  joined.insert(joined.end(), digest.begin(), digest.end());
  pcrs_[pcr] = kind_ == TpmKind::kTpm12 ? Sha1(joined) : Sha256(joined);
  events_.push_back({pcr, type, digest, std::move(data)});
}

EFI_STATUS TpmModel::Tcg2HashLogExtend(UINT64 flags, UINT64 data, UINT64 length, const UINT8* event) {
  // Null data is allowed only with zero length, which hashes an empty buffer.
  if (event == nullptr || (data == 0 && length != 0) || (flags & ~kTcg2ExtendOnly) != 0) return EFI_INVALID_PARAMETER;
  // Fields are read little-endian; size counts the whole event, header included.
  const std::uint32_t size = static_cast<std::uint32_t>(Get(event + kTcg2EventSize, 4));
  const std::uint32_t headerSize = static_cast<std::uint32_t>(Get(event + kTcg2EventHeaderSize, 4));
  const std::uint32_t pcr = static_cast<std::uint32_t>(Get(event + kTcg2EventPcrIndex, 4));
  // A size below kTcg2EventData would put the data range's start past its end. The size cap and
  // PCR limit bound the copy and the pcrs_ index.
  if (headerSize != kTcg2EventHeaderBytes || Get(event + kTcg2EventHeaderVersion, 2) != kTcg2EventHeaderVersion1 ||
      size < kTcg2EventData || size > kMaxEventSize || pcr > kMaxPcr)
    return EFI_INVALID_PARAMETER;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  const std::vector<std::uint8_t> digest = Sha256(std::vector<std::uint8_t>(bytes, bytes + length));
  std::vector<std::uint8_t> eventData(event + kTcg2EventData, event + size);
  // Extend-only changes the PCR but adds no event, so the log no longer replays to this value.
  if (flags & kTcg2ExtendOnly) {
    std::vector<std::uint8_t> joined = pcrs_[pcr];
    joined.insert(joined.end(), digest.begin(), digest.end());
    pcrs_[pcr] = Sha256(joined);
    return EFI_SUCCESS;
  }
  Extend(pcr, static_cast<std::uint32_t>(Get(event + kTcg2EventType, 4)), digest, std::move(eventData));
  return EFI_SUCCESS;
}

EFI_STATUS TpmModel::TcgHashLogExtend(UINT64 data, UINT64 length, UINT32 algorithm, UINT8* event, UINT32* number,
                                      UINT64* last) {
  if (event == nullptr || number == nullptr || last == nullptr || (data == 0 && length != 0))
    return EFI_INVALID_PARAMETER;
  // Checked after the argument checks, so a null pointer gives EFI_INVALID_PARAMETER even with a
  // wrong algorithm.
  if (algorithm != TCG_ALG_SHA) return EFI_UNSUPPORTED;
  const std::uint32_t pcr = static_cast<std::uint32_t>(Get(event + kTcgPcrEventPcrIndex, 4));
  if (pcr > kMaxPcr) return EFI_INVALID_PARAMETER;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  const std::vector<std::uint8_t> digest = Sha1(std::vector<std::uint8_t>(bytes, bytes + length));
  // The caller's event gets the SHA-1 digest in its digest field before the same bytes are logged.
  std::memcpy(event + kTcgPcrEventDigest, digest.data(), digest.size());
  const std::uint32_t size = static_cast<std::uint32_t>(Get(event + kTcgPcrEventSize, 4));
  Extend(pcr, static_cast<std::uint32_t>(Get(event + kTcgPcrEventType, 4)), digest,
         std::vector<std::uint8_t>(event + kTcgPcrEventData, event + kTcgPcrEventData + size));
  *number = static_cast<UINT32>(events_.size() - 1);
  *last = 0;  // the log lives in the simulator, not in firmware memory
  return EFI_SUCCESS;
}

std::vector<std::uint8_t> TpmModel::EventLog() const {
  std::vector<std::uint8_t> log;
  if (kind_ == TpmKind::kNone) return log;
  // Only TPM 2.0 logs start with the Spec ID event. A TPM 1.2 record has the caller's event layout
  // with the stored digest.
  if (kind_ == TpmKind::kTpm2) log = SpecIdEvent();
  for (const TpmEvent& e : events_) {
    Put(log, e.pcr, 4);
    Put(log, e.type, 4);
    // Each TPM 2.0 record names one digest, SHA-256, before its 32 bytes.
    if (kind_ == TpmKind::kTpm2) {
      Put(log, 1, 4);  // digest count
      Put(log, kAlgSha256, 2);
    }
    log.insert(log.end(), e.digest.begin(), e.digest.end());
    Put(log, e.data.size(), 4);
    log.insert(log.end(), e.data.begin(), e.data.end());
  }
  return log;
}

EFI_STATUS EFIAPI TpmModel::Tcg2HashLogExtendEntry(EFI_TCG2_PROTOCOL*, UINT64 flags, UINT64 data, UINT64 length,
                                                   VOID* event) {
  // Runs through PlatformServiceCall under the service name and the caller's return address.
  return PlatformServiceCall("Tcg2.HashLogExtendEvent", __builtin_return_address(0), [&] {
    return gCurrent->Tcg2HashLogExtend(flags, data, length, static_cast<const UINT8*>(event));
  });
}

EFI_STATUS EFIAPI TpmModel::Tcg2GetEventLogEntry(EFI_TCG2_PROTOCOL*, UINT32, UINT64*, UINT64*, BOOLEAN*) {
  // The log is kept by the simulator and written out at the end of the boot.
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI TpmModel::TcgHashLogExtendEntry(EFI_TCG_PROTOCOL*, UINT64 data, UINT64 length, UINT32 algorithm,
                                                  VOID* event, UINT32* number, UINT64* last) {
  return PlatformServiceCall("Tcg.HashLogExtendEvent", __builtin_return_address(0), [&] {
    return gCurrent->TcgHashLogExtend(data, length, algorithm, static_cast<UINT8*>(event), number, last);
  });
}

}  // namespace sim
