// Messaging (type 3) node texts. Layouts: UEFI specification, "Messaging Device Path".
#include "support/devpath/node_formatters.h"

namespace {

// Vendor GUIDs that FormatMessagingVendorShortcut turns into named texts.
constexpr EFI_GUID kPcAnsiGuid = "E0C14753-F9BE-11D2-9A0C-0090273FC14D"_guid;
constexpr EFI_GUID kVt100Guid = "DFA66065-B419-11D3-9A2D-0090273FC14D"_guid;
constexpr EFI_GUID kVt100PlusGuid = "7BAEC70B-57E0-4C76-8E87-2F9E28088343"_guid;
constexpr EFI_GUID kUtf8Guid = "AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88"_guid;
constexpr EFI_GUID kUartFlowControlGuid = "37499A9D-542F-4C89-A026-35DA142094E4"_guid;
constexpr EFI_GUID kSasGuid = "D487DDB4-008B-11D9-AFDC-001083FFCA4D"_guid;
constexpr EFI_GUID kDebugPortGuid = "EBA4E8D2-3858-41EC-A281-2647BA9660D0"_guid;

// Node sizes that carry the shortcut's fields.
constexpr UINTN kUartFlowControlNodeSize = 24;
// The SAS shortcut reads a 16-bit field at 42, so it needs 44 bytes. The flow-control shortcut
// reads a 32-bit value at 20, so it needs 24.
constexpr UINTN kSasNodeSize = 44;

// Text of a SAS device-topology field; the extended SAS node leaves out the final comma.
void AppendSasTopology(TextBuffer* text, UINT16 topology, bool trailingComma) {
  const CHAR16* comma = trailingComma ? u"," : u"";
  // Bits 0 to 3 and bit 7 decide the form: with none set the text is NoTopology, and a low nibble
  // above 2 or bit 7 set gives the raw value. Otherwise bits 4, 5 and 6 choose SATA/SAS,
  // External/Internal and Expanded/Direct, and a low nibble of 2 adds the byte at bits 8 to 15
  // plus one. For example, 0x0312 gives SATA,Internal,Direct,0x4.
  if ((topology & 0x8F) == 0) {
    TextAppend(text, u"NoTopology,0,0,0%s", comma);
  } else if ((topology & 0xF) > 2 || (topology & 0x80) != 0) {
    TextAppend(text, u"0x%x,0,0,0%s", topology, comma);
  } else {
    // This branch always writes three commas; only the fourth field's comma follows trailingComma.
    TextAppend(text, u"%s,%s,%s,", (topology & 0x10) ? u"SATA" : u"SAS", (topology & 0x20) ? u"External" : u"Internal",
               (topology & 0x40) ? u"Expanded" : u"Direct");
    if ((topology & 0xF) == 1) {
      TextAppend(text, u"0%s", comma);
    } else {
      TextAppend(text, u"0x%x%s", ((topology >> 8) & 0xFF) + 1, comma);
    }
  }
}

const CHAR16* ProtocolName(UINT16 protocol) {
  // These are the IP protocol numbers for TCP and UDP; any other value returns null and is printed
  // in hex.
  if (protocol == 6) return u"TCP";
  if (protocol == 17) return u"UDP";
  return nullptr;
}

void AppendProtocol(TextBuffer* text, UINT16 protocol) {
  const CHAR16* name = ProtocolName(protocol);
  if (name != nullptr) {
    TextAppend(text, u"%s", name);
  } else {
    TextAppend(text, u"0x%x", protocol);
  }
}

}  // namespace

void AppendIpv4Address(TextBuffer* text, const NodeView& node, UINTN offset) {
  TextAppend(text, u"%d.%d.%d.%d", node.U8(offset), node.U8(offset + 1), node.U8(offset + 2), node.U8(offset + 3));
}

void AppendIpv6Address(TextBuffer* text, const NodeView& node, UINTN offset) {
  for (UINTN i = 0; i < 8; ++i) {
    // Each 2-byte group prints as four hex digits with no compression of zero groups, so all 16
    // bytes always appear.
    TextAppend(text, i == 0 ? u"%02x%02x" : u":%02x%02x", node.U8(offset + 2 * i), node.U8(offset + 2 * i + 1));
  }
}

