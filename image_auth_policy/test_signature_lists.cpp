/*
 * Lays out signature lists, revocation entries and times as raw bytes, in the form tests feed to
 * code that reads EFI_SIGNATURE_LIST data.
 */
#include "image_auth_policy/test_signature_lists.h"

#include <cstring>

namespace testsig {
namespace {

// Little-endian store; the caller makes sure `at` leaves four bytes in `b`.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// The 28-byte header holds the type GUID at 0, the list size at 16, the header size at 20 and the
// signature size at 24. One 32-byte entry with headerSize 0 gives signatureSize 48 and list size
// 76. With no entries, signatureSize is 16. Entry sizes are not checked against the first entry.
Bytes SignatureList(const EFI_GUID& type, const std::vector<Bytes>& entries, std::uint32_t headerSize) {
  const std::uint32_t signatureSize = 16 + static_cast<std::uint32_t>(entries.empty() ? 0 : entries[0].size());
  Bytes list(28 + headerSize, 0);
  std::memcpy(list.data(), &type, 16);
  for (const Bytes& entry : entries) {
    const std::size_t at = list.size();
    list.resize(at + 16 + entry.size());
    std::memcpy(list.data() + at, &kOwner, 16);
    std::memcpy(list.data() + at + 16, entry.data(), entry.size());
  }
  // Written after the entries are appended, so the list size covers them.
  Put32(list, 16, static_cast<std::uint32_t>(list.size()));
  Put32(list, 20, headerSize);
  Put32(list, 24, signatureSize);
  return list;
}

Bytes RevocationEntry(const Bytes& hash, const EFI_TIME& revoked) {
  Bytes entry = hash;
  // Appends the EFI_TIME in its in-memory byte order, padding included, after the hash.
  const auto* t = reinterpret_cast<const std::uint8_t*>(&revoked);
  entry.insert(entry.end(), t, t + sizeof(revoked));
  return entry;
}

EFI_TIME Time(std::uint16_t year, std::uint8_t month, std::uint8_t day, std::uint8_t hour, std::uint8_t minute,
              std::uint8_t second) {
  EFI_TIME t{};
  t.Year = year;
  t.Month = month;
  t.Day = day;
  t.Hour = hour;
  t.Minute = minute;
  t.Second = second;
  return t;
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace testsig
