/*
 * Fills the platform NVS block at end of DXE: PlatformNvsFill writes the fields in a fixed order,
 * partly itself and partly through helpers for audio, serial I/O, the two records, GPE groups and
 * PCI devices. Every write goes through ByteWindow::Write, so a field outside the block is
 * dropped, and every read of a HOB or policy block falls back to 0 when the field lies outside its
 * data. The order matters where one step overwrites another, as the hub-class-4 row constants do,
 * and the fill ends by marking the hub configuration data itself. The hub revision is cached in
 * file-level state across calls.
 */
#include "acpi_fixups/nvs_fill.h"

#include "acpi_fixups/nhlt_search.h"
#include "acpi_fixups/platform_nvs_block.h"
#include "acpi_fixups/processor_class.h"
#include "acpi_fixups/serial_io.h"
#include "hot_plug_padding/root_port_map.h"
#include "support/hw/hw.h"
#include "support/lib/pci.h"

namespace {

// Offsets in the hub configuration data.
constexpr UINTN kPchUartIrqCount = 28;    // 8: number of interrupt entries
// Entry e starts at 32 + 4e; bytes 0, 1 and 3 are compared and returned, byte 2 is not read.
constexpr UINTN kPchUartIrqEntries = 32;  // 4 bytes each: device, function, -, value
constexpr UINTN kPchByte29 = 29;
constexpr UINTN kPchWord24 = 24;
// Root port i's fields sit 492 bytes apart: port 2's byte is at 1045 + 984 = 2029.
constexpr UINTN kPchRootPortBase = 1045;  // per root port, 492 bytes apart
constexpr UINTN kPchRootPortWordA = 1048;
constexpr UINTN kPchRootPortWordB = 1050;
constexpr UINTN kPchRootPortStride = 492;
constexpr UINTN kPchUartByte862 = 862, kPchUartByte863 = 863, kPchUartStride = 28;
// Pair n reads bytes 14808 + 8n and 14809 + 8n, so the last pair (n = 17) ends at 14945.
constexpr UINTN kPchRowBytes = 14808;  // 18 pairs, 8 bytes apart
constexpr UINTN kPchWord14952 = 14952;
constexpr UINTN kPchChangedWord = 14968;
constexpr UINTN kPchAudioFlags = 14972;
constexpr UINTN kPchAudioConfig = 14976;
constexpr UINTN kPchByte15371 = 15371;
// Record j starts at 15395 + 68j; bytes 1 and 8 and the words at 4, 12 to 52 and 56 are read.
constexpr UINTN kPchRecords = 15395;  // two 68-byte records; the first byte is not copied
constexpr UINTN kPchRecordSize = 68;

// Audio configuration block.
constexpr UINTN kAudioWords = 28;  // four words, 4 bytes apart
constexpr UINTN kAudioWord44 = 44;
// Miscellaneous configuration block.
constexpr UINTN kMiscByte28 = 28;
// Ties the offsets read here to the sizes the header declares, so a read moved past them stops the
// build.
static_assert(kAudioWord44 + 4 == kAudioConfigBlockBytesUsed && kMiscByte28 + 1 == kMiscConfigBlockBytesUsed);

// Registers.
constexpr UINTN kGpeGroupRegister = 0xFE001920;
constexpr UINTN kFunction5DisableRegister = 0xFE001E34;
constexpr UINTN kPadRegisterHub4 = 0xE06E0A48;
constexpr UINTN kPadRegisterOther = 0xE06E0708;
constexpr UINTN kSidebandWordRegister = 0xE0882778;
constexpr UINT32 kDeviceRegisterOffset = 0xC110;
constexpr UINT32 kDeviceFallbackBar = 0xFE600000;

// Fixed values the ASL code expects.
constexpr UINT32 kSidebandBase = 0xE0000000;
constexpr UINT32 kHpetBase = 0xFED00000;
constexpr UINT16 kPmBase = 0x1800;
constexpr UINT32 kPchMmioBase = 0xFE000000;
// Used for record j only on hub class 4 when the data holds 0 in that record's word 4.
constexpr UINT32 kRecordWord4Hub4[2] = {0x080E0013, 0x08110016};
constexpr UINT8 kRowEvenHub4[18] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    7,    0,    0xFF, 0x10, 0x24, 8,    4,    0xFF, 0xFF};

