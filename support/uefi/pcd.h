// The two platform configuration database protocols. The token-number protocol is
// called by slot; the slots this system uses are typed, the rest keep the layout.
#pragma once

#include "support/uefi/tables.h"

// Each slot is one 8-byte function pointer, so slot n lies at byte n times 8; the plain getters
// and setters take only a token number, while the Ex getters in slots 8 to 14 also name the
// token-space GUID.
struct PCD_TOKEN_PROTOCOL {
  VOID(EFIAPI* SetSku)(UINTN SkuId);                                                 // slot 0
  UINT8(EFIAPI* Get8)(UINTN TokenNumber);                                            // slot 1
  UINT16(EFIAPI* Get16)(UINTN TokenNumber);                                          // slot 2
  UINT32(EFIAPI* Get32)(UINTN TokenNumber);                                          // slot 3
  UINT64(EFIAPI* Get64)(UINTN TokenNumber);                                          // slot 4
  VOID*(EFIAPI* GetPtr)(UINTN TokenNumber);                                          // slot 5
  BOOLEAN(EFIAPI* GetBool)(UINTN TokenNumber);                                       // slot 6
  UINTN(EFIAPI* GetSize)(UINTN TokenNumber);                                         // slot 7
  UINT8(EFIAPI* Get8Ex)(const EFI_GUID* Guid, UINTN TokenNumber);                    // slot 8
  UINT16(EFIAPI* Get16Ex)(const EFI_GUID* Guid, UINTN TokenNumber);                  // slot 9
  UINT32(EFIAPI* Get32Ex)(const EFI_GUID* Guid, UINTN TokenNumber);                  // slot 10
  UINT64(EFIAPI* Get64Ex)(const EFI_GUID* Guid, UINTN TokenNumber);                  // slot 11
  VOID*(EFIAPI* GetPtrEx)(const EFI_GUID* Guid, UINTN TokenNumber);                  // slot 12
  BOOLEAN(EFIAPI* GetBoolEx)(const EFI_GUID* Guid, UINTN TokenNumber);               // slot 13
  UINTN(EFIAPI* GetSizeEx)(const EFI_GUID* Guid, UINTN TokenNumber);                 // slot 14
  EFI_STATUS(EFIAPI* Set8)(UINTN TokenNumber, UINT8 Value);                          // slot 15
  EFI_STATUS(EFIAPI* Set16)(UINTN TokenNumber, UINT16 Value);                        // slot 16
  EFI_STATUS(EFIAPI* Set32)(UINTN TokenNumber, UINT32 Value);                        // slot 17
  EFI_STATUS(EFIAPI* Set64)(UINTN TokenNumber, UINT64 Value);                        // slot 18
  // SizeOfBuffer is passed by pointer, unlike the fixed-width setters, because a pointer token's
  // value has a size of its own that the call must be given.
  EFI_STATUS(EFIAPI* SetPtr)(UINTN TokenNumber, UINTN* SizeOfBuffer, VOID* Buffer);  // slot 19
  EFI_STATUS(EFIAPI* SetBool)(UINTN TokenNumber, BOOLEAN Value);                     // slot 20
  // The six Ex setters are not typed here but must still fill six slots; with this array
  // CallbackOnSet lands at slot 27, byte 216.
  VOID* SetEx[6];                                                                    // slots 21-26
  VOID* CallbackOnSet;                                                               // slot 27
  VOID* CancelCallback;                                                              // slot 28
  VOID* GetNextToken;                                                                // slot 29
  VOID* GetNextTokenSpace;                                                           // slot 30
};
// These three checks pin the typed setters: Set8 at 120, Set32 at 136 and SetBool at 160;
// inserting or dropping a member above them, or giving one a non-pointer type, changes these
// offsets and stops the build.
static_assert(offsetof(PCD_TOKEN_PROTOCOL, Set8) == 15 * 8);
static_assert(offsetof(PCD_TOKEN_PROTOCOL, Set32) == 17 * 8);
static_assert(offsetof(PCD_TOKEN_PROTOCOL, SetBool) == 20 * 8);

// PI EFI_PCD_PROTOCOL (PI specification volume 3): every access names the token space.
struct EFI_PCD_PROTOCOL {
  // Unlike the token-number protocol there are no plain variants, so slot 1 is already a
  // GUID-taking Get8; a call made through the wrong one of the two tables passes the wrong
  // arguments.
  VOID(EFIAPI* SetSku)(UINTN SkuId);
  UINT8(EFIAPI* Get8)(const EFI_GUID* Guid, UINTN TokenNumber);
  UINT16(EFIAPI* Get16)(const EFI_GUID* Guid, UINTN TokenNumber);
  UINT32(EFIAPI* Get32)(const EFI_GUID* Guid, UINTN TokenNumber);
  UINT64(EFIAPI* Get64)(const EFI_GUID* Guid, UINTN TokenNumber);
  VOID*(EFIAPI* GetPtr)(const EFI_GUID* Guid, UINTN TokenNumber);
  BOOLEAN(EFIAPI* GetBool)(const EFI_GUID* Guid, UINTN TokenNumber);
  UINTN(EFIAPI* GetSize)(const EFI_GUID* Guid, UINTN TokenNumber);
  EFI_STATUS(EFIAPI* Set8)(const EFI_GUID* Guid, UINTN TokenNumber, UINT8 Value);
  EFI_STATUS(EFIAPI* Set16)(const EFI_GUID* Guid, UINTN TokenNumber, UINT16 Value);
  EFI_STATUS(EFIAPI* Set32)(const EFI_GUID* Guid, UINTN TokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI* Set64)(const EFI_GUID* Guid, UINTN TokenNumber, UINT64 Value);
  EFI_STATUS(EFIAPI* SetPtr)(const EFI_GUID* Guid, UINTN TokenNumber, UINTN* SizeOfBuffer, VOID* Buffer);
  EFI_STATUS(EFIAPI* SetBool)(const EFI_GUID* Guid, UINTN TokenNumber, BOOLEAN Value);
  // The four trailing slots are kept untyped; nothing here calls them.
  VOID* CallbackOnSet;
  VOID* CancelCallback;
  VOID* GetNextToken;
  VOID* GetNextTokenSpace;
};
// Only Get32 is checked in this table: SetSku, Get8 and Get16 before it give 3 times 8 = 24.
static_assert(offsetof(EFI_PCD_PROTOCOL, Get32) == 3 * 8);
