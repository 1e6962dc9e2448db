/*
 * Runs FindPath searches by building, for each search, a pool-allocated tree of the names that
 * naming objects define, walking a path through it and freeing it again. PathTreeLookup creates a
 * root and calls PathTreeBuild. That call scans the object through WithLayout and then recurses
 * through Build, which enters a name with PathNodeFind in create mode, and BuildChildren, which
 * scans a body object by object. BuildContext carries the root, so absolute names can be resolved,
 * and a fatal status, so an exhausted pool or too deep nesting travels up through every level of
 * the recursion instead of ending only one body's walk. The two exported FindPath functions
 * convert the ASL path to AML, run the lookup, and decode the byte that was found into an
 * AmlPathResult.
 */
#include "acpi_table_manager/aml/aml_path_tree.h"

#include "acpi_table_manager/aml/aml_children.h"
#include "acpi_table_manager/aml/asl_path.h"
#include "support/frame/driver_frame.h"
#include "support/lib/pool.h"

namespace {

// ScopeOp only reopens a name; it never becomes the defining object of its node.
constexpr UINT8 kScopeOpcode = 0x10;

// One build of a tree. `fatal` records a failure that must end the whole search (an
// exhausted pool, too deep nesting), as opposed to a bad object that only ends the walk
// of the body it is in.
struct BuildContext {
  PathNode* root;
  EFI_STATUS fatal;
};

// Compares one four-byte NameSeg, so both pointers must have four readable bytes.
bool SameName(const UINT8* a, const UINT8* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3]; }

// Appends the node at the end of the parent's child list. The list therefore stays in insertion
// order, and PathNodeFind reaches the first definition of a name before any later one. On pool
// exhaustion it returns null without linking anything.
PathNode* NodeCreate(PathNode* parent, const UINT8* name, const AmlOpcodeInfo* encoding) {
  auto* node = static_cast<PathNode*>(PoolAlloc(sizeof(PathNode)));
  if (node == nullptr) return nullptr;
  *node = {kPathNodeSignature,
           {name[0], name[1], name[2], name[3]},
           nullptr,
           0,
           parent,
           nullptr,
           nullptr,
           nullptr,
           encoding};
  // Only the root is created without a parent.
  if (parent != nullptr) {
    if (parent->lastChild == nullptr) {
      parent->firstChild = node;
    } else {
      parent->lastChild->nextSibling = node;
    }
    parent->lastChild = node;
  }
  return node;
}

EFI_STATUS BuildChildren(BuildContext& context, const AmlObjectLayout& layout, PathNode* parent, UINT32 depth);

// Enters the name of one object and then the names in its body. A non-zero return ends the walk of
// the enclosing body; the search as a whole fails only when context.fatal is set.
EFI_STATUS Build(BuildContext& context, const AmlObjectLayout& layout, PathNode* parent, UINT32 depth) {
  const AmlOpcodeInfo* row = layout.object.row;
  // Objects outside the namespace define no name and are skipped with success, so the enclosing
  // body walk goes on past them.
  if ((row->attributes & kAmlInNamespace) == 0) return EFI_SUCCESS;
  // A naming row whose name could not be read stops the enclosing body quietly, because fatal is
  // not set.
  if (layout.name == nullptr) return EFI_INVALID_PARAMETER;

  PathNode* node = nullptr;
  const EFI_STATUS status = PathNodeFind(layout.name, layout.nameSize, context.root, parent, true, &node);
  // Only pool exhaustion is fatal. A path that does not decode ends just this body's walk.
  if (status == EFI_OUT_OF_RESOURCES) context.fatal = status;
  if (EfiError(status)) return status;

  // A Scope leaves its node a placeholder unless another object defines the same name; for
  // example, Scope(\_SB) alone leaves \_SB with a null object.
  const bool scope = row->opcode == kScopeOpcode;
  if (node->object != nullptr) {
    // A second definition of a name is left out together with its body; a Scope only
    // opens the name again.
    if (!scope) return EFI_SUCCESS;
  } else if (!scope) {
    node->object = layout.object.start;
    node->objectSize = layout.object.size;
    node->encoding = row;
  }
  // The body is walked under the node both for a first definition and for a Scope, whether that
  // Scope opens a new name or reopens one.
  return BuildChildren(context, layout, node, depth);
}