// GPE groups by 4-bit key; key 15 has none.
constexpr UINT16 kNoGroup = 0xFFFF;
// Indexed by one 4-bit key taken from the group register; all 16 keys have an entry.
constexpr UINT16 kGpeGroups[16] = {0x800, 0x801, 0x802, 0x803, 0x808, 0x811, 0x80D, 0x80E,
                                   0x80F, 0x810, 0x80A, 0x80B, 0x805, 0x806, 0x807, kNoGroup};

UINT8 Bit(UINT64 value, unsigned bit) { return static_cast<UINT8>((value >> bit) & 1); }

// Bus 0 configuration space through the PCI Express memory-mapped window.
UINTN Config(UINT8 device, UINT8 function, UINT32 reg) {
  return PciExpressMmioAddress(PciExpressAddress(0, device, function, reg));
}

// The hub bridge's revision ID, read once.
bool gRevisionKnown = false;
// Filled on the first HubRevision call and returned unchanged by later calls.
UINT8 gRevision = 0;

UINT8 HubRevision() {
  if (!gRevisionKnown) {
    gRevision = hw::MmioRead8(Config(31, 0, 8));
    gRevisionKnown = true;
  }
  return gRevision;
}

// Writes nothing unless the audio block is present, device 31:3 answers with other than 0xFFFF,
// bit 0 of the flags is set and an NHLT is found; otherwise every audio field keeps its earlier
// value.
void AudioRule(const ByteWindow& block, const NvsFillSources& s) {
  if (!s.audioBlock.Present()) return;
  if (hw::MmioRead16(Config(31, 3, 0)) == 0xFFFF) return;
  const UINT32 f = s.pchConfig.U32(kPchAudioFlags);
  if (!Bit(f, 0)) return;
  NhltLocation nhlt{};
  if (!NhltFindInSystemTable(&nhlt)) return;
  block.Write(nvs::kNhltAddress, 8, nhlt.address);
  block.Write(nvs::kNhltLength, 4, nhlt.length);
  block.Write(nvs::kAudioWord44, 4, s.audioBlock.U32(kAudioWord44));
  block.Write(nvs::kAudioConfig, 4, s.pchConfig.U32(kPchAudioConfig));
  const bool allTwo = !Bit(f, 0) && Bit(f, 1);
  // Link n gets 2 when flag bit 3 + n is clear, else 0: flags with bits 0, 3 and 5 set give 0, 2,
  // 0, 2.
  for (UINTN n = 0; n < 4; ++n) block.Write(nvs::kAudioLinkFlags + n, 1, allTwo || !Bit(f, 3 + n) ? 2 : 0);
  block.Write(nvs::kAudioFour, 1, 4);
  for (UINTN n = 0; n < 4; ++n) {
    // Words sit at 28, 32, 36 and 40; bit 0, bits 1 to 2 and bit 3 of word n go to index n of
    // three byte arrays.
    const UINT32 w = s.audioBlock.U32(kAudioWords + 4 * n);
    block.Write(nvs::kAudioBit0 + n, 1, w & 1);
    block.Write(nvs::kAudioBits1To2 + n, 1, (w >> 1) & 3);
    block.Write(nvs::kAudioBit3 + n, 1, Bit(w, 3));
  }
}

// Value of the first interrupt entry naming the UART's device and function, or 0.
UINT8 UartInterrupt(const ByteWindow& pch, SerialIoLocation uart) {
  // The count is one byte, and the loop also stops at the first entry that does not fit, so an
  // oversized count cannot read past the data.
  const UINT8 count = pch.U8(kPchUartIrqCount);
  for (UINTN e = 0; e < count; ++e) {
    const UINTN at = kPchUartIrqEntries + 4 * e;
    if (!pch.Fits(at, 4)) break;
    if (pch.U8(at) == uart.device && pch.U8(at + 1) == uart.function) return pch.U8(at + 3);
  }
  return 0;
}

