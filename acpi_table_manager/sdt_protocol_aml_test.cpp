// The SDT protocol's AML functions on installed tables: options read and written in
// place, child enumeration and path lookup through handles, the handles' life cycle and
// the handles a caller must not be able to misuse.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "acpi_table_manager/aml/aml_builder.h"
#include "acpi_table_manager/aml/aml_children.h"
#include "acpi_table_manager/aml/aml_path_tree.h"
#include "acpi_table_manager/aml/aml_test_files.h"
#include "acpi_table_manager/aml/iasl_listing.h"
#include "acpi_table_manager/store_test_fixture.h"

namespace store_test {
namespace {

namespace a = amltest;

// One object of a walk: where it starts in its table, its size and opcode, its depth.
struct Visit {
  std::size_t offset;
  std::uint64_t size;
  std::string opcode;
  int depth;
  bool operator==(const Visit&) const = default;
};

std::string Text(const std::vector<Visit>& visits) {
  std::string s;
  for (const Visit& v : visits)
    s += std::string(2 * v.depth, ' ') + v.opcode + " @" + std::to_string(v.offset) + " +" + std::to_string(v.size) +
         "\n";
  return s;
}

std::vector<std::string> FixtureNames() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(AML_FIXTURE_DIR))
    if (e.path().extension() == ".aml") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

class SdtAmlTest : public StoreTest {
 protected:
  EFI_ACPI_SDT_PROTOCOL& sdt() { return store_->sdt; }

  // Every allocation outstanding in the simulated core: handles and tree nodes included.
  std::size_t Allocations() { return h_.core().Outstanding().size(); }

  EFI_ACPI_HANDLE OpenTable(UINTN key) {
    EFI_ACPI_HANDLE h = nullptr;
    EXPECT_EQ(EFI_SUCCESS, sdt().OpenSdt(key, &h));
    return h;
  }
  EFI_ACPI_HANDLE OpenAt(UINT8* bytes) {
    EFI_ACPI_HANDLE h = nullptr;
    EXPECT_EQ(EFI_SUCCESS, sdt().Open(bytes, &h));
    return h;
  }
  static const SdtHandle* H(EFI_ACPI_HANDLE h) { return static_cast<const SdtHandle*>(h); }

  // The opcode names of the children GetChild yields, each previous child closed.
  std::vector<std::string> Children(EFI_ACPI_HANDLE parent, EFI_STATUS* status) {
    std::vector<std::string> names;
    EFI_ACPI_HANDLE child = nullptr;
    for (;;) {
      EFI_ACPI_HANDLE next = child;
      *status = sdt().GetChild(parent, &next);
      if (child != nullptr) EXPECT_EQ(EFI_SUCCESS, sdt().Close(child));
      if (EfiError(*status) || next == nullptr) return names;
      names.push_back(AmlOpcodeName(H(next)->encoding));
      child = next;
    }
  }

  // The whole tree below `parent` through GetChild, in pre-order; every handle closed.
  bool ProtocolWalk(EFI_ACPI_HANDLE parent, const UINT8* table, int depth, std::vector<Visit>* out) {
    EFI_ACPI_HANDLE child = nullptr;
    for (;;) {
      EFI_ACPI_HANDLE next = child;
      const EFI_STATUS status = sdt().GetChild(parent, &next);
      if (child != nullptr) EXPECT_EQ(EFI_SUCCESS, sdt().Close(child));
      if (EfiError(status)) return false;
      if (next == nullptr) return true;
      const SdtHandle* h = H(next);
      EXPECT_EQ(kObjectHandleSignature, h->signature);
      out->push_back({static_cast<std::size_t>(h->buffer - table), h->size, AmlOpcodeName(h->encoding), depth});
      if (!ProtocolWalk(next, table, depth + 1, out)) {
        EXPECT_EQ(EFI_SUCCESS, sdt().Close(next));
        return false;
      }
      child = next;
    }
  }