EFI_STATUS BuildChildren(BuildContext& context, const AmlObjectLayout& layout, PathNode* parent, UINT32 depth) {
  // Rows without child objects have no body to walk.
  if ((layout.object.row->attributes & kAmlHasChildObj) == 0) return EFI_SUCCESS;
  if (layout.body == nullptr) return EFI_INVALID_PARAMETER;
  // Depth is counted from 0 at the searched object. With 64 nested Devices the innermost body is
  // checked at depth 63 and passes; with 65 it reaches 64 and fails. The failure is marked fatal
  // so the search fails instead of silently finding fewer names.
  if (depth >= kAmlMaxObjectDepth) {
    context.fatal = EFI_INVALID_PARAMETER;
    return EFI_INVALID_PARAMETER;
  }
  const UINT8* cursor = layout.body;
  // The body lies inside the object, so the walk ends at the object's last byte.
  const UINT8* end = layout.object.start + layout.object.size;
  while (cursor < end) {
    AmlObjectLayout child{};
    // A byte that does not start an object (a bare NameString, an unknown opcode) ends this body's
    // walk without failing the search.
    if (EfiError(AmlObjectScan(cursor, static_cast<UINTN>(end - cursor), &child))) break;
    if (EfiError(Build(context, child, parent, depth + 1))) {
      // A fatal status leaves at once through every level of the recursion; any other failure only
      // ends this body.
      if (EfiError(context.fatal)) return context.fatal;
      break;
    }
    // Steps over the child's whole encoding, body included, to reach the next sibling.
    cursor += child.object.size;
  }
  return EFI_SUCCESS;
}

// Runs `step` on the object's layout with a fresh context; a fatal failure wins.
template <typename Step>
EFI_STATUS WithLayout(const AmlObject& object, PathNode* root, Step step) {
  // Checks the inputs, scans the object once and hands its layout to step.
  if (object.start == nullptr || object.row == nullptr || root == nullptr) return EFI_INVALID_PARAMETER;
  AmlObjectLayout layout{};
  if (EfiError(AmlObjectScan(object.start, object.size, &layout))) return EFI_INVALID_PARAMETER;
  // Each call gets a fresh fatal status, so an earlier search cannot leak into this one.
  BuildContext context{root, EFI_SUCCESS};
  const EFI_STATUS status = step(context, layout);
  // A fatal status overrides whatever step returned, including EFI_SUCCESS.
  return EfiError(context.fatal) ? context.fatal : status;
}

// The AML form of `path` in pool memory with its size (terminator excluded).
EFI_STATUS PathConvert(const CHAR8* path, UINT8** aml, UINTN* size) {
  // A result of 0 means the path does not convert; otherwise the count includes a terminator,
  // which is why the size below is one less.
  const UINTN allocated = AslPathMeasure(path);
  if (allocated == 0) return EFI_INVALID_PARAMETER;
  *aml = AslPathToAml(path);
  if (*aml == nullptr) return EFI_OUT_OF_RESOURCES;
  *size = allocated - 1;
  return EFI_SUCCESS;
}

// Decodes the found object within [.., end) into the result.
void ResultSet(const UINT8* found, const UINT8* begin, const UINT8* end, AmlPathResult* result) {
  // A found byte outside the searched range is ignored and leaves the result empty.
  if (found < begin || found >= end) return;
  AmlObject object{};
  // If decoding fails, the result keeps its null object.
  if (!EfiError(AmlObjectDecode(found, static_cast<UINTN>(end - found), &object))) result->object = object;
}

}  // namespace

PathNode* PathTreeRootCreate(const AmlOpcodeInfo* encoding) {
  // The root carries RootChar and three zero bytes and has no object.
  const UINT8 rootName[4] = {'\\', 0, 0, 0};
  return NodeCreate(nullptr, rootName, encoding);
}

