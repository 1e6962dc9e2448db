// Printable text of UEFI device paths (UEFI specification, "Device Path Text
// Representation"): nodes joined by '/', instances by ','. Two options of that
// representation are parameters: display-only (shorter forms) and shortcuts (named forms
// for well-known vendor GUIDs).
//
// Device paths are outside input. Every conversion first walks the path within a byte
// bound: a node shorter than its 4-byte header, a node running past the bound, or a
// path with no end node inside it is malformed and converts to null. The size-aware
// entries take the bound from the caller's buffer size; the pointer-only entries use
// kDevicePathMaxSize. Nodes too short for their kind's fixed fields are written by the
// generic formatter, from their bytes.
#pragma once

#include "support/uefi/device_path.h"

// Bound of the pointer-only entries: room for one node of the largest possible length
// (its Length field is 16 bits) plus ordinary nodes around it.
inline constexpr UINTN kDevicePathMaxSize = 0x20000;

enum class DevicePathFault : UINT8 {
  kNone,
  kNodeTooShort,   // a Length below 4
  kNodePastBound,  // a node that does not fit in the bound
  kNoEndNode,      // the bound ends before an end-of-entire-path node
};

struct DevicePathCheckResult {
  DevicePathFault Fault;
  UINTN Offset;  // of the offending node, or of the end node when there is no fault
  UINTN Size;    // total size including the end node; 0 when malformed
};

// Walks the path within `bound` bytes without reading past it.
DevicePathCheckResult DevicePathCheck(const EFI_DEVICE_PATH_PROTOCOL* path, UINTN bound);

// New UTF-16 pool string that the caller releases with FreePool. Null for a null or
// malformed path, and when memory for the whole text could not be had (an incomplete
// text is never returned). A path of only the end node gives an empty string.
CHAR16* DevicePathToText(const EFI_DEVICE_PATH_PROTOCOL* path, bool displayOnly, bool shortcuts);
CHAR16* DevicePathToTextBounded(const EFI_DEVICE_PATH_PROTOCOL* path, UINTN pathSize, bool displayOnly, bool shortcuts);

// The text of the single node at `node` (no separators), as a new pool string; null for
// a null node, a Length below 4 or past `bufferSize`, or an allocation failure.
CHAR16* DevicePathNodeToText(const EFI_DEVICE_PATH_PROTOCOL* node, bool displayOnly, bool shortcuts);
CHAR16* DevicePathNodeToTextBounded(const EFI_DEVICE_PATH_PROTOCOL* node, UINTN bufferSize, bool displayOnly,
                                    bool shortcuts);

// The text of the first node of a path that is well formed within `bound` bytes, read
// within the path's own size (up to and including its end node), so a first node whose
// length runs past the path's end gives no text; null for a malformed path.
CHAR16* DevicePathFirstNodeToText(const EFI_DEVICE_PATH_PROTOCOL* path, UINTN bound, bool displayOnly, bool shortcuts);
