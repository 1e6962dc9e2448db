// AML written byte by byte for tests and benchmarks (host only): the encodings of ACPI
// 6.5 chapter 20 for the objects the tests need, and a table around a body.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace amltest {

using Bytes = std::vector<std::uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts);
// The PkgLength for `contentSize` bytes that follow it (the length counts itself).
Bytes PkgLength(std::size_t contentSize);
// An ASL path ("\\_SB.PCI0", "^^DEV0", "ABC") as a NameString; segments padded with '_'.
Bytes NameString(std::string_view path);

Bytes Byte(std::uint8_t v);
Bytes Word(std::uint16_t v);
Bytes DWord(std::uint32_t v);
Bytes QWord(std::uint64_t v);
Bytes String(std::string_view s);

// Objects with a PkgLength: opcode bytes, PkgLength, then `content`.
Bytes Pkg(Bytes opcode, Bytes content);
Bytes Scope(std::string_view path, Bytes body);
Bytes Device(std::string_view path, Bytes body);
Bytes Method(std::string_view path, std::uint8_t flags, Bytes body);
Bytes If(Bytes predicate, Bytes body);
Bytes Else(Bytes body);
Bytes While(Bytes predicate, Bytes body);
Bytes Package(std::uint8_t count, Bytes elements);
Bytes Buffer(Bytes size, Bytes data);
Bytes Name(std::string_view path, Bytes value);

// A description table: the 36-byte header (revision 2, checksum valid) and `body`.
Bytes Table(std::string_view signature, const Bytes& body);
inline constexpr std::size_t kHeaderSize = 36;

}  // namespace amltest
