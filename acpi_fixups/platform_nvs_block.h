// The platform NVS block: 889 bytes of ACPI NVS memory that the platform's ASL code
// reads through the DSDT integers PNVB (its address) and PNVL (its length). Multi-byte
// fields are little-endian and unaligned; offsets not listed stay 0. The layout is a
// contract with that ASL code.
#pragma once

#include "support/uefi/base.h"

inline constexpr UINTN kPlatformNvsBlockSize = 889;

namespace nvs {

// Hub and root ports.
inline constexpr UINTN kHubClass = 0;          // 16: 5, 4 or 255
inline constexpr UINTN kHubFamily = 2;         // 16: 9 or 7
inline constexpr UINTN kHubRevision = 4;       // 16: revision ID of 0:31.0
inline constexpr UINTN kRootPortLocation = 6;  // 32 each: (device << 16) | function
// Audio.
inline constexpr UINTN kNhltAddress = 118;      // 64
inline constexpr UINTN kNhltLength = 126;       // 32
inline constexpr UINTN kAudioWord44 = 130;      // 32
inline constexpr UINTN kAudioLinkFlags = 134;   // 8 x 4
inline constexpr UINTN kAudioBit0 = 138;        // 8 x 4
inline constexpr UINTN kAudioBits1To2 = 142;    // 8 x 4
inline constexpr UINTN kAudioBit3 = 146;        // 8 x 4
inline constexpr UINTN kAudioFour = 150;        // 8
inline constexpr UINTN kAudioConfig = 151;      // 32
inline constexpr UINTN kSidebandBase = 156;     // 32
inline constexpr UINTN kGpeGroups = 160;        // 8 x 3, then 8 x 3 zero
inline constexpr UINTN kRootPortWordA = 166;    // 16 each
inline constexpr UINTN kRootPortWordB = 222;    // 16 each
inline constexpr UINTN kHpetBase = 282;         // 32
inline constexpr UINTN kSerialIoPresent = 286;  // 8
// Serial I/O.
inline constexpr UINTN kSpiMode = 287;        // 8 x 7
inline constexpr UINTN kSpiConfig = 294;      // 64 x 7
inline constexpr UINTN kI2cMode = 350;        // 8 x 8
inline constexpr UINTN kI2cConfig = 358;      // 64 x 8
inline constexpr UINTN kUartMode = 422;       // 8 x 7
inline constexpr UINTN kUartConfig = 429;     // 64 x 7
inline constexpr UINTN kUartByte863 = 485;    // 8 x 7
inline constexpr UINTN kUartByte862 = 492;    // 8 x 7
inline constexpr UINTN kUartInterrupt = 499;  // 8 x 7
inline constexpr UINTN kHubByte29 = 506;      // 8
inline constexpr UINTN kMiscBit0 = 507;       // 8
// Start-up copy of NvsSourceHobA (508-639).
inline constexpr UINTN kCopyA1 = 508;   // 8 x 3: A[i] byte 1
inline constexpr UINTN kCopyB0 = 511;   // 8 x 3: B[i] byte 0
inline constexpr UINTN kCopyB1 = 514;   // 8 x 3: B[i] byte 1
inline constexpr UINTN kCopyB2 = 517;   // 16 x 3: B[i] bytes 2-3
inline constexpr UINTN kCopyB4 = 523;   // 8 x 3: B[i] byte 4
inline constexpr UINTN kCopyB8 = 526;   // 32 x 3: B[i] bytes 8-11
inline constexpr UINTN kCopyB12 = 538;  // 16 x 3: B[i] bytes 12-13
inline constexpr UINTN kCopyB16 = 544;  // 32 x 3: B[i] bytes 16-19
inline constexpr UINTN kCopyB20 = 556;  // 16 x 3, then 562, 568, 574: B[i] bytes 20-27
inline constexpr UINTN kCopyA4 = 580;   // 32 x 3, then 592, 604, 616: A[i] bytes 4-19
inline constexpr UINTN kCopyA0 = 628;   // 32 x 3: A[i] byte 0
// Platform.
inline constexpr UINTN kProcessorClass = 642;  // 8
inline constexpr UINTN kPmBase = 655;          // 16
inline constexpr UINTN kPchMmioBase = 657;     // 32
inline constexpr UINTN kHobCBit0 = 661;        // 8: then 662, 663 and 665 for bits 1-3
inline constexpr UINTN kHobDNibble = 664;      // 8
inline constexpr UINTN kPadInverted = 666;     // 8
inline constexpr UINTN kHubByte15371 = 667;    // 8
inline constexpr UINTN kHobChanged = 668;      // 8
inline constexpr UINTN kRootPortByte = 669;    // 8 each
inline constexpr UINTN kFunction5 = 697;       // 8
inline constexpr UINTN kDeviceRegister = 698;  // 32
inline constexpr UINTN kRowEven = 706;         // 8 x 18
inline constexpr UINTN kSidebandWord = 724;    // 16
inline constexpr UINTN kConstantAD = 726;      // 16
inline constexpr UINTN kConstant73 = 728;      // 16
inline constexpr UINTN kHobBWord0 = 730;       // 32
inline constexpr UINTN kHubCount14 = 734;      // 8
inline constexpr UINTN kHubCount10 = 735;      // 8
inline constexpr UINTN kSataByte96 = 736;      // 8
inline constexpr UINTN kHubBit14952 = 737;     // 8
inline constexpr UINTN kRowOdd = 738;          // 8 x 18
// Two 68-byte records of the hub configuration data, j = 0 and 1.
inline constexpr UINTN kRecordZero = 756;    // 32 x 2
inline constexpr UINTN kRecordByte1 = 764;   // 16 x 2
inline constexpr UINTN kHobEBit0 = 768;      // 8 x 2
inline constexpr UINTN kHubBit24_1 = 770;    // 8
inline constexpr UINTN kRecordWord4 = 771;   // 32 x 2
inline constexpr UINTN kRecordByte8 = 779;   // 8 x 2
inline constexpr UINTN kRecordWords = 781;   // 32: eleven fields of two, 8 bytes apart
inline constexpr UINTN kHobBWord4 = 869;     // 32
inline constexpr UINTN kHobBWord8 = 873;     // 32
inline constexpr UINTN kHubBit24_2 = 877;    // 32
inline constexpr UINTN kRecordWord56 = 881;  // 32 x 2

static_assert(kRootPortLocation + 4 * 28 == kNhltAddress);
static_assert(kRootPortWordA + 2 * 28 == kRootPortWordB);
static_assert(kSpiConfig + 8 * 7 == kI2cMode && kI2cConfig + 8 * 8 == kUartMode);
static_assert(kUartConfig + 8 * 7 == kUartByte863);
static_assert(kCopyA0 + 4 * 3 == 640);
static_assert(kRootPortByte + 28 == kFunction5);
static_assert(kRecordWords + 8 * 11 == kHobBWord4);
static_assert(kRecordWord56 + 4 * 2 == kPlatformNvsBlockSize);

}  // namespace nvs
