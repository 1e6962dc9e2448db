// The S3 save-state service as drivers call it: through the protocol's function table,
// with the opcodes' variable arguments.
#include "sim/s3/s3_save_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using sim::S3SaveState;

// One protocol call together with its expected S3EntryText line. `what` names the case in failure
// messages.
struct WriteCase {
  const char* what;
  std::function<EFI_STATUS(EFI_S3_SAVE_STATE_PROTOCOL*)> call;
  const char* line;
};

TEST(S3SaveState, EachOpcodeIsRecordedWithItsArguments) {
  // The lambdas capture nothing, so the data they pass by pointer lives in static storage. The
  // service reads it through those pointers during the call.
  static const UINT32 zero32 = 0, bit0 = 0x00000003, all32 = 0xFFFFFFFF;
  static const UINT8 one8 = 1, mask8 = 0xBD, bytes[3] = {0x11, 0x22, 0x33};
  static const UINT16 words[2] = {0xBEEF, 0x1234};
  static const UINT64 quad = 0x0123456789ABCDEF;
  // Passed as the SMBus length pointer. Its value 2 limits the copy to the first two of `bytes`.
  static UINTN smbusLength = 2;
  const std::vector<WriteCase> cases = {
      {"io write",
       [](auto* p) {
         // Every variable argument is given its exact type (UINT64{}, UINTN{}) so each slot holds
         // what Decode reads from it.
         return p->Write(p, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, EfiBootScriptWidthUint32, UINT64{0xB2}, UINTN{1}, &zero32);
       },
       "IO_WRITE opcode=0x00 width=Uint32 address=0xB2 count=1 value=0x00000000"},
      {"io read-write",
       [](auto* p) {
         return p->Write(p, EFI_BOOT_SCRIPT_IO_READ_WRITE_OPCODE, EfiBootScriptWidthUint32, UINT64{0x1830}, &bit0,
                         &all32);
       },
       "IO_READ_WRITE opcode=0x01 width=Uint32 address=0x1830 value=0x00000003 mask=0xFFFFFFFF"},
      {"memory write of three bytes",
       [](auto* p) {
         // Three Uint8 units become three values of two digits each.
         return p->Write(p, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, EfiBootScriptWidthUint8, UINT64{0xFE001024}, UINTN{3},
                         bytes);
       },
       "MEM_WRITE opcode=0x02 width=Uint8 address=0xFE001024 count=3 value=0x11,0x22,0x33"},
      {"memory fill takes one unit",
       [](auto* p) {
         // Fill keeps only the first word, 0xBEEF, while count still prints as 8.
         return p->Write(p, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, EfiBootScriptWidthFillUint16, UINT64{0x1000}, UINTN{8},
                         words);
       },
       "MEM_WRITE opcode=0x02 width=FillUint16 address=0x1000 count=8 value=0xBEEF"},
      {"memory read-write",
       [](auto* p) {
         return p->Write(p, EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE, EfiBootScriptWidthUint8, UINT64{0xFE001021}, &one8,
                         &mask8);
       },
       "MEM_READ_WRITE opcode=0x03 width=Uint8 address=0xFE001021 value=0x01 mask=0xBD"},
      {"PCI write of a 64-bit unit",
       [](auto* p) {
         // The packed address prints as 0x1E0284: device 30 appears as 0x1E, function 2 as 0x02,
         // and register 0x84 as 0x84.
         return p->Write(p, EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE, EfiBootScriptWidthUint64,
                         S3PciAddress(0, 30, 2, 0x84), UINTN{1}, &quad);
       },
       "PCI_CONFIG_WRITE opcode=0x04 width=Uint64 address=0x1E0284 count=1 value=0x0123456789ABCDEF"},
      {"PCI segment write",
       [](auto* p) {
         // The segment comes before the address. A Fifo width reads both words, advancing through
         // the buffer.
         return p->Write(p, EFI_BOOT_SCRIPT_PCI_CONFIG2_WRITE_OPCODE, EfiBootScriptWidthFifoUint16, UINT16{1},
                         S3PciAddress(0, 1, 0, 4), UINTN{2}, words);
       },
       "PCI_CONFIG2_WRITE opcode=0x0B width=FifoUint16 segment=0x0001 address=0x10004 count=2 value=0xBEEF,0x1234"},
      {"memory poll",
       [](auto* p) {
         // A delay of 10 and 5 loops print unpadded as 0xA and 0x5.
         return p->Write(p, EFI_BOOT_SCRIPT_MEM_POLL_OPCODE, EfiBootScriptWidthUint32, UINT64{0xFED00000}, &bit0,
                         &all32, UINTN{10}, UINTN{5});
       },
       "MEM_POLL opcode=0x0E width=Uint32 address=0xFED00000 value=0x00000003 mask=0xFFFFFFFF delay=0xA loops=0x5"},
      {"stall", [](auto* p) { return p->Write(p, EFI_BOOT_SCRIPT_STALL_OPCODE, UINTN{100}); },
       "STALL opcode=0x07 microseconds=0x64"},
      {"information", [](auto* p) { return p->Write(p, EFI_BOOT_SCRIPT_INFORMATION_OPCODE, UINT32{2}, bytes); },
       "INFORMATION opcode=0x0A count=2 value=0x11,0x22"},
      {"SMBus",
       [](auto* p) {
         // Command, operation and PEC are passed before the buffer but print after count and
         // value.
         return p->Write(p, EFI_BOOT_SCRIPT_SMBUS_EXECUTE_OPCODE, UINTN{0x50}, UINTN{7}, UINT32{6}, BOOLEAN{1},
                         &smbusLength, bytes);
       },
       "SMBUS_EXECUTE opcode=0x06 address=0x50 count=2 value=0x11,0x22 command=0x7 operation=0x6 pec=0x1"},
  };
  // A fresh service for each case, so each one holds exactly its own single entry.
  for (const WriteCase& c : cases) {
    S3SaveState s3;
    ASSERT_EQ(EFI_SUCCESS, c.call(s3.Protocol())) << c.what;
    ASSERT_EQ(1u, s3.Entries().size()) << c.what;
    EXPECT_EQ(c.line, sim::S3EntryText(s3.Entries()[0])) << c.what;
  }
}

