// The board's TPM as the firmware's TPM drivers present it: EFI_TCG2_PROTOCOL with a
// SHA-256 PCR bank and a crypto-agile event log (TCG PC Client Platform Firmware Profile:
// the Spec ID event first, then TCG_PCR_EVENT2 records), or EFI_TCG_PROTOCOL of a TPM 1.2
// with a SHA-1 bank and log. Digests are computed with OpenSSL. One model lives at a time;
// the EFIAPI entries reach it through Current().
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/dxe_core.h"
#include "support/uefi/tcg.h"

namespace sim {

enum class TpmKind { kNone, kTpm2, kTpm12 };

// Parses "none", "tpm2" or "tpm12".
bool TpmKindFromText(const std::string& text, TpmKind* kind);

struct TpmEvent {
  std::uint32_t pcr = 0;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> digest;  // SHA-256 (TPM 2.0) or SHA-1 (TPM 1.2)
  std::vector<std::uint8_t> data;
};

class TpmModel {
 public:
  // Installs the protocol of `kind` (nothing for kNone) on a new handle of `core`.
  TpmModel(DxeCore& core, TpmKind kind);
  ~TpmModel();
  TpmModel(const TpmModel&) = delete;
  TpmModel& operator=(const TpmModel&) = delete;

  static TpmModel* Current();

  TpmKind Kind() const { return kind_; }
  // The PCR of the model's bank: 32 bytes for TPM 2.0, 20 for TPM 1.2.
  std::vector<std::uint8_t> Pcr(std::uint32_t index) const;
  const std::vector<TpmEvent>& Events() const { return events_; }
  // The event log in the TCG PC Client format: crypto-agile for TPM 2.0 (the Spec ID
  // event first), SHA-1 TCG_PCR_EVENT records for TPM 1.2; empty without a TPM.
  std::vector<std::uint8_t> EventLog() const;

 private:
  EFI_STATUS Tcg2HashLogExtend(UINT64 flags, UINT64 data, UINT64 length, const UINT8* event);
  EFI_STATUS TcgHashLogExtend(UINT64 data, UINT64 length, UINT32 algorithm, UINT8* event, UINT32* number, UINT64* last);
  void Extend(std::uint32_t pcr, std::uint32_t type, const std::vector<std::uint8_t>& digest,
              std::vector<std::uint8_t> data);

  static EFI_STATUS EFIAPI Tcg2HashLogExtendEntry(EFI_TCG2_PROTOCOL* self, UINT64 flags, UINT64 data, UINT64 length,
                                                  VOID* event);
  static EFI_STATUS EFIAPI Tcg2GetEventLogEntry(EFI_TCG2_PROTOCOL* self, UINT32 format, UINT64* location, UINT64* last,
                                                BOOLEAN* truncated);
  static EFI_STATUS EFIAPI TcgHashLogExtendEntry(EFI_TCG_PROTOCOL* self, UINT64 data, UINT64 length, UINT32 algorithm,
                                                 VOID* event, UINT32* number, UINT64* last);

  DxeCore& core_;
  TpmKind kind_;
  EFI_TCG2_PROTOCOL tcg2_{};
  EFI_TCG_PROTOCOL tcg_{};
  EFI_HANDLE handle_ = nullptr;
  std::array<std::vector<std::uint8_t>, 24> pcrs_;
  std::vector<TpmEvent> events_;
};

// SHA-256 or SHA-1 of `bytes` (OpenSSL).
std::vector<std::uint8_t> Sha256(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> Sha1(const std::vector<std::uint8_t>& bytes);

}  // namespace sim
