// The (type, sub-type) table of node formatters, searched in order. MinLength is the
// size of the fixed part of each node's layout in the UEFI specification.
#include "support/devpath/node_formatters.h"

namespace {

// Rows are scanned linearly, so order matters only if a (type, sub-type) pair repeats; the
// messaging sub-types are not in numeric order. FormatVendor serves three types, each with
// MinLength 20: the 4-byte header plus a 16-byte GUID. The all-zero row with a null Format stops
// the scan and must stay last.
constexpr NodeFormatterRow kRows[] = {
    {HARDWARE_DEVICE_PATH, 1, 6, FormatPci},
    {HARDWARE_DEVICE_PATH, 2, 5, FormatPcCard},
    {HARDWARE_DEVICE_PATH, 3, 24, FormatMemoryMapped},
    {HARDWARE_DEVICE_PATH, 4, 20, FormatVendor},
    {HARDWARE_DEVICE_PATH, 5, 8, FormatController},
    {HARDWARE_DEVICE_PATH, 6, 13, FormatBmc},
    {ACPI_DEVICE_PATH, 1, 12, FormatAcpi},
    {ACPI_DEVICE_PATH, 2, 16, FormatAcpiExpanded},
    {ACPI_DEVICE_PATH, 3, 8, FormatAcpiAdr},
    {MESSAGING_DEVICE_PATH, 1, 8, FormatAtapi},
    {MESSAGING_DEVICE_PATH, 2, 8, FormatScsi},
    {MESSAGING_DEVICE_PATH, 3, 24, FormatFibre},
    {MESSAGING_DEVICE_PATH, 21, 24, FormatFibreEx},
    {MESSAGING_DEVICE_PATH, 22, 24, FormatSasEx},
    {MESSAGING_DEVICE_PATH, 23, 16, FormatNvme},
    {MESSAGING_DEVICE_PATH, 25, 6, FormatUfs},
    {MESSAGING_DEVICE_PATH, 26, 5, FormatSd},
    {MESSAGING_DEVICE_PATH, 29, 5, FormatEmmc},
    {MESSAGING_DEVICE_PATH, 4, 16, Format1394},
    {MESSAGING_DEVICE_PATH, 5, 6, FormatUsb},
    {MESSAGING_DEVICE_PATH, 16, 10, FormatUsbWwid},
    {MESSAGING_DEVICE_PATH, 17, 5, FormatLogicalUnit},
    {MESSAGING_DEVICE_PATH, 15, 11, FormatUsbClass},
    {MESSAGING_DEVICE_PATH, 18, 10, FormatSata},
    {MESSAGING_DEVICE_PATH, 6, 8, FormatI2o},
    {MESSAGING_DEVICE_PATH, 11, 37, FormatMac},
    {MESSAGING_DEVICE_PATH, 12, 19, FormatIpv4},
    {MESSAGING_DEVICE_PATH, 13, 43, FormatIpv6},
    {MESSAGING_DEVICE_PATH, 9, 48, FormatInfiniband},
    {MESSAGING_DEVICE_PATH, 14, 19, FormatUart},
    {MESSAGING_DEVICE_PATH, 10, 20, FormatVendor},
    {MESSAGING_DEVICE_PATH, 19, 18, FormatIscsi},
    {MESSAGING_DEVICE_PATH, 20, 6, FormatVlan},
    {MESSAGING_DEVICE_PATH, 31, 5, FormatDns},
    {MESSAGING_DEVICE_PATH, 24, 4, FormatUri},
    {MESSAGING_DEVICE_PATH, 27, 10, FormatBluetooth},
    {MESSAGING_DEVICE_PATH, 28, 36, FormatWifi},
    {MESSAGING_DEVICE_PATH, 30, 11, FormatBluetoothLe},
    {MEDIA_DEVICE_PATH, 1, 42, FormatHardDrive},
    {MEDIA_DEVICE_PATH, 2, 24, FormatCdrom},
    {MEDIA_DEVICE_PATH, 3, 20, FormatVendor},
    {MEDIA_DEVICE_PATH, 4, 4, FormatFilePath},
    {MEDIA_DEVICE_PATH, 5, 20, FormatMediaProtocol},
    {MEDIA_DEVICE_PATH, 6, 20, FormatFvFile},
    {MEDIA_DEVICE_PATH, 7, 20, FormatFv},
    {MEDIA_DEVICE_PATH, 8, 24, FormatRelativeOffset},
    {MEDIA_DEVICE_PATH, 9, 38, FormatRamDisk},
    {BBS_DEVICE_PATH, 1, 8, FormatBbs},
    {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4, FormatEndInstance},
    {0, 0, 0, nullptr},
};

}  // namespace

// Returns the matching row's formatter only if length reaches that row's MinLength. For example, a
// type-1, sub-type-1 node of length 5 is below 6, so it gets FormatGenericNode. Pairs with no row,
// including end-type nodes other than end-of-instance, also get the generic formatter, so the
// result is never null.
NodeFormatter NodeFormatterFind(UINT8 type, UINT8 subType, UINTN length) {
  for (const NodeFormatterRow* row = kRows; row->Format != nullptr; ++row) {
    // The return sits inside the match, so a node that is too short goes to the generic formatter
    // and never reaches a later row.
    if (row->Type == type && row->SubType == subType) return length >= row->MinLength ? row->Format : FormatGenericNode;
  }
  return FormatGenericNode;
}
