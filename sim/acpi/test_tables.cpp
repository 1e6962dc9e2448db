/*
 * Builds ACPI tables for the placer tests. Each has a valid header whose Length matches its size,
 * and a checksum that is deliberately wrong, so that a zero checksum after placement shows the
 * placer recomputed it. Table fills the header and a seed-driven body. Fadt, Dsdt and Facs build
 * on it or mirror it, and SampleAml supplies a small AML body for a DSDT.
 */
#include "sim/acpi/test_tables.h"

#include <cstring>

namespace sim::acpi_test {

namespace {

void Put32(std::vector<std::uint8_t>& t, std::size_t at, std::uint32_t v) { std::memcpy(t.data() + at, &v, 4); }

void BreakChecksum(std::vector<std::uint8_t>& t) {
  t[9] = 0;
  // The byte at 9 is the checksum. After zeroing it, the rest sums to S, and storing 0x100 - S + 1
  // makes the total 0x101, which is 1 mod 256.
  t[9] = static_cast<std::uint8_t>(0x100 - Sum(t.data(), t.size()) + 1);  // sums to 1, never 0
}

}  // namespace

// Adds up the bytes modulo 256 by truncating after each addition.
std::uint8_t Sum(const std::uint8_t* bytes, std::size_t length) {
  std::uint8_t s = 0;
  for (std::size_t i = 0; i < length; ++i) s = static_cast<std::uint8_t>(s + bytes[i]);
  return s;
}

std::vector<std::uint8_t> Table(const std::string& sig, std::uint32_t length, std::uint32_t seed) {
  // Tables are never smaller than the 36-byte header. A requested length of 20 yields 36 bytes,
  // with the Length field set to 36.
  std::vector<std::uint8_t> t(length < 36 ? 36 : length);
  std::memcpy(t.data(), sig.data(), 4);
  Put32(t, 4, static_cast<std::uint32_t>(t.size()));
  t[8] = 2;
  std::memcpy(t.data() + 10, "TSTOEM", 6);
  std::memcpy(t.data() + 16, "TESTTABL", 8);
  // The seed also goes into the header at offset 24, so tables with different seeds differ there
  // as well as in their bodies.
  Put32(t, 24, seed);
  std::memcpy(t.data() + 28, "TEST", 4);
  Put32(t, 32, 1);
  // The body is a deterministic byte sequence derived from the seed, so the same arguments always
  // yield the same table.
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 36; i < t.size(); ++i) {
    x = x * 1103515245u + 12345u;
    t[i] = static_cast<std::uint8_t>(x >> 16);
  }
  BreakChecksum(t);
  return t;
}

std::vector<std::uint8_t> Fadt(std::uint32_t length) {
  std::vector<std::uint8_t> t = Table("FACP", length, 7);
  std::memcpy(t.data() + 16, "TESTFADT", 8);
  Put32(t, 24, 0x1234);
  // Clears the 32-bit FACS and DSDT link fields, and below that the 64-bit ones that the table is
  // long enough to hold, so that values found there after placement can only come from the placer.
  for (std::size_t at : {36u, 40u}) Put32(t, at, 0);
  for (std::size_t at = 132; at + 8 <= t.size() && at < 148; ++at) t[at] = 0;
  // The bytes changed after Table broke the checksum, so it is broken again to keep the sum at 1.
  BreakChecksum(t);
  return t;
}

std::vector<std::uint8_t> Facs(std::uint32_t length) {
  // A FACS has no checksum here and only its signature, Length and version are set. The rest stays
  // zero.
  std::vector<std::uint8_t> t(length < 64 ? 64 : length);
  std::memcpy(t.data(), "FACS", 4);
  Put32(t, 4, static_cast<std::uint32_t>(t.size()));
  t[32] = 2;  // version
  return t;
}

std::vector<std::uint8_t> Dsdt(const std::vector<std::uint8_t>& aml) {
  std::vector<std::uint8_t> t = Table("DSDT", static_cast<std::uint32_t>(36 + aml.size()), 3);
  // The AML overwrites the random body, which changes the sum, so the checksum is broken again.
  std::memcpy(t.data() + 36, aml.data(), aml.size());
  BreakChecksum(t);
  return t;
}

std::vector<std::uint8_t> SampleAml() {
  return {
      0x08, 'E',  'P',  'N', 'B', 0x0C, 0x00, 0x00, 0xFF, 0xFF,  // Name (EPNB, 0xFFFF0000)
      0x10, 0x13, '\\', '_', 'S', 'B',  '_',                     // Scope (\_SB), PkgLength 19
      0x5B, 0x82, 0x0B, 'P', 'C', 'I',  '0',                     //   Device (PCI0), PkgLength 11
      0x08, 'X',  'X',  'X', 'X', 0x01,                          //     Name (XXXX, One)
  };
}

}  // namespace sim::acpi_test
