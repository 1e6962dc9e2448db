// ACPI tables built byte by byte for tests, fuzz targets and benchmarks of the table
// store: valid headers, chosen lengths and signatures, deliberately wrong checksums (the
// store must compute its own).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::acpi_test {

// A table with signature `sig`, `length` bytes (at least 36), OEM fields set, its body
// filled from `seed`, and a checksum that is deliberately wrong.
std::vector<std::uint8_t> Table(const std::string& sig, std::uint32_t length, std::uint32_t seed = 0);

// An FADT of `length` bytes (276 for ACPI 6, 116 for ACPI 1.0) with the OEM identity
// "TSTOEM"/"TESTFADT", revision 0x1234, and its FACS and DSDT links 0.
std::vector<std::uint8_t> Fadt(std::uint32_t length = 276);

// A FACS of `length` bytes (at least 64).
std::vector<std::uint8_t> Facs(std::uint32_t length = 64);

// A DSDT whose body is `aml`.
std::vector<std::uint8_t> Dsdt(const std::vector<std::uint8_t>& aml);

// AML of a small DSDT body: Name (EPNB, 0xFFFF0000), then Scope (\_SB) { Device (PCI0) { } }.
std::vector<std::uint8_t> SampleAml();

// The 8-bit sum of the bytes.
std::uint8_t Sum(const std::uint8_t* bytes, std::size_t length);

}  // namespace sim::acpi_test
