// The SDT protocol: enumeration, installation notifications and the handle life cycle.
#include <algorithm>

#include "acpi_table_manager/store_test_fixture.h"
#include "support/frame/driver_frame.h"

namespace store_test {
namespace {

// One recorded notification: the table pointer kept as an integer so it can be compared with
// Address(key), plus the version mask and key the function received.
struct Notified {
  std::uint64_t table;
  EFI_ACPI_TABLE_VERSION version;
  UINTN key;
};
// Notification functions get no context argument, so their calls are recorded in globals; SetUp
// clears both vectors so no test sees another's calls.
std::vector<Notified> gCallsA, gCallsB;

EFI_STATUS EFIAPI NotifyA(EFI_ACPI_SDT_HEADER* table, EFI_ACPI_TABLE_VERSION version, UINTN key) {
  gCallsA.push_back({reinterpret_cast<std::uint64_t>(table), version, key});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI NotifyB(EFI_ACPI_SDT_HEADER* table, EFI_ACPI_TABLE_VERSION version, UINTN key) {
  gCallsB.push_back({reinterpret_cast<std::uint64_t>(table), version, key});
  return EFI_UNSUPPORTED;  // a failing function changes nothing
}

// Unregisters itself and registers NotifyB while it runs.
EFI_STATUS EFIAPI NotifySelfRemoving(EFI_ACPI_SDT_HEADER*, EFI_ACPI_TABLE_VERSION, UINTN) {
  // The test at RegistrationsChangedDuringANotificationTakeEffectForTheNextTable shows that both
  // changes made here apply only from the next installation on.
  gTableStore->sdt.RegisterNotify(kFalse, NotifySelfRemoving);
  gTableStore->sdt.RegisterNotify(kTrue, NotifyB);
  return EFI_SUCCESS;
}

class SdtTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    gCallsA.clear();
    gCallsB.clear();
  }
  EFI_ACPI_SDT_PROTOCOL& sdt() { return store_->sdt; }

  // Asks for indices 0, 1, 2, … until GetAcpiTable fails, checking that each returned table sits
  // at its key's address and carries mask 0x3E; the keys come back in enumeration order.
  std::vector<UINTN> EnumeratedKeys() {
    std::vector<UINTN> keys;
    EFI_ACPI_SDT_HEADER* table = nullptr;
    EFI_ACPI_TABLE_VERSION version = 0;
    UINTN key = 0;
    for (UINTN i = 0; !EfiError(sdt().GetAcpiTable(i, &table, &version, &key)); ++i) {
      EXPECT_EQ(Address(key), reinterpret_cast<std::uint64_t>(table));
      EXPECT_EQ(0x3Eu, version);
      keys.push_back(key);
    }
    return keys;
  }

