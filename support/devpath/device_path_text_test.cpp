/*
 * Checks the device path text conversions against expected UEFI text forms. Every node is built
 * byte by byte from small helpers (Le, GuidBytes, Ascii, Wide, Node), so each test spells out its
 * layout. The fixture converts through the size-aware entries with the path's exact size, turns a
 * null result into "<null>" and other results into ASCII, frees them, and checks after each test
 * that no pool block is left live. Table-driven tests cover node kinds, expanded ACPI nodes,
 * vendor shortcuts and SAS topologies. Others cover whole paths, instances, malformed input, short
 * nodes, allocation failure and very long input.
 */
#include "support/devpath/device_path_text.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "support/print/test_boot_services.h"
#include "support/uefi/guid.h"

namespace {

using Bytes = std::vector<UINT8>;

// The low size bytes of value, least significant first, so Le(0x1234, 2) gives {0x34, 0x12}; this
// is the byte order of every multi-byte field in a node.
Bytes Le(UINT64 value, int size) {
  Bytes out;
  for (int i = 0; i < size; ++i) out.push_back(static_cast<UINT8>(value >> (8 * i)));
  return out;
}
Bytes U8(UINT64 v) { return Le(v, 1); }
Bytes U16(UINT64 v) { return Le(v, 2); }
Bytes U32(UINT64 v) { return Le(v, 4); }
Bytes U64(UINT64 v) { return Le(v, 8); }
// EFI_GUID memory layout: Data1, Data2 and Data3 go little-endian and Data4's eight bytes go as
// they stand. The first three groups of the text form therefore appear byte-reversed in the node.
Bytes GuidBytes(const EFI_GUID& g) {
  Bytes out = Le(g.Data1, 4);
  for (UINT8 b : Le(g.Data2, 2)) out.push_back(b);
  for (UINT8 b : Le(g.Data3, 2)) out.push_back(b);
  for (UINT8 b : g.Data4) out.push_back(b);
  return out;
}
// Leaving off the terminator lets rows build strings that run to the node's end with no NUL, such
// as the Uri data or an unterminated AcpiEx string.
Bytes Ascii(const std::string& s, bool terminate = true) {
  Bytes out(s.begin(), s.end());
  if (terminate) out.push_back(0);
  return out;
}
// UTF-16LE code units followed by a two-byte NUL, the layout of file path and UsbWwid serial
// strings; u"SN42" gives 10 bytes.
Bytes Wide(const std::u16string& s) {
  Bytes out;
  for (char16_t c : s) {
    out.push_back(static_cast<UINT8>(c));
    out.push_back(static_cast<UINT8>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}
Bytes Zeros(size_t n) { return Bytes(n, 0); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A node: header with the length of the data plus 4, then the data.
Bytes Node(UINT8 type, UINT8 subType, const Bytes& data) {
  // Pci(0x1C, 0) has 2 data bytes, so its length is 6 and its header is {1, 1, 6, 0}. Only the low
  // 16 bits of the length are stored, so rows keep their data within 0xFFFF - 4 bytes.
  const size_t length = data.size() + 4;
  return Cat({{type, subType, static_cast<UINT8>(length), static_cast<UINT8>(length >> 8)}, data});
}
// End-of-entire-path node (type 0x7F, subtype 0xFF) and end-of-instance node (subtype 0x01), each
// a bare 4-byte header.
const Bytes kEnd = {0x7F, 0xFF, 0x04, 0x00};
const Bytes kEndInstance = {0x7F, 0x01, 0x04, 0x00};

// PciRoot is an ACPI node (type 2, subtype 1) with HID 0x0A0341D0 and the given UID, 12 bytes in
// all. Pci stores function before device, so Pci(0x1C, 0) has data {0x00, 0x1C}.
Bytes PciRoot(UINT32 uid) { return Node(2, 1, Cat({U32(0x0A0341D0), U32(uid)})); }
Bytes Pci(UINT8 device, UINT8 function) { return Node(1, 1, {function, device}); }

// Any code unit of 0x80 or above becomes '?', so expectations can be plain ASCII strings.
std::string Narrow(const CHAR16* s) {
  std::string out;
  for (; *s != 0; ++s) out += *s < 0x80 ? static_cast<char>(*s) : '?';
  return out;
}

class DevicePathTextTest : public ::testing::Test {
 protected:
  // Converts a copy of exactly the path's bytes, so a read past them is caught.
  static std::string Text(const Bytes& path, bool displayOnly, bool shortcuts) {
    std::vector<UINT8> exact(path);
    CHAR16* text = DevicePathToTextBounded(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(exact.data()),
                                           exact.size(), displayOnly, shortcuts);
    // "<null>" stands for a null result so that refusals compare as strings in EXPECT_EQ. Each
    // non-null result is freed here, which TearDown's leak check depends on.
    if (text == nullptr) return "<null>";
    std::string out = Narrow(text);
    gBS->FreePool(text);
    return out;
  }
  static std::string NodeText(const Bytes& node, bool displayOnly, bool shortcuts) {
    // The node's own vector size is passed as the buffer bound with no copy, so a Length larger
    // than the bytes given must be refused rather than read.
    CHAR16* text = DevicePathNodeToTextBounded(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(node.data()),
                                               node.size(), displayOnly, shortcuts);
    if (text == nullptr) return "<null>";
    std::string out = Narrow(text);
    gBS->FreePool(text);
    return out;
  }
  // Every test must end with HeapPool::live at zero, so every returned string and every temporary
  // copy a conversion makes must have been released by then.
  void TearDown() override { EXPECT_EQ(0, print_test::HeapPool::live) << "pool blocks leaked"; }

  print_test::ScopedHeapBootServices heap_;
};

// The GUID and its upper-case text are kept side by side so rows can compare a printed GUID
// against the exact string.
constexpr EFI_GUID kSample = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"_guid;
constexpr char kSampleText[] = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C";

struct NodeCase {
  const char* name;
  Bytes node;
  std::string full;     // display-only off, shortcuts on
  std::string display;  // display-only on, shortcuts on; empty: same as full
};

// Every row of the node table, with the UEFI text forms of the common nodes.
TEST_F(DevicePathTextTest, EveryNodeKind) {
  const std::string g = kSampleText;
  // Rows whose display differs show which kinds shorten under display-only: Ata drops channel and
  // drive, IPv4 and IPv6 keep only their first printed address, CDROM keeps only its entry, and
  // BBS drops its flags. Other rows pin less obvious forms. NVMe prints its eight EUI bytes last
  // first, and MAC shows six bytes for interface type 1 and all 32 otherwise. Unknown subtypes
  // fall back to a generic form per type, with Path and the type number for an unknown type.
  const NodeCase cases[] = {
      {"pci", Pci(0x1C, 0), "Pci(0x1C,0x0)", ""},
      {"pc card", Node(1, 2, {2}), "PcCard(0x2)", ""},
      {"memory mapped", Node(1, 3, Cat({U32(11), U64(0xFED00000), U64(0xFED003FF)})),
       "MemoryMapped(0xB,0xFED00000,0xFED003FF)", ""},
      {"vendor hw", Node(1, 4, GuidBytes(kSample)), "VenHw(" + g + ")", ""},
      {"vendor hw data", Node(1, 4, Cat({GuidBytes(kSample), {0x01, 0xAB}})), "VenHw(" + g + ",01AB)", ""},
      {"controller", Node(1, 5, U32(1)), "Ctrl(0x1)", ""},
      {"bmc", Node(1, 6, Cat({U8(1), U64(0xCA2)})), "BMC(0x1,0xCA2)", ""},
      {"pci root", PciRoot(0), "PciRoot(0x0)", ""},
      {"pcie root", Node(2, 1, Cat({U32(0x0A0841D0), U32(2)})), "PcieRoot(0x2)", ""},
      {"floppy", Node(2, 1, Cat({U32(0x060441D0), U32(0)})), "Floppy(0x0)", ""},
      {"keyboard", Node(2, 1, Cat({U32(0x030141D0), U32(0)})), "Keyboard(0x0)", ""},
      {"serial", Node(2, 1, Cat({U32(0x050141D0), U32(1)})), "Serial(0x1)", ""},
      {"parallel", Node(2, 1, Cat({U32(0x040141D0), U32(0)})), "ParallelPort(0x0)", ""},
      {"acpi pnp", Node(2, 1, Cat({U32(0x0C0941D0), U32(0)})), "Acpi(PNP0C09,0x0)", ""},
      {"acpi other", Node(2, 1, Cat({U32(0x12345678), U32(5)})), "Acpi(0x12345678,0x5)", ""},
      {"acpi adr", Node(2, 3, U32(0x80010100)), "AcpiAdr(0x80010100)", ""},
      {"acpi adr two", Node(2, 3, Cat({U32(0x80010100), U32(0x80010200)})), "AcpiAdr(0x80010100,0x80010200)", ""},
      {"atapi", Node(3, 1, Cat({U8(1), U8(1), U16(3)})), "Ata(Secondary,Slave,0x3)", "Ata(0x3)"},
      {"atapi primary", Node(3, 1, Cat({U8(0), U8(0), U16(0)})), "Ata(Primary,Master,0x0)", "Ata(0x0)"},
      {"scsi", Node(3, 2, Cat({U16(2), U16(3)})), "Scsi(0x2,0x3)", ""},
      {"fibre", Node(3, 3, Cat({U32(0), U64(0x1122334455667788), U64(0x10)})), "Fibre(0x1122334455667788,0x10)", ""},
      {"fibre ex",
       Node(3, 21, Cat({U32(0), {1, 2, 3, 4, 5, 6, 7, 8}, {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}})),
       "FibreEx(0x0102030405060708,0x1112131415161718)", ""},
      {"sas ex", Node(3, 22, Cat({{1, 2, 3, 4, 5, 6, 7, 8}, Zeros(8), U16(0x0001), U16(1)})),
       "SasEx(0x0102030405060708,0x0000000000000000,0x1,SAS,Internal,Direct,0)", ""},
      {"nvme", Node(3, 23, Cat({U32(1), {1, 2, 3, 4, 5, 6, 7, 8}})), "NVMe(0x1,08-07-06-05-04-03-02-01)", ""},
      {"ufs", Node(3, 25, {1, 2}), "UFS(0x1,0x2)", ""},
      {"sd", Node(3, 26, {3}), "SD(0x3)", ""},
      {"emmc", Node(3, 29, {0}), "eMMC(0x0)", ""},
      {"1394", Node(3, 4, Cat({U32(0), U64(0x12345678)})), "I1394(0000000012345678)", ""},
      {"usb", Node(3, 5, {2, 0}), "USB(0x2,0x0)", ""},
      {"usb wwid", Node(3, 16, Cat({U16(1), U16(0x8086), U16(0x1234), Wide(u"SN42")})),
       "UsbWwid(0x8086,0x1234,0x1,\"SN42\")", ""},
      {"unit", Node(3, 17, {5}), "Unit(0x5)", ""},
      {"usb mass storage", Node(3, 15, Cat({U16(0x46F4), U16(1), U8(8), U8(6), U8(0x50)})),
       "UsbMassStorage(0x46F4,0x1,0x6,0x50)", ""},
      {"usb hub", Node(3, 15, Cat({U16(1), U16(2), U8(9), U8(0), U8(0)})), "UsbHub(0x1,0x2,0x0,0x0)", ""},
      {"usb wireless", Node(3, 15, Cat({U16(1), U16(2), U8(224), U8(1), U8(1)})), "UsbWireless(0x1,0x2,0x1,0x1)", ""},
      {"usb dfu", Node(3, 15, Cat({U16(1), U16(2), U8(254), U8(1), U8(3)})), "UsbDeviceFirmwareUpdate(0x1,0x2,0x3)",
       ""},
      {"usb irda", Node(3, 15, Cat({U16(1), U16(2), U8(254), U8(2), U8(3)})), "UsbIrdaBridge(0x1,0x2,0x3)", ""},
      {"usb tmc", Node(3, 15, Cat({U16(1), U16(2), U8(254), U8(3), U8(3)})), "UsbTestAndMeasurement(0x1,0x2,0x3)", ""},
      {"usb 254 other", Node(3, 15, Cat({U16(1), U16(2), U8(254), U8(9), U8(3)})), "UsbClass(0x1,0x2,0xFE,0x9,0x3)",
       ""},
      {"usb class other", Node(3, 15, Cat({U16(1), U16(2), U8(0xFF), U8(0), U8(0)})), "UsbClass(0x1,0x2,0xFF,0x0,0x0)",
       ""},
      {"sata", Node(3, 18, Cat({U16(0), U16(0xFFFF), U16(0)})), "Sata(0x0,0xFFFF,0x0)", ""},
      {"i2o", Node(3, 6, U32(7)), "I2O(0x7)", ""},
      {"mac", Node(3, 11, Cat({{0x00, 0x11, 0x22, 0x33, 0x44, 0xAA}, Zeros(26), U8(1)})), "MAC(0011223344AA,0x1)", ""},
      {"mac other type", Node(3, 11, Cat({{0xAB}, Zeros(31), U8(6)})),
       "MAC(AB00000000000000000000000000000000000000000000000000000000000000,0x6)", ""},
      {"ipv4 27",
       Node(3, 12,
            Cat({{10, 0, 0, 1}, {10, 0, 0, 2}, U16(0), U16(0), U16(6), U8(1), {10, 0, 0, 254}, {255, 255, 255, 0}})),
       "IPv4(10.0.0.2,TCP,Static,10.0.0.1,10.0.0.254,255.255.255.0)", "IPv4(10.0.0.2)"},
      {"ipv4 19", Node(3, 12, Cat({{5, 6, 7, 8}, {1, 2, 3, 4}, U16(0), U16(0), U16(17), U8(0)})),
       "IPv4(1.2.3.4,UDP,DHCP,5.6.7.8)", "IPv4(1.2.3.4)"},
      {"ipv4 protocol", Node(3, 12, Cat({Zeros(8), U16(0), U16(0), U16(1), U8(0)})), "IPv4(0.0.0.0,0x1,DHCP,0.0.0.0)",
       "IPv4(0.0.0.0)"},
      {"ipv6 60",
       Node(3, 13,
            Cat({Cat({{0xFE, 0x80}, Zeros(13), {1}}), Cat({{0x20, 0x01, 0x0D, 0xB8}, Zeros(11), {2}}), U16(0), U16(0),
                 U16(6), U8(0), U8(64), Cat({{0xFE, 0x80}, Zeros(13), {0xFF}})})),
       "IPv6(2001:0DB8:0000:0000:0000:0000:0000:0002,TCP,Static,FE80:0000:0000:0000:0000:0000:0000:0001,0x40,"
       "FE80:0000:0000:0000:0000:0000:0000:00FF)",
       "IPv6(2001:0DB8:0000:0000:0000:0000:0000:0002)"},
      {"ipv6 43", Node(3, 13, Cat({Zeros(16), Zeros(16), U16(0), U16(0), U16(17), U8(1)})),
       "IPv6(0000:0000:0000:0000:0000:0000:0000:0000,UDP,StatelessAutoConfigure,"
       "0000:0000:0000:0000:0000:0000:0000:0000)",
       "IPv6(0000:0000:0000:0000:0000:0000:0000:0000)"},
      {"ipv6 stateful", Node(3, 13, Cat({Zeros(32), U16(0), U16(0), U16(2), U8(2)})),
       "IPv6(0000:0000:0000:0000:0000:0000:0000:0000,0x2,StatefulAutoConfigure,"
       "0000:0000:0000:0000:0000:0000:0000:0000)",
       "IPv6(0000:0000:0000:0000:0000:0000:0000:0000)"},
      {"infiniband", Node(3, 9, Cat({U32(1), GuidBytes(kSample), U64(2), U64(3), U64(4)})),
       "Infiniband(0x1," + g + ",0x2,0x3,0x4)", ""},
      {"uart", Node(3, 14, Cat({U32(0), U64(115200), U8(8), U8(1), U8(1)})), "Uart(115200,8,N,1)", ""},
      {"uart defaults", Node(3, 14, Cat({U32(0), U64(0), U8(0), U8(0), U8(0)})), "Uart(DEFAULT,DEFAULT,D,D)", ""},
      {"uart odd", Node(3, 14, Cat({U32(0), U64(9600), U8(7), U8(3), U8(2)})), "Uart(9600,7,O,1.5)", ""},
      {"uart bad", Node(3, 14, Cat({U32(0), U64(9600), U8(7), U8(9), U8(7)})), "Uart(9600,7,x,x)", ""},
      {"uart mark 2", Node(3, 14, Cat({U32(0), U64(1), U8(5), U8(4), U8(3)})), "Uart(1,5,M,2)", ""},
      {"iscsi", Node(3, 19, Cat({U16(0), U16(0x1002), U64(0x0100000000000000ULL), U16(1), Ascii("iqn.2024-01.t:a")})),
       "iSCSI(iqn.2024-01.t:a,0x1,0x0000000000000001,CRC32C,None,CHAP_UNI,TCP)", ""},
      {"iscsi bi", Node(3, 19, Cat({U16(1), U16(0x0008), U64(0), U16(2), Ascii("t")})),
       "iSCSI(t,0x2,0x0000000000000000,None,CRC32C,CHAP_BI,reserved)", ""},
      {"iscsi none", Node(3, 19, Cat({U16(0), U16(0x0800), U64(0), U16(2), Ascii("t", false)})),
       "iSCSI(t,0x2,0x0000000000000000,None,None,None,TCP)", ""},
      {"vlan", Node(3, 20, U16(100)), "Vlan(100)", ""},
      {"dns v4", Node(3, 31, Cat({U8(0), {1, 1, 1, 1}, Zeros(12), {8, 8, 4, 4}, Zeros(12)})), "Dns(1.1.1.1,8.8.4.4)",
       ""},
      {"dns v6", Node(3, 31, Cat({U8(1), Cat({{0x20, 0x01}, Zeros(13), {1}})})),
       "Dns(2001:0000:0000:0000:0000:0000:0000:0001)", ""},
      {"uri", Node(3, 24, Ascii("http://example.com/x", false)), "Uri(http://example.com/x)", ""},
      {"uri empty", Node(3, 24, {}), "Uri()", ""},
      {"bluetooth", Node(3, 27, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}), "Bluetooth(001122334455)", ""},
      {"wifi", Node(3, 28, Cat({Ascii("HomeNet"), Zeros(24)})), "Wi-Fi(HomeNet)", ""},
      {"wifi full", Node(3, 28, Ascii(std::string(32, 'S'), false)), "Wi-Fi(" + std::string(32, 'S') + ")", ""},
      {"bluetooth le", Node(3, 30, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x01}), "BluetoothLE(001122334455,0x01)", ""},
      {"vendor msg", Node(3, 10, GuidBytes(kSample)), "VenMsg(" + g + ")", ""},
      {"hd mbr", Node(4, 1, Cat({U32(1), U64(0x800), U64(0x100000), U32(0x12345678), Zeros(12), U8(1), U8(1)})),
       "HD(1,MBR,0x12345678,0x800,0x100000)", ""},
      {"hd gpt",
       Node(4, 1,
            Cat({U32(2), U64(0x800), U64(0x1000), GuidBytes("0fc63daf-8483-4772-8e79-3d69d8477de4"_guid), U8(2),
                 U8(2)})),
       "HD(2,GPT,0FC63DAF-8483-4772-8E79-3D69D8477DE4,0x800,0x1000)", ""},
      {"hd other", Node(4, 1, Cat({U32(3), U64(0), U64(0), Zeros(16), U8(0), U8(0)})), "HD(3,0,0,0x0,0x0)", ""},
      {"cdrom", Node(4, 2, Cat({U32(0), U64(0x10), U64(0x20)})), "CDROM(0x0,0x10,0x20)", "CDROM(0x0)"},
      {"vendor media", Node(4, 3, GuidBytes(kSample)), "VenMedia(" + g + ")", ""},
      {"file", Node(4, 4, Wide(u"\\EFI\\BOOT\\BOOTX64.EFI")), "\\EFI\\BOOT\\BOOTX64.EFI", ""},
      {"media protocol", Node(4, 5, GuidBytes(kSample)), "Media(" + g + ")", ""},
      {"fv file", Node(4, 6, GuidBytes(kSample)), "FvFile(" + g + ")", ""},
      {"fv", Node(4, 7, GuidBytes(kSample)), "Fv(" + g + ")", ""},
      {"offset", Node(4, 8, Cat({U32(0), U64(0), U64(0x1FFF)})), "Offset(0x0,0x1FFF)", ""},
      {"virtual disk",
       Node(4, 9, Cat({U64(0x1000), U64(0x1FFF), GuidBytes("77AB535A-45FC-624B-5560-F7B281D1F96E"_guid), U16(0)})),
       "VirtualDisk(0x1000,0x1FFF,0)", ""},
      {"virtual cd", Node(4, 9, Cat({U64(1), U64(2), GuidBytes("3D5ABD30-4175-87CE-6D64-D2ADE523C4BB"_guid), U16(1)})),
       "VirtualCD(0x1,0x2,1)", ""},
      {"persistent disk",
       Node(4, 9, Cat({U64(1), U64(2), GuidBytes("5CEA02C9-4D07-69D3-269F-4496FBE096F9"_guid), U16(1)})),
       "PersistentVirtualDisk(0x1,0x2,1)", ""},
      {"persistent cd",
       Node(4, 9, Cat({U64(1), U64(2), GuidBytes("08018188-42CD-BB48-100F-5387D53DED3D"_guid), U16(3)})),
       "PersistentVirtualCD(0x1,0x2,3)", ""},
      {"ram disk other", Node(4, 9, Cat({U64(1), U64(2), GuidBytes(kSample), U16(4)})), "RamDisk(0x1,0x2,4," + g + ")",
       ""},
      {"bbs", Node(5, 1, Cat({U16(2), U16(0), Ascii("Disk0")})), "BBS(HD,Disk0,0x0)", "BBS(HD,Disk0)"},
      {"bbs network", Node(5, 1, Cat({U16(6), U16(3), Ascii("PXE")})), "BBS(Network,PXE,0x3)", "BBS(Network,PXE)"},
      {"bbs other", Node(5, 1, Cat({U16(0x80), U16(1), Ascii("X")})), "BBS(0x80,X,0x1)", "BBS(0x80,X)"},
      {"unknown msg", Node(3, 200, {0xAB, 0x01}), "Msg(200,AB01)", ""},
      {"unknown type", Node(0x20, 200, {0xAB, 0x01}), "Path(32,200,AB01)", ""},
      {"unknown empty", Node(1, 99, {}), "HardwarePath(99)", ""},
      {"unknown media", Node(4, 77, {0}), "MediaPath(77,00)", ""},
      {"unknown bbs", Node(5, 2, {}), "BbsPath(2)", ""},
      {"unknown acpi", Node(2, 9, {}), "AcpiPath(9)", ""},
  };
  // Shortcuts on and off must agree for every row, since none uses a shortcut vendor GUID.
  // Display-only falls back to the full text when a row leaves display empty.
  for (const NodeCase& c : cases) {
    const Bytes path = Cat({c.node, kEnd});
    const std::string display = c.display.empty() ? c.full : c.display;
    EXPECT_EQ(c.full, Text(path, false, true)) << c.name;
    EXPECT_EQ(c.full, Text(path, false, false)) << c.name;
    EXPECT_EQ(display, Text(path, true, true)) << c.name;
    EXPECT_EQ(display, Text(path, true, false)) << c.name;
    // The single-node conversion gives the same text.
    EXPECT_EQ(c.full, NodeText(c.node, false, false)) << c.name;
  }
}

TEST_F(DevicePathTextTest, AcpiExpandedNodes) {
  // An expanded ACPI node (type 2, subtype 2) holds numeric HID, UID and CID, then HID, UID and
  // CID strings, each NUL-terminated, in that order. The full text prints the CID string before
  // the UID string, as the all-strings row shows.
  auto expanded = [](UINT32 hid, UINT32 uid, UINT32 cid, const std::string& hidStr, const std::string& uidStr,
                     const std::string& cidStr) {
    return Node(2, 2, Cat({U32(hid), U32(uid), U32(cid), Ascii(hidStr), Ascii(uidStr), Ascii(cidStr)}));
  };
  constexpr UINT32 kPnp0A03 = 0x0A0341D0;
  constexpr UINT32 kPnp0A08 = 0x0A0841D0;
  constexpr UINT32 kPnp0501 = 0x050141D0;
  constexpr UINT32 kPnp0500 = 0x050041D0;
  // Display-only turns the node into a root name when the HID is PNP0A03 or PNP0A08; the CID
  // decides only when the HID is neither. A UID string with no HID or CID string gives the AcpiExp
  // form rather than AcpiEx.
  const NodeCase cases[] = {
      {"pcie root bridge", expanded(kPnp0A08, 0, kPnp0A03, "", "", ""), "AcpiEx(PNP0A08,PNP0A03,0x0,,,)",
       "PcieRoot(0x0)"},
      {"pci root by cid", expanded(0x12345678, 3, kPnp0A03, "", "", ""), "AcpiEx(USX1234,PNP0A03,0x3,,,)",
       "PciRoot(0x3)"},
      {"pci root by hid", expanded(kPnp0A03, 1, kPnp0A08, "", "", ""), "AcpiEx(PNP0A03,PNP0A08,0x1,,,)",
       "PciRoot(0x1)"},
      {"pcie by cid", expanded(0x12345678, 4, kPnp0A08, "", "", ""), "AcpiEx(USX1234,PNP0A08,0x4,,,)", "PcieRoot(0x4)"},
      {"root with uid string", expanded(kPnp0A03, 0, 0, "", "R1", ""), "AcpiExp(PNP0A03,0,R1)", "PciRoot(R1)"},
      {"hid string", expanded(0, 2, 0, "ABC0001", "", ""), "AcpiEx(@@@0000,@@@0000,0x2,ABC0001,,)",
       "AcpiEx(ABC0001,,0x2)"},
      {"all strings", expanded(0, 0, 0, "HID1", "U1", "CID1"), "AcpiEx(@@@0000,@@@0000,0x0,HID1,CID1,U1)",
       "AcpiEx(HID1,CID1,U1)"},
      {"cid string with ids", expanded(kPnp0501, 7, kPnp0500, "", "", "X"), "AcpiEx(PNP0501,PNP0500,0x7,,X,)",
       "AcpiEx(PNP0501,PNP0500,0x7)"},
      {"expanded uid only", expanded(kPnp0501, 0, kPnp0500, "", "COM9", ""), "AcpiExp(PNP0501,PNP0500,COM9)", ""},
      {"expanded no cid", expanded(kPnp0501, 0, 0, "", "COM9", ""), "AcpiExp(PNP0501,0,COM9)", ""},
      // Strings cut off by the node's end end there.
      {"unterminated", Node(2, 2, Cat({U32(0), U32(1), U32(0), Ascii("AB", false)})),
       "AcpiEx(@@@0000,@@@0000,0x1,AB,,)", "AcpiEx(AB,,0x1)"},
      {"no strings", Node(2, 2, Cat({U32(kPnp0501), U32(1), U32(0)})), "AcpiEx(PNP0501,@@@0000,0x1,,,)",
       "AcpiEx(PNP0501,,0x1)"},
  };
  // Only shortcuts on is checked here; an empty display again means the same text as full.
  for (const NodeCase& c : cases) {
    const Bytes path = Cat({c.node, kEnd});
    EXPECT_EQ(c.full, Text(path, false, true)) << c.name;
    EXPECT_EQ(c.display.empty() ? c.full : c.display, Text(path, true, true)) << c.name;
  }
}

TEST_F(DevicePathTextTest, MessagingVendorShortcuts) {
  struct Case {
    const char* name;
    Bytes node;
    std::string withShortcuts;
    std::string without;
  };
  // The vendor GUIDs that shortcuts turn into UartFlowCtrl and SAS, as the rows below show.
  const EFI_GUID flow = "37499A9D-542F-4C89-A026-35DA142094E4"_guid;
  const EFI_GUID sas = "D487DDB4-008B-11D9-AFDC-001083FFCA4D"_guid;
  // A messaging vendor node (type 3, subtype 10): the GUID, then the vendor data.
  auto vendor = [](const EFI_GUID& g, const Bytes& data) { return Node(3, 10, Cat({GuidBytes(g), data})); };
  // SAS vendor data: a leading 32-bit field of 9, the address, LUN, 16-bit topology and relative
  // target port 1. The text prints address, LUN and port first and that leading field last, as
  // 0x9.
  auto sasNode = [&](UINT16 topology) {
    return vendor(sas, Cat({U32(9), U64(0x5000C500), U64(2), U16(topology), U16(1)}));
  };
  // Without shortcuts the vendor data prints as hex bytes in memory order, so U32(1) shows as
  // 01000000. With shortcuts the flow value 3 gives no text at all. Data too short for the flow
  // map or the SAS layout falls back to VenMsg even with shortcuts on.
  const Case cases[] = {
      {"pc ansi", vendor("E0C14753-F9BE-11D2-9A0C-0090273FC14D"_guid, {}), "VenPcAnsi()",
       "VenMsg(E0C14753-F9BE-11D2-9A0C-0090273FC14D)"},
      {"vt100", vendor("DFA66065-B419-11D3-9A2D-0090273FC14D"_guid, {}), "VenVt100()",
       "VenMsg(DFA66065-B419-11D3-9A2D-0090273FC14D)"},
      {"vt100+", vendor("7BAEC70B-57E0-4C76-8E87-2F9E28088343"_guid, {}), "VenVt100Plus()",
       "VenMsg(7BAEC70B-57E0-4C76-8E87-2F9E28088343)"},
      {"utf8", vendor("AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88"_guid, {}), "VenUtf8()",
       "VenMsg(AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88)"},
      {"debug port", vendor("EBA4E8D2-3858-41EC-A281-2647BA9660D0"_guid, {}), "DebugPort()",
       "VenMsg(EBA4E8D2-3858-41EC-A281-2647BA9660D0)"},
      {"flow none", vendor(flow, U32(0)), "UartFlowCtrl(None)",
       "VenMsg(37499A9D-542F-4C89-A026-35DA142094E4,00000000)"},
      {"flow hardware", vendor(flow, U32(1)), "UartFlowCtrl(Hardware)",
       "VenMsg(37499A9D-542F-4C89-A026-35DA142094E4,01000000)"},
      {"flow xon", vendor(flow, U32(0xFFFFFFFE)), "UartFlowCtrl(XonXoff)",
       "VenMsg(37499A9D-542F-4C89-A026-35DA142094E4,FEFFFFFF)"},
      {"flow both", vendor(flow, U32(3)), "", "VenMsg(37499A9D-542F-4C89-A026-35DA142094E4,03000000)"},
      // Too short for the flow-control map: the plain vendor form.
      {"flow short", vendor(flow, {1}), "VenMsg(37499A9D-542F-4C89-A026-35DA142094E4,01)",
       "VenMsg(37499A9D-542F-4C89-A026-35DA142094E4,01)"},
      {"sas direct", sasNode(0x0001), "SAS(0x5000C500,0x2,0x1,SAS,Internal,Direct,0,0x9)", ""},
      {"sas expanded", sasNode(0x0272), "SAS(0x5000C500,0x2,0x1,SATA,External,Expanded,0x3,0x9)", ""},
      {"sas none", sasNode(0x0000), "SAS(0x5000C500,0x2,0x1,NoTopology,0,0,0,0x9)", ""},
      {"sas odd kind", sasNode(0x0003), "SAS(0x5000C500,0x2,0x1,0x3,0,0,0,0x9)", ""},
      {"sas bit 7", sasNode(0x0081), "SAS(0x5000C500,0x2,0x1,0x81,0,0,0,0x9)", ""},
      {"sas short", vendor(sas, U32(9)), "VenMsg(D487DDB4-008B-11D9-AFDC-001083FFCA4D,09000000)", ""},
  };
  // Display-only never changes a shortcut form. Rows with an empty without string skip the
  // shortcuts-off check.
  for (const Case& c : cases) {
    EXPECT_EQ(c.withShortcuts, NodeText(c.node, false, true)) << c.name;
    EXPECT_EQ(c.withShortcuts, NodeText(c.node, true, true)) << c.name;
    if (!c.without.empty()) EXPECT_EQ(c.without, NodeText(c.node, false, false)) << c.name;
  }
  // A node with no text takes no separator.
  EXPECT_EQ("PciRoot(0x0)/USB(0x1,0x0)",
            Text(Cat({PciRoot(0), vendor(flow, U32(3)), Node(3, 5, {1, 0}), kEnd}), false, true));
}

TEST_F(DevicePathTextTest, SasExTopologies) {
  // SasEx data: two 8-byte addresses (zeros here), the 16-bit topology and relative target port 2;
  // only the topology varies between rows.
  auto sasEx = [](UINT16 topology) { return Node(3, 22, Cat({Zeros(8), Zeros(8), U16(topology), U16(2)})); };
  const std::string head = "SasEx(0x0000000000000000,0x0000000000000000,0x2,";
  // As the rows trace it, low nibble 0 gives NoTopology whatever bits 4 to 6 hold. Nibble 1 or 2
  // reads bit 4 as SATA, bit 5 as External and bit 6 as Expanded. With nibble 2 the last field is
  // the high byte plus one, so 0x05 gives 0x6 and 0xFF gives 0x100. Nibble 3, or bit 7 set, prints
  // the raw value followed by zero fields.
  const std::pair<UINT16, std::string> cases[] = {
      {0x0000, "NoTopology,0,0,0)"},
      {0x0070, "NoTopology,0,0,0)"},
      {0x0003, "0x3,0,0,0)"},
      {0x0082, "0x82,0,0,0)"},
      {0x0011, "SATA,Internal,Direct,0)"},
      {0x0522, "SAS,External,Direct,0x6)"},
      {0xFF42, "SAS,Internal,Expanded,0x100)"},
  };
  for (const auto& [topology, tail] : cases) EXPECT_EQ(head + tail, NodeText(sasEx(topology), false, true));
}

// ---------------------------------------------------------------------------------
// Whole paths.

TEST_F(DevicePathTextTest, RootPortPathsInEveryMode) {
  // These nodes must print the same under all four option combinations.
  for (const bool displayOnly : {false, true}) {
    for (const bool shortcuts : {false, true}) {
      EXPECT_EQ("PciRoot(0x0)/Pci(0x1C,0x0)", Text(Cat({PciRoot(0), Pci(0x1C, 0), kEnd}), displayOnly, shortcuts));
      EXPECT_EQ("PciRoot(0x1)/Pci(0x1C,0x0)", Text(Cat({PciRoot(1), Pci(0x1C, 0), kEnd}), displayOnly, shortcuts));
    }
  }
}

// The HD node's last two bytes, 2 and 2, select the GPT form, which prints the signature as a
// GUID. The file node prints its path bare, with no name around it.
TEST_F(DevicePathTextTest, TypicalBootPaths) {
  const Bytes hd = Node(4, 1, Cat({U32(1), U64(0x800), U64(0x32000), GuidBytes(kSample), U8(2), U8(2)}));
  const Bytes nvme = Node(3, 23, Cat({U32(1), Zeros(8)}));
  const Bytes file = Node(4, 4, Wide(u"\\EFI\\BOOT\\BOOTX64.EFI"));
  EXPECT_EQ(std::string("PciRoot(0x0)/Pci(0x1D,0x0)/NVMe(0x1,00-00-00-00-00-00-00-00)/HD(1,GPT,") + kSampleText +
                ",0x800,0x32000)/\\EFI\\BOOT\\BOOTX64.EFI",
            Text(Cat({PciRoot(0), Pci(0x1D, 0), nvme, hd, file, kEnd}), false, true));
  // Firmware-volume nodes are checked under display-only, which leaves Fv and FvFile unchanged.
  const Bytes fv = Node(4, 7, GuidBytes(kSample));
  const Bytes fvFile = Node(4, 6, GuidBytes("7739F24C-93D7-11D4-9A3A-0090273FC14D"_guid));
  EXPECT_EQ(std::string("Fv(") + kSampleText + ")/FvFile(7739F24C-93D7-11D4-9A3A-0090273FC14D)",
            Text(Cat({fv, fvFile, kEnd}), true, true));
}

TEST_F(DevicePathTextTest, InstancesAndEmptyPaths) {
  // Each end-instance node prints ',' and suppresses the '/' the next node would otherwise get.
  EXPECT_EQ("PciRoot(0x0)/Pci(0x1,0x0),PciRoot(0x1)/Pci(0x2,0x0)",
            Text(Cat({PciRoot(0), Pci(1, 0), kEndInstance, PciRoot(1), Pci(2, 0), kEnd}), false, true));
  // A path of only the end node gives an empty string rather than null, and an end-instance node
  // alone prints just ','.
  EXPECT_EQ("", Text(kEnd, false, true));
  EXPECT_EQ(",", Text(Cat({kEndInstance, kEnd}), false, true));
  EXPECT_EQ(nullptr, DevicePathToText(nullptr, false, true));
  EXPECT_EQ(nullptr, DevicePathToTextBounded(nullptr, 64, false, true));
  EXPECT_EQ(nullptr, DevicePathNodeToText(nullptr, false, true));
  // The pointer-only entry walks the same path.
  const Bytes path = Cat({PciRoot(0), Pci(0x1C, 0), kEnd});
  CHAR16* text = DevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data()), true, true);
  ASSERT_NE(nullptr, text);
  EXPECT_EQ("PciRoot(0x0)/Pci(0x1C,0x0)", Narrow(text));
  gBS->FreePool(text);
}

