/*
 * Converts UEFI device paths, or single nodes, to UTF-16 pool strings. Whole-path entries first
 * run DevicePathCheck within the caller's bound and refuse a malformed path. They then walk the
 * nodes before the end node, choose a formatter by type, subtype and length, and append each
 * node's text into one TextBuffer. Separators are placed here, not by the formatters. An
 * allocation failure sets Failed, which stops the walk, and Finish then frees the partial text and
 * returns null.
 */
#include "support/devpath/device_path_text.h"

#include "support/devpath/node_formatters.h"
#include "support/frame/driver_frame.h"
#include "support/lib/pool.h"

namespace {

// Little-endian Length from header bytes 2 and 3, so 0x40, 0x00 gives 64; every caller has already
// made sure four bytes are readable.
UINT16 ReadLength(const UINT8* node) { return static_cast<UINT16>(node[2] | (node[3] << 8)); }

// Formats one node through a pool copy of its bytes, so formatters read fields of an
// aligned block of exactly the node's length.
void FormatNode(TextBuffer* text, NodeFormatter formatter, const UINT8* node, UINTN length, bool displayOnly,
                bool shortcuts) {
  void* copy = PoolDuplicate(length, node);
  if (copy == nullptr) {
    text->Failed = true;
    return;
  }
  formatter(text, NodeView(static_cast<const UINT8*>(copy), length), displayOnly, shortcuts);
  gBS->FreePool(copy);  // a copy this function made; nothing to do if releasing it fails
}

// The accumulated text, an allocated empty string for no text, or null on failure.
CHAR16* Finish(TextBuffer* text) {
  if (text->Failed) {
    if (text->Str != nullptr) gBS->FreePool(text->Str);
    return nullptr;
  }
  // A path of only the end node never appends, so Str is still null. An allocated empty string
  // keeps the result freeable like any other, and if that allocation fails the result is null.
  if (text->Str == nullptr) return static_cast<CHAR16*>(PoolAllocZeroed(sizeof(CHAR16)));
  return text->Str;
}

}  // namespace

DevicePathCheckResult DevicePathCheck(const EFI_DEVICE_PATH_PROTOCOL* path, UINTN bound) {
  const auto* bytes = reinterpret_cast<const UINT8*>(path);
  UINTN offset = 0;
  for (;;) {
    // Testing bound < 4 first keeps bound - 4 from wrapping; the second test also catches a header
    // that would straddle the bound.
    if (bound < 4 || offset > bound - 4) return {DevicePathFault::kNoEndNode, offset, 0};
    const UINT8* node = bytes + offset;
    const UINTN length = ReadLength(node);
    if (length < 4) return {DevicePathFault::kNodeTooShort, offset, 0};
    // bound - offset cannot wrap here because offset <= bound - 4. With bound 24 and a node at 12
    // claiming 64 bytes, 64 > 12, so the result is kNodePastBound at 12.
    if (length > bound - offset) return {DevicePathFault::kNodePastBound, offset, 0};
    if (node[0] == END_DEVICE_PATH_TYPE && node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE)
      return {DevicePathFault::kNone, offset, offset + length};
    offset += length;
  }
}

CHAR16* DevicePathToTextBounded(const EFI_DEVICE_PATH_PROTOCOL* path, UINTN pathSize, bool displayOnly,
                                bool shortcuts) {
  if (path == nullptr) return nullptr;
  const DevicePathCheckResult check = DevicePathCheck(path, pathSize);
  if (check.Fault != DevicePathFault::kNone) return nullptr;

  const auto* bytes = reinterpret_cast<const UINT8*>(path);
  TextBuffer text{};
  // Stopping at check.Offset leaves the end node unformatted, and every node visited was already
  // checked to lie within the bound.
  for (UINTN offset = 0; offset < check.Offset && !text.Failed;) {
    const UINT8* node = bytes + offset;
    const UINTN length = ReadLength(node);
    const NodeFormatter formatter = NodeFormatterFind(node[0], node[1], length);
    const UINTN before = text.Length;
    // No '/' goes before the first node, before an end-instance node, or right after its ','. So
    // PciRoot, Pci, end-instance, PciRoot gives PciRoot(0x0)/Pci(0x1,0x0),PciRoot(0x1).
    if (text.Length != 0 && formatter != FormatEndInstance && text.Str[text.Length - 1] != u',')
      TextAppend(&text, u"/");
    const UINTN separated = text.Length;
    FormatNode(&text, formatter, node, length, displayOnly, shortcuts);
    // A node with no text (a flow-control node with both bits set) takes its separator
    // back, so the text never shows an empty step.
    if (!text.Failed && text.Length == separated && separated != before) {
      text.Length = before;
      text.Str[before] = 0;
    }
    offset += length;
  }
  return Finish(&text);
}

CHAR16* DevicePathToText(const EFI_DEVICE_PATH_PROTOCOL* path, bool displayOnly, bool shortcuts) {
  return DevicePathToTextBounded(path, kDevicePathMaxSize, displayOnly, shortcuts);
}

CHAR16* DevicePathNodeToTextBounded(const EFI_DEVICE_PATH_PROTOCOL* node, UINTN bufferSize, bool displayOnly,
                                    bool shortcuts) {
  if (node == nullptr || bufferSize < 4) return nullptr;
  const auto* bytes = reinterpret_cast<const UINT8*>(node);
  const UINTN length = ReadLength(bytes);
  if (length < 4 || length > bufferSize) return nullptr;
  TextBuffer text{};
  FormatNode(&text, NodeFormatterFind(bytes[0], bytes[1], length), bytes, length, displayOnly, shortcuts);
  return Finish(&text);
}

CHAR16* DevicePathNodeToText(const EFI_DEVICE_PATH_PROTOCOL* node, bool displayOnly, bool shortcuts) {
  // 0xFFFF is the largest value the 16-bit Length can hold, so this bound never refuses a node
  // whose Length is at least 4.
  return DevicePathNodeToTextBounded(node, 0xFFFF, displayOnly, shortcuts);
}

CHAR16* DevicePathFirstNodeToText(const EFI_DEVICE_PATH_PROTOCOL* path, UINTN bound, bool displayOnly, bool shortcuts) {
  if (path == nullptr) return nullptr;
  const DevicePathCheckResult check = DevicePathCheck(path, bound);
  if (check.Fault != DevicePathFault::kNone) return nullptr;
  return DevicePathNodeToTextBounded(path, check.Size, displayOnly, shortcuts);
}
