// Node formatters: one function per device-path node kind, chosen from a table by
// (type, sub-type). Each appends the node's text form (UEFI specification, "Device Path
// Text Representation") to the accumulator.
#pragma once

#include "support/devpath/node_view.h"
#include "support/devpath/text_buffer.h"

using NodeFormatter = void (*)(TextBuffer* text, const NodeView& node, bool displayOnly, bool shortcuts);

// A row of the formatter table. Nodes shorter than MinLength (the fixed part of the
// node's layout) are written by the generic formatter instead, so no formatter reads a
// field the node does not have. A row with a null Format ends the table.
struct NodeFormatterRow {
  UINT8 Type;
  UINT8 SubType;
  UINT16 MinLength;
  NodeFormatter Format;
};

// The formatter for a node of this type, sub-type and length: its row's, or the generic
// formatter when there is no row or the node is too short for it.
NodeFormatter NodeFormatterFind(UINT8 type, UINT8 subType, UINTN length);

void FormatGenericNode(TextBuffer* text, const NodeView& node, bool displayOnly, bool shortcuts);
void FormatEndInstance(TextBuffer* text, const NodeView& node, bool displayOnly, bool shortcuts);

// Hardware (type 1) and ACPI (type 2) nodes.
void FormatPci(TextBuffer*, const NodeView&, bool, bool);
void FormatPcCard(TextBuffer*, const NodeView&, bool, bool);
void FormatMemoryMapped(TextBuffer*, const NodeView&, bool, bool);
void FormatVendor(TextBuffer*, const NodeView&, bool, bool);
void FormatController(TextBuffer*, const NodeView&, bool, bool);
void FormatBmc(TextBuffer*, const NodeView&, bool, bool);
void FormatAcpi(TextBuffer*, const NodeView&, bool, bool);
void FormatAcpiExpanded(TextBuffer*, const NodeView&, bool, bool);
void FormatAcpiAdr(TextBuffer*, const NodeView&, bool, bool);

// Messaging (type 3) nodes.
void FormatAtapi(TextBuffer*, const NodeView&, bool, bool);
void FormatScsi(TextBuffer*, const NodeView&, bool, bool);
void FormatFibre(TextBuffer*, const NodeView&, bool, bool);
void FormatFibreEx(TextBuffer*, const NodeView&, bool, bool);
void FormatSasEx(TextBuffer*, const NodeView&, bool, bool);
void FormatNvme(TextBuffer*, const NodeView&, bool, bool);
void FormatUfs(TextBuffer*, const NodeView&, bool, bool);
void FormatSd(TextBuffer*, const NodeView&, bool, bool);
void FormatEmmc(TextBuffer*, const NodeView&, bool, bool);
void Format1394(TextBuffer*, const NodeView&, bool, bool);
void FormatUsb(TextBuffer*, const NodeView&, bool, bool);
void FormatUsbWwid(TextBuffer*, const NodeView&, bool, bool);
void FormatLogicalUnit(TextBuffer*, const NodeView&, bool, bool);
void FormatUsbClass(TextBuffer*, const NodeView&, bool, bool);
void FormatSata(TextBuffer*, const NodeView&, bool, bool);
void FormatI2o(TextBuffer*, const NodeView&, bool, bool);
void FormatMac(TextBuffer*, const NodeView&, bool, bool);
void FormatIpv4(TextBuffer*, const NodeView&, bool, bool);
void FormatIpv6(TextBuffer*, const NodeView&, bool, bool);
void FormatInfiniband(TextBuffer*, const NodeView&, bool, bool);
void FormatUart(TextBuffer*, const NodeView&, bool, bool);
void FormatIscsi(TextBuffer*, const NodeView&, bool, bool);
void FormatVlan(TextBuffer*, const NodeView&, bool, bool);
void FormatDns(TextBuffer*, const NodeView&, bool, bool);
void FormatUri(TextBuffer*, const NodeView&, bool, bool);
void FormatBluetooth(TextBuffer*, const NodeView&, bool, bool);
void FormatWifi(TextBuffer*, const NodeView&, bool, bool);
void FormatBluetoothLe(TextBuffer*, const NodeView&, bool, bool);
// Messaging vendor nodes with the well-known GUID shortcuts; true when it wrote the node.
bool FormatMessagingVendorShortcut(TextBuffer*, const NodeView&);

// Media (type 4) and BIOS boot specification (type 5) nodes.
void FormatHardDrive(TextBuffer*, const NodeView&, bool, bool);
void FormatCdrom(TextBuffer*, const NodeView&, bool, bool);
void FormatFilePath(TextBuffer*, const NodeView&, bool, bool);
void FormatMediaProtocol(TextBuffer*, const NodeView&, bool, bool);
void FormatFvFile(TextBuffer*, const NodeView&, bool, bool);
void FormatFv(TextBuffer*, const NodeView&, bool, bool);
void FormatRelativeOffset(TextBuffer*, const NodeView&, bool, bool);
void FormatRamDisk(TextBuffer*, const NodeView&, bool, bool);
void FormatBbs(TextBuffer*, const NodeView&, bool, bool);

// Shared pieces.
// The string at `offset` ending at its 0 or at the end of the node; `length` receives
// its characters. Never null.
const CHAR8* NodeAsciiField(const NodeView& node, UINTN offset, UINTN* length);
// The same for a UTF-16 string (the node copy is pool memory, so even offsets are
// 2-byte aligned).
const CHAR16* NodeWideField(const NodeView& node, UINTN offset, UINTN* length);
// Appends the four-byte address at `offset` as "%d.%d.%d.%d".
void AppendIpv4Address(TextBuffer* text, const NodeView& node, UINTN offset);
// Appends the 16-byte address at `offset` as eight "%02x%02x" groups joined by ':'.
void AppendIpv6Address(TextBuffer* text, const NodeView& node, UINTN offset);
