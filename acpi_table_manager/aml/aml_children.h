// Child enumeration of the SDT protocol's GetChild, over explicit byte ranges: the SDT
// layer turns a handle into an AmlObject (or a table body range), asks for the next
// child here and wraps the answer in a new handle. Nothing here allocates.
#pragma once

#include "acpi_table_manager/aml/aml_decode.h"

// The first object in [cursor, end), stepping over NameStrings (a bare name or a method
// invocation's name). Sets *next->start to null when the range ends first. An unknown
// opcode, a NameString that does not decode or an object that does not decode within
// the range give EFI_INVALID_PARAMETER.
EFI_STATUS AmlNextObject(const UINT8* cursor, const UINT8* end, AmlObject* next);

// GetChild on a table handle: the top-level object of the table body [body, body + size)
// after `current` (null: the first one). *next->start is null when there is none. A
// current child that does not lie inside the body gives EFI_INVALID_PARAMETER.
EFI_STATUS AmlTableNextChild(const UINT8* body, UINTN size, const AmlObject* current, AmlObject* next);

// GetChild on an object handle: first the operands that are nested objects, then for
// rows with a body the objects of the body, each after `current` (null: the first).
// *next->start is null when there is none. Children are decoded with the room up to the
// parent's end.
EFI_STATUS AmlObjectNextChild(const AmlObject& parent, const AmlObject* current, AmlObject* next);