TEST_F(DevicePathTextTest, MalformedPathsAreRefused) {
  struct Case {
    const char* name;
    Bytes path;
    DevicePathFault fault;
    UINTN offset;
  };
  // Offsets traced: PciRoot is 12 bytes, so a second node starts at 12. PciRoot plus Pci is 18
  // bytes with nothing after it, so the next header has no room and the result is kNoEndNode at
  // 18. A 2-byte tail at 12 cannot hold a header, so it also gives kNoEndNode at 12.
  const Case cases[] = {
      {"zero length", Cat({PciRoot(0), {1, 1, 0, 0}, kEnd}), DevicePathFault::kNodeTooShort, 12},
      {"length 3", Cat({{1, 1, 3, 0}, kEnd}), DevicePathFault::kNodeTooShort, 0},
      {"past the buffer", Cat({PciRoot(0), {1, 1, 0x40, 0}, Zeros(4), kEnd}), DevicePathFault::kNodePastBound, 12},
      {"no end node", Cat({PciRoot(0), Pci(1, 0)}), DevicePathFault::kNoEndNode, 18},
      {"truncated header", Cat({PciRoot(0), {0x7F, 0xFF}}), DevicePathFault::kNoEndNode, 12},
      {"empty", {}, DevicePathFault::kNoEndNode, 0},
      {"end length short", {0x7F, 0xFF, 0x02, 0x00}, DevicePathFault::kNodeTooShort, 0},
  };
  for (const Case& c : cases) {
    const auto* path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(c.path.data());
    const DevicePathCheckResult r = DevicePathCheck(path, c.path.size());
    EXPECT_EQ(c.fault, r.Fault) << c.name;
    EXPECT_EQ(c.offset, r.Offset) << c.name;
    EXPECT_EQ(0u, r.Size) << c.name;
    EXPECT_EQ("<null>", Text(c.path, false, true)) << c.name;
  }
  // A bound larger than the path is accepted. The walk stops at the end node, and Size is the
  // path's own 12 + 6 + 4 = 22 bytes, not the bound.
  const Bytes good = Cat({PciRoot(0), Pci(1, 0), kEnd});
  const DevicePathCheckResult ok =
      DevicePathCheck(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(good.data()), good.size() + 100);
  EXPECT_EQ(DevicePathFault::kNone, ok.Fault);
  EXPECT_EQ(good.size(), ok.Size);
  // The single-node entry checks the node against the caller's buffer.
  EXPECT_EQ("<null>", NodeText({1, 1, 3, 0}, false, false));
  // A Length of 8 with only 6 bytes given runs past the buffer, and 2 bytes cannot hold the header
  // at all.
  EXPECT_EQ("<null>", NodeText({1, 1, 8, 0, 0, 0}, false, false));
  EXPECT_EQ("<null>", NodeText({1, 1}, false, false));
}