void FormatAtapi(TextBuffer* text, const NodeView& node, bool displayOnly, bool) {
  // Display form keeps only the 16-bit value at 6. The full form adds the bytes at 4 and 5, where
  // nonzero means Secondary and Slave.
  if (displayOnly) {
    TextAppend(text, u"Ata(0x%x)", node.U16(6));
    return;
  }
  TextAppend(text, u"Ata(%s,%s,0x%x)", node.U8(4) ? u"Secondary" : u"Primary", node.U8(5) ? u"Slave" : u"Master",
             node.U16(6));
}

void FormatScsi(TextBuffer* text, const NodeView& node, bool, bool) {
  TextAppend(text, u"Scsi(0x%x,0x%x)", node.U16(4), node.U16(6));
}

void FormatFibre(TextBuffer* text, const NodeView& node, bool, bool) {
  // Reads two 64-bit numbers at 8 and 16; FibreEx below prints the same offsets byte by byte in
  // stored order.
  TextAppend(text, u"Fibre(0x%lx,0x%lx)", node.U64(8), node.U64(16));
}

void FormatFibreEx(TextBuffer* text, const NodeView& node, bool, bool) {
  TextAppend(text, u"FibreEx(0x");
  TextAppendHexBytes(text, node.Bytes(8), 8);
  TextAppend(text, u",0x");
  TextAppendHexBytes(text, node.Bytes(16), 8);
  TextAppend(text, u")");
}

void FormatSasEx(TextBuffer* text, const NodeView& node, bool, bool) {
  TextAppend(text, u"SasEx(0x");
  // The two 8-byte fields at 4 and 12 print as raw bytes, then the 16-bit value at 22, then the
  // topology at 20 with no trailing comma.
  TextAppendHexBytes(text, node.Bytes(4), 8);
  TextAppend(text, u",0x");
  TextAppendHexBytes(text, node.Bytes(12), 8);
  TextAppend(text, u",0x%x,", node.U16(22));
  AppendSasTopology(text, node.U16(20), false);
  TextAppend(text, u")");
}

void FormatNvme(TextBuffer* text, const NodeView& node, bool, bool) {
  // The eight bytes at 8 to 15 print from the highest offset down, joined by dashes.
  TextAppend(text, u"NVMe(0x%x,%02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x)", node.U32(4), node.U8(15), node.U8(14),
             node.U8(13), node.U8(12), node.U8(11), node.U8(10), node.U8(9), node.U8(8));
}

void FormatUfs(TextBuffer* text, const NodeView& node, bool, bool) {
  TextAppend(text, u"UFS(0x%x,0x%x)", node.U8(4), node.U8(5));
}

void FormatSd(TextBuffer* text, const NodeView& node, bool, bool) { TextAppend(text, u"SD(0x%x)", node.U8(4)); }

void FormatEmmc(TextBuffer* text, const NodeView& node, bool, bool) { TextAppend(text, u"eMMC(0x%x)", node.U8(4)); }

// Prints sixteen zero-padded hex digits with no 0x prefix.
void Format1394(TextBuffer* text, const NodeView& node, bool, bool) { TextAppend(text, u"I1394(%016lx)", node.U64(8)); }

void FormatUsb(TextBuffer* text, const NodeView& node, bool, bool) {
  TextAppend(text, u"USB(0x%x,0x%x)", node.U8(4), node.U8(5));
}

void FormatUsbWwid(TextBuffer* text, const NodeView& node, bool, bool) {
  // The serial number runs from offset 10 to its 0 or the end of the node.
  UINTN serialLength = 0;
  const CHAR16* serial = NodeWideField(node, 10, &serialLength);
  // Prints the 16-bit fields at 6, 8 and then 4, so the field at 4 comes third; the serial is
  // quoted.
  TextAppend(text, u"UsbWwid(0x%x,0x%x,0x%x,\"%.*s\")", node.U16(6), node.U16(8), node.U16(4), serialLength, serial);
}

void FormatLogicalUnit(TextBuffer* text, const NodeView& node, bool, bool) {
  TextAppend(text, u"Unit(0x%x)", node.U8(4));
}

