// The system table's text console: ConOut captures everything written (shown in the
// boot report), ConIn serves key presses from a script (the board's or the command
// line's). WaitForKey is a wait event whose check signals it while a scripted key is
// pending; a caller that keeps waiting after the script is used up would wait forever
// on real hardware, so the console calls the exhausted handler instead.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/core/dxe_core.h"
#include "support/uefi/console.h"

namespace sim {

// Checks of WaitForKey in a row, with no key left, after which the console gives up.
inline constexpr std::uint64_t kConsoleIdleChecks = 1000;

class TextConsole {
 public:
  // `core` must outlive the console; WaitForKey is created in it.
  TextConsole(DxeCore& core, std::vector<ScriptedKey> keys);
  ~TextConsole();
  TextConsole(const TextConsole&) = delete;
  TextConsole& operator=(const TextConsole&) = delete;

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* In() { return &in_.iface; }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out() { return &out_.iface; }

  // Everything written to ConOut, in UTF-8.
  std::string Output() const;
  std::size_t KeysRead() const { return next_key_; }
  std::size_t KeysLeft() const { return keys_.size() - next_key_; }
  bool Exhausted() const { return exhausted_; }
  // Called once when a caller keeps checking WaitForKey with no key left. The boot
  // layer's handler ends the boot and does not return; without one the check just
  // stays unsignalled.
  void SetExhaustedHandler(std::function<void()> handler) { exhausted_handler_ = std::move(handler); }

 private:
  struct InWrap {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL iface;
    TextConsole* self;
  };
  struct OutWrap {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL iface;
    TextConsole* self;
  };
  static TextConsole& From(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* p) { return *reinterpret_cast<InWrap*>(p)->self; }
  static TextConsole& From(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* p) { return *reinterpret_cast<OutWrap*>(p)->self; }
  static VOID EFIAPI WaitForKeyCheck(EFI_EVENT event, VOID* context);
  static EFI_STATUS EFIAPI InReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, BOOLEAN);
  static EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, EFI_INPUT_KEY* key);
  static EFI_STATUS EFIAPI OutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN);
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* text);
  static EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* text);
  static EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN mode, UINTN* columns, UINTN* rows);
  static EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN mode);
  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN attribute);
  static EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This);
  static EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN column, UINTN row);
  static EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN visible);

  DxeCore& core_;
  InWrap in_{};
  OutWrap out_{};
  SIMPLE_TEXT_OUTPUT_MODE mode_{};
  std::vector<ScriptedKey> keys_;
  std::size_t next_key_ = 0;
  std::u16string output_;
  std::uint64_t idle_checks_ = 0;
  bool exhausted_ = false;
  std::function<void()> exhausted_handler_;
};

}  // namespace sim