TEST_F(DevicePathTextTest, NodesShorterThanTheirLayoutUseTheGenericForm) {
  // The generic forms print the subtype and then the data bytes in memory order as hex, two digits
  // a byte. So 0x0A0341D0 stored little-endian prints as D041030A, and 37 zero bytes give 74
  // zeros.
  const NodeCase cases[] = {
      {"pci of 5", Node(1, 1, {3}), "HardwarePath(1,03)", ""},
      {"acpi of 8", Node(2, 1, U32(0x0A0341D0)), "AcpiPath(1,D041030A)", ""},
      {"hd of 41", Node(4, 1, Zeros(37)), "MediaPath(1," + std::string(74, '0') + ")", ""},
      {"ipv6 of 42", Node(3, 13, Zeros(38)), "Msg(13," + std::string(76, '0') + ")", ""},
      {"vendor of 19", Node(3, 10, Zeros(15)), "Msg(10," + std::string(30, '0') + ")", ""},
      {"end instance", kEndInstance, ",", ""},
  };
  for (const NodeCase& c : cases) EXPECT_EQ(c.full, NodeText(c.node, false, true)) << c.name;
}

TEST_F(DevicePathTextTest, AllocationFailureGivesNullNotAPartialText) {
  Bytes path;
  // PciRoot and twelve Pci nodes make thirteen formatted nodes, each through its own pool copy, so
  // the conversion makes many allocations for the budget to cut short.
  for (int i = 0; i < 12; ++i) path = Cat({path, Pci(static_cast<UINT8>(i), 0)});
  path = Cat({PciRoot(0), path, kEnd});
  const std::string full = Text(path, false, true);
  ASSERT_NE("<null>", full);
  bool sawFailure = false;
  // Whatever the budget, the result must be the whole text or null, and no block may stay live.
  // sawFailure confirms that at least one budget really did cut the conversion short.
  for (long budget = 0; budget < 40; ++budget) {
    print_test::HeapPool::budget = budget;
    const std::string got = Text(path, false, true);
    print_test::HeapPool::budget = -1;
    EXPECT_TRUE(got == full || got == "<null>") << budget << ": " << got;
    sawFailure |= got == "<null>";
    EXPECT_EQ(0, print_test::HeapPool::live) << budget;
  }
  EXPECT_TRUE(sawFailure);
  // An empty result needs one allocation.
  print_test::HeapPool::budget = 0;
  EXPECT_EQ("<null>", Text(kEnd, false, true));
  print_test::HeapPool::budget = -1;
}