void FormatUsbClass(TextBuffer* text, const NodeView& node, bool, bool) {
  const UINT16 vendor = node.U16(4);
  const UINT16 product = node.U16(6);
  const UINT8 deviceClass = node.U8(8);
  const UINT8 subClass = node.U8(9);
  const UINT8 protocol = node.U8(10);
  const CHAR16* name = nullptr;
  // A named class drops the class number from the text. For example, class 8 with vendor 0x1 and
  // product 0x2 gives UsbMassStorage(0x1,0x2,sub-class,protocol).
  switch (deviceClass) {
    case 1:
      name = u"UsbAudio";
      break;
    case 2:
      name = u"UsbCDCControl";
      break;
    case 3:
      name = u"UsbHID";
      break;
    case 6:
      name = u"UsbImage";
      break;
    case 7:
      name = u"UsbPrinter";
      break;
    case 8:
      name = u"UsbMassStorage";
      break;
    case 9:
      name = u"UsbHub";
      break;
    case 10:
      name = u"UsbCDCData";
      break;
    case 11:
      name = u"UsbSmartCard";
      break;
    case 14:
      name = u"UsbVideo";
      break;
    case 220:
      name = u"UsbDiagnostic";
      break;
    case 224:
      name = u"UsbWireless";
      break;
    default:
      break;
  }
  if (name != nullptr) {
    TextAppend(text, u"%s(0x%x,0x%x,0x%x,0x%x)", name, vendor, product, subClass, protocol);
    return;
  }
  // Class 254 names only sub-classes 1 to 3, and in that case also drops the sub-class. Any other
  // value falls to the full UsbClass form.
  if (deviceClass == 254) {
    const CHAR16* special = nullptr;
    switch (subClass) {
      case 1:
        special = u"UsbDeviceFirmwareUpdate";
        break;
      case 2:
        special = u"UsbIrdaBridge";
        break;
      case 3:
        special = u"UsbTestAndMeasurement";
        break;
      default:
        break;
    }
    if (special != nullptr) {
      TextAppend(text, u"%s(0x%x,0x%x,0x%x)", special, vendor, product, protocol);
      return;
    }
  }
  TextAppend(text, u"UsbClass(0x%x,0x%x,0x%x,0x%x,0x%x)", vendor, product, deviceClass, subClass, protocol);
}

void FormatSata(TextBuffer* text, const NodeView& node, bool, bool) {
  TextAppend(text, u"Sata(0x%x,0x%x,0x%x)", node.U16(4), node.U16(6), node.U16(8));
}

void FormatI2o(TextBuffer* text, const NodeView& node, bool, bool) { TextAppend(text, u"I2O(0x%x)", node.U32(4)); }

void FormatMac(TextBuffer* text, const NodeView& node, bool, bool) {
  const UINT8 ifType = node.U8(36);
  TextAppend(text, u"MAC(");
  // Interface types 0 and 1 print a 6-byte MAC, and any other type prints all 32 bytes at 4;
  // MinLength 37 covers the type byte at 36.
  TextAppendHexBytes(text, node.Bytes(4), ifType == 0 || ifType == 1 ? 6 : 32);
  TextAppend(text, u",0x%x)", ifType);
}

void FormatIpv4(TextBuffer* text, const NodeView& node, bool displayOnly, bool) {
  TextAppend(text, u"IPv4(");
  // The address at 8 comes first, and display form stops there. The full form adds the protocol,
  // the flag at 18 (nonzero means Static) and the address at 4.
  AppendIpv4Address(text, node, 8);
  if (!displayOnly) {
    TextAppend(text, u",");
    AppendProtocol(text, node.U16(16));
    TextAppend(text, u",%s,", node.U8(18) ? u"Static" : u"DHCP");
    AppendIpv4Address(text, node, 4);
    // The two further addresses at 19 and 23 exist only in nodes of 27 bytes or more; a 19-byte
    // node omits them.
    if (node.Length() >= 27) {
      TextAppend(text, u",");
      AppendIpv4Address(text, node, 19);
      TextAppend(text, u",");
      AppendIpv4Address(text, node, 23);
    }
  }
  TextAppend(text, u")");
}

