// EFI_SIGNATURE_LIST records built byte by byte for tests, fuzz seeds and benchmarks.
#pragma once

#include <cstdint>
#include <vector>

#include "support/uefi/image_security.h"
#include "support/uefi/tables.h"

namespace testsig {

using Bytes = std::vector<std::uint8_t>;

inline constexpr EFI_GUID kOwner = "77FA9ABD-0359-4D32-BD60-28F4E78F784B"_guid;

// One list of `type` holding `entries` (each the data after the owner GUID; all of one
// size), with `headerSize` zero bytes of header.
Bytes SignatureList(const EFI_GUID& type, const std::vector<Bytes>& entries, std::uint32_t headerSize = 0);

// Data of an EFI_CERT_X509_SHA* entry: the to-be-signed hash and the revocation time.
Bytes RevocationEntry(const Bytes& hash, const EFI_TIME& revoked);

EFI_TIME Time(std::uint16_t year, std::uint8_t month, std::uint8_t day, std::uint8_t hour = 0, std::uint8_t minute = 0,
              std::uint8_t second = 0);

Bytes Concat(const std::vector<Bytes>& parts);

}  // namespace testsig
