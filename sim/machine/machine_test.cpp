#include "sim/machine/machine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "sim/board/board_parser.h"
#include "sim/trace/trace.h"
#include "support/hw/hw.h"
#include "support/lib/timer.h"

namespace sim {
namespace {

Board ParseOrDie(const std::string& json) {
  std::string error;
  std::optional<Board> b = ParseBoard(json, "test.json", &error);
  EXPECT_TRUE(b) << error;
  return b ? std::move(*b) : Board{};
}

// A small board with round access costs so virtual times are easy to check.
constexpr const char* kBoard = R"({
  "name": "machine test",
  "machine": {"pm_timer_start": 16, "interrupts_enabled": true, "cr0": "0x80000033", "cr3": "0x1000", "cr4": "0x668",
              "costs": {"io_ns": 1000, "mmio_ns": 100, "msr_ns": 10, "cpuid_ns": 20, "cr_ns": 5, "cpu_ns": 2,
                        "wbinvd_ns": 50, "pause_ns": 3}},
  "processor_defaults": {
    "cpuid": [{"leaf": 1, "eax": "0x000B0671", "ebx": "0xAA080800"},
              {"leaf": 4, "eax": "0x44"},
              {"leaf": 4, "subleaf": 2, "eax": "0x42"},
              {"leaf": "0xB", "subleaf": 0, "eax": 1, "edx": "0xFFFF"}],
    "msrs": [{"index": "0x2FF", "value": "0xC00"}, {"index": "0x1B", "value": "0xFEE00800"}]
  },
  "processors": [{"apic_id": 0, "msrs": [{"index": "0x1B", "value": "0xFEE00900"}]}, {"apic_id": 6}],
  "pci_devices": [
    {"bus": 0, "device": 31, "function": 0, "config": [{"offset": 0, "width": 4, "value": "0x7A048086"}]},
    {"bus": 3, "device": 5, "function": 2, "config": [{"offset": "0xFFC", "width": 4, "value": "0x11223344"}]}
  ],
  "mmio_regions": [{"base": "0xFE000000", "size": "0x2000", "contents": [{"offset": "0x1920", "width": 4, "value": "0x210"}]}],
  "sideband": [{"port_id": "0x80", "registers": [{"offset": "0x3E00", "width": 4, "value": "0x3210"}]},
               {"port_id": "0xCB", "registers": [{"offset": "0x618", "width": 4, "value": "0x5"}]}],
  "io_ports": [{"offset": "0x1830", "width": 4, "value": "0x00000003"}],
  "cmos": [{"offset": 3, "width": 1, "value": "0x5A"}]
})";

class MachineTest : public ::testing::Test {
 protected:
  VirtualClock clock_;
  Machine machine_{ParseOrDie(kBoard), clock_};
};

