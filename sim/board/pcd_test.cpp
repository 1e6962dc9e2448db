/*
 * Drives PcdDatabase the way firmware would, through the raw function-pointer table of the token
 * protocol and through the PI protocol, against values parsed from one JSON board. The tests cover
 * refused writes that are still logged, faults for unknown or mistyped reads, pointer storage that
 * keeps its address, token-space lookups and the single live instance. Each fixture builds a fresh
 * database, so Writes() and Faults() start empty in every test.
 */
#include "sim/board/pcd.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sim/board/board_parser.h"

namespace sim {
namespace {

// Must match the token_space string in PcdBoard's JSON, or every Ex lookup of 0x200001 below would
// miss and record a fault.
constexpr EFI_GUID kSpace = "977C97C1-47E1-4B6B-9669-436699CBE45B"_guid;

// If parsing fails, the EXPECT marks the test failed and an empty Board comes back, so the
// database still builds and later checks fail instead of crashing.
Board PcdBoard() {
  std::string error;
  std::optional<Board> b = ParseBoard(R"({"name": "pcd", "pcd": [
      {"token": 287, "type": "uint8", "value": 5},
      {"token": 31, "type": "uint16", "value": "0x2F"},
      {"token": 578, "type": "uint32", "value": "0x12345678"},
      {"token": 373, "type": "uint64", "value": "0x4D49534452414F42"},
      {"token": 577, "type": "pointer", "size": 6, "data": [{"offset": 0, "bytes": "42524453494D"}]},
      {"token": 541, "type": "bool", "value": true},
      {"token_space": "977C97C1-47E1-4B6B-9669-436699CBE45B", "token": "0x200001", "type": "uint32",
       "value": "0x10000000"}]})",
                                      "pcd.json", &error);
  EXPECT_TRUE(b) << error;
  return b ? std::move(*b) : Board{};
}

// The token protocol as its callers see it: a table of function pointers called by slot.
template <class Fn>
Fn Slot(PCD_TOKEN_PROTOCOL* protocol, std::size_t slot) {
  // Reads entry `slot` of the protocol as a flat array of pointer-sized entries; on a 64-bit host
  // slot 5 is byte offset 40. memcpy copies the entry out rather than reading it through a
  // mistyped pointer.
  void* entry = nullptr;
  std::memcpy(&entry, reinterpret_cast<const char*>(protocol) + slot * sizeof(void*), sizeof entry);
  return reinterpret_cast<Fn>(entry);
}

using GetFn = UINT64(EFIAPI*)(UINTN);
using Get8Fn = UINT8(EFIAPI*)(UINTN);
using Get16Fn = UINT16(EFIAPI*)(UINTN);
using Get32Fn = UINT32(EFIAPI*)(UINTN);
using GetPtrFn = VOID*(EFIAPI*)(UINTN);
using GetBoolFn = BOOLEAN(EFIAPI*)(UINTN);
using Set8Fn = EFI_STATUS(EFIAPI*)(UINTN, UINT8);
using Set32Fn = EFI_STATUS(EFIAPI*)(UINTN, UINT32);
using SetBoolFn = EFI_STATUS(EFIAPI*)(UINTN, BOOLEAN);
using Set32ExFn = EFI_STATUS(EFIAPI*)(const EFI_GUID*, UINTN, UINT32);

// Not used by the lifetime test, which needs no database alive at its start.
class PcdTest : public ::testing::Test {
 protected:
  // db_ is declared before token_, so it is constructed first; token_'s initializer reads
  // db_.TokenProtocol().
  PcdDatabase db_{PcdBoard()};
  PCD_TOKEN_PROTOCOL* token_ = db_.TokenProtocol();
};

// The slot numbers used here and below are the positions the token protocol's callers index by: 1
// to 6 for the getters, 15, 17 and 20 for setters. GetSize gives a pointer value's declared size
// (6) and a number's width (4 for the uint32 token).
TEST_F(PcdTest, GettersBySlotReturnBoardValues) {
  EXPECT_EQ(Slot<Get8Fn>(token_, 1)(287), 5);
  EXPECT_EQ(Slot<Get16Fn>(token_, 2)(31), 0x2F);
  EXPECT_EQ(Slot<Get32Fn>(token_, 3)(578), 0x12345678u);
  EXPECT_EQ(Slot<GetFn>(token_, 4)(373), 0x4D49534452414F42u);
  EXPECT_EQ(Slot<GetBoolFn>(token_, 6)(541), 1);
  const auto* oem = static_cast<const char*>(Slot<GetPtrFn>(token_, 5)(577));
  ASSERT_NE(oem, nullptr);
  EXPECT_EQ(std::string(oem, 6), "BRDSIM");
  EXPECT_EQ(token_->GetSize(577), 6u);
  EXPECT_EQ(token_->GetSize(578), 4u);
  EXPECT_TRUE(db_.Faults().empty());
}