// Every case fails inside Decode or From, before Place, so no entry may be left behind.
TEST(S3SaveState, InvalidArgumentsAreRefusedAndRecordNothing) {
  static const UINT32 value = 0;
  const std::vector<std::pair<const char*, std::function<EFI_STATUS(EFI_S3_SAVE_STATE_PROTOCOL*)>>> cases = {
      {"unknown opcode",
       [](auto* p) { return p->Write(p, UINT16{0x11}, EfiBootScriptWidthUint8, UINT64{0}, UINTN{1}, &value); }},
      {"width past the last",
       [](auto* p) {
         return p->Write(p, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, EfiBootScriptWidthMaximum, UINT64{0}, UINTN{1}, &value);
       }},
      {"null buffer",
       [](auto* p) {
         return p->Write(p, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, EfiBootScriptWidthUint8, UINT64{0}, UINTN{1}, nullptr);
       }},
      {"count beyond the limit",
       [](auto* p) {
         // The count is refused before the buffer is read, so the four-byte `value` is never
         // over-read.
         return p->Write(p, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, EfiBootScriptWidthUint8, UINT64{0},
                         UINTN{S3SaveState::kMaxUnits + 1}, &value);
       }},
      {"null mask",
       [](auto* p) {
         return p->Write(p, EFI_BOOT_SCRIPT_IO_READ_WRITE_OPCODE, EfiBootScriptWidthUint32, UINT64{0}, &value, nullptr);
       }},
      {"null dispatch entry", [](auto* p) { return p->Write(p, EFI_BOOT_SCRIPT_DISPATCH_OPCODE, nullptr); }},
      {"null This", [](auto* p) { return p->Write(nullptr, EFI_BOOT_SCRIPT_STALL_OPCODE, UINTN{1}); }},
  };
  for (const auto& [what, call] : cases) {
    S3SaveState s3;
    EXPECT_EQ(EFI_INVALID_PARAMETER, call(s3.Protocol())) << what;
    EXPECT_TRUE(s3.Entries().empty()) << what;
  }
}