  // Whether a pool block starts at `p`.
  bool Allocated(const void* p) {
    // Matches only the start of an outstanding block, so a pointer into the middle of a block is
    // not counted as allocated.
    for (const sim::AllocationInfo& a : h_.core().Outstanding())
      if (a.address == reinterpret_cast<std::uint64_t>(p)) return true;
    return false;
  }
};

// Compares each function pointer with the one the protocol structure should hold in that position,
// so the order of the members is checked too.
TEST_F(SdtTest, ProtocolCarriesTheVersionMaskAndItsFunctionsInOrder) {
  EXPECT_EQ(0x3Eu, sdt().AcpiVersion);
  EXPECT_EQ(&SdtGetAcpiTable, sdt().GetAcpiTable);
  EXPECT_EQ(&SdtRegisterNotify, sdt().RegisterNotify);
  EXPECT_EQ(&SdtOpen, sdt().Open);
  EXPECT_EQ(&SdtOpenSdt, sdt().OpenSdt);
  EXPECT_EQ(&SdtClose, sdt().Close);
  EXPECT_EQ(&SdtGetChild, sdt().GetChild);
  EXPECT_EQ(&SdtGetOption, sdt().GetOption);
  EXPECT_EQ(&SdtSetOption, sdt().SetOption);
  EXPECT_EQ(&SdtFindPath, sdt().FindPath);
}

TEST_F(SdtTest, EnumerationFollowsInstallationOrderAndClosesGaps) {
  const UINTN a = Install(t::Table("APIC", 60));
  const UINTN fadt = Install(t::Fadt());
  const UINTN c = Install(t::Table("SSDT", 80));
  EXPECT_EQ((std::vector<UINTN>{a, fadt, c}), EnumeratedKeys());
  ASSERT_EQ(EFI_SUCCESS, Uninstall(fadt));
  // After the FADT is removed, index 0 is still APIC and index 1 is now the SSDT, so enumeration
  // leaves no hole.
  EXPECT_EQ((std::vector<UINTN>{a, c}), EnumeratedKeys());  // index 1 is now the third table

  // An index past the end leaves the outputs untouched.
  EFI_ACPI_SDT_HEADER* table = reinterpret_cast<EFI_ACPI_SDT_HEADER*>(0x1234);
  EFI_ACPI_TABLE_VERSION version = 99;
  UINTN key = 98;
  EXPECT_EQ(EFI_NOT_FOUND, sdt().GetAcpiTable(2, &table, &version, &key));
  EXPECT_EQ(reinterpret_cast<EFI_ACPI_SDT_HEADER*>(0x1234), table);
  EXPECT_EQ(99u, version);
  EXPECT_EQ(98u, key);
  // A null table output is refused even when the index is valid.
  EXPECT_EQ(EFI_INVALID_PARAMETER, sdt().GetAcpiTable(0, nullptr, &version, &key));

  ASSERT_EQ(EFI_SUCCESS, Uninstall(a));
  ASSERT_EQ(EFI_SUCCESS, Uninstall(c));
  EXPECT_EQ(EFI_NOT_FOUND, sdt().GetAcpiTable(0, &table, &version, &key));
}

// Trace: one NotifyA and one install give 1 call. The FADT install gives 2. The refused second
// FADT and the uninstall add none. With NotifyA registered twice plus NotifyB, an install gives 4
// and 1. After one unregistration, the next install gives 5 and 2. After the second, it gives 5
// and 3.
TEST_F(SdtTest, EachRegistrationIsNotifiedOncePerInstallation) {
  ASSERT_EQ(EFI_SUCCESS, sdt().RegisterNotify(kTrue, NotifyA));
  const UINTN first = Install(t::Table("SSDT", 40));
  ASSERT_EQ(1u, gCallsA.size());
  EXPECT_EQ(Address(first), gCallsA[0].table);
  EXPECT_EQ(0x3Eu, gCallsA[0].version);
  EXPECT_EQ(first, gCallsA[0].key);

  // Neither an uninstallation nor a refused installation notifies.
  UINTN key = 0;
  Install(t::Fadt());
  // StoreAddTable refuses a second FADT for a version set that already has one; the refusal
  // triggers no notification.
  EXPECT_EQ(EFI_ACCESS_DENIED, TryInstall(t::Fadt(), &key));
  ASSERT_EQ(EFI_SUCCESS, Uninstall(first));
  EXPECT_EQ(2u, gCallsA.size());

  // A function registered twice runs twice; each unregistration removes one.
  ASSERT_EQ(EFI_SUCCESS, sdt().RegisterNotify(kTrue, NotifyA));
  ASSERT_EQ(EFI_SUCCESS, sdt().RegisterNotify(kTrue, NotifyB));
  Install(t::Table("SSDT", 40));
  EXPECT_EQ(4u, gCallsA.size());
  EXPECT_EQ(1u, gCallsB.size());
  ASSERT_EQ(EFI_SUCCESS, sdt().RegisterNotify(kFalse, NotifyA));
  Install(t::Table("SSDT", 40));
  EXPECT_EQ(5u, gCallsA.size());
  ASSERT_EQ(EFI_SUCCESS, sdt().RegisterNotify(kFalse, NotifyA));
  Install(t::Table("SSDT", 40));
  EXPECT_EQ(5u, gCallsA.size());
  EXPECT_EQ(3u, gCallsB.size());

  // Both registrations of NotifyA have now been removed, so a third removal finds nothing and is
  // refused.
  EXPECT_EQ(EFI_INVALID_PARAMETER, sdt().RegisterNotify(kFalse, NotifyA));  // no longer registered
  EXPECT_EQ(EFI_INVALID_PARAMETER, sdt().RegisterNotify(kTrue, nullptr));
  EXPECT_EQ(EFI_INVALID_PARAMETER, sdt().RegisterNotify(kFalse, nullptr));
}

// First install: NotifySelfRemoving removes itself and registers NotifyB, and NotifyA still runs.
// Second install: NotifyA and NotifyB run, and NotifySelfRemoving no longer does.
TEST_F(SdtTest, RegistrationsChangedDuringANotificationTakeEffectForTheNextTable) {
  ASSERT_EQ(EFI_SUCCESS, sdt().RegisterNotify(kTrue, NotifySelfRemoving));
  ASSERT_EQ(EFI_SUCCESS, sdt().RegisterNotify(kTrue, NotifyA));
  const UINTN first = Install(t::Table("SSDT", 40));
  // NotifyA, registered before the installation, still ran; NotifyB, registered during it, did not.
  ASSERT_EQ(1u, gCallsA.size());
  EXPECT_EQ(first, gCallsA[0].key);
  EXPECT_TRUE(gCallsB.empty());
  const UINTN second = Install(t::Table("SSDT", 40));
  EXPECT_EQ(2u, gCallsA.size());
  ASSERT_EQ(1u, gCallsB.size());
  EXPECT_EQ(second, gCallsB[0].key);
}

// A table handle covers the body after the 36-byte header: buffer is the copy plus 36, size is
// Length minus 36, no opcode row, and not modified.
TEST_F(SdtTest, OpenSdtGivesATableHandleOverTheBody) {
  const UINTN dsdt = Install(t::Dsdt(t::SampleAml()));
  EFI_ACPI_HANDLE handle = nullptr;
  ASSERT_EQ(EFI_SUCCESS, sdt().OpenSdt(dsdt, &handle));
  const auto* h = static_cast<const SdtHandle*>(handle);
  EXPECT_EQ(kTableHandleSignature, h->signature);
  EXPECT_EQ(Copy(dsdt) + 36, h->buffer);
  EXPECT_EQ(Read32(Copy(dsdt), acpi::kHeaderLength) - 36, h->size);
  EXPECT_EQ(nullptr, h->encoding);
  EXPECT_EQ(0, h->modified);
  EXPECT_EQ(EFI_SUCCESS, sdt().Close(handle));

  // Keys come from a counter that increases with each installation, and nothing has been installed
  // since, so dsdt + 1 names no table yet.
  EXPECT_EQ(EFI_NOT_FOUND, sdt().OpenSdt(dsdt + 1, &handle));
  EXPECT_EQ(EFI_INVALID_PARAMETER, sdt().OpenSdt(dsdt, nullptr));
}

TEST_F(SdtTest, OpenDecodesTheObjectAtAnAddressInsideATable) {
  const UINTN dsdt = Install(t::Dsdt(t::SampleAml()));
  UINT8* body = Copy(dsdt) + 36;
  EFI_ACPI_HANDLE handle = nullptr;
  // Name (EPNB, DWordPrefix value): NameOp, four characters, five bytes of value.
  ASSERT_EQ(EFI_SUCCESS, sdt().Open(body, &handle));
  const auto* h = static_cast<const SdtHandle*>(handle);
  EXPECT_EQ(kObjectHandleSignature, h->signature);
  EXPECT_EQ(body, h->buffer);
  EXPECT_EQ(10u, h->size);
  ASSERT_NE(nullptr, h->encoding);
  EXPECT_EQ(0x08, h->encoding->opcode);
  EXPECT_EQ(EFI_SUCCESS, sdt().Close(handle));
  // Scope (\_SB) spans its PkgLength: the opcode plus 19 bytes.
  ASSERT_EQ(EFI_SUCCESS, sdt().Open(body + 10, &handle));
  EXPECT_EQ(20u, static_cast<const SdtHandle*>(handle)->size);
  EXPECT_EQ(EFI_SUCCESS, sdt().Close(handle));

  struct Case {
    const char* what;
    void* buffer;
  };
  // The buffer starts with the NameOp byte, so it would decode as an object; it is refused only
  // because it lies in no installed table.
  UINT8 outside[16] = {0x08};
  const Case refused[] = {
      {"the table's first byte (the signature's 'D' is a name character)", Copy(dsdt)},
      {"a name string inside the Scope", body + 12},
      {"an address in no installed table", outside},
      {"a null buffer", nullptr},
  };
  for (const Case& c : refused) {
    // The sentinel shows that a refused Open leaves the output handle unchanged.
    handle = reinterpret_cast<EFI_ACPI_HANDLE>(0x77);
    EXPECT_EQ(EFI_INVALID_PARAMETER, sdt().Open(c.buffer, &handle)) << c.what;
    EXPECT_EQ(reinterpret_cast<EFI_ACPI_HANDLE>(0x77), handle) << c.what;
  }
  EXPECT_EQ(EFI_INVALID_PARAMETER, sdt().Open(body, nullptr));
}

TEST_F(SdtTest, HandlesLiveUntilClosedAndCloseRepairsAModifiedTable) {
  const UINTN dsdt = Install(t::Dsdt(t::SampleAml()));
  EFI_ACPI_HANDLE table = nullptr, object = nullptr;
  ASSERT_EQ(EFI_SUCCESS, sdt().OpenSdt(dsdt, &table));
  ASSERT_EQ(EFI_SUCCESS, sdt().Open(Copy(dsdt) + 36, &object));
  EXPECT_TRUE(Allocated(table));
  EXPECT_TRUE(Allocated(object));

  // A change through an object handle (as SetOption makes it) is checksummed at Close.
  UINT8* value = Copy(dsdt) + 36 + 6;
  value[0] = 0x5A;
  static_cast<SdtHandle*>(object)->modified = 1;
  EXPECT_NE(0, t::Sum(Copy(dsdt), Read32(Copy(dsdt), acpi::kHeaderLength)));
  EXPECT_EQ(EFI_SUCCESS, sdt().Close(object));
  EXPECT_EQ(0, t::Sum(Copy(dsdt), Read32(Copy(dsdt), acpi::kHeaderLength)));
  EXPECT_FALSE(Allocated(object));
  EXPECT_TRUE(Allocated(table));

  // The store never releases a handle on the caller's behalf: after the table is gone the
  // handles are still open, and a modified one cannot be closed.
  ASSERT_EQ(EFI_SUCCESS, sdt().Open(Copy(dsdt) + 36, &object));
  static_cast<SdtHandle*>(object)->modified = 1;
  ASSERT_EQ(EFI_SUCCESS, Uninstall(dsdt));
  EXPECT_TRUE(Allocated(table));
  // A handle marked modified can only be closed while its table is installed, because Close would
  // have to re-checksum that table; the handle stays allocated.
  EXPECT_EQ(EFI_INVALID_PARAMETER, sdt().Close(object));
  EXPECT_TRUE(Allocated(object));
  static_cast<SdtHandle*>(object)->modified = 0;
  EXPECT_EQ(EFI_SUCCESS, sdt().Close(object));
  EXPECT_EQ(EFI_SUCCESS, sdt().Close(table));
  EXPECT_FALSE(Allocated(object));
  EXPECT_FALSE(Allocated(table));

  // A zeroed record has neither handle signature and is refused; BadFrees staying 0 shows that
  // neither refused Close released memory.
  SdtHandle notAHandle{};
  EXPECT_EQ(EFI_INVALID_PARAMETER, sdt().Close(&notAHandle));
  EXPECT_EQ(EFI_INVALID_PARAMETER, sdt().Close(nullptr));
  EXPECT_EQ(0u, h_.core().BadFrees());
}

TEST_F(SdtTest, HandleAllocationFailureIsReported) {
  const UINTN dsdt = Install(t::Dsdt(t::SampleAml()));
  EFI_ACPI_HANDLE handle = nullptr;
  // The forced failures make the next OpenSdt and Open both report EFI_OUT_OF_RESOURCES.
  h_.core().FailAllocationsAfter(0, 2);
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, sdt().OpenSdt(dsdt, &handle));
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, sdt().Open(Copy(dsdt) + 36, &handle));
  h_.core().StopFailingAllocations();
  h_.core().FailAllocationsAfter(0, 1);
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, sdt().RegisterNotify(kTrue, NotifyA));
  h_.core().StopFailingAllocations();
  // NotifyA is not called, so the failed registration left nothing registered.
  Install(t::Table("SSDT", 40));
  EXPECT_TRUE(gCallsA.empty());
}

}  // namespace
}  // namespace store_test
