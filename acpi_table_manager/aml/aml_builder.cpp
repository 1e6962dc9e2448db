/*
 * Builds AML byte sequences for tests: integer and string constants, name strings, and terms
 * prefixed by a package length, such as scopes, devices, methods and control flow. Terms nest by
 * passing one builder's bytes as another's body, and Table wraps a finished body in an ACPI header
 * whose length and checksum it sets.
 */
#include "acpi_table_manager/aml/aml_builder.h"

#include <cstdlib>
#include <cstring>

namespace amltest {

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The encoded length counts its own bytes. Content of 100 bytes needs two of them, so the total of
// 102 becomes 0x46 (count 1 in bits 6-7, low nibble 6) and then 0x06 (102 >> 4).
Bytes PkgLength(std::size_t contentSize) {
  if (contentSize + 1 < 0x40) return {static_cast<std::uint8_t>(contentSize + 1)};
  for (std::size_t n = 2; n <= 4; ++n) {
    const std::size_t total = contentSize + n;
    // An encoding of n bytes holds 4 + 8*(n-1) bits of total, and that total includes the n length
    // bytes themselves.
    if (total < (std::size_t{1} << (4 + 8 * (n - 1)))) {
      Bytes out{static_cast<std::uint8_t>(((n - 1) << 6) | (total & 0x0F))};
      for (std::size_t k = 1; k < n; ++k) out.push_back(static_cast<std::uint8_t>(total >> (4 + 8 * (k - 1))));
      return out;
    }
  }
  std::abort();  // beyond 28 bits: no test builds that much
}

Bytes NameString(std::string_view path) {
  Bytes out;
  std::size_t at = 0;
  if (!path.empty() && path[0] == '\\') {
    out.push_back('\\');
    at = 1;
  }
  while (at < path.size() && path[at] == '^') out.push_back(path[at++]);
  std::vector<std::string> segments;
  while (at < path.size()) {
    std::size_t dot = path.find('.', at);
    if (dot == std::string_view::npos) dot = path.size();
    std::string seg(path.substr(at, dot - at));
    // A shorter segment is padded with underscores, and a longer one is cut to four characters.
    seg.resize(4, '_');
    segments.push_back(seg);
    at = dot + 1;
  }
  // One segment takes no prefix, two take the dual prefix, and three or more take the multi prefix
  // followed by a count byte.
  if (segments.empty()) out.push_back(0);  // NullName
  if (segments.size() == 2) out.push_back(0x2E);
  if (segments.size() > 2) {
    out.push_back(0x2F);
    out.push_back(static_cast<std::uint8_t>(segments.size()));
  }
  for (const std::string& s : segments) out.insert(out.end(), s.begin(), s.end());
  return out;
}

namespace {
Bytes Integer(std::uint8_t prefix, std::uint64_t v, int size) {
  Bytes out{prefix};
  // Little-endian: the low byte comes first.
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}
}  // namespace

Bytes Byte(std::uint8_t v) { return Integer(0x0A, v, 1); }
Bytes Word(std::uint16_t v) { return Integer(0x0B, v, 2); }
Bytes DWord(std::uint32_t v) { return Integer(0x0C, v, 4); }
Bytes QWord(std::uint64_t v) { return Integer(0x0E, v, 8); }
Bytes String(std::string_view s) {
  Bytes out{0x0D};
  out.insert(out.end(), s.begin(), s.end());
  out.push_back(0);
  return out;
}

Bytes Pkg(Bytes opcode, Bytes content) { return Cat({opcode, PkgLength(content.size()), content}); }
Bytes Scope(std::string_view path, Bytes body) { return Pkg({0x10}, Cat({NameString(path), body})); }
Bytes Device(std::string_view path, Bytes body) { return Pkg({0x5B, 0x82}, Cat({NameString(path), body})); }
Bytes Method(std::string_view path, std::uint8_t flags, Bytes body) {
  // The flags byte sits between the method's name and its body.
  return Pkg({0x14}, Cat({NameString(path), {flags}, body}));
}
Bytes If(Bytes predicate, Bytes body) { return Pkg({0xA0}, Cat({predicate, body})); }
Bytes Else(Bytes body) { return Pkg({0xA1}, body); }
Bytes While(Bytes predicate, Bytes body) { return Pkg({0xA2}, Cat({predicate, body})); }
Bytes Package(std::uint8_t count, Bytes elements) { return Pkg({0x12}, Cat({{count}, elements})); }
Bytes Buffer(Bytes size, Bytes data) { return Pkg({0x11}, Cat({size, data})); }
Bytes Name(std::string_view path, Bytes value) { return Cat({{0x08}, NameString(path), value}); }

Bytes Table(std::string_view signature, const Bytes& body) {
  Bytes t(kHeaderSize, 0);
  // The signature must have at least four characters, since four are always copied.
  std::memcpy(t.data(), signature.data(), 4);
  const std::uint32_t length = static_cast<std::uint32_t>(kHeaderSize + body.size());
  for (int i = 0; i < 4; ++i) t[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  t[8] = 2;
  std::memcpy(t.data() + 10, "AMLTST", 6);
  std::memcpy(t.data() + 16, "FIXTURE ", 8);
  t.insert(t.end(), body.begin(), body.end());
  std::uint8_t sum = 0;
  for (std::uint8_t b : t) sum = static_cast<std::uint8_t>(sum + b);
  // Byte 9 is still zero while summing, so every byte of the table then sums to 0 modulo 256. A
  // sum of 0 gives 0x100, which truncates to 0.
  t[9] = static_cast<std::uint8_t>(0x100 - sum);
  return t;
}

}  // namespace amltest
