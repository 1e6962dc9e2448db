/*
 * Implements the ConIn and ConOut protocol functions as static EFIAPI functions. Each one recovers
 * its TextConsole from the wrapper struct around the interface, so a protocol pointer handed to
 * driver code leads back to the object. ConOut appends UTF-16 units to output_ and converts them
 * to UTF-8 only when Output is read. ConIn hands out the scripted keys in order. The WaitForKey
 * event created in the constructor is checked by WaitForKeyCheck, which signals it while keys
 * remain and counts idle checks once none do.
 */
#include "sim/console/text_console.h"

namespace sim {

namespace {

constexpr UINTN kColumns = 80, kRows = 25;
constexpr UINTN kMaxOutputCharacters = 1 << 20;  // a runaway writer cannot exhaust the host

}  // namespace

TextConsole::TextConsole(DxeCore& core, std::vector<ScriptedKey> keys) : core_(core), keys_(std::move(keys)) {
  // From casts the interface pointer to the wrapper, which relies on iface being the wrapper's
  // first member. `self` must be set before the interface is handed out.
  in_.self = this;
  in_.iface.Reset = InReset;
  in_.iface.ReadKeyStroke = ReadKeyStroke;
  // The check runs above TPL_CALLBACK so that a handler polling at that level sees it.
  core_.BootServices()->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForKeyCheck, this, &in_.iface.WaitForKey);
  out_.self = this;
  out_.iface.Reset = OutReset;
  out_.iface.OutputString = OutputString;
  out_.iface.TestString = TestString;
  out_.iface.QueryMode = QueryMode;
  out_.iface.SetMode = SetMode;
  out_.iface.SetAttribute = SetAttribute;
  out_.iface.ClearScreen = ClearScreen;
  out_.iface.SetCursorPosition = SetCursorPosition;
  out_.iface.EnableCursor = EnableCursor;
  // A single mode 0 is offered, which is the only mode QueryMode and SetMode accept. The attribute
  // starts at 0x07.
  mode_.MaxMode = 1;
  mode_.Attribute = 0x07;
  mode_.CursorVisible = 1;
  out_.iface.Mode = &mode_;
}

TextConsole::~TextConsole() {
  // After ExitBootServices the core releases its events itself.
  if (in_.iface.WaitForKey != nullptr && !core_.BootServicesExited())
    core_.BootServices()->CloseEvent(in_.iface.WaitForKey);
}

std::string TextConsole::Output() const {
  std::string utf8;
  for (std::size_t i = 0; i < output_.size(); ++i) {
    std::uint32_t c = output_[i];
    // Joins a high and low surrogate into one code point. For example, 0xD83D followed by 0xDE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its partner is encoded
    // as a three-byte sequence by the branch below.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < output_.size() && output_[i + 1] >= 0xDC00 && output_[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (output_[++i] - 0xDC00);
    // Chooses one to four UTF-8 bytes by the code point's size. For example, 0xE9 (below 0x800)
    // becomes 0xC3 0xA9.
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      utf8 += static_cast<char>(0xE0 | (c >> 12));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | (c >> 18));
      utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

VOID EFIAPI TextConsole::WaitForKeyCheck(EFI_EVENT event, VOID* context) {
  auto& self = *static_cast<TextConsole*>(context);
  // While a key is pending, the idle count restarts and the event is signalled so that a wait on
  // it returns. The key is consumed only by ReadKeyStroke, so an unread key keeps the event
  // signalled on later checks.
  if (self.next_key_ < self.keys_.size()) {
    self.idle_checks_ = 0;
    self.core_.BootServices()->SignalEvent(event);
    return;
  }
  // The counter is incremented before the comparison, so the handler runs on the 1000th
  // consecutive check with no key left. exhausted_ keeps it from running again.
  if (++self.idle_checks_ < kConsoleIdleChecks || self.exhausted_) return;
  self.exhausted_ = true;
  if (self.exhausted_handler_) self.exhausted_handler_();
}

EFI_STATUS EFIAPI TextConsole::InReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI TextConsole::ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, EFI_INPUT_KEY* key) {
  if (This == nullptr || key == nullptr) return EFI_INVALID_PARAMETER;
  TextConsole& self = From(This);
  // Once the script is used up, EFI_NOT_READY is returned on every later call, and next_key_ stays
  // at keys_.size().
  if (self.next_key_ >= self.keys_.size()) return EFI_NOT_READY;
  const ScriptedKey& k = self.keys_[self.next_key_++];
  key->ScanCode = k.scan_code;
  key->UnicodeChar = k.unicode_char;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextConsole::OutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI TextConsole::OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* text) {
  if (This == nullptr || text == nullptr) return EFI_INVALID_PARAMETER;
  TextConsole& self = From(This);
  // Stops at kMaxOutputCharacters UTF-16 units. The rest of the string is dropped while the call
  // still returns EFI_SUCCESS, and a surrogate pair can be split at the cap.
  for (; *text != 0 && self.output_.size() < kMaxOutputCharacters; ++text) self.output_ += *text;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextConsole::TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* text) {
  // Every non-null string is reported as printable.
  return This == nullptr || text == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextConsole::QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN mode, UINTN* columns,
                                         UINTN* rows) {
  if (This == nullptr || columns == nullptr || rows == nullptr) return EFI_INVALID_PARAMETER;
  // Mode 0 is the only mode, and it is 80 columns by 25 rows.
  if (mode != 0) return EFI_UNSUPPORTED;
  *columns = kColumns;
  *rows = kRows;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextConsole::SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN mode) {
  return mode == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI TextConsole::SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN attribute) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  // Only the low seven bits are kept. For example, 0x8F is stored as 0x0F.
  From(This).mode_.Attribute = static_cast<INT32>(attribute & 0x7F);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextConsole::ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  // Clearing resets only the cursor. Captured output_ is kept for the report.
  From(This).mode_.CursorColumn = 0;
  From(This).mode_.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextConsole::SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN column, UINTN row) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  // Positions outside 80×25 leave the cursor where it was.
  if (column >= kColumns || row >= kRows) return EFI_UNSUPPORTED;
  From(This).mode_.CursorColumn = static_cast<INT32>(column);
  From(This).mode_.CursorRow = static_cast<INT32>(row);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextConsole::EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN visible) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  From(This).mode_.CursorVisible = visible;
  return EFI_SUCCESS;
}

}  // namespace sim
