/*
 * Writes the unhealthy health records of the PHAT as CPER hardware-error variables. A pass builds
 * the 200-byte template once from GetTime and the SMBIOS UUID. For each qualifying record it
 * copies the template into a buffer, lets RecordFill add the per-record fields, and writes the
 * result under the first free number. HwErrStaleRecordsRemove deletes earlier records of health
 * types, which frees their numbers. gBoardBuffer and its size are shared by the two passes: the
 * ready-to-boot pass grows the buffer, and the exit-boot-services pass writes the board record
 * into it.
 */
#include "platform_services/hw_error_records.h"

#include "platform_services/le_bytes.h"
#include "platform_services/phat_layout.h"
#include "platform_services/smbios_uuid.h"
#include "support/frame/driver_frame.h"
#include "support/lib/mem.h"
#include "support/lib/pool.h"
#include "support/lib/variables.h"
#include "support/print/format.h"
#include "support/uefi/guids.h"

namespace {

constexpr CHAR16 kHwErrRecPrefix[] = u"HwErrRec";
constexpr UINTN kSummarySize = kPhatHealthHeaderSize;

// The board record's buffer, prepared at ready-to-boot so that the exit-boot-services
// pass allocates nothing.
UINT8* gBoardBuffer = nullptr;
// Byte size of gBoardBuffer; it is 0 whenever the pointer is null.
UINTN gBoardBufferSize = 0;

// For example, 0x001A gives HwErrRec001A. nameBytes is the buffer size in bytes, and 16 CHAR16
// hold the 12 characters and the NUL.
void RecordName(CHAR16* name, UINTN nameBytes, UINT32 number) {
  FormatWide(name, nameBytes, u"%s%04X", kHwErrRecPrefix, number);
}

// Keeps only the last two decimal digits, so both 24 and 2024 give 0x24; callers split the year
// before calling.
UINT8 Bcd(UINT32 value) { return static_cast<UINT8>(((value / 10) % 10) << 4 | (value % 10)); }

bool IsHealthType(const EFI_GUID& g) {
  for (const EFI_GUID& t : kHealthInfoTypeList)
    if (t == g) return true;
  return false;
}

// Fills the per-record fields and the section body of `record` (200 + D bytes, the
// template already in place) from the health record `r` with data offset `d`.
void RecordFill(UINT8* record, const UINT8* r, UINT32 d, UINT16 number) {
  // The record length is the 200-byte template plus the d-byte section, and the record ID is the
  // variable's own number.
  LeStore32(record + kCperRecordLength, static_cast<UINT32>(kCperHeaderAndSection + d));
  LeStore64(record + kCperRecordId, number);
  LeStore32(record + kCperSectionLength, d);
  MemMove(record + kCperSectionType, r + kPhatHealthSignature, sizeof(EFI_GUID));
  // The summary mirrors the health record header in its own field order. It is followed by the
  // record's bytes from the end of its header up to d.
  UINT8* summary = record + kCperSectionBody;
  MemMove(summary, r + kPhatRecordLength, 3);  // record length (2) and revision (1)
  MemZero(summary + 3, 4);
  summary[7] = r[kPhatHealthHealthy];
  MemMove(summary + 8, r + kPhatHealthSignature, sizeof(EFI_GUID));
  LeStore32(summary + 24, d);
  // HwErrPass only calls this with d at least kPhatHealthHeaderSize, so the count does not
  // underflow.
  MemMove(summary + kSummarySize, r + kPhatHealthHeaderSize, d - kPhatHealthHeaderSize);
}

}  // namespace

// The virtual-address handler passes this address to ConvertPointer, which rewrites gBoardBuffer
// itself.
void** HwErrBoardBufferPointer() { return reinterpret_cast<void**>(&gBoardBuffer); }

// Drops the pointer without freeing the pool.
void HwErrForget() {
  gBoardBuffer = nullptr;
  gBoardBufferSize = 0;
}