// Each controller index gets a mode byte and an 8-byte configuration address; UARTs also get two
// copied bytes and an interrupt value.
void SerialIoFields(const ByteWindow& block, const NvsFillSources& s) {
  const SerialIoPlatform platform = SerialIoPlatformRead(s.hub.hubClass);
  for (UINTN i = 0; i < kSerialIoSpiCount; ++i) {
    block.Write(nvs::kSpiMode + i, 1, SerialIoMode(s.pchConfig, SerialIoKind::kSpi, i));
    block.Write(nvs::kSpiConfig + 8 * i, 8, SerialIoConfigAddress(platform, SerialIoKind::kSpi, i));
  }
  for (UINTN j = 0; j < kSerialIoI2cCount; ++j) {
    block.Write(nvs::kI2cMode + j, 1, SerialIoMode(s.pchConfig, SerialIoKind::kI2c, j));
    block.Write(nvs::kI2cConfig + 8 * j, 8, SerialIoConfigAddress(platform, SerialIoKind::kI2c, j));
  }
  for (UINTN k = 0; k < kSerialIoUartCount; ++k) {
    block.Write(nvs::kUartMode + k, 1, SerialIoMode(s.pchConfig, SerialIoKind::kUart, k));
    block.Write(nvs::kUartConfig + 8 * k, 8, SerialIoConfigAddress(platform, SerialIoKind::kUart, k));
    block.Write(nvs::kUartByte863 + k, 1, s.pchConfig.U8(kPchUartByte863 + kPchUartStride * k));
    block.Write(nvs::kUartByte862 + k, 1, s.pchConfig.U8(kPchUartByte862 + kPchUartStride * k));
    block.Write(nvs::kUartInterrupt + k, 1,
                UartInterrupt(s.pchConfig, SerialIoLocationOf(platform, SerialIoKind::kUart, k)));
  }
}

void Records(const ByteWindow& block, const NvsFillSources& s) {
  for (UINTN j = 0; j < 2; ++j) {
    const UINTN r = kPchRecords + kPchRecordSize * j;
    // Written to 0 for each record before its other fields.
    block.Write(nvs::kRecordZero + 4 * j, 4, 0);
    block.Write(nvs::kRecordByte1 + 2 * j, 2, s.pchConfig.U8(r + 1));
    UINT32 word4 = s.pchConfig.U32(r + 4);
    if (word4 == 0 && s.hub.hubClass == kHubClass4) word4 = kRecordWord4Hub4[j];
    block.Write(nvs::kRecordWord4 + 4 * j, 4, word4);
    block.Write(nvs::kRecordByte8 + j, 1, s.pchConfig.U8(r + 8));
    // The two records interleave: word n of record j goes to kRecordWords + 8n + 4j, so n = 2, j =
    // 1 lands at +20.
    for (UINTN n = 0; n < 11; ++n) block.Write(nvs::kRecordWords + 8 * n + 4 * j, 4, s.pchConfig.U32(r + 12 + 4 * n));
    block.Write(nvs::kRecordWord56 + 4 * j, 4, s.pchConfig.U32(r + 56));
  }
}

// The low three nibbles of the register choose the groups; a key of 15 in any of them returns
// before the first write, so all six bytes keep their values. Only the low five bits are stored:
// 0x811 gives 0x11.
void GpeGroups(const ByteWindow& block) {
  const UINT32 keys = hw::MmioRead32(kGpeGroupRegister);
  UINT16 groups[3];
  for (UINTN n = 0; n < 3; ++n) {
    groups[n] = kGpeGroups[(keys >> (4 * n)) & 0xF];
    if (groups[n] == kNoGroup) return;  // offsets 160-165 stay 0
  }
  for (UINTN n = 0; n < 3; ++n) {
    block.Write(nvs::kGpeGroups + n, 1, groups[n] & 0x1F);
    block.Write(nvs::kGpeGroups + 3 + n, 1, 0);
  }
}