// Writes() is in call order, so index 1 is the Set32 of token 578.
TEST_F(PcdTest, SettersBySlotUpdateValuesAndLogWrites) {
  EXPECT_EQ(Slot<Set8Fn>(token_, 15)(287, 1), EFI_SUCCESS);
  EXPECT_EQ(Slot<Set32Fn>(token_, 17)(578, 0xCAFE), EFI_SUCCESS);
  EXPECT_EQ(Slot<SetBoolFn>(token_, 20)(541, 0), EFI_SUCCESS);
  EXPECT_EQ(token_->Get8(287), 1);
  EXPECT_EQ(db_.Value(578), 0xCAFEu);
  EXPECT_EQ(db_.Value(541), 0u);
  ASSERT_EQ(db_.Writes().size(), 3u);
  EXPECT_EQ(db_.Writes()[1].token, 578u);
  EXPECT_EQ(db_.Writes()[1].type, PcdType::kUint32);
  EXPECT_EQ(db_.Writes()[1].value, 0xCAFEu);
}

// Each status is captured while the array is built, so all five calls run before any value is
// checked.
TEST_F(PcdTest, SetterWithWrongWidthIsRefused) {
  struct Case {
    const char* what;
    EFI_STATUS status;
  };
  const Case cases[] = {
      {"Set32 on an 8-bit token", token_->Set32(287, 7)},     {"Set8 on a 32-bit token", token_->Set8(578, 7)},
      {"SetBool on an 8-bit token", token_->SetBool(287, 1)}, {"Set64 on a pointer token", token_->Set64(577, 7)},
      {"Set16 on a boolean token", token_->Set16(541, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, EFI_INVALID_PARAMETER) << c.what;
  EXPECT_EQ(db_.Value(287), 5u);
  EXPECT_EQ(db_.Value(578), 0x12345678u);
  EXPECT_EQ(db_.Value(541), 1u);
  // Every refused write is still recorded, with what the caller was told.
  ASSERT_EQ(std::size(cases), db_.Writes().size());
  for (const PcdWrite& w : db_.Writes()) EXPECT_EQ(EFI_INVALID_PARAMETER, w.status) << w.token;
}

// A miss gives 0, null or false depending on the getter, and each miss appends one fault named
// after the calling operation.
TEST_F(PcdTest, UnknownTokenReadsZeroAndCountsAFault) {
  EXPECT_EQ(token_->Get32(999), 0u);
  EXPECT_EQ(token_->GetPtr(998), nullptr);
  EXPECT_EQ(token_->GetBool(997), 0);
  ASSERT_EQ(db_.Faults().size(), 3u);
  EXPECT_EQ(db_.Faults()[0].kind, PcdFault::Kind::kUnknownToken);
  EXPECT_EQ(db_.Faults()[0].token, 999u);
  EXPECT_STREQ(db_.Faults()[0].operation, "Get32");
  EXPECT_STREQ(db_.Faults()[1].operation, "GetPtr");
  db_.ClearFaults();
  EXPECT_TRUE(db_.Faults().empty());
}

// The 32-bit value 0x12345678 sits little-endian in 8 bytes, so an 8-bit read returns its first
// byte, 0x78, and still records kWrongType.
TEST_F(PcdTest, ReadWithAnotherWidthIsAFault) {
  EXPECT_EQ(token_->Get8(578), 0x78);  // the low byte, as the storage holds it
  ASSERT_EQ(db_.Faults().size(), 1u);
  EXPECT_EQ(db_.Faults()[0].kind, PcdFault::Kind::kWrongType);
  EXPECT_EQ(token_->Get32(577), 0u);  // a number read of a pointer value
  EXPECT_EQ(db_.Faults().size(), 2u);
}

// Only the first Get32 faults. The refused Set8 goes to Writes() with its status, not to Faults(),
// so the count stays at 1.
TEST_F(PcdTest, SetterOfUndeclaredTokenCreatesIt) {
  EXPECT_EQ(token_->Get32(533), 0u);  // not there yet: a fault
  EXPECT_EQ(token_->Set32(533, 3), EFI_SUCCESS);
  EXPECT_EQ(token_->Get32(533), 3u);
  EXPECT_EQ(db_.TypeOf(533), PcdType::kUint32);
  EXPECT_EQ(token_->Set8(533, 1), EFI_INVALID_PARAMETER);  // its width is now declared
  EXPECT_EQ(db_.Faults().size(), 1u);
}

// Capacity is fixed at the declared 6 bytes. A 3-byte write shrinks the size but not the address.
// A 7-byte write is refused, leaves the contents as they were, and reports the capacity back
// through `size`.
TEST_F(PcdTest, PointerValueStaysAtOneAddressAndKeepsItsMaximumSize) {
  void* before = token_->GetPtr(577);
  UINTN size = 3;
  char shorter[] = "XYZ";
  EXPECT_EQ(token_->SetPtr(577, &size, shorter), EFI_SUCCESS);
  EXPECT_EQ(token_->GetPtr(577), before);
  EXPECT_EQ(token_->GetSize(577), 3u);
  EXPECT_EQ(db_.Bytes(577), (std::vector<std::uint8_t>{'X', 'Y', 'Z'}));

  size = 7;
  char longer[] = "1234567";
  EXPECT_EQ(token_->SetPtr(577, &size, longer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(size, 6u);  // the maximum size is reported back
  EXPECT_EQ(db_.Bytes(577), (std::vector<std::uint8_t>{'X', 'Y', 'Z'}));
  EXPECT_EQ(token_->SetPtr(577, nullptr, longer), EFI_INVALID_PARAMETER);
}

// A pointer value of no bytes (a board may declare one; the whole-boot fuzzer cut one to
// nothing) has size 0 and still an address.
TEST(PcdEmptyPointer, HasSizeZeroAndAnAddress) {
  // Built in code rather than parsed: one pointer entry with no bytes and no token space.
  Board board;
  board.pcds.push_back(PcdEntry{std::nullopt, 9, PcdType::kPointer, 0, {}});
  PcdDatabase db(board);
  EXPECT_EQ(db.TokenProtocol()->GetSize(9), 0u);
  EXPECT_NE(db.TokenProtocol()->GetPtr(9), nullptr);
  ASSERT_TRUE(db.Bytes(9).has_value());
  EXPECT_TRUE(db.Bytes(9)->empty());
}

// The same token number is looked up under two keys, with and without a token space. A plain Get32
// of 0x200001 therefore misses, and its fault carries no token space.
TEST_F(PcdTest, TokenSpaceValuesThroughBothProtocols) {
  EFI_PCD_PROTOCOL* pi = db_.PiProtocol();
  EXPECT_EQ(pi->Get32(&kSpace, 0x200001), 0x10000000u);
  EXPECT_EQ(token_->Get32Ex(&kSpace, 0x200001), 0x10000000u);
  // The same number without the token space is a different (unknown) value.
  EXPECT_EQ(token_->Get32(0x200001), 0u);
  ASSERT_EQ(db_.Faults().size(), 1u);
  EXPECT_FALSE(db_.Faults()[0].token_space);

  // Slot 23 of the token protocol is the 32-bit token-space setter.
  EXPECT_EQ(Slot<Set32ExFn>(token_, 23)(&kSpace, 0x200001, 0x8000000), EFI_SUCCESS);
  EXPECT_EQ(db_.Value(0x200001, &kSpace), 0x8000000u);
  // A null GUID is refused on set, reads back 0 on get, and the get records kNullTokenSpace.
  EXPECT_EQ(pi->Set32(nullptr, 0x200001, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(pi->Get32(nullptr, 0x200001), 0u);
  EXPECT_EQ(db_.Faults().back().kind, PcdFault::Kind::kNullTokenSpace);
}

// SetSku through the protocol carries no instance pointer, so reaching db.Sku() shows the protocol
// found db through Live(). Live() being null after the scope shows destruction releases it.
TEST(PcdDatabaseLifetime, ProtocolsReachTheLiveInstance) {
  EXPECT_EQ(PcdDatabase::Live(), nullptr);
  {
    PcdDatabase db(PcdBoard());
    EXPECT_EQ(PcdDatabase::Live(), &db);
    db.TokenProtocol()->SetSku(3);
    EXPECT_EQ(db.Sku(), 3u);
  }
  EXPECT_EQ(PcdDatabase::Live(), nullptr);
}

}  // namespace
}  // namespace sim