void FormatIpv6(TextBuffer* text, const NodeView& node, bool displayOnly, bool) {
  TextAppend(text, u"IPv6(");
  // The address at 20 is written first and the one at 4 later. Origin byte 42 maps 0 and 1 to
  // names and every other value to StatefulAutoConfigure.
  AppendIpv6Address(text, node, 20);
  if (!displayOnly) {
    TextAppend(text, u",");
    AppendProtocol(text, node.U16(40));
    const UINT8 origin = node.U8(42);
    TextAppend(text, origin == 0   ? u",Static,"
                     : origin == 1 ? u",StatelessAutoConfigure,"
                                   : u",StatefulAutoConfigure,");
    AppendIpv6Address(text, node, 4);
    // The byte at 43 and the address at 44 to 59 need a 60-byte node; a 43-byte node ends after
    // the address at 4.
    if (node.Length() >= 60) {
      TextAppend(text, u",0x%x,", node.U8(43));
      AppendIpv6Address(text, node, 44);
    }
  }
  TextAppend(text, u")");
}

void FormatInfiniband(TextBuffer* text, const NodeView& node, bool, bool) {
  const EFI_GUID gid = node.Guid(8);
  TextAppend(text, u"Infiniband(0x%x,%g,0x%lx,0x%lx,0x%lx)", node.U32(4), &gid, node.U64(24), node.U64(32),
             node.U64(40));
}

void FormatUart(TextBuffer* text, const NodeView& node, bool, bool) {
  const UINT64 baud = node.U64(8);
  // A baud of 0 and data bits of 0 each print as DEFAULT.
  if (baud == 0) {
    TextAppend(text, u"Uart(DEFAULT,");
  } else {
    TextAppend(text, u"Uart(%ld,", baud);
  }
  const UINT8 dataBits = node.U8(16);
  if (dataBits == 0) {
    TextAppend(text, u"DEFAULT,");
  } else {
    TextAppend(text, u"%d,", dataBits);
  }
  constexpr CHAR16 kParity[] = u"DNEOMS";
  const UINT8 parity = node.U8(17);
  // Parity codes 0 to 5 index "DNEOMS", and larger codes print 'x' instead of reading past the
  // table. Stop-bit codes 0 to 3 map to D, 1, 1.5 and 2.
  TextAppend(text, u"%c,", parity < 6 ? kParity[parity] : u'x');
  switch (node.U8(18)) {
    case 0:
      TextAppend(text, u"D)");
      break;
    case 1:
      TextAppend(text, u"1)");
      break;
    case 2:
      TextAppend(text, u"1.5)");
      break;
    case 3:
      TextAppend(text, u"2)");
      break;
    default:
      TextAppend(text, u"x)");
      break;
  }
}

void FormatIscsi(TextBuffer* text, const NodeView& node, bool, bool) {
  UINTN nameLength = 0;
  // The target name starts at 18 and runs to its 0 or the node's end; MinLength 18 allows an empty
  // name.
  const CHAR8* name = NodeAsciiField(node, 18, &nameLength);
  const UINT16 options = node.U16(6);
  TextAppend(text, u"iSCSI(%.*a,0x%x,0x", nameLength, name, node.U16(16));
  TextAppendHexBytes(text, node.Bytes(8), 8);
  // Option bits 0x0002 and 0x0008 select CRC32C for the two digest fields. For authentication,
  // 0x0800 takes precedence over 0x1000, and with neither bit set CHAP_BI is printed.
  TextAppend(text, u",%s,", (options & 0x0002) ? u"CRC32C" : u"None");
  TextAppend(text, u"%s,", (options & 0x0008) ? u"CRC32C" : u"None");
  const CHAR16* auth = (options & 0x0800) ? u"None" : (options & 0x1000) ? u"CHAP_UNI" : u"CHAP_BI";
  TextAppend(text, u"%s,", auth);
  TextAppend(text, u"%s)", node.U16(4) == 0 ? u"TCP" : u"reserved");
}

void FormatVlan(TextBuffer* text, const NodeView& node, bool, bool) { TextAppend(text, u"Vlan(%d)", node.U16(4)); }