void CperTemplateBuild(UINT8* out, const EFI_TIME& time, const EFI_GUID& platformId) {
  // Zeroing all 200 bytes first leaves every field not set below, such as the record ID, flags and
  // reserved ranges, at 0.
  MemZero(out, kCperHeaderAndSection);
  out[0] = 'C';
  out[1] = 'P';
  out[2] = 'E';
  out[3] = 'R';
  LeStore16(out + 4, 0x0101);      // revision
  LeStore32(out + 6, 0xFFFFFFFF);  // signature end
  LeStore16(out + 10, 1);          // section count
  LeStore32(out + 12, 3);          // severity: informational
  LeStore32(out + 16, 1);          // validation bits: platform ID valid
  // Time stamp in BCD, century and year as the two halves of the year.
  UINT8* ts = out + kCperTimeStamp;
  ts[0] = Bcd(time.Second);
  ts[1] = Bcd(time.Minute);
  ts[2] = Bcd(time.Hour);
  ts[3] = 0;
  ts[4] = Bcd(time.Day);
  ts[5] = Bcd(time.Month);
  // For the year 2024, ts[6] is 0x24 and ts[7] is 0x20.
  ts[6] = Bcd(time.Year % 100);
  ts[7] = Bcd(time.Year / 100);
  GuidStore(out + kCperPlatformId, platformId);
  // The creator ID repeats the platform UUID.
  GuidStore(out + kCperCreatorId, platformId);
  GuidStore(out + kCperNotificationType, kCperBootErrorNotification);
  // The one section descriptor starts at byte 128 and points at the body right after it.
  LeStore32(out + 128, kCperSectionBody);  // section offset
  LeStore16(out + 136, 0x0100);            // section revision
  LeStore32(out + 140, 1);                 // section flags: primary
  LeStore32(out + 176, 3);                 // section severity
}