TEST_F(MachineTest, EveryAccessIsRecordedInOrderWithWidthsAndCosts) {
  machine_.SetRecording(true);
  machine_.IoWrite(0x80, 2, 0x7600);
  machine_.MmioRead(0xC00F8000, 4);
  machine_.MmioWrite(0xFE001920, 1, 0x1FF);  // masked to the width
  machine_.MsrRead(0x2FF);
  machine_.Cpuid(1, 0);
  machine_.CrWrite(3, 0x2000);
  machine_.SetInterrupts(false);
  machine_.FlagsRead();
  machine_.Wbinvd();
  machine_.Pause();
  ASSERT_TRUE(machine_.SetCurrentProcessor(1));
  machine_.MsrRead(0x1B);
  machine_.IoRead(0x1808, 4);

  const std::vector<Access> expected = {
      {AccessKind::kIoWrite, 0x80, 2, 0x7600, 0, {}, 0, 0},
      {AccessKind::kMmioRead, 0xC00F8000, 4, 0x7A048086, 0, {}, 0, 1000},
      {AccessKind::kMmioWrite, 0xFE001920, 1, 0xFF, 0, {}, 0, 1100},
      {AccessKind::kMsrRead, 0x2FF, 8, 0xC00, 0, {}, 0, 1200},
      {AccessKind::kCpuid, 1, 0, 0, 0, {0x000B0671, 0x00080800, 0, 0}, 0, 1210},
      {AccessKind::kCrWrite, 3, 8, 0x2000, 0, {}, 0, 1230},
      {AccessKind::kInterruptsOff, 0, 0, 0, 0, {}, 0, 1235},
      {AccessKind::kFlagsRead, 0, 8, 0x2, 0, {}, 0, 1237},
      {AccessKind::kWbinvd, 0, 0, 0, 0, {}, 0, 1239},
      {AccessKind::kPause, 0, 0, 0, 0, {}, 0, 1289},
      {AccessKind::kMsrRead, 0x1B, 8, 0xFEE00800, 0, {}, 1, 1292},
      // The timer is sampled when the read begins: 1302 ns are 4 ticks past the start value 16.
      {AccessKind::kIoRead, 0x1808, 4, 20, 0, {}, 1, 1302},
  };
  ASSERT_EQ(machine_.Accesses().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(machine_.Accesses()[i], expected[i]) << "access " << i;
  EXPECT_EQ(clock_.Nanoseconds(), 2302u);

  machine_.ClearAccesses();
  EXPECT_TRUE(machine_.Accesses().empty());
  machine_.SetRecording(false);
  machine_.IoRead(0x1830, 4);
  EXPECT_TRUE(machine_.Accesses().empty());
  EXPECT_EQ(clock_.Nanoseconds(), 3302u);  // unrecorded accesses still cost time
}

struct TimerCase {
  const char* what;
  std::uint32_t start;
  std::uint8_t high_bits;
  std::uint64_t elapsed_ns;
  std::uint32_t expected;
};

void PrintTo(const TimerCase& c, std::ostream* out) { *out << c.what; }

class PmTimerTest : public ::testing::TestWithParam<TimerCase> {};

TEST_P(PmTimerTest, CountsFromTheVirtualClock) {
  const TimerCase& c = GetParam();
  Board board;
  board.machine.pm_timer_start = c.start;
  board.machine.pm_timer_high_bits = c.high_bits;
  VirtualClock clock;
  Machine machine(board, clock);
  clock.Advance(c.elapsed_ns);
  EXPECT_EQ(machine.IoRead(0x1808, 4), c.expected) << c.what;
  // Narrow reads see the bytes of the same counter.
  EXPECT_EQ(machine.PeekIo(0x180A, 1), (c.expected >> 16) & 0xFF) << c.what;
  EXPECT_EQ(machine.PeekIo(0x180B, 1), c.high_bits) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, PmTimerTest,
                         ::testing::Values(TimerCase{"at start", 0x123456, 0, 0, 0x123456},
                                           TimerCase{"one second", 0, 0, 1000000000, 3579545},
                                           TimerCase{"wraps at 24 bits", 0, 0, 5000000000, 17897725 - 0x1000000},
                                           TimerCase{"wraps from near the top", 0xFFFFFF, 0, 1000000000, 3579544},
                                           TimerCase{"constant high bits", 0, 0xFF, 1000000000, 0xFF000000u | 3579545},
                                           TimerCase{"high bits survive the wrap", 0xFFFFF0, 0x80, 1000000,
                                                     0x80000000u | (3579 - 16)}));

// The support library's busy wait, run against the machine: it ends, and its length is
// the same for a 24-bit timer, a timer with high bits set and a start just below the wrap.
TEST(PmTimerWait, BusyWaitEndsAfterTheRequestedTicks) {
  std::uint64_t elapsed[3] = {};
  const std::pair<std::uint32_t, std::uint8_t> variants[3] = {{0, 0}, {0, 0xFF}, {0xFFFF00, 0}};
  for (int i = 0; i < 3; ++i) {
    Board board;
    board.machine.pm_timer_start = variants[i].first;
    board.machine.pm_timer_high_bits = variants[i].second;
    VirtualClock clock;
    Machine machine(board, clock);
    SimHwBind(machine.Ops());
    PmTimerWaitTicks(364);
    SimHwBind(nullptr);
    elapsed[i] = clock.Nanoseconds();
  }
  // The wait ends once the counter has passed start + 364, at 365 ticks (101.97 us); each
  // poll (one read and one pause) costs 1040 ns of virtual time.
  EXPECT_GE(elapsed[0], 101968u);
  EXPECT_LE(elapsed[0], 101968u + 2 * 1040u);
  EXPECT_EQ(elapsed[1], elapsed[0]);
  EXPECT_EQ(elapsed[2], elapsed[0]);
}

// The real wait helper, run against the machine, shows up as one polling loop whose
// virtual time is the wait's; an access that is not part of a loop starts a new one.
TEST(PmTimerWait, PollingLoopsAreMeteredAsWaits) {
  Board board;
  VirtualClock clock;
  Machine machine(board, clock);
  SimHwBind(machine.Ops());
  PmTimerWaitTicks(364);
  const PollWaitTotals first = machine.PollWaits();
  hw::IoWrite8(0x80, 0x11);  // a progress code between two waits
  PmTimerWaitTicks(364);
  SimHwBind(nullptr);
  const PollWaitTotals both = machine.PollWaits();
  // All but the first read of each loop continue it; the loop's virtual time runs from
  // its first read to its last, a little short of the whole wait.
  EXPECT_GT(first.polls, 90u);
  EXPECT_LE(first.virtual_ns, clock.Nanoseconds());
  EXPECT_GE(first.virtual_ns, 101968u - 2 * 1040u);
  // The second loop starts at another phase of the counter: it may take one poll more or less.
  EXPECT_NEAR(static_cast<double>(both.polls), 2.0 * first.polls, 1.0);
  EXPECT_NEAR(static_cast<double>(both.virtual_ns), 2.0 * first.virtual_ns, 1040.0);
}

// A wait loop that also touches hardware (a timer poll) is not a halt; pauses alone are,
// once there are kHaltPauses of them in a row.
TEST_F(MachineTest, OnlyAnUnbrokenRunOfPausesHalts) {
  int halts = 0;
  machine_.SetHaltHandler([&] { ++halts; });
  for (std::uint64_t i = 0; i < 3 * Machine::kHaltPauses; ++i) {
    machine_.Pause();
    if (i % 1000 == 999) machine_.IoRead(0x1808, 4);
  }
  EXPECT_EQ(halts, 0);
  for (std::uint64_t i = 1; i < Machine::kHaltPauses; ++i) machine_.Pause();
  EXPECT_EQ(halts, 0);
  machine_.Pause();
  EXPECT_EQ(halts, 1);
}

TEST_F(MachineTest, PciExpressAbsentDevicesReadAllOnes) {
  for (std::uint8_t width : {1, 2, 4, 8}) {
    const std::uint64_t ones = width == 8 ? ~0ULL : (1ULL << (8 * width)) - 1;
    EXPECT_EQ(machine_.MmioRead(0xC0000000, width), ones) << int(width);         // 0:0.0 absent
    EXPECT_EQ(machine_.MmioRead(0xC00F9000 + 0x40, width), ones) << int(width);  // 0:31.1 absent
    EXPECT_EQ(machine_.MmioRead(0xCFFFFFF8, width), ones) << int(width);         // last bus
  }
  machine_.MmioWrite(0xC0000000, 4, 0x12345678);  // dropped: no device decodes it
  EXPECT_EQ(machine_.MmioRead(0xC0000000, 4), 0xFFFFFFFFu);
}

TEST_F(MachineTest, PciExpressPresentDevicesHoldBoardBytesAndWrites) {
  EXPECT_EQ(machine_.MmioRead(0xC00F8000, 2), 0x8086u);
  EXPECT_EQ(machine_.MmioRead(0xC00F8002, 2), 0x7A04u);
  EXPECT_EQ(machine_.MmioRead(0xC00F8000, 8), 0x000000007A048086u);  // unset bytes are 0
  // Bus 3, device 5, function 2: 0xC0000000 + (3 << 20 | 5 << 15 | 2 << 12).
  const std::uint64_t fn = 0xC0000000 + (3u << 20 | 5u << 15 | 2u << 12);
  EXPECT_EQ(machine_.MmioRead(fn + 0xFFC, 4), 0x11223344u);
  // An 8-byte read that runs into the next (absent) function gets all ones there.
  EXPECT_EQ(machine_.MmioRead(fn + 0xFFC, 8), 0xFFFFFFFF11223344u);
  machine_.MmioWrite(fn + 0x10, 4, 0xFE600000);
  machine_.MmioWrite(fn + 0x14, 1, 0xAB);
  EXPECT_EQ(machine_.MmioRead(fn + 0x10, 8), 0x000000ABFE600000u);
}

TEST_F(MachineTest, SidebandAddressIsPortIdAndOffset) {
  // 0xE0000000 + (port ID << 16) + offset.
  EXPECT_EQ(machine_.MmioRead(0xE0000000 + (0x80 << 16) + 0x3E00, 4), 0x3210u);
  EXPECT_EQ(machine_.MmioRead(0xE0CB0618, 4), 0x5u);
  EXPECT_EQ(machine_.MmioRead(0xE0813E00, 4), 0xFFFFFFFFu);  // same offset, port without registers
  EXPECT_EQ(machine_.MmioRead(0xE0803E04, 2), 0xFFFFu);      // past the board's register
  machine_.MmioWrite(0xE0813E00, 4, 0x7654);
  EXPECT_EQ(machine_.MmioRead(0xE0813E00, 4), 0x7654u);
  EXPECT_EQ(machine_.MmioRead(0xE0803E00, 4), 0x3210u);
}

TEST_F(MachineTest, MmioRegionsAndUnclaimedAddresses) {
  EXPECT_EQ(machine_.MmioRead(0xFE001920, 4), 0x210u);
  EXPECT_EQ(machine_.MmioRead(0xFE001E34, 4), 0u);  // inside the region, not given: 0
  machine_.MmioWrite(0xFE001E34, 4, 0x80000);
  EXPECT_EQ(machine_.MmioRead(0xFE001E34, 4), 0x80000u);
  EXPECT_EQ(machine_.MmioRead(0xFE001FFE, 4), 0xFFFF0000u);  // last two bytes, then past the end
  EXPECT_EQ(machine_.MmioRead(0xFED00000, 8), ~0ULL);        // no region there
  machine_.MmioWrite(0xFED00000, 4, 1);
  EXPECT_EQ(machine_.MmioRead(0xFED00000, 4), 0xFFFFFFFFu);
}

TEST_F(MachineTest, IoPortsCmosAndProgressCodes) {
  EXPECT_EQ(machine_.IoRead(0x1830, 4), 3u);
  EXPECT_EQ(machine_.IoRead(0x1834, 4), 0xFFFFFFFFu);  // undefined
  machine_.IoWrite(0x1834, 2, 0xBEEF);
  EXPECT_EQ(machine_.IoRead(0x1834, 4), 0xFFFFBEEFu);  // written bytes read back

  machine_.IoWrite(0x72, 1, 3);
  EXPECT_EQ(machine_.IoRead(0x73, 1), 0x5Au);
  machine_.IoWrite(0x72, 1, 0x83);  // bit 7 of the index is ignored
  EXPECT_EQ(machine_.IoRead(0x73, 1), 0x5Au);
  machine_.IoWrite(0x72, 2, 0x7F10);  // index 0x10, then data 0x7F
  EXPECT_EQ(machine_.CmosByte(0x10), 0x7F);
  EXPECT_EQ(machine_.IoRead(0x72, 1), 0x10u);

  const std::uint64_t t0 = clock_.Nanoseconds();
  machine_.IoWrite(0x80, 2, 0x7600);
  machine_.IoWrite(0x80, 1, 0x7F);
  const std::vector<ProgressCode> expected = {{t0, 2, 0x7600}, {t0 + 1000, 1, 0x7F}};
  EXPECT_EQ(machine_.ProgressCodes(), expected);
  EXPECT_EQ(machine_.IoRead(0x80, 1), 0x7Fu);
}

TEST_F(MachineTest, MsrsArePerProcessorAndUnknownOnesFault) {
  EXPECT_EQ(machine_.MsrRead(0x1B), 0xFEE00900u);
  machine_.MsrWrite(0x2FF, 0xC06);
  ASSERT_TRUE(machine_.SetCurrentProcessor(1));
  EXPECT_EQ(machine_.MsrRead(0x1B), 0xFEE00800u);
  EXPECT_EQ(machine_.MsrRead(0x2FF), 0xC00u);  // processor 1 kept its own value
  EXPECT_EQ(machine_.Msr(0, 0x2FF), 0xC06u);
  EXPECT_FALSE(machine_.SetCurrentProcessor(2));
  EXPECT_EQ(machine_.CurrentProcessor(), 1u);

  EXPECT_EQ(machine_.MsrRead(0x214), 0u);
  machine_.MsrWrite(0x215, 7);
  const std::vector<MsrFault> expected = {{1, 0x214, false, 0, machine_.MsrFaults().at(0).time_ns},
                                          {1, 0x215, true, 7, machine_.MsrFaults().at(1).time_ns}};
  EXPECT_EQ(machine_.MsrFaults(), expected);
  EXPECT_FALSE(machine_.Msr(1, 0x215));  // the faulting write changed nothing
}

TEST_F(MachineTest, CpuidPerProcessorWithApicIds) {
  // Exact sub-leaf first, then the leaf's any-sub-leaf entry, else zeros.
  EXPECT_EQ(machine_.Cpuid(4, 2)[0], 0x42u);
  EXPECT_EQ(machine_.Cpuid(4, 7)[0], 0x44u);
  EXPECT_EQ(machine_.Cpuid(0x16, 0), (std::array<std::uint32_t, 4>{}));
  EXPECT_EQ(machine_.Cpuid(0xB, 1), (std::array<std::uint32_t, 4>{}));
  // Each processor reports its own APIC ID in leaf 1 EBX[31:24] and leaf 0xB EDX.
  EXPECT_EQ(machine_.Cpuid(1, 0)[1], 0x00080800u);
  EXPECT_EQ(machine_.Cpuid(0xB, 0)[3], 0u);
  machine_.SetCurrentProcessor(1);
  EXPECT_EQ(machine_.Cpuid(1, 0)[1], 0x06080800u);
  EXPECT_EQ(machine_.Cpuid(0xB, 0)[3], 6u);
  EXPECT_EQ(machine_.Cpuid(1, 0)[0], 0x000B0671u);
  EXPECT_EQ(machine_.ApicId(1), 6u);
}

TEST_F(MachineTest, ControlRegistersFlagsAndCacheControl) {
  EXPECT_EQ(machine_.CrRead(0), 0x80000033u);
  EXPECT_EQ(machine_.CrRead(3), 0x1000u);
  EXPECT_EQ(machine_.CrRead(4), 0x668u);
  machine_.CrWrite(0, 0xC0000033);
  EXPECT_EQ(machine_.Cr(0, 0), 0xC0000033u);
  EXPECT_EQ(machine_.Cr(1, 0), 0x80000033u);

  EXPECT_EQ(machine_.FlagsRead(), 0x202u);  // the board starts with interrupts enabled
  machine_.SetInterrupts(false);
  EXPECT_EQ(machine_.FlagsRead(), 0x2u);
  EXPECT_TRUE(machine_.InterruptsEnabled(1));
  machine_.Wbinvd();
  machine_.Wbinvd();
  EXPECT_EQ(machine_.WbinvdCount(), 2u);
}

TEST_F(MachineTest, HardwareLayerReachesTheMachineThroughOps) {
  SimHwBind(machine_.Ops());
  EXPECT_EQ(hw::MmioRead16(0xC00F8002), 0x7A04);
  hw::IoWrite16(0x80, 0x7600);
  hw::InterruptsOff();
  EXPECT_EQ(hw::FlagsRead() & hw::kFlagsInterruptEnable, 0u);
  EXPECT_EQ(hw::Cpuid(1, 0).eax, 0x000B0671u);
  hw::MsrWrite(0x2FF, 0xC06);
  EXPECT_EQ(hw::MsrRead(0x2FF), 0xC06u);
  hw::Cr4Write(0x6E8);
  EXPECT_EQ(hw::Cr4Read(), 0x6E8u);
  SimHwBind(nullptr);
  ASSERT_EQ(machine_.ProgressCodes().size(), 1u);
  EXPECT_EQ(machine_.ProgressCodes()[0].value, 0x7600u);
}

// A device that records what reaches it.
class FakeDevice : public MmioDevice, public IoDevice {
 public:
  struct Call {
    bool write;
    std::uint64_t offset;
    std::uint8_t width;
    std::uint64_t value;
    bool operator==(const Call&) const = default;
  };
  explicit FakeDevice(std::vector<Call>* calls) : calls_(calls) {}
  std::uint64_t Read(std::uint64_t offset, std::uint8_t width) override {
    calls_->push_back({false, offset, width, 0});
    return 0x1122334455667788;
  }
  void Write(std::uint64_t offset, std::uint8_t width, std::uint64_t value) override {
    calls_->push_back({true, offset, width, value});
  }
  std::uint64_t Read(std::uint16_t offset, std::uint8_t width) override {
    return Read(static_cast<std::uint64_t>(offset), width);
  }
  void Write(std::uint16_t offset, std::uint8_t width, std::uint64_t value) override {
    Write(static_cast<std::uint64_t>(offset), width, value);
  }

 private:
  std::vector<Call>* calls_;
};

TEST_F(MachineTest, AddedDevicesShadowWhatLiesBeneath) {
  std::vector<FakeDevice::Call> calls;
  machine_.AddMmioDevice(0xFE001900, 0x40, std::make_unique<FakeDevice>(&calls));
  machine_.AddIoDevice(0x1830, 4, std::make_unique<FakeDevice>(&calls));

  EXPECT_EQ(machine_.MmioRead(0xFE001920, 4), 0x55667788u);  // the device, not the region
  machine_.MmioWrite(0xFE00193C, 8, 0xABCD);
  EXPECT_EQ(machine_.MmioRead(0xFE001940, 4), 0u);  // just past the device: the region again
  EXPECT_EQ(machine_.IoRead(0x1832, 2), 0x7788u);
  machine_.IoWrite(0x1830, 4, 9);

  const std::vector<FakeDevice::Call> expected = {
      {false, 0x20, 4, 0}, {true, 0x3C, 8, 0xABCD}, {false, 2, 2, 0}, {true, 0, 4, 9}};
  EXPECT_EQ(calls, expected);
}

TEST(MachineTrace, OneLinePerAccessInItsCategory) {
  char path[] = "/tmp/machine_traceXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(Trace::Open(path));
  {
    VirtualClock clock;
    Machine machine(Board{}, clock);
    machine.IoRead(0x1808, 4);
    machine.MmioWrite(0xC0000000, 4, 1);
    machine.MsrRead(0x1B);
    machine.Cpuid(0, 0);
    machine.CrRead(0);
    machine.Pause();
  }
  Trace::Close();
  std::ifstream in(path);
  std::vector<std::string> categories;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string sequence, category;
    fields >> sequence >> category;
    categories.push_back(category);
  }
  std::remove(path);
  EXPECT_EQ(categories, (std::vector<std::string>{"io", "mmio", "msr", "cpuid", "cr", "cpu"}));
}

}  // namespace
}  // namespace sim
