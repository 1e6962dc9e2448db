/*
 * Checks the MTRR calculator against a simulated processor (MtrrTestCpu), whose configuration
 * MtrrQueryCpu then reports, and against the mtrr_oracle helpers. Each test builds a settings
 * block and applies requests through MtrrSetRangeInSettings or MtrrSetRangeInBlock. It then
 * compares the registers, the type the processor sees per 4 KiB page, and the oracle's exhaustive
 * minimum register count. Every failing request must leave the block byte-for-byte unchanged. Each
 * test constructs its MtrrTestCpu before the first call.
 */
#include "platform_services/mtrr_calculator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform_services/mtrr_effective.h"
#include "platform_services/mtrr_test_cpu.h"
#include "platform_services/mtrr_test_oracle.h"

namespace {

using mtrr_oracle::kUC;
using mtrr_oracle::kWB;
using mtrr_oracle::kWC;
using mtrr_oracle::kWP;
using mtrr_oracle::kWT;

constexpr UINT64 kMiB = 1ULL << 20;
constexpr UINT64 kGiB = 1ULL << 30;
constexpr UINT64 kEnableBits = kMtrrDefaultEnable | kMtrrDefaultFixedEnable;

// The cast lets invalid raw values such as 2, 7 or 0x106 reach the calculator.
MtrrMemoryType Type(UINT32 t) { return static_cast<MtrrMemoryType>(t); }

// A block with no variable registers whose fixed registers all hold the default type.
MtrrSettings EmptyBlock(UINT32 defaultType) {
  MtrrSettings s{};
  s.defaultType = defaultType;
  // Multiplying by 0x0101010101010101 copies the one-byte type into all eight bytes. For example,
  // kWB (6) gives 0x0606060606060606 and kUC gives 0.
  for (UINT64& f : s.fixed) f = 0x0101010101010101ULL * defaultType;
  return s;
}

// Compares the whole block at once: default type, fixed and variable registers.
bool Same(const MtrrSettings& a, const MtrrSettings& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

struct Request {
  UINT64 base, length;
  UINT32 type;
};

TEST(MtrrSetRangeInSettings, RejectsBadRequestsAndLeavesTheBlockAlone) {
  MtrrTestCpu cpu({.addressWidth = 39, .variableCount = 10});
  const UINT64 top = 1ULL << 39;
  struct Case {
    const char* name;
    UINT64 base, length;
    UINT32 type;
    EFI_STATUS status;
  };
  // Several cases hit the width checks. top - 0x1000 + 0x2000 passes the top by one page, and the
  // wrapping length overflows base + length and is caught by the length > space - base check. The
  // unit cases follow the fixed layout: 64 KiB units below 0x80000, 16 KiB units to 0xC0000, 4 KiB
  // units to 1 MiB.
  const Case cases[] = {
      {"length 0", 0x100000, 0, kWB, EFI_INVALID_PARAMETER},
      {"type 2", 0x100000, 0x100000, 2, EFI_INVALID_PARAMETER},
      {"type 3", 0x100000, 0x100000, 3, EFI_INVALID_PARAMETER},
      {"type 7", 0x100000, 0x100000, 7, EFI_INVALID_PARAMETER},
      {"type 0x106", 0x100000, 0x100000, 0x106, EFI_INVALID_PARAMETER},
      {"base beyond the width", top, 0x1000, kWB, EFI_UNSUPPORTED},
      {"end beyond the width", top - 0x1000, 0x2000, kWB, EFI_UNSUPPORTED},
      {"length wrapping around", 0x100000, ~0ULL - 0xFFF, kWB, EFI_UNSUPPORTED},
      {"0x80100 is not on a 16 KiB unit", 0x80100, 0x3F00, kUC, EFI_UNSUPPORTED},
      {"0x84000 + 0x2000 ends inside a 16 KiB unit", 0x84000, 0x2000, kUC, EFI_UNSUPPORTED},
      {"0x10000 + 0x8000 ends inside a 64 KiB unit", 0x10000, 0x8000, kUC, EFI_UNSUPPORTED},
      {"variable range not on 4 KiB", 0x100800, 0x1000, kWB, EFI_UNSUPPORTED},
      {"variable length not on 4 KiB", 0x200000, 0x1800, kWB, EFI_UNSUPPORTED},
  };
  // Each case starts from a fresh block, so one case cannot affect the next.
  for (const Case& c : cases) {
    MtrrSettings block = EmptyBlock(kUC);
    const MtrrSettings before = block;
    EXPECT_EQ(c.status, MtrrSetRangeInSettings(&block, c.base, c.length, Type(c.type))) << c.name;
    EXPECT_TRUE(Same(before, block)) << c.name;
  }
  EXPECT_TRUE(cpu.Violations().empty());
}

TEST(MtrrSetRangeInSettings, UnusableProcessorsAreRefused) {
  struct Case {
    const char* name;
    MtrrTestCpu::Config config;
  };
  const Case cases[] = {
      {"no MTRR feature flag", {.featureFlag = false}},
      {"no fixed registers", {.fixedSupported = false}},
      {"no variable registers", {.variableCount = 0}},
  };
  for (const Case& c : cases) {
    MtrrTestCpu cpu(c.config);
    MtrrSettings block = EmptyBlock(kUC);
    const MtrrSettings before = block;
    // Both the block path and the live-register path must refuse, and the access log shows neither
    // wrote an MSR.
    EXPECT_EQ(EFI_UNSUPPORTED, MtrrSetRangeInSettings(&block, 0x100000, 0x100000, MtrrWriteBack)) << c.name;
    EXPECT_EQ(EFI_UNSUPPORTED, MtrrSetRangeInSettings(nullptr, 0x100000, 0x100000, MtrrWriteBack)) << c.name;
    EXPECT_TRUE(Same(before, block)) << c.name;
    for (const std::string& access : cpu.Log()) EXPECT_EQ(std::string::npos, access.find("wrmsr")) << c.name;
    // Without the feature flag, even the capability register must not be read.
    if (!c.config.featureFlag) {
      for (const std::string& access : cpu.Log()) EXPECT_NE("rdmsr FE", access) << "capability read without the flag";
    }
  }
}

TEST(MtrrCpuInfo, AddressWidthRule) {
  struct Case {
    UINT32 maxExtended, reported, width;
  };
  // The expected widths show the rule. With leaf 0x80000008 the reported width is used; below it
  // the width is 36 whatever is reported; 63 is limited to 52; 0 becomes 20.
  const Case cases[] = {
      {0x80000008, 39, 39}, {0x80000008, 46, 46}, {0x80000007, 46, 36}, {0x80000008, 63, 52}, {0x80000008, 0, 20},
  };
  for (const Case& c : cases) {
    MtrrTestCpu cpu({.addressWidth = c.reported, .maxExtendedLeaf = c.maxExtended});
    const MtrrCpuInfo info = MtrrQueryCpu();
    EXPECT_EQ(c.width, info.addressWidth) << c.maxExtended << " " << c.reported;
    EXPECT_EQ((1ULL << c.width) - 1, info.validBitsMask);
    // addressMask is the valid-bits mask with the 12 page-offset bits cleared.
    EXPECT_EQ(((1ULL << c.width) - 1) & ~0xFFFULL, info.addressMask);
  }
  // Only 32 pairs fit in a settings block.
  EXPECT_EQ(32u, MtrrCpuInfoFrom(true, 0x1FF, 39).variableCount);
  EXPECT_TRUE(MtrrCpuInfoFrom(true, 0x1FF, 39).usable);
}

TEST(MtrrSetRangeInSettings, RangeEndingExactlyAtTheTopOfTheSpace) {
  struct Case {
    UINT32 maxExtended, width;
  };
  // The width-36 case has no leaf 0x80000008, so its reported 39 is ignored and the top is 2^36.
  for (const Case c : {Case{0x80000008, 39}, Case{0x80000000, 36}}) {
    MtrrTestCpu cpu({.addressWidth = 39, .maxExtendedLeaf = c.maxExtended});
    const UINT64 top = 1ULL << c.width;
    MtrrSettings block = EmptyBlock(kUC);
    ASSERT_EQ(EFI_SUCCESS, MtrrSetRangeInSettings(&block, top / 2, top / 2, MtrrWriteBack));
    // One register: base 2^(width-1), mask selecting only the top address bit.
    EXPECT_EQ((top / 2) | kWB, block.variables[0].base);
    EXPECT_EQ((top / 2) | kMtrrVariableValid, block.variables[0].mask);
    EXPECT_EQ(1, mtrr_oracle::ValidRegisterCount(block, 10));
    EXPECT_EQ(kEnableBits | kUC, block.defaultType);
    // The last page of the space.
    ASSERT_EQ(EFI_SUCCESS, MtrrSetRangeInSettings(&block, top - 0x1000, 0x1000, MtrrUncacheable));
    // The last page stays at the UC default. Two registers must cover this, since UC overrides
    // overlapping types in the effective list.
    mtrr_oracle::TypeMap expected(top, kUC);
    expected.Set(top / 2, top - 0x1000, kWB);
    EXPECT_EQ("", mtrr_oracle::CompareVariable(block, 10, c.width, expected, kMiB));
    EXPECT_EQ(2, mtrr_oracle::ValidRegisterCount(block, 10));
  }
}

TEST(MtrrSetRangeInSettings, SettingTheTypeARangeAlreadyHasChangesNoRegister) {
  MtrrTestCpu cpu({});
  MtrrSettings block = EmptyBlock(kUC);
  // Sets up WB over [0, 2 GiB) and WP over [3 GiB, 3.25 GiB).
  ASSERT_EQ(EFI_SUCCESS, MtrrSetRangeInSettings(&block, 0, 2 * kGiB, MtrrWriteBack));
  ASSERT_EQ(EFI_SUCCESS, MtrrSetRangeInSettings(&block, 0xC0000000, 0x10000000, MtrrWriteProtected));
  const MtrrSettings before = block;
  const Request same[] = {
      {kGiB, 512 * kMiB, kWB},        // inside the write-back register
      {0xC0000000, 0x10000000, kWP},  // exactly the write-protected register
      {0xD0000000, 0x30000000, kUC},  // uncacheable by default
      {0x100000, 0x100000, kWB},      // just above the first MiB
  };
  for (const Request& r : same) {
    MtrrCalcReport report{};
    // Uses the block path with a report so variableChanged can be checked. An already matching
    // range leaves SetVariablePart before any register is touched.
    ASSERT_EQ(EFI_SUCCESS, MtrrSetRangeInBlock(MtrrQueryCpu(), &block, r.base, r.length, Type(r.type), &report));
    EXPECT_FALSE(report.variableChanged) << std::hex << r.base;
    EXPECT_EQ(0, std::memcmp(before.variables, block.variables, sizeof(block.variables))) << std::hex << r.base;
  }
  // A block whose enable bits are clear gets them, and nothing else changes.
  block.defaultType = kUC;
  ASSERT_EQ(EFI_SUCCESS, MtrrSetRangeInSettings(&block, kGiB, kGiB, MtrrWriteBack));
  EXPECT_EQ(kEnableBits | kUC, block.defaultType);
  EXPECT_EQ(0, std::memcmp(before.variables, block.variables, sizeof(block.variables)));
}

TEST(MtrrSetRangeInSettings, NeedingOneRegisterMoreThanVcntIsRefusedAndChangesNothing) {
  constexpr UINT32 kVcnt = 4;
  MtrrTestCpu cpu({.addressWidth = 36, .variableCount = kVcnt});
  MtrrSettings block = EmptyBlock(kUC);
  mtrr_oracle::TypeMap map(1ULL << 36, kUC);
  // Separate write-back islands over an uncacheable default: one register each.
  for (UINT32 i = 0; i < kVcnt; ++i) {
    // The islands sit at 64, 128, 192 and 256 MiB, each 16 MiB and aligned to its size, so each
    // needs exactly one register.
    const UINT64 base = (i + 1) * 64 * kMiB;
    ASSERT_EQ(EFI_SUCCESS, MtrrSetRangeInSettings(&block, base, 16 * kMiB, MtrrWriteBack)) << i;
    map.Set(base, base + 16 * kMiB, kWB);
  }
  EXPECT_EQ(static_cast<int>(kVcnt), mtrr_oracle::ValidRegisterCount(block, kVcnt));
  const MtrrSettings before = block;
  // A fifth island at 320 MiB; the oracle confirms five registers would be the minimum.
  const UINT64 extra = (kVcnt + 1) * 64 * kMiB;
  mtrr_oracle::TypeMap wanted = map;
  wanted.Set(extra, extra + 16 * kMiB, kWB);
  ASSERT_EQ(static_cast<int>(kVcnt) + 1, mtrr_oracle::MinimumRegisters(wanted, kUC, 36, kMiB));
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, MtrrSetRangeInSettings(&block, extra, 16 * kMiB, MtrrWriteBack));
  EXPECT_TRUE(Same(before, block));
  // A request the existing registers can absorb still works.
  EXPECT_EQ(EFI_SUCCESS, MtrrSetRangeInSettings(&block, 64 * kMiB, 8 * kMiB, MtrrWriteBack));
}

TEST(MtrrSetRangeInSettings, FixedPartSetsExactlyTheCoveredTypeBytes) {
  struct Case {
    const char* name;
    UINT64 base, length;
    UINT32 type;
    std::vector<std::pair<int, UINT64>> registers;  // fixed registers that change, with their new value
  };
  // Each fixed register holds eight one-byte types. Register 0 covers [0, 512 KiB) in 64 KiB
  // units, registers 1 and 2 cover up to 768 KiB in 16 KiB units, and registers 3 to 10 cover the
  // rest in 4 KiB units. For example, 0x30000 is 64 KiB unit 3, so byte 3 of register 0 becomes WT
  // (4), giving 0x04000000.
  const Case cases[] = {
      {"first 512 KiB", 0, 0x80000, kWB, {{0, 0x0606060606060606}}},
      {"one 64 KiB unit", 0x30000, 0x10000, kWT, {{0, 0x0000000004000000}}},
      {"legacy video", 0xA0000, 0x20000, kWC, {{2, 0x0101010101010101}}},
      {"two 16 KiB units", 0x84000, 0x8000, kWP, {{1, 0x0000000000050500}}},
      {"option ROM area by 4 KiB", 0xC0000, 0x9000, kWP, {{3, 0x0505050505050505}, {4, 0x05}}},
      {"last 4 KiB unit", 0xFF000, 0x1000, kWB, {{10, 0x0600000000000000}}},
      {"units of three sizes",
       0x70000,
       0x54000,
       kWT,
       {{0, 0x0400000000000000}, {1, 0x0404040404040404}, {2, 0x0404040404040404}, {3, 0x04040404}}},
  };
  MtrrTestCpu cpu({});
  for (const Case& c : cases) {
    MtrrSettings block = EmptyBlock(kUC);
    MtrrSettings expected = block;
    for (const auto& [index, value] : c.registers) expected.fixed[index] = value;
    expected.defaultType |= kEnableBits;
    ASSERT_EQ(EFI_SUCCESS, MtrrSetRangeInSettings(&block, c.base, c.length, Type(c.type))) << c.name;
    EXPECT_TRUE(Same(expected, block)) << c.name;
    // Every 4 KiB page of the first MiB is checked as the processor reads it, not only the
    // registers expected to change.
    for (UINT64 a = 0; a < kMiB; a += 0x1000) {
      const UINT32 want = (a >= c.base && a < c.base + c.length) ? c.type : kUC;
      ASSERT_EQ(want, mtrr_oracle::ProcessorFixedType(block, a)) << c.name << " at " << std::hex << a;
    }
  }
}

TEST(MtrrSetRangeInSettings, RangeAcrossTheFirstMiBSetsBothParts) {
  MtrrTestCpu cpu({});
  MtrrSettings block = EmptyBlock(kUC);
  // The range ends at 2 MiB. [0xF0000, 1 MiB) is 4 KiB units in registers 9 and 10, and [1 MiB, 2
  // MiB) needs one variable register.
  ASSERT_EQ(EFI_SUCCESS, MtrrSetRangeInSettings(&block, 0xF0000, 0x110000, MtrrWriteBack));
  EXPECT_EQ(0x0606060606060606ULL, block.fixed[9]);
  EXPECT_EQ(0x0606060606060606ULL, block.fixed[10]);
  // Register 8 ends at 0xF0000, so it stays at the UC default.
  EXPECT_EQ(0ULL, block.fixed[8]);
  mtrr_oracle::TypeMap expected(1ULL << 39, kUC);
  expected.Set(kMiB, 2 * kMiB, kWB);
  EXPECT_EQ("", mtrr_oracle::CompareVariable(block, 10, 39, expected, kMiB));
  EXPECT_EQ(1, mtrr_oracle::ValidRegisterCount(block, 10));
  // A failing fixed part (0x81000 is not on a 16 KiB unit) keeps the variable part
  // from being stored as well.
  const MtrrSettings before = block;
  // The variable part is computed first and succeeds, then the fixed part fails. Because both
  // worked on a copy, nothing is stored.
  EXPECT_EQ(EFI_UNSUPPORTED, MtrrSetRangeInSettings(&block, 0x81000, 0x300000 - 0x81000, MtrrWriteThrough));
  EXPECT_TRUE(Same(before, block));
}

TEST(MtrrSetRangeInSettings, KeepsRegistersThatStayInTheirSlots) {
  MtrrTestCpu cpu({});
  const MtrrCpuInfo info = MtrrQueryCpu();
  MtrrSettings block = EmptyBlock(kUC);
  // Seeded directly into slots 5 and 7, leaving slots 0 to 4 free.
  block.variables[5] = MtrrEncodeVariable({0, 2 * kGiB, kWB}, info);
  block.variables[7] = MtrrEncodeVariable({8 * kGiB, kGiB, kWT}, info);
  ASSERT_EQ(EFI_SUCCESS, MtrrSetRangeInSettings(&block, kGiB, 256 * kMiB, MtrrUncacheable));
  // The write-back register stays in slot 5; the write-through one is no longer wanted,
  // the new uncacheable register takes the first free slot.
  EXPECT_EQ(MtrrEncodeVariable({0, 2 * kGiB, kWB}, info).base, block.variables[5].base);
  EXPECT_EQ(MtrrEncodeVariable({0, 2 * kGiB, kWB}, info).mask, block.variables[5].mask);
  EXPECT_EQ(MtrrEncodeVariable({8 * kGiB, kGiB, kWT}, info).base, block.variables[7].base);
  // Making [8 GiB, 9 GiB) UC matches the default, so the WT register in slot 7 is cleared.
  ASSERT_EQ(EFI_SUCCESS, MtrrSetRangeInSettings(&block, 8 * kGiB, kGiB, MtrrUncacheable));
  EXPECT_EQ(0ULL, block.variables[7].mask & kMtrrVariableValid);
  // The UC register placed by the first call kept slot 0, the first free slot.
  EXPECT_EQ(MtrrEncodeVariable({kGiB, 256 * kMiB, kUC}, info).base, block.variables[0].base);
  EXPECT_EQ(MtrrEncodeVariable({kGiB, 256 * kMiB, kUC}, info).mask, block.variables[0].mask);
  EXPECT_EQ(2, mtrr_oracle::ValidRegisterCount(block, 10));
}

// Memory maps of a client board, built the way firmware builds them, checked against
// the processor's reading of the result and the exhaustive minimum.
TEST(MtrrSetRangeInSettings, ClientBoardMaps) {
  constexpr UINT64 kTolud = 0x8F800000;   // top of low usable memory, not a power of two
  constexpr UINT64 kTouud = 0x46F800000;  // top of upper usable memory, not a power of two
  constexpr UINT64 kFlash = 0xFF000000;
  constexpr UINT64 kAperture = 0x4000000000;
  struct Case {
    const char* name;
    UINT32 defaultType;
    std::vector<Request> requests;
  };
  const Case cases[] = {
      {"early boot: WB below TOLUD and above 4 GiB, flash WP",
       kUC,
       {{0, kTolud, kWB}, {4 * kGiB, kTouud - 4 * kGiB, kWB}, {kFlash, 16 * kMiB, kWP}}},
      {"0-4 GiB WB with the MMIO hole punched out, aperture WC above 4 GiB",
       kUC,
       {{0, 4 * kGiB, kWB},
        {kTolud, 4 * kGiB - kTolud, kUC},
        {4 * kGiB, kTouud - 4 * kGiB, kWB},
        {kAperture, 256 * kMiB, kWC},
        {kFlash, 16 * kMiB, kWP}}},
      {"write-back default with the exceptions only",
       kWB,
       {{kTolud, 4 * kGiB - kTolud, kUC}, {kAperture, 512 * kMiB, kWC}, {0xA0000, 0x20000, kUC}}},
      {"graphics stolen memory WT and a PCIe window inside low memory",
       kUC,
       {{0, kTolud, kWB}, {0x8B800000, 0x4000000, kWT}, {0x80000000, 0x200000, kUC}, {kFlash, 16 * kMiB, kWP}}},
  };
  for (const Case& c : cases) {
    MtrrTestCpu cpu({.addressWidth = 39, .variableCount = 10});
    MtrrSettings block = EmptyBlock(c.defaultType);
    mtrr_oracle::TypeMap expected(1ULL << 39, c.defaultType);
    for (const Request& r : c.requests) {
      ASSERT_EQ(EFI_SUCCESS, MtrrSetRangeInSettings(&block, r.base, r.length, Type(r.type)))
          << c.name << " " << std::hex << r.base;
      expected.Set(r.base, r.base + r.length, r.type);
      // Checked after every request, so a wrong intermediate state is caught at the request that
      // caused it.
      ASSERT_EQ("", mtrr_oracle::CompareVariable(block, 10, 39, expected, kMiB)) << c.name;
      for (UINT64 a = 0; a < kMiB; a += 0x1000) {
        ASSERT_EQ(expected.At(a), mtrr_oracle::ProcessorFixedType(block, a)) << c.name << std::hex << a;
      }
    }
    const int minimum = mtrr_oracle::MinimumRegisters(expected, c.defaultType, 39, kMiB);
    // No correct block can use fewer registers than the exhaustive minimum, so this bound means
    // the calculator reached it.
    EXPECT_LE(mtrr_oracle::ValidRegisterCount(block, 10), minimum) << c.name << ": " << expected.Describe();
  }
}

TEST(MtrrSetRangeInSettings, WindowBeyondTheScratchAreaIsRefused) {
  MtrrTestCpu cpu({.addressWidth = 39, .variableCount = 32});
  const MtrrCpuInfo info = MtrrQueryCpu();
  MtrrSettings block = EmptyBlock(kUC);
  // Write-back ranges with ragged 4 KiB edges inside each 64 GiB quarter of the lower
  // half: all fall into one window, and each edge splits into about 24 pieces.
  constexpr UINT64 k64G = 64 * kGiB;
  // The largest scratch use seen among successful calls.
  UINTN peak = 0;
  EFI_STATUS last = EFI_SUCCESS;
  MtrrSettings before = block;
  for (UINT64 k = 0; k < 4; ++k) {
    // Each range starts three pages after and ends five pages before a 64 GiB boundary. k = 0 also
    // skips the first MiB, which belongs to the fixed registers.
    const UINT64 base = k * k64G + (k == 0 ? kMiB : 0) + 0x3000;
    const UINT64 end = (k + 1) * k64G - 0x5000;
    // Snapshot before each call, so the failing call can be shown to leave the block untouched.
    before = block;
    MtrrCalcReport report{};
    last = MtrrSetRangeInBlock(info, &block, base, end - base, MtrrWriteBack, &report);
    if (last == EFI_BUFFER_TOO_SMALL) {
      EXPECT_GT(report.scratch.needed, kMtrrScratchSize);
      break;
    }
    ASSERT_EQ(EFI_SUCCESS, last) << k;
    EXPECT_LE(report.scratch.peak, kMtrrScratchSize);
    peak = report.scratch.peak > peak ? report.scratch.peak : peak;
  }
  // The loop must end on EFI_BUFFER_TOO_SMALL within the four ranges.
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL, last);
  EXPECT_TRUE(Same(before, block));
  EXPECT_GT(peak, 0u);
}

