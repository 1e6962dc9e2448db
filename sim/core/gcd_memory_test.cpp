/*
 * Checks the GCD memory map through the DXE services table. The fixture seeds a memory-mapped I/O
 * window of 0x10000000 bytes at 0xC0000000, capable of UC, WC and RUNTIME and set to UC, alongside
 * the arena's system memory that the core already describes. At reads the descriptor for the range
 * containing an address and expects success.
 */
#include "sim/core/core_test_fixture.h"

namespace sim {
namespace {

constexpr UINT64 kWindow = 0xC0000000;
constexpr UINT64 kWindowLength = 0x10000000;
constexpr UINT64 kMmioCapabilities = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_RUNTIME;

class CoreGcdTest : public CoreTest {
 protected:
  CoreGcdTest() {
    EXPECT_EQ(
        core_.AddMemorySpace(kWindow, kWindowLength, EfiGcdMemoryTypeMemoryMappedIo, kMmioCapabilities, EFI_MEMORY_UC),
        EFI_SUCCESS);
  }
  DXE_SERVICES* ds() { return core_.DxeServices(); }
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR At(UINT64 address) {
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR d{};
    EXPECT_EQ(ds()->GetMemorySpaceDescriptor(address, &d), EFI_SUCCESS);
    return d;
  }
};

TEST_F(CoreGcdTest, DescriptorsDescribeTheSeededSpace) {
  // An address inside the window returns the descriptor of the whole window, not one starting at
  // that address.
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR d = At(kWindow + 0x1234);
  EXPECT_EQ(d.BaseAddress, kWindow);
  EXPECT_EQ(d.Length, kWindowLength);
  EXPECT_EQ(d.GcdMemoryType, EfiGcdMemoryTypeMemoryMappedIo);
  EXPECT_EQ(d.Capabilities, kMmioCapabilities);
  EXPECT_EQ(d.Attributes, EFI_MEMORY_UC);

  const Arena& arena = core_.Memory().arena();
  d = At(arena.Base());
  EXPECT_EQ(d.GcdMemoryType, EfiGcdMemoryTypeSystemMemory);
  EXPECT_EQ(d.Length, arena.Size());

  // The first address after the window falls into non-existent space.
  d = At(kWindow + kWindowLength);
  EXPECT_EQ(d.GcdMemoryType, EfiGcdMemoryTypeNonExistent);
  EXPECT_EQ(ds()->GetMemorySpaceDescriptor(kWindow, nullptr), EFI_INVALID_PARAMETER);
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR far{};
  // kLimit is the first address outside the modelled space, so no descriptor exists there.
  EXPECT_EQ(ds()->GetMemorySpaceDescriptor(GcdMemoryMap::kLimit, &far), EFI_NOT_FOUND);
}

TEST_F(CoreGcdTest, SetAttributesSplitsAndMergesRanges) {
  // What the platform start-up does for the configuration window: add the runtime bit.
  const EFI_GCD_MEMORY_SPACE_DESCRIPTOR window = At(kWindow);
  // Changing the first 0x100000 bytes splits the window into a head with the new attributes and a
  // tail that keeps UC.
  ASSERT_EQ(ds()->SetMemorySpaceAttributes(kWindow, 0x100000, window.Attributes | EFI_MEMORY_RUNTIME), EFI_SUCCESS);
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR head = At(kWindow);
  EXPECT_EQ(head.Length, 0x100000u);
  EXPECT_EQ(head.Attributes, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME);
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR tail = At(kWindow + 0x100000);
  EXPECT_EQ(tail.BaseAddress, kWindow + 0x100000);
  EXPECT_EQ(tail.Length, kWindowLength - 0x100000);
  EXPECT_EQ(tail.Attributes, EFI_MEMORY_UC);

  // Setting the rest the same way merges the window back into one range.
  ASSERT_EQ(
      ds()->SetMemorySpaceAttributes(kWindow + 0x100000, kWindowLength - 0x100000, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME),
      EFI_SUCCESS);
  // Both parts now match, so the map merges them back into one range, which a lookup anywhere
  // inside reports at full length.
  EXPECT_EQ(At(kWindow + 0x500000).Length, kWindowLength);
}

TEST_F(CoreGcdTest, RefusesWhatTheSpaceCannotDo) {
  struct Case {
    const char* what;
    UINT64 base;
    UINT64 length;
    UINT64 attributes;
    EFI_STATUS expected;
  };
  // WB lies outside the window's capabilities. A length 0x1000 past the window reaches
  // non-existent space. A base 0x1000 below kLimit with length 0x2000 ends past the address space.
  for (const Case& c :
       {Case{"zero length", kWindow, 0, EFI_MEMORY_UC, EFI_INVALID_PARAMETER},
        Case{"unaligned base", kWindow + 1, 0x1000, EFI_MEMORY_UC, EFI_INVALID_PARAMETER},
        Case{"unaligned length", kWindow, 0x1001, EFI_MEMORY_UC, EFI_INVALID_PARAMETER},
        Case{"beyond capabilities", kWindow, 0x1000, EFI_MEMORY_WB, EFI_UNSUPPORTED},
        Case{"runs into non-existent space", kWindow, kWindowLength + 0x1000, EFI_MEMORY_UC, EFI_UNSUPPORTED},
        Case{"past the address space", GcdMemoryMap::kLimit - 0x1000, 0x2000, 0, EFI_UNSUPPORTED}}) {
    EXPECT_EQ(ds()->SetMemorySpaceAttributes(c.base, c.length, c.attributes), c.expected) << c.what;
  }
  // No refused call may have split or changed the window.
  EXPECT_EQ(At(kWindow).Length, kWindowLength) << "nothing changed";
  // Adding over space that already exists is refused, as is adding space with the non-existent
  // type.
  EXPECT_EQ(core_.AddMemorySpace(kWindow + 0x1000, 0x1000, EfiGcdMemoryTypeReserved, 0, 0), EFI_ACCESS_DENIED);
  EXPECT_EQ(core_.AddMemorySpace(0xE0000000, 0x1000, EfiGcdMemoryTypeNonExistent, 0, 0), EFI_INVALID_PARAMETER);

  // The processor hook may refuse; the map then stays as it was.
  core_.Gcd().SetAttributeHook([](EFI_PHYSICAL_ADDRESS, UINT64, UINT64) { return EFI_DEVICE_ERROR; });
  // WC is within the window's capabilities, so only the hook's refusal stops the change.
  EXPECT_EQ(ds()->SetMemorySpaceAttributes(kWindow, 0x1000, EFI_MEMORY_WC), EFI_DEVICE_ERROR);
  EXPECT_EQ(At(kWindow).Attributes, EFI_MEMORY_UC);
}

// These DXE services entries are called through a cast with no arguments and are expected to
// answer EFI_UNSUPPORTED.
TEST_F(CoreGcdTest, UnmodelledDxeServicesAnswerUnsupported) {
  using Untyped = EFI_STATUS(EFIAPI*)();
  EXPECT_EQ(reinterpret_cast<Untyped>(ds()->AddIoSpace)(), EFI_UNSUPPORTED);
  EXPECT_EQ(reinterpret_cast<Untyped>(ds()->Dispatch)(), EFI_UNSUPPORTED);
}

}  // namespace
}  // namespace sim