// The walk descends through firstChild until it reaches a leaf, then frees that leaf and moves to
// its next sibling, or back up to the parent once the parent has no children left.
void PathTreeFree(PathNode* root) {
  // Depth first without recursion: a tree built from multi-segment names can be far
  // deeper than the objects that built it.
  PathNode* node = root;
  while (node != nullptr) {
    if (node->firstChild != nullptr) {
      node = node->firstChild;
      continue;
    }
    if (node == root) {
      gBS->FreePool(node);  // status not examined: the block came from this pool
      return;
    }
    PathNode* parent = node->parent;
    PathNode* next = node->nextSibling;
    // The node being freed is always its parent's first child, because descent goes only through
    // firstChild and earlier siblings are already freed; unlinking it from the head of the list is
    // therefore enough.
    parent->firstChild = next;
    if (next == nullptr) parent->lastChild = nullptr;
    gBS->FreePool(node);
    // After its last child is freed, the parent has no firstChild and becomes the next leaf.
    node = next != nullptr ? next : parent;
  }
}

EFI_STATUS PathNodeFind(const UINT8* path, UINTN size, PathNode* root, PathNode* node, bool create, PathNode** found) {
  if (path == nullptr || root == nullptr || node == nullptr || found == nullptr) return EFI_INVALID_PARAMETER;
  *found = nullptr;
  UINTN at = 0;
  // RootChar restarts the walk at the root; otherwise each ParentPrefixChar climbs one level and
  // stops at the root.
  if (size > 0 && path[0] == '\\') {
    node = root;
    at = 1;
  } else {
    for (; at < size && path[at] == '^'; ++at)
      if (node->parent != nullptr) node = node->parent;
  }
  // An empty remainder or NullName names the current node itself; for example, "\\\0" gives the
  // root.
  if (at == size || path[at] == 0) {
    *found = node;
    return EFI_SUCCESS;
  }

  UINTN segments = 1;
  if (path[at] == 0x2E) {  // DualNamePrefix
    segments = 2;
    at += 1;
  } else if (path[at] == 0x2F) {  // MultiNamePrefix
    // MultiNamePrefix needs its count byte. A count of 0 skips the segment loop and names the
    // current node.
    if (size - at < 2) return EFI_INVALID_PARAMETER;
    segments = path[at + 1];
    at += 2;
  }
  // `at` never exceeds `size` here, so `size - at` cannot wrap. For example, "\\.AAAABBB" of 9
  // bytes moves past '\' and the prefix to 2, reads AAAA up to 6, and then has 3 bytes left, which
  // fails.
  for (UINTN s = 0; s < segments; ++s, at += 4) {
    if (size - at < 4) return EFI_INVALID_PARAMETER;
    PathNode* child = node->firstChild;
    while (child != nullptr && !SameName(child->name, path + at)) child = child->nextSibling;
    if (child == nullptr) {
      // Without create, a missing name is not an error: the call succeeds and *found stays null.
      if (!create) return EFI_SUCCESS;
      // Created nodes are placeholders, with no object and no encoding, until Build fills them in.
      child = NodeCreate(node, path + at, nullptr);
      if (child == nullptr) return EFI_OUT_OF_RESOURCES;
    }
    node = child;
  }
  *found = node;
  return EFI_SUCCESS;
}

// The walk starts at depth 0.
EFI_STATUS PathTreeBuild(const AmlObject& object, PathNode* root, PathNode* parent) {
  if (parent == nullptr) return EFI_INVALID_PARAMETER;
  return WithLayout(object, root, [&](BuildContext& context, const AmlObjectLayout& layout) {
    return Build(context, layout, parent, 0);
  });
}

EFI_STATUS PathTreeBuildChildren(const AmlObject& object, PathNode* root, PathNode* parent) {
  if (parent == nullptr) return EFI_INVALID_PARAMETER;
  return WithLayout(object, root, [&](BuildContext& context, const AmlObjectLayout& layout) {
    return BuildChildren(context, layout, parent, 0);
  });
}