TEST(MtrrBuildEffectiveList, LaysWriteBackThenOtherTypesThenUncacheable) {
  MtrrTestCpu cpu({.addressWidth = 36, .variableCount = 8});
  const MtrrCpuInfo info = MtrrQueryCpu();
  MtrrSettings block{};
  // UC default with both enable bits set.
  block.defaultType = kUC | kEnableBits;
  // Register order is deliberately the reverse of precedence.
  block.variables[0] = MtrrEncodeVariable({0x40000000, 0x10000000, kUC}, info);
  block.variables[1] = MtrrEncodeVariable({0x20000000, 0x20000000, kWT}, info);
  block.variables[2] = MtrrEncodeVariable({0x60000000, 0x20000000, kWC}, info);
  block.variables[3] = MtrrEncodeVariable({0, 0x80000000, kWB}, info);
  // Mask 0 lacks the valid bit, so this WP base is ignored.
  block.variables[4] = {0x100000000 | kWP, 0};  // not valid: ignored
  MtrrRange storage[32];
  MtrrRangeList list;
  ASSERT_EQ(EFI_SUCCESS, MtrrBuildEffectiveList(block, info, storage, 32, &list));
  // The WB register over [0, 2 GiB) is cut by WT [512 MiB, 1 GiB), UC [1 GiB, 1.25 GiB) and WC
  // [1.5 GiB, 2 GiB). The UC default fills [2 GiB, 2^36), so the list covers the whole space.
  const MtrrRange expected[] = {
      {0, 0x20000000, kWB},          {0x20000000, 0x20000000, kWT}, {0x40000000, 0x10000000, kUC},
      {0x50000000, 0x10000000, kWB}, {0x60000000, 0x20000000, kWC}, {0x80000000, (1ULL << 36) - 0x80000000, kUC},
  };
  ASSERT_EQ(std::size(expected), list.count);
  for (UINT32 i = 0; i < list.count; ++i) {
    EXPECT_EQ(expected[i].base, list.entries[i].base) << i;
    EXPECT_EQ(expected[i].length, list.entries[i].length) << i;
    EXPECT_EQ(expected[i].type, list.entries[i].type) << i;
  }
  // Pairs beyond VCNT do not count.
  block.variables[9] = MtrrEncodeVariable({0x800000000, 0x100000000, kWB}, info);
  ASSERT_EQ(EFI_SUCCESS, MtrrBuildEffectiveList(block, info, storage, 32, &list));
  EXPECT_EQ(std::size(expected), list.count);
}