// Insert places entries around a position; Label finds or creates a named position;
// Compare orders two positions.
TEST(S3SaveState, InsertLabelAndCompareKeepTheScriptOrder) {
  S3SaveState s3;
  EFI_S3_SAVE_STATE_PROTOCOL* p = s3.Protocol();
  // Returns UINTN so the stall's slot is as wide as the U64 read in Decode.
  const auto stall = [](UINTN us) { return us; };
  ASSERT_EQ(EFI_SUCCESS, p->Write(p, EFI_BOOT_SCRIPT_STALL_OPCODE, stall(1)));
  EFI_S3_BOOT_SCRIPT_POSITION label = nullptr;
  // Lookup without create finds nothing and leaves `label` unchanged.
  EXPECT_EQ(EFI_NOT_FOUND, p->Label(p, kFalse, kFalse, &label, "mark"));
  // A null anchor with after creates the label at the end.
  ASSERT_EQ(EFI_SUCCESS, p->Label(p, kFalse, kTrue, &label, "mark"));  // at the end
  ASSERT_EQ(EFI_SUCCESS, p->Write(p, EFI_BOOT_SCRIPT_STALL_OPCODE, stall(4)));
  EFI_S3_BOOT_SCRIPT_POSITION at = label;
  // `at` starts as the label's position and on return holds the new stall's position.
  ASSERT_EQ(EFI_SUCCESS, p->Insert(p, kTrue, &at, EFI_BOOT_SCRIPT_STALL_OPCODE, stall(2)));  // before the label
  EFI_S3_BOOT_SCRIPT_POSITION after = label;
  // Placed directly after the label, so it lands ahead of the stall of 4.
  ASSERT_EQ(EFI_SUCCESS, p->Insert(p, kFalse, &after, EFI_BOOT_SCRIPT_STALL_OPCODE, stall(3)));  // after it
  EFI_S3_BOOT_SCRIPT_POSITION first = nullptr;
  // A null anchor with before puts the entry at index 0.
  ASSERT_EQ(EFI_SUCCESS, p->Insert(p, kTrue, &first, EFI_BOOT_SCRIPT_STALL_OPCODE, stall(0)));  // at the start

  std::ostringstream text;
  s3.WriteScript(text);
  EXPECT_EQ(
      "STALL opcode=0x07 microseconds=0x0\n"
      "STALL opcode=0x07 microseconds=0x1\n"
      "STALL opcode=0x07 microseconds=0x2\n"
      "LABEL label=\"mark\"\n"
      "STALL opcode=0x07 microseconds=0x3\n"
      "STALL opcode=0x07 microseconds=0x4\n",
      text.str());

  EFI_S3_BOOT_SCRIPT_POSITION found = nullptr;
  // Finding an existing label ignores beforeOrAfter and returns the same id.
  ASSERT_EQ(EFI_SUCCESS, p->Label(p, kTrue, kFalse, &found, "mark"));
  EXPECT_EQ(label, found);
  UINTN relative = 7;
  // `at` (index 2) comes before `after` (index 4), so the answer is UINTN(-1).
  ASSERT_EQ(EFI_SUCCESS, p->Compare(p, at, after, &relative));
  EXPECT_EQ(static_cast<UINTN>(-1), relative);
  // `after` (index 4) comes later than `first` (index 0), so the answer is 1.
  ASSERT_EQ(EFI_SUCCESS, p->Compare(p, after, first, &relative));
  EXPECT_EQ(1u, relative);
  ASSERT_EQ(EFI_SUCCESS, p->Compare(p, label, found, &relative));
  EXPECT_EQ(0u, relative);

  // Only ids 1 to 6 have been handed out, so 999 names no entry.
  const auto unknown = reinterpret_cast<EFI_S3_BOOT_SCRIPT_POSITION>(std::uintptr_t{999});
  EXPECT_EQ(EFI_INVALID_PARAMETER, p->Compare(p, unknown, at, &relative));
  EXPECT_EQ(EFI_INVALID_PARAMETER, p->Compare(p, at, at, nullptr));
  EFI_S3_BOOT_SCRIPT_POSITION stale = unknown;
  // The unknown anchor is refused before an id is taken or an entry is inserted.
  EXPECT_EQ(EFI_INVALID_PARAMETER, p->Insert(p, kTrue, &stale, EFI_BOOT_SCRIPT_STALL_OPCODE, stall(9)));
  // An empty label is refused before any lookup.
  EXPECT_EQ(EFI_INVALID_PARAMETER, p->Label(p, kTrue, kTrue, &stale, ""));
  EXPECT_EQ(6u, s3.Entries().size());
}

TEST(S3SaveState, EntriesNameTheImageThatAddedThem) {
  // Any non-null return address is named "Caller", which shows up as the "by=" suffix.
  S3SaveState s3([](const void* code) { return code != nullptr ? std::string("Caller") : std::string(); });
  EFI_S3_SAVE_STATE_PROTOCOL* p = s3.Protocol();
  ASSERT_EQ(EFI_SUCCESS, p->Write(p, EFI_BOOT_SCRIPT_STALL_OPCODE, UINTN{5}));
  EXPECT_EQ("STALL opcode=0x07 microseconds=0x5 by=Caller", sim::S3EntryText(s3.Entries()[0]));
}

}  // namespace