EFI_STATUS HwErrNextFreeNumber(UINT16* number) {
  EFI_RUNTIME_SERVICES* rt = gST->RuntimeServices;
  if (rt == nullptr || rt->GetVariable == nullptr) return EFI_NOT_READY;
  // n is 32-bit, so the loop reaches 0xFFFF and ends instead of wrapping.
  for (UINT32 n = 0; n <= 0xFFFF; ++n) {
    CHAR16 name[16];
    RecordName(name, sizeof(name), n);
    UINTN size = 0;
    // Probes with a null buffer and zero size. Any answer other than EFI_NOT_FOUND, including
    // buffer-too-small for an existing record, counts the number as taken.
    if (rt->GetVariable(name, &kHardwareErrorVariableGuid, nullptr, &size, nullptr) == EFI_NOT_FOUND) {
      *number = static_cast<UINT16>(n);
      return EFI_SUCCESS;
    }
  }
  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS HwErrStaleRecordsRemove() {
  // Stops at the first missing number, so records past a gap are left untouched.
  for (UINT32 n = 0; n <= 0xFFFF; ++n) {
    CHAR16 name[16];
    RecordName(name, sizeof(name), n);
    UINTN size = 0;
    // The probe leaves the record's size in `size`, which the check below uses to see that the
    // record reaches the section type field.
    EFI_STATUS status = gST->RuntimeServices->GetVariable(name, &kHardwareErrorVariableGuid, nullptr, &size, nullptr);
    if (status == EFI_NOT_FOUND) return EFI_SUCCESS;
    void* record = nullptr;
    status = VariableReadAlloc(name, kHardwareErrorVariableGuid, &record);
    if (EfiError(status)) return status;
    // Records too short to hold a section type, or of any other section type, are kept.
    const bool stale = size >= kCperSectionType + sizeof(EFI_GUID) &&
                       IsHealthType(GuidLoad(static_cast<UINT8*>(record) + kCperSectionType));
    gBS->FreePool(record);
    if (stale) {
      // A zero-size SetVariable deletes the record. The loop goes on to the next number, and the
      // gap it leaves is the first number the next write takes.
      status = gST->RuntimeServices->SetVariable(name, &kHardwareErrorVariableGuid, kHwErrRecAttributes, 0, nullptr);
      if (EfiError(status)) return status;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS HwErrPass(const UINT8* phat, HwErrPassKind kind) {
  if (phat == nullptr) return EFI_INVALID_PARAMETER;
  EFI_TIME time{};
  (void)gST->RuntimeServices->GetTime(&time, nullptr);  // a failed read leaves a zero time stamp
  UINT8 cperTemplate[kCperHeaderAndSection];
  CperTemplateBuild(cperTemplate, time, SmbiosSystemUuid());
  // The table length is read from byte 4 of the ACPI header. A length of 40 or less is refused,
  // and exactly 41 returns success with nothing written.
  const UINT32 length = LeLoad32(phat + 4);
  if (length <= 40) return EFI_INVALID_PARAMETER;
  if (length == 41) return EFI_SUCCESS;
  EFI_STATUS result = EFI_SUCCESS;
  // Each step needs more than 5 bytes left. A record of length 5 or less, or one running past the
  // table end, fails the whole pass.
  for (UINT32 at = acpi::kHeaderSize; length - at > 5;) {
    const UINT8* r = phat + at;
    const UINT16 recordLength = LeLoad16(r + kPhatRecordLength);
    if (recordLength <= 5 || recordLength > length - at) return EFI_INVALID_PARAMETER;
    at += recordLength;
    // Records of other types, or health records shorter than their header, are skipped after `at`
    // has already advanced.
    if (LeLoad16(r + kPhatRecordType) != kPhatHealthRecordType || recordLength < kPhatHealthHeaderSize) continue;
    const UINT32 d = LeLoad32(r + kPhatHealthDataOffset);
    if (d < kPhatHealthHeaderSize || d > recordLength) continue;  // a record that does not hold its own text
    const bool board = GuidLoad(r + kPhatHealthSignature) == kBoardHealthSignature;
    const UINTN recordSize = kCperHeaderAndSection + d;
    UINT8* buffer = nullptr;
    // At ready-to-boot the board record is never written, healthy or not. Its buffer only grows to
    // the largest size seen and is then reused. At exit boot services, every record but the
    // board's is skipped.
    if (kind == HwErrPassKind::kReadyToBoot) {
      if (board) {
        if (gBoardBuffer == nullptr || gBoardBufferSize < recordSize) {
          UINT8* fresh = static_cast<UINT8*>(PoolAllocZeroed(recordSize));
          if (fresh == nullptr) return EFI_OUT_OF_RESOURCES;
          if (gBoardBuffer != nullptr) gBS->FreePool(gBoardBuffer);
          gBoardBuffer = fresh;
          gBoardBufferSize = recordSize;
        }
        continue;
      }
    } else if (!board) {
      continue;
    }
    // A nonzero healthy byte means no record is written.
    if (r[kPhatHealthHealthy] != 0) continue;
    UINT64 maxStorage = 0, remaining = 0, maxSize = 0;
    EFI_STATUS status = gST->RuntimeServices->QueryVariableInfo(kHwErrRecAttributes, &maxStorage, &remaining, &maxSize);
    if (EfiError(status)) return status;
    // One record too large for the variable limit ends the pass; records written earlier in the
    // same pass stay.
    if (maxSize < recordSize) return EFI_INVALID_PARAMETER;
    UINT16 number = 0;
    // The search runs again for each record, so gaps fill first: with 0000 taken and 0001 free,
    // records go to 0001 and then 0002.
    status = HwErrNextFreeNumber(&number);
    if (EfiError(status)) return status;
    if (kind == HwErrPassKind::kReadyToBoot) {
      buffer = static_cast<UINT8*>(PoolAllocZeroed(recordSize));
      if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;
    } else {
      if (gBoardBuffer == nullptr || gBoardBufferSize < recordSize) return EFI_OUT_OF_RESOURCES;
      buffer = gBoardBuffer;
    }
    MemMove(buffer, cperTemplate, kCperHeaderAndSection);
    RecordFill(buffer, r, d, number);
    CHAR16 name[16];
    RecordName(name, sizeof(name), number);
    status =
        gST->RuntimeServices->SetVariable(name, &kHardwareErrorVariableGuid, kHwErrRecAttributes, recordSize, buffer);
    // Only the ready-to-boot buffer is freed; the board buffer is kept for later passes.
    if (kind == HwErrPassKind::kReadyToBoot) gBS->FreePool(buffer);
    if (EfiError(status)) return status;
    // The result stays success whether or not any record was written.
    result = status;
  }
  return result;
}