TEST(MtrrBuildEffectiveList, RejectsBlocksItCannotDescribe) {
  MtrrTestCpu cpu({.addressWidth = 36, .variableCount = 8});
  const MtrrCpuInfo info = MtrrQueryCpu();
  struct Case {
    const char* name;
    MtrrVariablePair pair;
    UINT64 defaultType;
    UINT32 capacity;
    EFI_STATUS status;
  };
  const Case cases[] = {
      {"bad default type", {}, 2, 8, EFI_INVALID_PARAMETER},
      {"bad register type", {0x100000 | 7, 0xFFFF00000 | kMtrrVariableValid}, kUC, 8, EFI_INVALID_PARAMETER},
      {"mask with a hole", {0x100000 | kWB, 0xFFEF00000 | kMtrrVariableValid}, kUC, 8, EFI_UNSUPPORTED},
      {"list too small", {0x100000 | kWB, 0xFFFF00000 | kMtrrVariableValid}, kUC, 2, EFI_OUT_OF_RESOURCES},
      {"invalid pair with garbage", {0x100000 | 7, 0xFFEF00000}, kUC, 8, EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    MtrrSettings block{};
    block.defaultType = c.defaultType;
    block.variables[3] = c.pair;
    MtrrRange storage[8];
    MtrrRangeList list;
    EXPECT_EQ(c.status, MtrrBuildEffectiveList(block, info, storage, c.capacity, &list)) << c.name;
    // The calculator refuses such a block the same way and leaves it alone.
    if (c.status != EFI_SUCCESS && c.capacity == 8) {
      const MtrrSettings before = block;
      EXPECT_EQ(c.status, MtrrSetRangeInSettings(&block, 0x10000000, 0x1000, MtrrWriteBack)) << c.name;
      EXPECT_TRUE(Same(before, block)) << c.name;
    }
  }
}

}  // namespace
