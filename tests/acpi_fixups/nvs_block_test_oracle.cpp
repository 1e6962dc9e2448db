/*
 * Computes the fields a board's platform NVS block is expected to hold, working only from the
 * board description: GUID HOBs found by Hob, sub-blocks of a policy protocol found by PolicyBlock,
 * and register values read through a Machine built fresh from the board. ExpectedFields reads each
 * source with Le, which treats missing bytes as zero, and appends an offset, width, value and name
 * for each field through put, which trims the value to the field's width. A missing HOB or policy
 * block either skips its fields or gives fixed defaults. The hub class, taken from the hub
 * bridge's Device ID, decides the port count and several tables. The only write is a BAR placed
 * for device 20 function 1 when it reads zero, and later reads in the same call see it.
 */
#include "nvs_block_test_oracle.h"

#include <cstring>
#include <variant>

#include "sim/board/guid_text.h"
#include "sim/machine/machine.h"
#include "sim/machine/virtual_clock.h"

namespace nvs_oracle {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns a copy of the data of the first GUID HOB whose name matches guid, or nullopt when none
// does.
std::optional<Bytes> Hob(const sim::Board& board, const char* guid) {
  const EFI_GUID name = *sim::ParseGuidText(guid);
  for (const sim::BoardHob& h : board.hobs.hobs)
    if (const auto* g = std::get_if<sim::GuidHob>(&h); g != nullptr && g->name == name) return g->data;
  return std::nullopt;
}

// Walks the interface bytes of each protocol installed under the policy GUID. A 16-bit
// little-endian block count sits at bytes 30-31, blocks start at 36, and each block carries its
// 16-bit size at +2 and its GUID at +8. The matching block is returned whole, header included. The
// walk stops at the count or when a 24-byte header no longer fits.
std::optional<Bytes> PolicyBlock(const sim::Board& board, const char* guid) {
  const EFI_GUID policy = *sim::ParseGuidText("543D5C93-6A28-4513-859A-82A7B912CBBE");
  const EFI_GUID wanted = *sim::ParseGuidText(guid);
  for (const sim::BoardProtocol& p : board.protocols) {
    if (!(p.guid == policy)) continue;
    const Bytes& t = p.interface;
    std::size_t at = 36;
    for (unsigned n = 0; n < static_cast<unsigned>(t[30] | t[31] << 8) && at + 24 <= t.size(); ++n) {
      const std::size_t size = t[at + 2] | t[at + 3] << 8;
      EFI_GUID g{};
      std::memcpy(&g, t.data() + at + 8, sizeof g);
      if (g == wanted) return Bytes(t.begin() + at, t.begin() + at + size);
      // Sizes chain the blocks: a first block at 36 of size 0x40 puts the next header at 100.
      at += size;
    }
  }
  return std::nullopt;
}

// Reads width bytes little-endian from the highest down, so bytes {0x34, 0x12} at 0 give 0x1234.
// Bytes past the end count as zero, which is how an empty HOB yields 0 for every field.
std::uint64_t Le(const Bytes& b, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = width; i-- > 0;) v = (v << 8) | (at + i < b.size() ? b[at + i] : 0);
  return v;
}

// Bus-0 PCI configuration address under a base at 0xC0000000: device 31, function 0, register 2
// gives 0xC00F8002.
std::uint64_t Cfg(std::uint64_t device, std::uint64_t function, std::uint64_t reg) {
  return 0xC0000000 + (device << 15) + (function << 12) + reg;
}

}  // namespace

