/*
 * Builds the object tree that child enumeration gives for a table body so a test can compare it
 * with a tree taken from the disassembly. EnumerateTable steps through the top-level objects with
 * AmlTableNextChild. Describe and Children then recurse into every object with AmlObjectNextChild.
 * One Walk holds the offset base, the object counter and the error string, and every level of the
 * recursion shares it. Each object returned is counted and must decode again through
 * AmlObjectScan. Only children that start at or after their parent's body start are kept in the
 * tree. TreeText turns a tree into indented text.
 */
#include "acpi_table_manager/aml/aml_object_tree.h"

namespace amltest {

namespace {

// State shared by every level of the recursion: base is the start of the table body, and every
// offset in a message is measured from it.
struct Walk {
  const std::uint8_t* base;
  std::size_t* objects;
  std::string* error;
};

// Formats the distance from the body start in hex, so p = base + 26 gives "offset 0x1A".
std::string Where(const Walk& w, const std::uint8_t* p) {
  return "offset 0x" + [&] {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%zX", static_cast<std::size_t>(p - w.base));
    return std::string(buf);
  }();
}

// Declared ahead because Describe and Children call each other.
bool Describe(Walk& w, const AmlObject& object, ExpectedObject* out);

// Every child of `parent`; those at or after `body` (the body start) are listed.
bool Children(Walk& w, const AmlObject& parent, const UINT8* body, std::vector<ExpectedObject>* out) {
  // The previous child is copied into current so that at still points to it while next is
  // overwritten by the following call.
  AmlObject current{}, next{};
  const AmlObject* at = nullptr;
  for (;;) {
    if (EfiError(AmlObjectNextChild(parent, at, &next))) {
      *w.error = "GetChild failed in the " + std::string(AmlOpcodeName(parent.row)) + " at " + Where(w, parent.start) +
                 (at ? " after the child at " + Where(w, at->start) : std::string());
      return false;
    }
    // A null start means the parent has no more children.
    if (next.start == nullptr) return true;
    ++*w.objects;
    ExpectedObject child;
    if (!Describe(w, next, &child)) return false;
    // Operands come before the body, so an operand object is walked and checked but not listed;
    // when body is null, nothing is listed.
    if (body != nullptr && next.start >= body) out->push_back(child);
    current = next;
    at = &current;
  }
}

bool Describe(Walk& w, const AmlObject& object, ExpectedObject* out) {
  out->opcode = AmlOpcodeName(object.row);
  AmlObjectLayout layout{};
  if (EfiError(AmlObjectScan(object.start, object.size, &layout))) {
    *w.error = "object at " + Where(w, object.start) + " does not decode again";
    return false;
  }
  // Only an object that defines a name gets one, cut to its last segment. For example, "\_SB_PCI0"
  // becomes "PCI0", and a name shorter than four bytes, such as the root, becomes "\".
  if ((object.row->attributes & kAmlInNamespace) != 0 && layout.name != nullptr) {
    const std::string name(reinterpret_cast<const char*>(layout.name), layout.nameSize);
    out->name = name.size() >= 4 ? name.substr(name.size() - 4) : "\\";
  }
  const UINT8* body = nullptr;
  // Only an object with a body has a body start to ask for; any other object keeps body null.
  if ((object.row->attributes & kAmlHasChildObj) != 0 && EfiError(AmlBodyStart(object, &body))) {
    *w.error = "no body start for the " + out->opcode + " at " + Where(w, object.start);
    return false;
  }
  return Children(w, object, body, &out->body);
}

}  // namespace

bool EnumerateTable(const std::uint8_t* body, std::size_t size, std::vector<ExpectedObject>* top, std::size_t* objects,
                    std::string* error) {
  // Offsets in messages are measured from the table body and not from the table header.
  Walk w{body, objects, error};
  AmlObject current{}, next{};
  const AmlObject* at = nullptr;
  for (;;) {
    if (EfiError(AmlTableNextChild(body, size, at, &next))) {
      *error = "GetChild failed on the table" + (at ? " after the child at " + Where(w, at->start) : std::string());
      return false;
    }
    if (next.start == nullptr) return true;
    ++*objects;
    ExpectedObject child;
    if (!Describe(w, next, &child)) return false;
    top->push_back(child);
    current = next;
    at = &current;
  }
}

// Indents two spaces per level, so a ScopeOp _SB_ holding a DeviceOp PCI0 gives "ScopeOp _SB_\n
// DeviceOp PCI0\n".
std::string TreeText(const std::vector<ExpectedObject>& tree, int indent) {
  std::string s;
  for (const ExpectedObject& o : tree) {
    s += std::string(indent * 2, ' ') + o.opcode + (o.name.empty() ? "" : " " + o.name) + "\n";
    s += TreeText(o.body, indent + 1);
  }
  return s;
}

}  // namespace amltest