TEST_F(DevicePathTextTest, LongPathsAndLargeNodes) {
  Bytes path = PciRoot(0);
  std::string expected = "PciRoot(0x0)";
  // Two hundred Pci nodes make a long text. Device numbers up to 199 still fit the one-byte field,
  // and %X matches the upper-case hex the formatter writes.
  for (int i = 0; i < 200; ++i) {
    path = Cat({path, Pci(static_cast<UINT8>(i), static_cast<UINT8>(i % 8))});
    expected += "/Pci(0x" + [&] {
      char b[16];
      std::snprintf(b, sizeof(b), "%X,0x%X)", i, i % 8);
      return std::string(b);
    }();
  }
  EXPECT_EQ(expected, Text(Cat({path, kEnd}), false, true));

  // A vendor node of the largest length.
  const Bytes data(0xFFFF - 20, 0xA5);
  const Bytes big = Node(1, 4, Cat({GuidBytes(kSample), data}));
  const std::string text = Text(Cat({big, kEnd}), false, true);
  // The first 47 characters are "VenHw(" (6), the GUID (36), ',' (1) and two data bytes as four
  // hex digits.
  ASSERT_EQ(std::string("VenHw(") + kSampleText + ",A5A5", text.substr(0, 47));
  // The whole text is that prefix, two hex digits for each of the 65515 data bytes (131030) and
  // the closing parenthesis.
  EXPECT_EQ(6 + 36 + 1 + 2 * data.size() + 1, text.size());
}

}  // namespace