void FormatDns(TextBuffer* text, const NodeView& node, bool, bool) {
  const bool ipv6 = node.U8(4) != 0;
  // Address slots are 16 bytes even for IPv4, which prints only the first 4 of each. For example,
  // length 37 gives two addresses, and leftover bytes are ignored.
  const UINTN count = (node.Length() - 5) / 16;
  TextAppend(text, u"Dns(");
  for (UINTN i = 0; i < count; ++i) {
    if (i != 0) TextAppend(text, u",");
    if (ipv6) {
      AppendIpv6Address(text, node, 5 + 16 * i);
    } else {
      AppendIpv4Address(text, node, 5 + 16 * i);
    }
  }
  TextAppend(text, u")");
}

void FormatUri(TextBuffer* text, const NodeView& node, bool, bool) {
  UINTN length = 0;
  // MinLength 4 lets an empty URI print as Uri().
  const CHAR8* uri = NodeAsciiField(node, 4, &length);
  TextAppend(text, u"Uri(%.*a)", length, uri);
}

void FormatBluetooth(TextBuffer* text, const NodeView& node, bool, bool) {
  TextAppend(text, u"Bluetooth(%02x%02x%02x%02x%02x%02x)", node.U8(4), node.U8(5), node.U8(6), node.U8(7), node.U8(8),
             node.U8(9));
}

void FormatWifi(TextBuffer* text, const NodeView& node, bool, bool) {
  UINTN length = 0;
  const CHAR8* ssid = NodeAsciiField(node, 4, &length);
  // At most 32 SSID characters are printed, even when the node holds a longer run.
  TextAppend(text, u"Wi-Fi(%.*a)", length < 32 ? length : 32, ssid);
}

void FormatBluetoothLe(TextBuffer* text, const NodeView& node, bool, bool) {
  // The six address bytes print in stored order, followed by the byte at 10.
  TextAppend(text, u"BluetoothLE(%02x%02x%02x%02x%02x%02x,0x%02x)", node.U8(4), node.U8(5), node.U8(6), node.U8(7),
             node.U8(8), node.U8(9), node.U8(10));
}

// Returns false without writing when the GUID is unknown or the node is too short for its
// shortcut, so FormatVendor then writes VenMsg with the raw data.
bool FormatMessagingVendorShortcut(TextBuffer* text, const NodeView& node) {
  const EFI_GUID guid = node.Guid(4);
  if (guid == kPcAnsiGuid) {
    TextAppend(text, u"VenPcAnsi()");
  } else if (guid == kVt100Guid) {
    TextAppend(text, u"VenVt100()");
  } else if (guid == kVt100PlusGuid) {
    TextAppend(text, u"VenVt100Plus()");
  } else if (guid == kUtf8Guid) {
    TextAppend(text, u"VenUtf8()");
  } else if (guid == kDebugPortGuid) {
    TextAppend(text, u"DebugPort()");
  } else if (guid == kUartFlowControlGuid && node.Length() >= kUartFlowControlNodeSize) {
    // Only the low two bits of the 32-bit value at 20 matter. The function returns true for every
    // value, so FormatVendor writes nothing further here either.
    switch (node.U32(20) & 0x3) {
      case 0:
        TextAppend(text, u"UartFlowCtrl(None)");
        break;
      case 1:
        TextAppend(text, u"UartFlowCtrl(Hardware)");
        break;
      case 2:
        TextAppend(text, u"UartFlowCtrl(XonXoff)");
        break;
      default:
        break;  // both bits set: no text
    }
  } else if (guid == kSasGuid && node.Length() >= kSasNodeSize) {
    // The 64-bit values at 24 and 32 and the 16-bit field at 42 come first. They are followed by
    // the topology at 40 with its trailing comma, and the 32-bit value at 20 comes last.
    TextAppend(text, u"SAS(0x%lx,0x%lx,0x%x,", node.U64(24), node.U64(32), node.U16(42));
    AppendSasTopology(text, node.U16(40), true);
    TextAppend(text, u"0x%x)", node.U32(20));
  } else {
    return false;
  }
  return true;
}