EFI_STATUS PathTreeLookup(const AmlObject& object, const UINT8* path, UINTN size, bool fromObjectNode,
                          const UINT8** found) {
  if (path == nullptr || found == nullptr || object.row == nullptr) return EFI_INVALID_PARAMETER;
  *found = nullptr;
  // The root takes the searched object's row as its encoding.
  PathNode* root = PathTreeRootCreate(object.row);
  if (root == nullptr) return EFI_OUT_OF_RESOURCES;

  // The object is entered below the root. When it defines a single-segment name, that name becomes
  // the root's first child, which is the node fromObjectNode starts from.
  EFI_STATUS status = PathTreeBuild(object, root, root);
  if (EfiError(status)) {
    PathTreeFree(root);
    // Any non-fatal failure of the build is reported as EFI_INVALID_PARAMETER.
    return status == EFI_OUT_OF_RESOURCES ? status : EFI_INVALID_PARAMETER;
  }
  // A null start means the object entered no name, so the search finds nothing and still succeeds.
  PathNode* start = fromObjectNode ? root->firstChild : root;
  if (start != nullptr) {
    PathNode* node = nullptr;
    status = PathNodeFind(path, size, root, start, false, &node);
    if (!EfiError(status) && node != nullptr) *found = node->object;
  }
  PathTreeFree(root);
  // Not finding the path is a success with *found null; the tree is freed on every path out of
  // this function.
  return EfiError(status) ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS AmlFindPathInTable(const UINT8* body, UINTN size, const CHAR8* path, AmlPathResult* result) {
  if (body == nullptr || path == nullptr || result == nullptr) return EFI_INVALID_PARAMETER;
  *result = {false, {nullptr, 0, nullptr}};
  UINT8* aml = nullptr;
  UINTN amlSize = 0;
  EFI_STATUS status = PathConvert(path, &aml, &amlSize);
  if (EfiError(status)) return status;

  // The path "\" alone names the table itself, so no object is walked.
  if (amlSize == 1 && aml[0] == '\\') {
    result->wholeTable = true;
  } else {
    const UINT8* end = body + size;
    const UINT8* cursor = body;
    // Each top-level object is searched as a tree of its own, from its own root, so names defined
    // by one top-level object cannot be reached through another.
    for (;;) {
      AmlObject child{};
      status = AmlNextObject(cursor, end, &child);
      // A null child.start marks the end of the body and returns success. AML that does not decode
      // ends the search with AmlNextObject's error.
      if (EfiError(status) || child.start == nullptr) break;
      const UINT8* found = nullptr;
      status = PathTreeLookup(child, aml, amlSize, false, &found);
      if (EfiError(status)) break;
      const UINT8* childEnd = child.start + child.size;
      if (found != nullptr) {
        ResultSet(found, child.start, childEnd, result);
        // The search stops at the first top-level object whose tree yields an object that decodes;
        // otherwise it moves on to the next one.
        if (result->object.start != nullptr) break;
      }
      cursor = childEnd;
    }
  }
  gBS->FreePool(aml);  // status not examined: the block came from this pool
  return status;
}

EFI_STATUS AmlFindPathInObject(const AmlObject& start, const CHAR8* path, AmlPathResult* result) {
  if (start.start == nullptr || start.row == nullptr || path == nullptr || result == nullptr)
    return EFI_INVALID_PARAMETER;
  *result = {false, {nullptr, 0, nullptr}};
  UINT8* aml = nullptr;
  UINTN amlSize = 0;
  EFI_STATUS status = PathConvert(path, &aml, &amlSize);
  if (EfiError(status)) return status;
  const UINT8* found = nullptr;
  // The search starts from the object's own node, and the answer must lie inside the object's
  // bytes.
  status = PathTreeLookup(start, aml, amlSize, true, &found);
  if (!EfiError(status) && found != nullptr) ResultSet(found, start.start, start.start + start.size, result);
  gBS->FreePool(aml);  // status not examined: the block came from this pool
  return status;
}