  // The same walk with the AML core's enumeration over the stored bytes.
  static bool CoreWalk(const AmlObject* parent, const UINT8* body, UINTN size, const UINT8* table, int depth,
                       std::vector<Visit>* out) {
    AmlObject current{}, next{};
    const AmlObject* at = nullptr;
    for (;;) {
      const EFI_STATUS status =
          parent == nullptr ? AmlTableNextChild(body, size, at, &next) : AmlObjectNextChild(*parent, at, &next);
      if (EfiError(status)) return false;
      if (next.start == nullptr) return true;
      out->push_back({static_cast<std::size_t>(next.start - table), next.size, AmlOpcodeName(next.row), depth});
      current = next;
      if (!CoreWalk(&current, nullptr, 0, table, depth + 1, out)) return false;
      at = &current;
    }
  }
};

// Name (ABCD, 0x12345678), Device (DEV0) { Method (MTH0, 3) { Noop } }
const a::Bytes kOptionsBody =
    a::Cat({a::Name("ABCD", a::DWord(0x12345678)), a::Device("DEV0", a::Method("MTH0", 3, {0xA3}))});
constexpr std::size_t kNameAt = 0, kDeviceAt = 10, kMethodAt = 17;

TEST_F(SdtAmlTest, GetOptionReportsTheOpcodeAndEachOperandInPlace) {
  const UINTN key = Install(t::Dsdt(kOptionsBody));
  UINT8* body = Copy(key) + 36;
  const EFI_ACPI_HANDLE name = OpenAt(body + kNameAt);
  const EFI_ACPI_HANDLE device = OpenAt(body + kDeviceAt);
  const EFI_ACPI_HANDLE method = OpenAt(body + kMethodAt);

  struct Case {
    const char* what;
    EFI_ACPI_HANDLE handle;
    UINTN index;
    EFI_ACPI_DATA_TYPE type;
    std::size_t at;  // the option's offset in the body
    UINTN size;
  };
  const Case cases[] = {
      {"DeviceOp opcode: both bytes", device, 0, EFI_ACPI_DATA_TYPE_OPCODE, kDeviceAt, 2},
      {"DeviceOp name after the PkgLength", device, 1, EFI_ACPI_DATA_TYPE_NAME_STRING, kDeviceAt + 3, 4},
      {"NameOp opcode", name, 0, EFI_ACPI_DATA_TYPE_OPCODE, kNameAt, 1},
      {"NameOp name", name, 1, EFI_ACPI_DATA_TYPE_NAME_STRING, kNameAt + 1, 4},
      {"NameOp value: a constant term", name, 2, EFI_ACPI_DATA_TYPE_CHILD, kNameAt + 5, 5},
      {"MethodOp flags", method, 2, EFI_ACPI_DATA_TYPE_UINT, kMethodAt + 6, 1},
  };
  for (const Case& c : cases) {
    EFI_ACPI_DATA_TYPE type = 99;
    const VOID* data = nullptr;
    UINTN size = 0;
    ASSERT_EQ(EFI_SUCCESS, sdt().GetOption(c.handle, c.index, &type, &data, &size)) << c.what;
    EXPECT_EQ(c.type, type) << c.what;
    EXPECT_EQ(body + c.at, data) << c.what;  // into the stored copy, not a duplicate
    EXPECT_EQ(c.size, size) << c.what;
  }

  // Beyond the operands: NONE and success, with data and size untouched.
  const std::pair<EFI_ACPI_HANDLE, UINTN> beyond[] = {{name, 3}, {device, 2}, {method, ~UINTN{0}}};
  for (const auto& [handle, index] : beyond) {
    EFI_ACPI_DATA_TYPE type = 99;
    const VOID* data = &type;
    UINTN size = 77;
    ASSERT_EQ(EFI_SUCCESS, sdt().GetOption(handle, index, &type, &data, &size));
    EXPECT_EQ(EFI_ACPI_DATA_TYPE_NONE, type);
    EXPECT_EQ(&type, data);
    EXPECT_EQ(77u, size);
  }
  for (EFI_ACPI_HANDLE h : {name, device, method}) EXPECT_EQ(EFI_SUCCESS, sdt().Close(h));
}

TEST_F(SdtAmlTest, SetOptionWritesInPlaceAndCloseRepairsTheChecksum) {
  Install(t::Fadt());  // so that the checker reaches the DSDT through the FADT
  const UINTN key = Install(t::Dsdt(kOptionsBody));
  UINT8* table = Copy(key);
  UINT8* value = table + 36 + kNameAt + 5;  // the DWordPrefix term of Name (ABCD, ...)
  const UINT32 length = Read32(table, acpi::kHeaderLength);
  const EFI_ACPI_HANDLE term = OpenAt(value);

  const UINT8 wide[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(EFI_BAD_BUFFER_SIZE, sdt().SetOption(term, 1, wide, 8));
  EXPECT_EQ(0x12345678u, Read32(value, 1));
  EXPECT_EQ(0, H(term)->modified);  // a refused change marks nothing

  const UINT8 four[4] = {0xEF, 0xBE, 0xAD, 0xDE};
  ASSERT_EQ(EFI_SUCCESS, sdt().SetOption(term, 1, four, 4));
  EXPECT_EQ(0xDEADBEEFu, Read32(value, 1));
  const UINT8 two[2] = {0x11, 0x22};
  ASSERT_EQ(EFI_SUCCESS, sdt().SetOption(term, 1, two, 2));  // the rest of the option stays
  EXPECT_EQ(0xDEAD2211u, Read32(value, 1));
  EXPECT_EQ(1, H(term)->modified);
  EXPECT_NE(0, t::Sum(table, length));  // nothing is repaired before Close

  // The opcode itself may be overwritten too (DWordPrefix to a DWordPrefix: same bytes).
  const UINT8 opcode = 0x0C;
  EXPECT_EQ(EFI_SUCCESS, sdt().SetOption(term, 0, &opcode, 1));
  EXPECT_EQ(EFI_BAD_BUFFER_SIZE, sdt().SetOption(term, 0, two, 2));

  ASSERT_EQ(EFI_SUCCESS, sdt().Close(term));
  EXPECT_EQ(0, t::Sum(table, length));
  const sim::AcpiCheck c = Check();
  ASSERT_TRUE(c.dsdt.has_value());
  EXPECT_EQ(Address(key), c.dsdt->address);
}

TEST_F(SdtAmlTest, OptionsOfWhatIsNotALiveObjectHandleAreRefused) {
  const UINTN key = Install(t::Dsdt(kOptionsBody));
  const UINTN ssdt = Install(a::Table("SSDT", kOptionsBody));
  UINT8* body = Copy(key) + 36;
  const EFI_ACPI_HANDLE table = OpenTable(key);
  const EFI_ACPI_HANDLE name = OpenAt(body + kNameAt);
  SdtHandle forged = *H(name);
  forged.signature = kTableHandleSignature ^ 1;
  SdtHandle overlong = *H(name);
  overlong.size = 1000;  // past the end of the table
  // A handle whose table was uninstalled points at released memory.
  const EFI_ACPI_HANDLE stale = OpenAt(Copy(ssdt) + 36 + kNameAt);
  ASSERT_EQ(EFI_SUCCESS, Uninstall(ssdt));

  EFI_ACPI_DATA_TYPE type = 0;
  const VOID* data = nullptr;
  UINTN size = 0;
  const UINT8 bytes[4] = {};
  struct Case {
    const char* what;
    EFI_ACPI_HANDLE handle;
  };
  const Case refused[] = {
      {"null", nullptr},
      {"a table handle", table},
      {"a wrong signature", &forged},
      {"an object reaching past its table", &overlong},
      {"a handle into an uninstalled table", stale},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(EFI_INVALID_PARAMETER, sdt().GetOption(c.handle, 0, &type, &data, &size)) << c.what;
    EXPECT_EQ(EFI_INVALID_PARAMETER, sdt().SetOption(c.handle, 0, bytes, 1)) << c.what;
  }
  EXPECT_EQ(EFI_SUCCESS, sdt().Close(stale));  // unmodified: it still closes

  // A live handle, but out pointers missing or options that do not exist.
  EXPECT_EQ(EFI_INVALID_PARAMETER, sdt().GetOption(name, 0, nullptr, &data, &size));
  EXPECT_EQ(EFI_INVALID_PARAMETER, sdt().GetOption(name, 0, &type, nullptr, &size));
  EXPECT_EQ(EFI_INVALID_PARAMETER, sdt().GetOption(name, 0, &type, &data, nullptr));
  EXPECT_EQ(EFI_INVALID_PARAMETER, sdt().SetOption(name, 3, bytes, 1));  // NameOp has two operands
  EXPECT_EQ(EFI_INVALID_PARAMETER, sdt().SetOption(name, ~UINTN{0}, bytes, 1));
  EXPECT_EQ(EFI_INVALID_PARAMETER, sdt().SetOption(name, 1, nullptr, 4));
  EXPECT_EQ(0, H(name)->modified);
  EXPECT_EQ(EFI_SUCCESS, sdt().Close(name));
  EXPECT_EQ(EFI_SUCCESS, sdt().Close(table));
}

TEST_F(SdtAmlTest, CloseAfterSetOptionOnAFacsLeavesItsBytesAsWritten) {
  // The zero bytes of a FACS decode as ZeroOp objects. A FACS has no checksum: its byte 9
  // belongs to the hardware signature and must survive the Close of a modified handle.
  Install(t::Fadt());
  const UINTN key = Install(t::Facs());
  UINT8* facs = Copy(key);
  const EFI_ACPI_HANDLE zero = OpenAt(facs + 40);
  const UINT8 one = 0x01;
  ASSERT_EQ(EFI_SUCCESS, sdt().SetOption(zero, 0, &one, 1));
  ASSERT_EQ(EFI_SUCCESS, sdt().Close(zero));
  EXPECT_EQ(1, facs[40]);
  EXPECT_EQ(64u, Read32(facs, 4));
  EXPECT_EQ(0u, Read32(facs, 8));  // the hardware signature the operating system compares on resume
  Check();
}

TEST_F(SdtAmlTest, GetChildWalksTableAndObjectsAndEndsWithNull) {
  const a::Bytes body = a::Cat({
      a::NameString("\\_SB.BARE"),  // a bare NameString at the start is skipped
      a::Scope("\\_SB", a::Cat({a::Device("DEV0", {}), a::Name("NNNN", {0x01})})),
      a::Method("MTH0", 1, a::Cat({{0x70, 0x68, 0x60}, {0xA4, 0x60}})), a::If({0x93, 0x68, 0x01}, {0xA3}),
      a::If(a::NameString("FLAG"), {0xA3}),  // a bare-name predicate is no child
  });
  const UINTN key = Install(t::Dsdt(body));
  const std::size_t before = Allocations();
  const EFI_ACPI_HANDLE table = OpenTable(key);
  EFI_STATUS status = EFI_INVALID_PARAMETER;
  EXPECT_EQ((std::vector<std::string>{"ScopeOp", "MethodOp", "IfOp", "IfOp"}), Children(table, &status));
  EXPECT_EQ(EFI_SUCCESS, status);

  struct Case {
    std::size_t at;
    std::vector<std::string> children;
  };
  UINT8* b = Copy(key) + 36;
  const std::size_t scope = 10, method = scope + 20, if1 = method + 12, if2 = if1 + 6;
  const Case cases[] = {
      {scope, {"DeviceOp", "NameOp"}},
      {method, {"StoreOp", "ReturnOp"}},
      {if1, {"LEqualOp", "NoopOp"}},
      {if2, {"NoopOp"}},
      {scope + 7, {}},  // Device (DEV0) {}: nothing
  };
  for (const Case& c : cases) {
    const EFI_ACPI_HANDLE parent = OpenAt(b + c.at);
    EXPECT_EQ(c.children, Children(parent, &status)) << c.at;
    EXPECT_EQ(EFI_SUCCESS, status);
    EXPECT_EQ(EFI_SUCCESS, sdt().Close(parent));
  }

  // A walk starts over from a null child.
  EFI_ACPI_HANDLE child = nullptr;
  ASSERT_EQ(EFI_SUCCESS, sdt().GetChild(table, &child));
  EXPECT_EQ(b + scope, H(child)->buffer);
  EXPECT_EQ(EFI_SUCCESS, sdt().Close(child));
  EXPECT_EQ(EFI_SUCCESS, sdt().Close(table));
  EXPECT_EQ(before, Allocations());
}

TEST_F(SdtAmlTest, GetChildRefusesBadParentsAndChildren) {
  const UINTN key = Install(t::Dsdt(a::Cat({kOptionsBody, {0x16}})));  // an unknown opcode at the end
  const UINTN ssdt = Install(a::Table("SSDT", kOptionsBody));
  const UINTN gone = Install(a::Table("SSDT", kOptionsBody));
  UINT8* body = Copy(key) + 36;
  const EFI_ACPI_HANDLE table = OpenTable(key);
  const EFI_ACPI_HANDLE device = OpenAt(body + kDeviceAt);
  const EFI_ACPI_HANDLE name = OpenAt(body + kNameAt);
  const EFI_ACPI_HANDLE foreign = OpenAt(Copy(ssdt) + 36 + kMethodAt);  // another table's method
  const EFI_ACPI_HANDLE staleTable = OpenTable(gone);
  const EFI_ACPI_HANDLE staleObject = OpenAt(Copy(gone) + 36 + kDeviceAt);
  ASSERT_EQ(EFI_SUCCESS, Uninstall(gone));
  SdtHandle forged = *H(device);
  forged.signature = 0x12345678;

  struct Case {
    const char* what;
    EFI_ACPI_HANDLE parent;
    EFI_ACPI_HANDLE current;
  };
  const Case refused[] = {
      {"null parent", nullptr, nullptr},
      {"parent of unknown kind", &forged, nullptr},
      {"current child that is a table handle", table, table},
      {"current child of unknown kind", device, &forged},
      {"table parent, child of another table", table, foreign},
      {"object parent, child of another table", device, foreign},
      {"object parent, child outside it in the same table", device, name},
      {"table handle of an uninstalled table", staleTable, nullptr},
      {"object handle of an uninstalled table", staleObject, nullptr},
      {"current child in an uninstalled table", table, staleObject},
  };
  for (const Case& c : refused) {
    EFI_ACPI_HANDLE child = c.current;
    EXPECT_EQ(EFI_INVALID_PARAMETER, sdt().GetChild(c.parent, &child)) << c.what;
    EXPECT_EQ(c.current, child) << c.what;  // untouched
  }
  EXPECT_EQ(EFI_INVALID_PARAMETER, sdt().GetChild(table, nullptr));

  // The table's AML stops decoding after its two objects.
  EFI_STATUS status = EFI_SUCCESS;
  EXPECT_EQ((std::vector<std::string>{"NameOp", "DeviceOp"}), Children(table, &status));
  EXPECT_EQ(EFI_INVALID_PARAMETER, status);

  for (EFI_ACPI_HANDLE h : {table, device, name, foreign, staleTable, staleObject})
    EXPECT_EQ(EFI_SUCCESS, sdt().Close(h));
}

// Every fixture iasl compiled, walked to its end through GetChild: the same objects, in
// the same order and sizes, as the AML core's own enumeration finds in the stored copy,
// and every handle the walk received is released by its Close.
TEST_F(SdtAmlTest, GetChildOverTheFixturesMatchesTheCoreEnumeration) {
  const std::vector<std::string> fixtures = FixtureNames();
  ASSERT_FALSE(fixtures.empty());
  for (const std::string& fixture : fixtures) {
    SCOPED_TRACE(fixture);
    const UINTN key = Install(a::ReadBinary(a::FixturePath(fixture, ".aml")));
    const UINT8* table = Copy(key);
    const UINTN size = Read32(table, acpi::kHeaderLength) - 36;
    const std::size_t before = Allocations();

    std::vector<Visit> core, protocol;
    ASSERT_TRUE(CoreWalk(nullptr, table + 36, size, table, 0, &core));
    const EFI_ACPI_HANDLE handle = OpenTable(key);
    EXPECT_TRUE(ProtocolWalk(handle, table, 0, &protocol));
    EXPECT_EQ(EFI_SUCCESS, sdt().Close(handle));
    EXPECT_EQ(Text(core), Text(protocol));
    EXPECT_GT(protocol.size(), 10u);
    EXPECT_EQ(before, Allocations());
    ASSERT_EQ(EFI_SUCCESS, Uninstall(key));
  }
}

// Scope (\_SB) { Device (PCI0) { Name (_ADR, 0)  Device (LPCB) { Name (_ADR, 0x1F0000) } }
//                If (One) { Name (ABCD, One) } }
const a::Bytes kFindBody =
    a::Scope("\\_SB", a::Cat({a::Device("PCI0", a::Cat({a::Name("_ADR", {0x00}),
                                                        a::Device("LPCB", a::Name("_ADR", a::DWord(0x1F0000)))})),
                              a::If({0x01}, a::Name("ABCD", {0x01}))}));

TEST_F(SdtAmlTest, FindPathFromTableAndObjectHandles) {
  const UINTN key = Install(t::Dsdt(kFindBody));
  UINT8* body = Copy(key) + 36;
  const std::size_t pci0 = 7,
                    lpcb = pci0 + 13;  // Scope: 0x10, PkgLength, \_SB_; Device PCI0: 5B 82 len PCI0 Name(_ADR,0)
  ASSERT_EQ(0x82, body[pci0 + 1]);
  ASSERT_EQ(0x82, body[lpcb + 1]);
  const std::size_t baseline = Allocations();
  const EFI_ACPI_HANDLE table = OpenTable(key);
  const EFI_ACPI_HANDLE device = OpenAt(body + pci0);

  constexpr std::size_t kNull = ~std::size_t{0};
  struct Case {
    const char* path;
    bool fromTable;
    EFI_STATUS status;
    std::size_t at;  // the found object's offset in the body; kNull for no handle
  };
  const Case cases[] = {
      {"\\_SB.PCI0.LPCB", true, EFI_SUCCESS, lpcb},
      {"\\_sb.pci0.lpcb", true, EFI_SUCCESS, lpcb},  // segments are upper-cased
      {"\\_SB.PCI0", true, EFI_SUCCESS, pci0},
      {"\\_SB", true, EFI_SUCCESS, kNull},                 // a scope is only a placeholder
      {"\\_SB.ABCD", true, EFI_SUCCESS, kNull},            // inside an If body
      {"\\_SB.PCI0.LPCB.NONE", true, EFI_SUCCESS, kNull},  // not defined
      {"\\_SB.PCI0.LPCBX", true, EFI_INVALID_PARAMETER, kNull},
      {"\\_SB..PCI0", true, EFI_INVALID_PARAMETER, kNull},
      {"", true, EFI_INVALID_PARAMETER, kNull},
      {"LPCB", false, EFI_SUCCESS, lpcb},  // relative to the object's node
      {"LPCB._ADR", false, EFI_SUCCESS, lpcb + 7},
      {"^LPCB", false, EFI_SUCCESS, kNull},  // the parent step leads to the root
      {"^PCI0.LPCB", false, EFI_SUCCESS, lpcb},
      {"\\_SB.PCI0", false, EFI_SUCCESS, kNull},  // the tree never reaches above PCI0
      {"9ABC", false, EFI_INVALID_PARAMETER, kNull},
  };
  for (const Case& c : cases) {
    EFI_ACPI_HANDLE found = reinterpret_cast<EFI_ACPI_HANDLE>(0x5A);
    const EFI_STATUS status = sdt().FindPath(c.fromTable ? table : device, const_cast<char*>(c.path), &found);
    EXPECT_EQ(c.status, status) << c.path;
    if (EfiError(status)) {
      EXPECT_EQ(reinterpret_cast<EFI_ACPI_HANDLE>(0x5A), found) << c.path;
      continue;
    }
    if (c.at == kNull) {
      EXPECT_EQ(nullptr, found) << c.path;
      continue;
    }
    ASSERT_NE(nullptr, found) << c.path;
    EXPECT_EQ(kObjectHandleSignature, H(found)->signature) << c.path;
    EXPECT_EQ(body + c.at, H(found)->buffer) << c.path;
    EXPECT_EQ(EFI_SUCCESS, sdt().Close(found));
  }

  // '\' from a table handle: a second table handle over the same body.
  EFI_ACPI_HANDLE root = nullptr;
  ASSERT_EQ(EFI_SUCCESS, sdt().FindPath(table, const_cast<char*>("\\"), &root));
  ASSERT_NE(table, root);
  EXPECT_EQ(kTableHandleSignature, H(root)->signature);
  EXPECT_EQ(H(table)->buffer, H(root)->buffer);
  EXPECT_EQ(H(table)->size, H(root)->size);
  EXPECT_EQ(EFI_SUCCESS, sdt().Close(root));

  // Bad arguments.
  SdtHandle forged = *H(device);
  forged.signature = 0;
  EFI_ACPI_HANDLE found = nullptr;
  char path[] = "LPCB";
  EXPECT_EQ(EFI_INVALID_PARAMETER, sdt().FindPath(nullptr, path, &found));
  EXPECT_EQ(EFI_INVALID_PARAMETER, sdt().FindPath(&forged, path, &found));
  EXPECT_EQ(EFI_INVALID_PARAMETER, sdt().FindPath(device, nullptr, &found));
  EXPECT_EQ(EFI_INVALID_PARAMETER, sdt().FindPath(device, path, nullptr));

  EXPECT_EQ(EFI_SUCCESS, sdt().Close(device));
  EXPECT_EQ(EFI_SUCCESS, sdt().Close(table));
  EXPECT_EQ(baseline, Allocations());  // nothing a lookup allocated outlives its handles
}

// Over every fixture: FindPath through the protocol answers what the AML core answers,
// from the table handle for each name iasl lists and, from each object found, for the
// listed names below it as relative paths.
TEST_F(SdtAmlTest, FindPathOverTheFixturesAgreesWithTheCore) {
  for (const std::string& fixture : FixtureNames()) {
    SCOPED_TRACE(fixture);
    const UINTN key = Install(a::ReadBinary(a::FixturePath(fixture, ".aml")));
    const UINT8* table = Copy(key);
    const UINTN size = Read32(table, acpi::kHeaderLength) - 36;
    const std::vector<a::NamespaceEntry> listing =
        a::ReadNamespaceListing(a::ReadText(a::FixturePath(fixture, ".nsp")));
    ASSERT_FALSE(listing.empty());
    const std::size_t before = Allocations();
    const EFI_ACPI_HANDLE handle = OpenTable(key);

    int found = 0, relative = 0;
    for (const a::NamespaceEntry& e : listing) {
      AmlPathResult expected{};
      ASSERT_EQ(EFI_SUCCESS, AmlFindPathInTable(table + 36, size, e.path.c_str(), &expected)) << e.path;
      EFI_ACPI_HANDLE object = nullptr;
      ASSERT_EQ(EFI_SUCCESS, sdt().FindPath(handle, const_cast<char*>(e.path.c_str()), &object)) << e.path;
      if (expected.object.start == nullptr) {
        EXPECT_EQ(nullptr, object) << e.path;
        continue;
      }
      ASSERT_NE(nullptr, object) << e.path;
      EXPECT_EQ(expected.object.start, H(object)->buffer) << e.path;
      EXPECT_EQ(expected.object.size, H(object)->size) << e.path;
      EXPECT_EQ(expected.object.row, H(object)->encoding) << e.path;
      ++found;

      for (const a::NamespaceEntry& below : listing) {
        if (below.path.rfind(e.path + ".", 0) != 0) continue;
        const std::string rel = below.path.substr(e.path.size() + 1);
        AmlPathResult want{};
        ASSERT_EQ(EFI_SUCCESS, AmlFindPathInObject(AmlObject{H(object)->buffer, H(object)->size, H(object)->encoding},
                                                   rel.c_str(), &want));
        EFI_ACPI_HANDLE inner = nullptr;
        ASSERT_EQ(EFI_SUCCESS, sdt().FindPath(object, const_cast<char*>(rel.c_str()), &inner)) << rel;
        EXPECT_EQ(want.object.start, inner == nullptr ? nullptr : H(inner)->buffer) << e.path << " " << rel;
        if (inner != nullptr) {
          ++relative;
          EXPECT_EQ(EFI_SUCCESS, sdt().Close(inner));
        }
      }
      EXPECT_EQ(EFI_SUCCESS, sdt().Close(object));
    }
    EXPECT_GT(found, 0);
    EXPECT_GT(relative, 0);
    EXPECT_EQ(EFI_SUCCESS, sdt().Close(handle));
    EXPECT_EQ(before, Allocations());
    ASSERT_EQ(EFI_SUCCESS, Uninstall(key));
  }
}

// An exhausted pool at any allocation of GetChild or FindPath is reported, and leaves
// nothing allocated behind.
TEST_F(SdtAmlTest, ExhaustedPoolIsReportedAndLeaksNothing) {
  const UINTN key = Install(t::Dsdt(kFindBody));
  const EFI_ACPI_HANDLE table = OpenTable(key);
  const std::size_t before = Allocations();
  struct Step {
    const char* what;
    std::function<EFI_STATUS(EFI_ACPI_HANDLE*)> call;
  };
  const Step steps[] = {
      {"GetChild", [&](EFI_ACPI_HANDLE* out) { return sdt().GetChild(table, out); }},
      {"FindPath",
       [&](EFI_ACPI_HANDLE* out) { return sdt().FindPath(table, const_cast<char*>("\\_SB.PCI0.LPCB"), out); }},
      {"FindPath root", [&](EFI_ACPI_HANDLE* out) { return sdt().FindPath(table, const_cast<char*>("\\"), out); }},
  };
  for (const Step& s : steps) {
    int failures = 0;
    for (std::uint64_t n = 0;; ++n) {
      ASSERT_LT(n, 100u) << s.what;
      EFI_ACPI_HANDLE out = nullptr;
      h_.core().FailAllocationsAfter(n, 1);
      const EFI_STATUS status = s.call(&out);
      h_.core().StopFailingAllocations();
      if (status == EFI_OUT_OF_RESOURCES) {
        ++failures;
        EXPECT_EQ(nullptr, out) << s.what;
        EXPECT_EQ(before, Allocations()) << s.what << " failing allocation " << n;
        continue;
      }
      ASSERT_EQ(EFI_SUCCESS, status) << s.what;
      ASSERT_NE(nullptr, out) << s.what;
      EXPECT_EQ(EFI_SUCCESS, sdt().Close(out));
      break;
    }
    EXPECT_GT(failures, 0) << s.what;
  }
  EXPECT_EQ(before, Allocations());
  EXPECT_EQ(EFI_SUCCESS, sdt().Close(table));
}

}  // namespace
}  // namespace store_test
