// FindPath's path search: for each search a temporary tree of the names that naming
// objects (ScopeOp, DeviceOp, NameOp, ...) define inside the bodies of the objects
// searched, the path looked up in it, and the tree released again. The tree is the only
// thing here that allocates (one pool block per node). The search works on AmlObject
// values and byte ranges; the SDT layer turns its handles into those and the answer
// back into a handle.
#pragma once

#include "acpi_table_manager/aml/aml_decode.h"

inline constexpr UINT32 kPathNodeSignature = 0x4C4D4145;  // "EAML"

// Objects nested deeper than this (a Device in a Device in ...) make the search fail
// with EFI_INVALID_PARAMETER instead of exhausting the stack.
inline constexpr UINT32 kAmlMaxObjectDepth = 64;

// One name of the temporary tree.
struct PathNode {
  UINT32 signature;      // kPathNodeSignature
  UINT8 name[4];         // one NameString segment; the root carries RootChar and three 0 bytes
  const UINT8* object;   // the defining object's first byte; null for a placeholder (a Scope
                         // or an intermediate path segment)
  UINT64 objectSize;     // the defining object's full size
  PathNode* parent;      // null for the root
  PathNode* firstChild;  // children in insertion order
  PathNode* lastChild;
  PathNode* nextSibling;
  const AmlOpcodeInfo* encoding;  // the defining object's row; for the root, the searched object's
};

// A new root node (RootChar, no object) whose encoding is `encoding`; null when the pool
// is exhausted.
PathNode* PathTreeRootCreate(const AmlOpcodeInfo* encoding);

// Releases every node of the tree below and including `root` (children first).
void PathTreeFree(PathNode* root);

// Walks the NameString `path` (`size` bytes) from `node`: RootChar moves to `root`, each
// ParentPrefixChar to the parent (staying at the top), then each segment to the child of
// that name (the first in insertion order). A missing child gives *found = null, or with
// `create` a new placeholder child. EFI_INVALID_PARAMETER when the path does not decode
// within `size`, EFI_OUT_OF_RESOURCES when a node cannot be allocated.
EFI_STATUS PathNodeFind(const UINT8* path, UINTN size, PathNode* root, PathNode* node, bool create, PathNode** found);

// Enters the name `object` defines (when its row is a naming row) below `parent`, then
// the names of its body. EFI_INVALID_PARAMETER when a naming object's name cannot be
// read or the objects nest deeper than kAmlMaxObjectDepth; EFI_OUT_OF_RESOURCES.
EFI_STATUS PathTreeBuild(const AmlObject& object, PathNode* root, PathNode* parent);

// Enters the names of the body of `object` below `parent`. The walk of the body ends
// quietly at the first byte that does not start an object (a NameString, an unknown
// opcode, AML that does not decode) and after an object whose name cannot be read; too
// deep nesting and an exhausted pool still fail.
EFI_STATUS PathTreeBuildChildren(const AmlObject& object, PathNode* root, PathNode* parent);

// The tree lookup for one object: builds its tree, finds `path` (a NameString of `size`
// bytes) from the root or, with `fromObjectNode`, from the node of the object itself
// (the root's first child), and releases the tree. *found is the defining object's first
// byte, or null when the path names nothing or only a placeholder.
EFI_STATUS PathTreeLookup(const AmlObject& object, const UINT8* path, UINTN size, bool fromObjectNode,
                          const UINT8** found);

// The answer of a FindPath search.
struct AmlPathResult {
  bool wholeTable;   // the path was '\' on a table: the answer is the table itself
  AmlObject object;  // the object found; object.start null when nothing was found
};

// FindPath from a table handle: every top-level object of the body [body, body + size)
// is searched as a tree of its own, from the root, until one yields the path. A path
// that does not convert, or AML that does not decode, gives EFI_INVALID_PARAMETER.
EFI_STATUS AmlFindPathInTable(const UINT8* body, UINTN size, const CHAR8* path, AmlPathResult* result);

// FindPath from an object handle: the object's tree is searched from its own node.
EFI_STATUS AmlFindPathInObject(const AmlObject& start, const CHAR8* path, AmlPathResult* result);
