// Readers of what iasl writes about a table (host only, for tests): the namespace
// listing of `iasl -ln` and the legacy-ASL disassembly of `iasl -dl`. From the
// disassembly they derive, without our decoders, which names the path search must find
// and which object sequence child enumeration must yield.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace amltest {

// One line of the namespace listing: "\_SB_.PCI0" and its type ("Device", "Method", ...).
struct NamespaceEntry {
  std::string path;
  std::string type;
};
// The entries of a .nsp file's text; empty when it has none.
std::vector<NamespaceEntry> ReadNamespaceListing(const std::string& text);

// One term of ASL as the disassembler writes it: a word (keyword, name, Local0, ...)
// with an optional argument list, a number or a string; any of them may carry a block
// ("{ ... }") of terms.
struct AslTerm {
  enum Kind { kWord, kNumber, kString } kind = kWord;
  std::string text;
  bool call = false;  // an argument list followed
  std::vector<AslTerm> args;
  bool hasBlock = false;
  std::vector<AslTerm> block;
};

// Parses a disassembly; the DefinitionBlock term, or false with a message.
bool ParseAsl(const std::string& text, AslTerm* definitionBlock, std::string* error);

// A name the ASL declares, with whether FindPath from the table handle must find it: a
// naming operator (Name, Device, Method, ...) at the top level or inside the bodies of
// Scope, Device, Method, Processor, PowerResource and ThermalZone only, not after a
// method invocation in such a body (the walk of a body stops at a NameString), and not a
// second definition of a name in the same top-level object.
struct AslDeclaration {
  std::string path;     // absolute, segments padded to four characters: "\_SB_.PCI0"
  std::string keyword;  // "Device", "Name", "Field unit", "External", "CreateDWordField", ...
  bool findable = false;
  std::string reason;  // why not, when not findable
};
std::vector<AslDeclaration> AslDeclarations(const AslTerm& definitionBlock);

// An object child enumeration must yield at body level: its opcode's name as the AML
// grammar spells it, the last segment of the name it defines (naming opcodes only) and
// the objects of its body (opcodes with a body only).
struct ExpectedObject {
  std::string opcode;
  std::string name;
  std::vector<ExpectedObject> body;
};
// The top-level objects of the DefinitionBlock, as the AML holds them: iasl keeps every
// External in one If (Zero) block at the start of the table.
std::vector<ExpectedObject> ExpectedTopLevel(const AslTerm& definitionBlock);

// The AML opcode name of an ASL operator ("Device" -> "DeviceOp"); empty for a name.
std::string AslOpcodeOf(const std::string& keyword);

// "\_SB.PCI0" relative to nothing, "^FOO" from scope {"_SB_","PCI0"}: absolute form.
std::string AslResolve(const std::vector<std::string>& scope, const std::string& name, std::vector<std::string>* out);

}  // namespace amltest
