#include "support/devpath/text_buffer.h"

#include <gtest/gtest.h>

#include <string>

#include "support/print/test_boot_services.h"

namespace {

class TextBufferTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (text_.Str != nullptr) gBS->FreePool(text_.Str);
    EXPECT_EQ(0, print_test::HeapPool::live);
  }
  std::u16string Str() const { return text_.Str != nullptr ? std::u16string(text_.Str, text_.Length) : u""; }

  print_test::ScopedHeapBootServices heap_;
  TextBuffer text_{};
};

TEST_F(TextBufferTest, AppendsFormattedTextAndKeepsItTerminated) {
  TextAppend(&text_, u"Pci(0x%x,0x%x)", 0x1C, 0);
  TextAppend(&text_, u"/");
  const UINT8 bytes[] = {0x01, 0xAB, 0xF0};
  TextAppendHexBytes(&text_, bytes, sizeof(bytes));
  TextAppend(&text_, u"%s", u"");  // no text: nothing allocated or changed
  EXPECT_EQ(u"Pci(0x1C,0x0)/01ABF0", Str());
  EXPECT_EQ(0, text_.Str[text_.Length]);
  EXPECT_GE(text_.Capacity, (text_.Length + 1) * sizeof(CHAR16));
}

// Growth at least doubles the capacity, so many small appends cost few reallocations
// and the whole text costs linear time.
TEST_F(TextBufferTest, GrowthIsGeometric) {
  constexpr int kAppends = 20000;
  for (int i = 0; i < kAppends; ++i) TextAppend(&text_, u"%c", u'a' + i % 26);
  ASSERT_EQ(static_cast<UINTN>(kAppends), text_.Length);
  EXPECT_LE(print_test::HeapPool::allocations, 16);
  for (int i = 0; i < kAppends; ++i) ASSERT_EQ(u'a' + i % 26, text_.Str[i]) << i;
}

TEST_F(TextBufferTest, FailedGrowthStopsAllFurtherAppends) {
  TextAppend(&text_, u"first");
  print_test::HeapPool::budget = 0;
  TextAppend(&text_, u"%a", std::string(200, 'x').c_str());  // needs a larger block
  print_test::HeapPool::budget = -1;
  EXPECT_TRUE(text_.Failed);
  TextAppend(&text_, u"later");  // would fit, but the text already has a hole
  const UINT8 byte = 0xAA;
  TextAppendHexBytes(&text_, &byte, 1);
  EXPECT_EQ(u"first", Str());
}

}  // namespace