std::vector<Field> ExpectedFields(const sim::Board& board, const Facts& facts) {
  sim::VirtualClock clock;
  sim::Machine m(board, clock);
  auto peek = [&](std::uint64_t address, unsigned width) { return m.PeekMmio(address, width); };
  std::vector<Field> f;
  // Width 8 keeps the value as it is because shifting 1 by 64 bits is undefined. Other widths are
  // masked, so width 2 turns 0x12345 into 0x2345.
  auto put = [&](std::size_t offset, std::size_t width, std::uint64_t value, std::string name) {
    f.push_back({offset, width, width == 8 ? value : value & ((1ull << (8 * width)) - 1), std::move(name)});
  };

  // A missing PCH HOB becomes empty bytes, so every d read gives 0 rather than skipping fields.
  const Bytes pch = Hob(board, "524ED3CA-B250-49F5-94D9-A2BAFFC70E14").value_or(Bytes{});
  auto d = [&](std::size_t at, std::size_t width) { return Le(pch, at, width); };
  const std::optional<Bytes> hobA = Hob(board, "4ECA680C-660D-48F8-AAD8-94D65610F986");
  const std::optional<Bytes> hobB = Hob(board, "FF91F620-069E-4191-8373-11609F2490EB");
  const std::optional<Bytes> hobC = Hob(board, "8C83C9AA-C908-4CDA-B999-5EA5E0CB72AB");
  const std::optional<Bytes> hobD = Hob(board, "9D95DCE7-7FB8-4CF4-BCD1-A1DAA11A9647");
  const std::optional<Bytes> hobE = Hob(board, "8A256978-34F9-4005-8096-9CBBF593CEB6");
  const std::optional<Bytes> audio = PolicyBlock(board, "22EFC2DE-66EB-412D-9717-E77AA14E8776");
  const std::optional<Bytes> misc = PolicyBlock(board, "06985984-AFA3-429C-80CD-6943F338314D");

  // Hub class and root ports, from the hub bridge's Device ID and the function-assignment
  // registers of the root-port controllers.
  const std::uint16_t hubId = static_cast<std::uint16_t>(peek(Cfg(31, 0, 2), 2));
  const std::uint16_t masked = hubId & 0xFFE0;
  // Only bits 15-5 of the Device ID choose the class: 0x7A84 masks to 0x7A80, which is class 4
  // with 28 ports and family 7. An unknown ID gives class 255 and no root-port fields.
  const unsigned hubClass = masked == 0x5180 ? 5 : (masked == 0x7A00 || masked == 0x7A80) ? 4 : 255;
  const unsigned ports = hubClass == 5 ? 12 : hubClass == 4 ? 28 : 0;
  const std::uint64_t functionRegister = hubClass == 4 ? 0x3E00 : 0;
  const unsigned portDevice[7] = {28, 28, 29, 29, 27, 27, 26};

  put(0, 2, hubClass, "hub class");
  put(2, 2, masked == 0x7A00 ? 9 : 7, "hub family");
  put(4, 2, peek(Cfg(31, 0, 8), 1), "hub revision");
  for (unsigned i = 0; i < ports; ++i) {
    // Each 32-bit register covers four ports with a 4-bit field apiece, of which the low 3 bits
    // are kept. Port 5 reads the register at 0x81 << 16 above the base, bits 4-6, and is reported
    // with device 28 from portDevice[1].
    const std::uint64_t reg = peek(0xE0000000 + ((0x80ull + i / 4) << 16) + functionRegister, 4);
    put(6 + 4 * i, 4, portDevice[i / 4] << 16 | ((reg >> (4 * (i % 4))) & 7), "root port " + std::to_string(i));
  }

  // Audio.
  const std::uint64_t flags = d(14972, 4);
  // Audio fields need all four conditions: the policy block, a present 31:3 function, bit 0 of the
  // flags and a published NHLT. Otherwise nothing from 118 to 154 is written.
  if (audio && peek(Cfg(31, 3, 0), 2) != 0xFFFF && (flags & 1) && facts.nhlt) {
    put(118, 8, facts.nhlt->first, "NHLT address");
    put(126, 4, facts.nhlt->second, "NHLT length");
    put(130, 4, Le(*audio, 44, 4), "audio word 44");
    for (unsigned n = 0; n < 4; ++n) {
      // Bit 0 of flags is set on this path, so link n gets 2 exactly when flag bit 3 + n is clear.
      const bool two = (!(flags & 1) && (flags & 2)) || !((flags >> (3 + n)) & 1);
      put(134 + n, 1, two ? 2 : 0, "audio link " + std::to_string(n));
      const std::uint64_t w = Le(*audio, 28 + 4 * n, 4);
      put(138 + n, 1, w & 1, "audio bit 0");
      put(142 + n, 1, (w >> 1) & 3, "audio bits 1-2");
      put(146 + n, 1, (w >> 3) & 1, "audio bit 3");
    }
    put(150, 1, 4, "audio 4");
    put(151, 4, d(14976, 4), "audio configuration");
  }
  put(156, 4, 0xE0000000, "sideband base");

  // GPE groups.
  const std::uint64_t keys = peek(0xFE001920, 4);
  const int groups[16] = {0x800, 0x801, 0x802, 0x803, 0x808, 0x811, 0x80D, 0x80E,
                          0x80F, 0x810, 0x80A, 0x80B, 0x805, 0x806, 0x807, -1};
  bool all = true;
  // Each of three nibbles of the register indexes groups. Nibble 15 maps to -1, and if any of the
  // three does, no GPE group field is written. Nibble 4 gives 0x808, which is written as 8.
  for (unsigned n = 0; n < 3; ++n) all = all && groups[(keys >> (4 * n)) & 0xF] >= 0;
  for (unsigned n = 0; n < 3 && all; ++n) put(160 + n, 1, groups[(keys >> (4 * n)) & 0xF] & 0x1F, "GPE group");

  for (unsigned i = 0; i < ports; ++i) {
    put(166 + 2 * i, 2, d(1048 + 492 * i, 2), "root port word A");
    put(222 + 2 * i, 2, d(1050 + 492 * i, 2), "root port word B");
  }
  put(282, 4, 0xFED00000, "HPET base");
  put(286, 1, 1, "serial I/O");

  // Serial I/O: location tables, hidden tests and modes.
  const unsigned spi[2][7][2] = {{{30, 2}, {30, 3}, {18, 6}, {19, 0}, {19, 1}, {17, 4}, {17, 5}},
                                 {{30, 2}, {30, 3}, {18, 6}, {19, 0}, {19, 1}, {19, 2}, {19, 3}}};
  const unsigned i2c[8][2] = {{21, 0}, {21, 1}, {21, 2}, {21, 3}, {25, 0}, {25, 1}, {16, 0}, {16, 1}};
  const unsigned uart[7][2] = {{30, 0}, {30, 1}, {25, 2}, {17, 0}, {17, 1}, {17, 2}, {17, 3}};
  const std::uint16_t spiIds[2][7] = {{0x7A2A, 0x7A2B, 0x7A7B, 0x7A79, 0x7A7A, 0x7A6E, 0x7A6F},
                                      {0x7AAA, 0x7AAB, 0x7AFB, 0x7AF9, 0x7AFA, 0x7AEE, 0x7AEF}};
  const std::uint16_t i2cIds[2][8] = {{0x7A4C, 0x7A4D, 0x7A4E, 0x7A4F, 0x7A7C, 0x7A7D, 0x7A5A, 0x7A5B},
                                      {0x7ACC, 0x7ACD, 0x7ACE, 0x7ACF, 0x7AFC, 0x7AFD, 0x7ADA, 0x7ADB}};
  const unsigned row = masked == 0x7A00 ? 0 : 1;
  auto config = [&](bool hidden, std::uint64_t window, const unsigned at[2]) -> std::uint64_t {
    // A hidden controller is reported by its fixed MMIO window, a visible one by (device * 8 +
    // function) << 12, so SPI location {30, 2} gives 0xF2000.
    return hidden ? window : (std::uint64_t{at[0]} * 8 + at[1]) << 12;
  };
  for (unsigned i = 0; i < 7; ++i) {
    const std::uint64_t window = 0xFE031000 + 0x2000 * i;
    // A window that answers with this hub row's Device ID marks the controller as hidden.
    const bool hidden = peek(window + 2, 2) == spiIds[row][i];
    put(287 + i, 1, d(544 + 28 * i, 1), "SPI mode");
    put(294 + 8 * i, 8, config(hidden, window, spi[hubClass == 4 ? 0 : 1][i]), "SPI address " + std::to_string(i));
  }
  for (unsigned j = 0; j < 8; ++j) {
    const std::uint64_t window = 0xFE021000 + 0x2000 * j;
    const bool hidden = peek(window + 2, 2) == i2cIds[row][j];
    put(350 + j, 1, d(740 + 12 * j, 1), "I2C mode");
    put(358 + 8 * j, 8, config(hidden, window, i2c[j]), "I2C address " + std::to_string(j));
  }
  // UART k is hidden when bit k of this one register is set, instead of being probed through its
  // window.
  const std::uint64_t uartHidden = peek(0xE0CB0618, 4);
  for (unsigned k = 0; k < 7; ++k) {
    put(422 + k, 1, d(860 + 28 * k, 1), "UART mode");
    put(429 + 8 * k, 8, config((uartHidden >> k) & 1, 0xFE03F000 + 0x2000 * k, uart[k]),
        "UART address " + std::to_string(k));
    put(485 + k, 1, d(863 + 28 * k, 1), "UART byte 863");
    put(492 + k, 1, d(862 + 28 * k, 1), "UART byte 862");
    std::uint64_t irq = 0;
    // Byte 28 of the PCH HOB counts 4-byte interrupt entries starting at 32, each holding device,
    // function and, at +3, the line. The first entry matching the UART's location wins, and no
    // match leaves 0.
    for (unsigned e = 0; e < d(28, 1); ++e)
      if (d(32 + 4 * e, 1) == uart[k][0] && d(33 + 4 * e, 1) == uart[k][1]) {
        irq = d(35 + 4 * e, 1);
        break;
      }
    put(499 + k, 1, irq, "UART interrupt " + std::to_string(k));
  }
  put(506, 1, d(29, 1), "hub byte 29");
  put(507, 1, misc ? Le(*misc, 28, 1) & 1 : 0, "misc bit 0");

  // Start-up copy.
  if (hobA) {
    const Bytes& a = *hobA;
    for (unsigned i = 0; i < 3; ++i) {
      // There are three A records of 20 bytes from 0 and three B records of 28 bytes from 60. The
      // block stores each field for the three records side by side, so record i lands at base +
      // width * i.
      const std::size_t ra = 20 * i, rb = 60 + 28 * i;
      put(508 + i, 1, Le(a, ra + 1, 1), "A byte 1");
      put(511 + i, 1, Le(a, rb, 1), "B byte 0");
      put(514 + i, 1, Le(a, rb + 1, 1), "B byte 1");
      put(517 + 2 * i, 2, Le(a, rb + 2, 2), "B bytes 2-3");
      put(523 + i, 1, Le(a, rb + 4, 1), "B byte 4");
      put(526 + 4 * i, 4, Le(a, rb + 8, 4), "B bytes 8-11");
      put(538 + 2 * i, 2, Le(a, rb + 12, 2), "B bytes 12-13");
      put(544 + 4 * i, 4, Le(a, rb + 16, 4), "B bytes 16-19");
      for (unsigned n = 0; n < 4; ++n) {
        // Fields with four entries per record are laid out entry-major: entry n of record i sits
        // at 556 + 6n + 2i, so n = 1, i = 2 gives 566.
        put(556 + 6 * n + 2 * i, 2, Le(a, rb + 20 + 2 * n, 2), "B bytes 20-27");
        put(580 + 12 * n + 4 * i, 4, Le(a, ra + 4 + 4 * n, 4), "A bytes 4-19");
      }
      put(628 + 4 * i, 4, Le(a, ra, 1), "A byte 0");
    }
  }
  put(642, 1, facts.processorClass, "processor class");
  put(655, 2, 0x1800, "PM base");
  put(657, 4, 0xFE000000, "hub MMIO base");
  if (hobC) {
    const std::uint64_t c = Le(*hobC, 24, 4);
    put(661, 1, c & 1, "C bit 0");
    put(662, 1, (c >> 1) & 1, "C bit 1");
    put(663, 1, (c >> 2) & 1, "C bit 2");
    put(665, 1, (c >> 3) & 1, "C bit 3");
    // Bit 11 of a register chosen by hub class, inverted, and written only when the C HOB exists.
    put(666, 1, ((peek(hubClass == 4 ? 0xE06E0A48 : 0xE06E0708, 4) >> 11) & 1) ^ 1, "pad");
  }
  // Offset 664 sits between the C bits and is written only with the D HOB, as 1 when bits 12-15 of
  // its word 28 equal 1.
  if (hobD) put(664, 1, ((Le(*hobD, 28, 4) >> 12) & 0xF) == 1, "D nibble");
  put(667, 1, d(15371, 1) & 3, "hub byte 15371");
  put(668, 1, 1, "HOB changed");
  for (unsigned i = 0; i < ports; ++i) put(669 + i, 1, d(1045 + 492 * i, 1), "root port byte");

  // Function 5 and the register of 0:20.1.
  std::uint64_t function5 = 0;
  // Function 5 counts as 0 for Device IDs 0x5186 and 0x5187, or when bit 19 of the register at
  // 0xFE001E34 is set. Otherwise it is 1 unless the dword at 0x60 behind its BAR reads 0x7FFF.
  if (hubId != 0x5186 && hubId != 0x5187 && !((peek(0xFE001E34, 4) >> 19) & 1))
    function5 = peek((peek(Cfg(31, 5, 0x10), 4) & 0xFFFFF000) + 0x60, 4) != 0x7FFF;
  put(697, 1, function5, "function 5");
  if (peek(Cfg(20, 1, 0), 4) != 0xFFFFFFFF) {
    auto bar = [&]() {
      const std::uint64_t low = peek(Cfg(20, 1, 0x10), 4);
      std::uint64_t a = low;
      // Type bits 1-2 equal to 2 mark a 64-bit memory BAR, whose upper half sits in the next
      // register. The low four flag bits are cleared in both cases.
      if (((low >> 1) & 3) == 2) a |= peek(Cfg(20, 1, 0x14), 4) << 32;
      return a & ~0xFull;
    };
    std::uint64_t address = bar();
    if (address == 0) {
      // An unassigned BAR is given 0xFE600000 on this local machine so the register read lands in
      // a known window.
      m.PokeMmio(Cfg(20, 1, 0x10), 4, 0xFE600000);
      address = bar();
    }
    put(698, 4, peek(address + 0xC110, 4), "register of 0:20.1");
  }
  for (unsigned n = 0; n < 18; ++n) {
    const std::uint8_t hub4Row[18] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                      7,    0,    0xFF, 0x10, 0x24, 8,    4,    0xFF, 0xFF};
    // Hub class 4 uses a fixed even row. Other classes read it from the PCH HOB, whose 8-byte
    // entries start at 14808 with the odd byte next.
    put(706 + n, 1, hubClass == 4 ? hub4Row[n] : d(14808 + 8 * n, 1), "row even");
    put(738 + n, 1, d(14809 + 8 * n, 1), "row odd");
  }
  put(724, 2, peek(0xE0882778, 2) & 0xFFE0, "sideband word");
  put(726, 2, 0x00AD, "0xAD");
  put(728, 2, 0x0073, "0x73");
  put(730, 4, hobB ? Le(*hobB, 0, 4) : 0, "B word 0");
  put(734, 1, hubClass == 4 ? 14 : hubClass == 5 ? 10 : 0, "hub count 14");
  put(735, 1, hubClass == 4 ? 10 : hubClass == 5 ? 4 : 0, "hub count 10");
  put(736, 1, peek(Cfg(23, 0, 0), 2) != 0xFFFF ? peek(Cfg(23, 0, 0x96), 1) : 0, "SATA byte 0x96");
  put(737, 1, (d(14952, 4) >> 1) & 1, "hub bit 14952.1");
  for (unsigned j = 0; j < 2; ++j) {
    const std::size_t r = 15395 + 68 * j;
    put(756 + 4 * j, 4, 0, "record zero");
    put(764 + 2 * j, 2, d(r + 1, 1), "record byte 1");
    std::uint64_t word4 = d(r + 4, 4);
    // On hub class 4, a zero word 4 is replaced by a per-record default rather than written as
    // zero.
    if (word4 == 0 && hubClass == 4) word4 = j == 0 ? 0x080E0013 : 0x08110016;
    put(771 + 4 * j, 4, word4, "record word 4");
    put(779 + j, 1, d(r + 8, 1), "record byte 8");
    // Word n of record j goes to 781 + 8n + 4j, so the two records interleave.
    for (unsigned n = 0; n < 11; ++n) put(781 + 8 * n + 4 * j, 4, d(r + 12 + 4 * n, 4), "record words");
    put(881 + 4 * j, 4, d(r + 56, 4), "record word 56");
  }
  if (hobE) {
    put(768, 1, Le(*hobE, 8, 1) & 1, "E byte 8");
    put(769, 1, Le(*hobE, 12, 1) & 1, "E byte 12");
  }
  put(770, 1, (d(24, 4) >> 1) & 1, "hub bit 24.1");
  // Without the B HOB these two words default to 255, unlike word 0, which defaults to 0.
  put(869, 4, hobB ? Le(*hobB, 4, 4) : 255, "B word 4");
  put(873, 4, hobB ? Le(*hobB, 8, 4) : 255, "B word 8");
  put(877, 4, (d(24, 4) >> 2) & 1, "hub bit 24.2");
  // Fields follow the order of the put calls rather than offset order; for example, 664 follows
  // 666 and 768 follows 881.
  return f;
}

}  // namespace nvs_oracle
