// The NHLT search through the XSDT, the RSDT fallback and malformed roots, over a small
// memory of placed tables.
#include "acpi_fixups/nhlt_search.h"

#include <gtest/gtest.h>

#include "acpi_fixups/nhlt_search_test_support.h"

namespace {

using nhlt_testing::Memory;
using nhlt_testing::Root;
using nhlt_testing::RootPointer;
using nhlt_testing::Table;

constexpr std::uint64_t kRsdp = 0x1000, kXsdt = 0x2000, kRsdt = 0x3000;
constexpr std::uint64_t kFacp = 0x4000, kNhlt = 0x5000, kNhlt2 = 0x6000, kNhltRsdtOnly = 0x7000;

struct Case {
  const char* what;
  std::uint8_t revision;
  std::uint64_t xsdt;         // root pointer's XSDT address
  std::uint32_t rsdt;         // root pointer's RSDT address
  const char* xsdtSignature;  // of the table placed at kXsdt
  std::vector<std::uint64_t> xsdtEntries;
  std::vector<std::uint64_t> rsdtEntries;
  bool found;
  std::uint64_t address;
  std::uint32_t length;
};

TEST(NhltSearch, XsdtFirstThenRsdtAndFirstMatchWins) {
  const std::vector<Case> cases = {
      {"found through the XSDT", 2, kXsdt, kRsdt, "XSDT", {kFacp, kNhlt}, {kNhltRsdtOnly}, true, kNhlt, 48},
      {"zero entries are skipped", 2, kXsdt, kRsdt, "XSDT", {0, 0, kNhlt}, {}, true, kNhlt, 48},
      {"the first NHLT wins", 2, kXsdt, kRsdt, "XSDT", {kNhlt2, kNhlt}, {}, true, kNhlt2, 40},
      {"XSDT address 0 falls back to the RSDT",
       2,
       0,
       kRsdt,
       "XSDT",
       {kNhlt},
       {kFacp, kNhltRsdtOnly},
       true,
       kNhltRsdtOnly,
       44},
      {"a table without the XSDT signature falls back",
       2,
       kXsdt,
       kRsdt,
       "FACP",
       {kNhlt},
       {kNhltRsdtOnly},
       true,
       kNhltRsdtOnly,
       44},
      {"a revision-1 root pointer has no XSDT",
       1,
       kXsdt,
       kRsdt,
       "XSDT",
       {kNhlt},
       {kNhltRsdtOnly},
       true,
       kNhltRsdtOnly,
       44},
      {"an XSDT without NHLT does not fall back", 2, kXsdt, kRsdt, "XSDT", {kFacp}, {kNhltRsdtOnly}, false, 0, 0},
      {"no root table", 2, 0, 0, "XSDT", {kNhlt}, {kNhlt}, false, 0, 0},
      {"an entry at unreadable memory is passed over",
       2,
       kXsdt,
       kRsdt,
       "XSDT",
       {0x9999000, kNhlt},
       {},
       true,
       kNhlt,
       48},
  };
  for (const Case& c : cases) {
    Memory m;
    m.Place(kRsdp, RootPointer(c.revision, c.rsdt, c.xsdt));
    std::vector<std::uint8_t> xsdt = Root("XSDT", c.xsdtEntries);
    std::memcpy(xsdt.data(), c.xsdtSignature, 4);
    m.Place(kXsdt, xsdt);
    m.Place(kRsdt, Root("RSDT", c.rsdtEntries));
    m.Place(kFacp, Table("FACP", 276));
    m.Place(kNhlt, Table("NHLT", 48));
    m.Place(kNhlt2, Table("NHLT", 40));
    m.Place(kNhltRsdtOnly, Table("NHLT", 44));
    NhltLocation found{};
    EXPECT_EQ(c.found, NhltFind(m.Reader(), kRsdp, &found)) << c.what;
    if (c.found) {
      EXPECT_EQ(c.address, found.address) << c.what;
      EXPECT_EQ(c.length, found.length) << c.what;
    }
  }
}

// Root tables whose length does not cover their entries, or a root pointer that cannot
// be read, end the search without reading outside the memory.
TEST(NhltSearch, MalformedRootsEndTheSearch) {
  Memory m;
  std::vector<std::uint8_t> xsdt = Root("XSDT", {kFacp});
  nhlt_testing::PutLe(xsdt, 4, 0xFFFFFFF0, 4);  // claims far more entries than there are
  m.Place(kRsdp, RootPointer(2, 0, kXsdt));
  m.Place(kXsdt, xsdt);
  m.Place(kFacp, Table("FACP", 276));
  NhltLocation found{};
  EXPECT_FALSE(NhltFind(m.Reader(), kRsdp, &found));  // the second entry cannot be read

  Memory empty;
  EXPECT_FALSE(NhltFind(empty.Reader(), kRsdp, &found));
  EXPECT_FALSE(NhltFind(m.Reader(), 0, &found));

  Memory shortRoot;
  std::vector<std::uint8_t> rsdt = Root("RSDT", {kNhlt});
  nhlt_testing::PutLe(rsdt, 4, 30, 4);  // shorter than its own header: no entries
  shortRoot.Place(kRsdp, RootPointer(0, kRsdt, 0));
  shortRoot.Place(kRsdt, rsdt);
  shortRoot.Place(kNhlt, Table("NHLT", 48));
  EXPECT_FALSE(NhltFind(shortRoot.Reader(), kRsdp, &found));
}

}  // namespace
