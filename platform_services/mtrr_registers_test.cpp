/*
 * Checks the range-register functions against MtrrTestCpu, which logs every hardware access and
 * records writes the processor would refuse. Expected logs are built from Begin, the list of range
 * writes and End. They are compared with the log from its first "rflags" on, so whatever accesses
 * come before the protocol do not matter. Fixture tests start with caches on and PGE set, so each
 * change the protocol makes and undoes shows in the log. The last tests go through
 * MtrrSetRangeInSettings and check that it writes only the registers that change, and nothing when
 * it has no change to make or refuses.
 */
#include "platform_services/mtrr_registers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform_services/mtrr_calculator.h"
#include "platform_services/mtrr_effective.h"
#include "platform_services/mtrr_test_cpu.h"

namespace {

constexpr UINT64 kGiB = 1ULL << 30;
constexpr UINTN kCr0 = 0x80010033;  // PG, WP, NE, ET, MP, PE: caches on
constexpr UINTN kCr4 = 0x6A0;       // PGE among others

std::string Hex(UINT64 value) {
  char text[24];
  std::snprintf(text, sizeof(text), "%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string Wrmsr(UINT32 index, UINT64 value) { return "wrmsr " + Hex(index) + "=" + Hex(value); }

// The accesses from the start of the write protocol on.
std::vector<std::string> FromProtocol(const std::vector<std::string>& log) {
  // If "rflags" never appears, find returns the end and the result is empty, so the comparison
  // fails instead of reading out of range.
  auto start = std::find(log.begin(), log.end(), "rflags");
  return {start, log.end()};
}

// Mirrors MtrrWriteBegin step by step: CR0 is rewritten with bit 30 added, CR3 is written back
// with the 0x1000 just read, and the default-type write keeps every bit of defaultTypeBefore
// except E.
std::vector<std::string> Begin(UINT64 defaultTypeBefore) {
  return {"rflags",
          "cli",
          "rdcr0",
          "cr0=" + Hex(kCr0 | (1ULL << 30)),
          "wbinvd",
          "rdcr4",
          "cr4=" + Hex(kCr4 & ~0x80ULL),
          "rdcr3",
          "cr3=1000",
          "rdmsr 2FF",
          Wrmsr(0x2FF, defaultTypeBefore & ~kMtrrDefaultEnable)};
}

std::vector<std::string> End(bool interruptsWereOn) {
  // There is no "rdcr4" because CR4 comes back from the saved context rather than by
  // read-modify-write.
  std::vector<std::string> out = {"rdcr3", "cr3=1000", "wbinvd", "rdcr0", "cr0=" + Hex(kCr0), "cr4=" + Hex(kCr4)};
  if (interruptsWereOn) out.push_back("sti");
  return out;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each fixed register repeats kTypes[k % 5] with byte k % 8 replaced by kTypes[(k + 2) % 5]. For k
// = 1 this gives 0x0101010101010101 with byte 1 set to 5, that is 0x0101010101010501.
MtrrSettings Sample(UINT32 vcnt) {
  MtrrSettings s{};
  constexpr UINT64 kTypes[] = {0, 1, 4, 5, 6};
  for (UINT32 k = 0; k < kMtrrFixedRegisterCount; ++k) {  // valid and different for every register
    const UINT64 byte = 0xFFULL << (8 * (k % 8));
    s.fixed[k] =
        ((0x0101010101010101ULL * kTypes[k % 5]) & ~byte) | ((0x0101010101010101ULL * kTypes[(k + 2) % 5]) & byte);
  }
  // Pair i covers 4 GiB at (i + 1) × 4 GiB with type 6. For i = 0 the base is 0x100000006, and the
  // mask 0x7F00000800 sets the valid bit and leaves the low 32 address bits free within a 39-bit
  // width.
  for (UINT32 i = 0; i < vcnt; ++i) s.variables[i] = {0x100000000ULL * (i + 1) | 6, 0x7F00000000ULL | 0x800};
  s.defaultType = 0xC00;
  return s;
}

class MtrrLiveRegisters : public ::testing::Test {
 protected:
  void SetUp() override {
    cpu_.cr0 = kCr0;
    cpu_.cr4 = kCr4;
  }
  // Four pairs is what makes the fifth island in the refusal test impossible.
  MtrrTestCpu cpu_{{.addressWidth = 39, .variableCount = 4}};
};

TEST_F(MtrrLiveRegisters, ReadAllReadsFixedVcntPairsAndDefault) {
  const MtrrSettings loaded = Sample(4);
  cpu_.Load(loaded);
  MtrrSettings read;
  // The 0xAA fill makes any pair the read leaves alone easy to recognise.
  std::fill_n(reinterpret_cast<UINT8*>(&read), sizeof(read), 0xAA);
  ASSERT_EQ(EFI_SUCCESS, MtrrReadAll(&read));
  EXPECT_EQ(0, std::memcmp(loaded.fixed, read.fixed, sizeof(read.fixed)));
  for (UINT32 i = 0; i < 4; ++i) {
    EXPECT_EQ(loaded.variables[i].base, read.variables[i].base);
    EXPECT_EQ(loaded.variables[i].mask, read.variables[i].mask);
  }
  EXPECT_EQ(0xAAAAAAAAAAAAAAAAULL, read.variables[4].base) << "pairs beyond VCNT are left alone";
  EXPECT_EQ(loaded.defaultType, read.defaultType);
  // Reading must never write a register.
  for (const std::string& access : cpu_.Log()) EXPECT_EQ(std::string::npos, access.find("wrmsr"));
}

TEST_F(MtrrLiveRegisters, WriteAllFollowsTheWriteProtocol) {
  // Preloaded so that the expected Begin write shows only E removed from 0xC06, with the type and
  // fixed-enable bits kept.
  cpu_.msrs[kMsrMtrrDefaultType] = 0xC06;
  const MtrrSettings wanted = Sample(4);
  ASSERT_EQ(EFI_SUCCESS, MtrrWriteAll(&wanted));
  std::vector<std::string> writes;
  for (UINT32 k = 0; k < kMtrrFixedRegisterCount; ++k)
    writes.push_back(Wrmsr(kMtrrFixedRegions[k].msr, wanted.fixed[k]));
  for (UINT32 i = 0; i < 4; ++i) {
    // The register numbers 0x200 + 2i and 0x201 + 2i are spelled out, so the expectation does not
    // depend on MtrrVariableBaseMsr.
    writes.push_back(Wrmsr(0x200 + 2 * i, wanted.variables[i].base));
    writes.push_back(Wrmsr(0x201 + 2 * i, wanted.variables[i].mask));
  }
  writes.push_back(Wrmsr(0x2FF, wanted.defaultType));
  EXPECT_EQ(Join(Join(Begin(0xC06), writes), End(true)), FromProtocol(cpu_.Log()));
  EXPECT_TRUE(cpu_.Violations().empty()) << cpu_.Violations().front();
  const MtrrSettings now = cpu_.Registers();  // pairs beyond VCNT read back as 0, as in `wanted`
  EXPECT_EQ(0, std::memcmp(&wanted, &now, sizeof(now)));
  EXPECT_TRUE(cpu_.interruptsEnabled);
  EXPECT_EQ(kCr0, cpu_.cr0);
  EXPECT_EQ(kCr4, cpu_.cr4);
}

TEST_F(MtrrLiveRegisters, InterruptsOffStayOff) {
  cpu_.interruptsEnabled = false;
  const MtrrSettings wanted = Sample(4);
  ASSERT_EQ(EFI_SUCCESS, MtrrWriteAll(&wanted));
  const std::vector<std::string> log = FromProtocol(cpu_.Log());
  // With interrupts off before the write, the log ends at the CR4 restore because End adds no
  // "sti".
  EXPECT_EQ("cr4=" + Hex(kCr4), log.back());
  EXPECT_EQ(log.end(), std::find(log.begin(), log.end(), "sti"));
  EXPECT_FALSE(cpu_.interruptsEnabled);
}

TEST_F(MtrrLiveRegisters, SetRangeWritesOnlyWhatChangesUnderTheProtocol) {
  // Starts with uncacheable default memory and pair 0 write-back over [0, 2 GiB). It then asks for
  // an uncacheable hole at [1 GiB, 1.25 GiB) and expects only pair 1 and the default-type register
  // to be written, with pair 0 left as it was.
  const MtrrCpuInfo info = MtrrQueryCpu();
  MtrrSettings start{};
  start.defaultType = kMtrrDefaultEnable | kMtrrDefaultFixedEnable | MtrrUncacheable;
  start.variables[0] = MtrrEncodeVariable({0, 2 * kGiB, MtrrWriteBack}, info);
  cpu_.Load(start);
  // Drops the accesses MtrrQueryCpu made above. Load itself is never logged.
  cpu_.ClearLog();

  // With a null settings pointer the call acts on the processor's registers, as the logged writes
  // it is expected to make show.
  ASSERT_EQ(EFI_SUCCESS, MtrrSetRangeInSettings(nullptr, kGiB, kGiB / 4, MtrrUncacheable));
  const MtrrVariablePair hole = MtrrEncodeVariable({kGiB, kGiB / 4, MtrrUncacheable}, info);
  const std::vector<std::string> writes = {Wrmsr(0x202, hole.base), Wrmsr(0x203, hole.mask), Wrmsr(0x2FF, 0xC00)};
  EXPECT_EQ(Join(Join(Begin(0xC00), writes), End(true)), FromProtocol(cpu_.Log()));
  EXPECT_TRUE(cpu_.Violations().empty()) << cpu_.Violations().front();
  EXPECT_EQ(start.variables[0].base, cpu_.msrs[0x200]);
  EXPECT_EQ(hole.base, cpu_.msrs[0x202]);
  EXPECT_EQ(hole.mask, cpu_.msrs[0x203]);
}

TEST_F(MtrrLiveRegisters, SetRangeWithoutChangeOrRefusedWritesNothing) {
  const MtrrCpuInfo info = MtrrQueryCpu();
  MtrrSettings start{};
  start.defaultType = kMtrrDefaultEnable | kMtrrDefaultFixedEnable | MtrrUncacheable;
  for (UINT32 i = 0; i < 4; ++i) {
    start.variables[i] = MtrrEncodeVariable({(2 * i + 2) * kGiB, kGiB, MtrrWriteBack}, info);
  }
  cpu_.Load(start);
  cpu_.ClearLog();
  struct Case {
    const char* name;
    UINT64 base, length;
    MtrrMemoryType type;
    EFI_STATUS status;
  };
  // The log is never cleared between cases, so a write made in one case also fails every later
  // case.
  const Case cases[] = {
      {"already write-back", 2 * kGiB, kGiB / 2, MtrrWriteBack, EFI_SUCCESS},
      {"a fifth island", 10 * kGiB, kGiB, MtrrWriteBack, EFI_OUT_OF_RESOURCES},
      {"bad type", 0, kGiB, static_cast<MtrrMemoryType>(3), EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status, MtrrSetRangeInSettings(nullptr, c.base, c.length, c.type)) << c.name;
    for (const std::string& access : cpu_.Log()) {
      EXPECT_EQ(std::string::npos, access.find("wrmsr")) << c.name;
      EXPECT_NE("cli", access) << c.name;
      EXPECT_NE("wbinvd", access) << c.name;
    }
  }
}

TEST(MtrrRegisters, UnusableProcessorIsNotTouched) {
  // A variable count of 0 is what makes the query report the registers unusable here. Null blocks
  // still give EFI_INVALID_PARAMETER because that check comes first.
  MtrrTestCpu cpu({.variableCount = 0});
  MtrrSettings block{};
  EXPECT_EQ(EFI_UNSUPPORTED, MtrrReadAll(&block));
  EXPECT_EQ(EFI_UNSUPPORTED, MtrrWriteAll(&block));
  EXPECT_EQ(EFI_INVALID_PARAMETER, MtrrReadAll(nullptr));
  EXPECT_EQ(EFI_INVALID_PARAMETER, MtrrWriteAll(nullptr));
  for (const std::string& access : cpu.Log()) EXPECT_EQ(std::string::npos, access.find("wrmsr"));
}

}  // namespace