// 0 for hub IDs 0x5186 and 0x5187 or when bit 19 of the disable register is set; otherwise 1
// unless the register at 0x60 behind 31:5's base reads 0x7FFF.
UINT8 Function5() {
  const UINT16 hubId = hw::MmioRead16(Config(31, 0, 2));
  if (hubId == 0x5186 || hubId == 0x5187) return 0;
  if (Bit(hw::MmioRead32(kFunction5DisableRegister), 19)) return 0;
  const UINT32 base = hw::MmioRead32(Config(31, 5, 0x10)) & 0xFFFFF000;
  return hw::MmioRead32(static_cast<UINTN>(base) + 0x60) != 0x7FFF ? 1 : 0;
}

// Memory address of the first base address register of 0:20.1.
UINT64 Bar0Of20_1() {
  const UINT32 low = hw::MmioRead32(Config(20, 1, 0x10));
  UINT64 address = low;
  // A type field of 2 in bits 1 to 2 marks a 64-bit memory BAR, whose upper half is the next
  // register.
  if (((low >> 1) & 3) == 2) address |= static_cast<UINT64>(hw::MmioRead32(Config(20, 1, 0x14))) << 32;
  return address & ~UINT64{0xF};
}

void DeviceRegister(const ByteWindow& block) {
  if (hw::MmioRead32(Config(20, 1, 0)) == 0xFFFFFFFF) return;
  UINT64 address = Bar0Of20_1();
  // When the BAR reads 0, kDeviceFallbackBar is programmed just for this read, and both BAR halves
  // are set back to 0 afterwards.
  const bool assigned = address == 0;
  if (assigned) {
    hw::MmioWrite32(Config(20, 1, 0x10), kDeviceFallbackBar);
    address = Bar0Of20_1();
  }
  const UINT16 command = hw::MmioRead16(Config(20, 1, 4));
  // Bits 1 and 2 enable memory decoding and bus mastering; the saved command value is restored
  // after the read.
  hw::MmioWrite16(Config(20, 1, 4), static_cast<UINT16>(command | 0x6));
  block.Write(nvs::kDeviceRegister, 4, hw::MmioRead32(static_cast<UINTN>(address + kDeviceRegisterOffset)));
  hw::MmioWrite16(Config(20, 1, 4), command);
  if (assigned) {
    hw::MmioWrite32(Config(20, 1, 0x10), 0);
    hw::MmioWrite32(Config(20, 1, 0x14), 0);
  }
}

}  // namespace

void PlatformNvsFill(const ByteWindow& block, const NvsFillSources& s) {
  const ByteWindow& pch = s.pchConfig;
  const bool hub4 = s.hub.hubClass == kHubClass4;
  const bool hub5 = s.hub.hubClass == kHubClass5;

  AudioRule(block, s);
  SerialIoFields(block, s);

  if (s.hobC.Present()) {
    const UINT32 c = s.hobC.U32(24);
    block.Write(nvs::kHobCBit0, 1, Bit(c, 0));
    block.Write(nvs::kHobCBit0 + 1, 1, Bit(c, 1));
    block.Write(nvs::kHobCBit0 + 2, 1, Bit(c, 2));
    block.Write(nvs::kHobCBit0 + 4, 1, Bit(c, 3));  // 665: 664 belongs to NvsSourceHobD
    // The pad register depends on the hub class, and its bit 11 is stored inverted.
    const UINT32 pad = hw::MmioRead32(hub4 ? kPadRegisterHub4 : kPadRegisterOther);
    block.Write(nvs::kPadInverted, 1, Bit(pad, 11) ^ 1);
  }
  // 1 only when bits 12 to 15 of the word at 28 equal 1.
  if (s.hobD.Present()) block.Write(nvs::kHobDNibble, 1, ((s.hobD.U32(28) >> 12) & 0xF) == 1 ? 1 : 0);
  block.Write(nvs::kConstant73, 2, 0x0073);
  Records(block, s);
  if (s.hobE.Present()) {
    block.Write(nvs::kHobEBit0, 1, s.hobE.U8(8) & 1);
    block.Write(nvs::kHobEBit0 + 1, 1, s.hobE.U8(12) & 1);
  }

  for (UINTN i = 0; i < s.hub.rootPortCount; ++i) {
    UINT8 device = 0, function = 0;
    // The location is stored as device << 16 | function, e.g. 28 and 4 give 0x1C0004; it is left
    // unwritten when the callback is null or fails.
    if (s.hub.rootPort != nullptr && !EfiError(s.hub.rootPort(i, &device, &function)))
      block.Write(nvs::kRootPortLocation + 4 * i, 4, static_cast<UINT32>(device) << 16 | function);
    block.Write(nvs::kRootPortWordA + 2 * i, 2, pch.U16(kPchRootPortWordA + kPchRootPortStride * i));
    block.Write(nvs::kRootPortWordB + 2 * i, 2, pch.U16(kPchRootPortWordB + kPchRootPortStride * i));
  }

  block.Write(nvs::kHubClass, 2, s.hub.hubClass);
  // Device IDs whose bits above the lowest five equal 0x7A00 give 9, e.g. 0x7A1F; any other gives
  // 7.
  block.Write(nvs::kHubFamily, 2, (hw::MmioRead16(Config(31, 0, 2)) & 0xFFE0) == 0x7A00 ? 9 : 7);
  block.Write(nvs::kHubRevision, 2, HubRevision());
  block.Write(nvs::kSerialIoPresent, 1, 1);
  block.Write(nvs::kHpetBase, 4, kHpetBase);
  block.Write(nvs::kSidebandBase, 4, kSidebandBase);
  block.Write(nvs::kPmBase, 2, kPmBase);
  block.Write(nvs::kPchMmioBase, 4, kPchMmioBase);
  block.Write(nvs::kSidebandWord, 2, hw::MmioRead16(kSidebandWordRegister) & 0xFFE0);
  block.Write(nvs::kConstantAD, 2, 0x00AD);
  block.Write(nvs::kHubByte29, 1, pch.U8(kPchByte29));
  // An absent miscellaneous block reads as 0 here.
  block.Write(nvs::kMiscBit0, 1, s.miscBlock.U8(kMiscByte28) & 1);

  GpeGroups(block);

  for (UINTN n = 0; n < 18; ++n) {
    block.Write(nvs::kRowEven + n, 1, pch.U8(kPchRowBytes + 8 * n));
    block.Write(nvs::kRowOdd + n, 1, pch.U8(kPchRowBytes + 1 + 8 * n));
  }
  // Must follow the copy above, since on hub class 4 it replaces the whole even row.
  if (hub4)
    for (UINTN n = 0; n < 18; ++n) block.Write(nvs::kRowEven + n, 1, kRowEvenHub4[n]);
  block.Write(nvs::kHubBit14952, 1, Bit(pch.U32(kPchWord14952), 1));

  // Device 23:0 reading 0xFFFF as its vendor ID stores 0 instead of its byte at 0x96.
  const bool sataPresent = hw::MmioRead16(Config(23, 0, 0)) != 0xFFFF;
  block.Write(nvs::kSataByte96, 1, sataPresent ? hw::MmioRead8(Config(23, 0, 0x96)) : 0);
  block.Write(nvs::kProcessorClass, 1, ProcessorClassRead());

  block.Write(nvs::kHobChanged, 1, 1);
  // Reads, sets bit 0 and stores back into the HOB data; nothing is stored when the word lies
  // outside the data.
  pch.Write(kPchChangedWord, 4, pch.U32(kPchChangedWord) | 1);  // the HOB itself records the fill

  for (UINTN i = 0; i < s.hub.rootPortCount; ++i)
    block.Write(nvs::kRootPortByte + i, 1, pch.U8(kPchRootPortBase + kPchRootPortStride * i));

  block.Write(nvs::kFunction5, 1, Function5());
  block.Write(nvs::kHubByte15371, 1, pch.U8(kPchByte15371) & 3);
  DeviceRegister(block);

  // Class 4 gives 14 and 10, class 5 gives 10 and 4, any other class 0 and 0.
  block.Write(nvs::kHubCount14, 1, hub4 ? 14 : (hub5 ? 10 : 0));
  block.Write(nvs::kHubCount10, 1, hub4 ? 10 : (hub5 ? 4 : 0));
  const UINT32 word24 = pch.U32(kPchWord24);
  block.Write(nvs::kHubBit24_1, 1, Bit(word24, 1));
  // Bit 2 is stored zero-extended into a 4-byte field.
  block.Write(nvs::kHubBit24_2, 4, Bit(word24, 2));
}
