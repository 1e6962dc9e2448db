/*
 * Reads iasl output and ASL source so the AML tests can compare them with what the table walk
 * finds. ReadNamespaceListing pairs each object type in an iasl namespace listing with its
 * pathname. ParseAsl tokenizes ASL text, skips to the first DefinitionBlock and parses it into a
 * tree of AslTerm values: a word, number or string, the arguments of a call, and an optional brace
 * block. AslDeclarations walks that tree with AslResolve to list every named object with its full
 * path and, when it should not be found, the reason. ExpectedTopLevel turns the same tree into the
 * nested opcodes a walk of the compiled table should meet; both walks rely on one
 * keyword-to-opcode table.
 */
#include "acpi_table_manager/aml/iasl_listing.h"

#include <cctype>
#include <cstdio>
#include <sstream>

namespace amltest {

// Types and pathnames are paired by position: the i-th object line goes with the i-th pathname.
// When the two counts differ, nothing is returned rather than a wrong pairing.
std::vector<NamespaceEntry> ReadNamespaceListing(const std::string& text) {
  // The listing has two sections in the same order: "Contents of ACPI Namespace" with
  // one "count [depth] NAME - Type" line per object, then "Namespace pathnames".
  std::vector<std::string> types, paths;
  std::istringstream in(text);
  std::string line;
  bool inPaths = false;
  // Lines before the "Namespace pathnames" heading are read as object lines; after it, only lines
  // that start with '\\' count, trimmed of trailing whitespace such as a '\r'.
  while (std::getline(in, line)) {
    if (line.find("Namespace pathnames") != std::string::npos) {
      inPaths = true;
      continue;
    }
    if (inPaths) {
      if (!line.empty() && line[0] == '\\') {
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        paths.push_back(line);
      }
      continue;
    }
    unsigned count = 0, depth = 0;
    char name[8] = {}, type[32] = {};
    // All four fields must match, so headings and blank lines are skipped; a line like "   5 [1]
    // PCI0 - Device" adds the type "Device". The widths 7 and 31 keep sscanf within the name and
    // type buffers.
    if (std::sscanf(line.c_str(), " %u [%u] %7s - %31s", &count, &depth, name, type) == 4) types.push_back(type);
  }
  std::vector<NamespaceEntry> entries;
  if (types.size() != paths.size()) return entries;
  for (std::size_t i = 0; i < paths.size(); ++i) entries.push_back({paths[i], types[i]});
  return entries;
}

namespace {

// ---- Tokens and terms -------------------------------------------------------------

struct Token {
  // kEnd is always pushed last, so Peek can never run past the vector.
  enum Kind { kWord, kNumber, kString, kPunct, kEnd } kind;
  std::string text;
  // The 1-based source line on which the token starts, used in parse errors.
  int line = 0;
};

// '\\' and '^' start a word and '.' continues it, so a path such as "\\_SB.PCI0" or "^^DEV0.X" is
// a single word token.
bool WordStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '\\' || c == '^'; }
bool WordChar(char c) { return WordStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '.'; }

std::vector<Token> Tokenize(const std::string& s) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  int line = 1;
  // Lines are counted lazily: each push scans only the characters between counted and i, so each
  // character is checked for '\n' once in total.
  std::size_t counted = 0;  // characters whose newlines are in `line`
  auto push = [&](Token::Kind kind, std::string text) {
    for (; counted < i; ++counted) line += s[counted] == '\n';
    tokens.push_back({kind, std::move(text), line});
  };
  while (i < s.size()) {
    const char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const std::size_t end = s.find("*/", i + 2);
      i = end == std::string::npos ? s.size() : end + 2;
    } else if (c == '"') {
      std::string text;
      // The string token is pushed before its characters are read so that it carries the line of
      // the opening quote; the text is filled in after the closing quote.
      push(Token::kString, "");
      for (++i; i < s.size() && s[i] != '"'; ++i) {
        // A backslash keeps the next character as it is, with no escape decoding: "\\n" in the
        // source yields 'n'. An unterminated string runs to the end of the input.
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        text += s[i];
      }
      // Steps over the closing quote.
      ++i;
      tokens.back().text = text;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      // All alphanumerics are taken, so "0x1F" is one token; whether it is a valid number is left
      // to NumberOpcode.
      std::size_t j = i;
      while (j < s.size() && std::isalnum(static_cast<unsigned char>(s[j]))) ++j;
      push(Token::kNumber, s.substr(i, j - i));
      i = j;
    } else if (WordStart(c)) {
      std::size_t j = i;
      while (j < s.size() && WordChar(s[j])) ++j;
      push(Token::kWord, s.substr(i, j - i));
      i = j;
    } else {
      push(Token::kPunct, std::string(1, c));
      ++i;
    }
  }
  push(Token::kEnd, "");
  return tokens;
}

// A recursive-descent parser over the tokens: at_ indexes the current token and error keeps the
// message of the failure. A Statement is a Term followed by an optional brace block, which is how
// Device, Method, If and the like receive their bodies.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  bool Statement(AslTerm* term) {
    if (!Term(term)) return false;
    if (Is("{")) {
      term->hasBlock = true;
      return Block(&term->block);
    }
    return true;
  }
  // Public so ParseAsl can skip the tokens before DefinitionBlock; Skip never moves past the kEnd
  // token.
  const Token& Peek() const { return tokens_[at_]; }
  void Skip() {
    if (tokens_[at_].kind != Token::kEnd) ++at_;
  }
  std::string error;

 private:
  bool Is(const char* punct) const { return Peek().kind == Token::kPunct && Peek().text == punct; }
  bool Expect(const char* punct) {
    if (!Is(punct)) {
      error = std::string("line ") + std::to_string(Peek().line) + ": expected '" + punct + "' before '" + Peek().text +
              "'";
      return false;
    }
    Skip();
    return true;
  }
  // A word followed by '(' becomes a call whose arguments are each a full Statement, so an
  // argument may carry its own block. An empty argument slot consumes nothing and leaves the term
  // as it was created.
  bool Term(AslTerm* term) {
    const Token& t = Peek();
    switch (t.kind) {
      case Token::kWord:
        term->kind = AslTerm::kWord;
        break;
      case Token::kNumber:
        term->kind = AslTerm::kNumber;
        break;
      case Token::kString:
        term->kind = AslTerm::kString;
        break;
      default:
        // An empty argument slot ("Field (X, AnyAcc, , Preserve)").
        if (Is(",") || Is(")")) return true;
        error = "line " + std::to_string(t.line) + ": unexpected '" + t.text + "'";
        return false;
    }
    term->text = t.text;
    Skip();
    if (term->kind == AslTerm::kWord && Is("(")) {
      term->call = true;
      Skip();
      if (Is(")")) {
        Skip();
        return true;
      }
      for (;;) {
        term->args.emplace_back();
        if (!Statement(&term->args.back())) return false;
        // The value after '=' is parsed only to consume it and is then dropped; the argument keeps
        // just the field name.
        if (Is("=")) {
          // A field of a macro such as ToPLD: "PLD_Revision = 0x2".
          Skip();
          AslTerm value;
          if (!Statement(&value)) return false;
        }
        if (Is(",")) {
          Skip();
          continue;
        }
        // After the last argument anything but ')' is an error naming the line and the offending
        // token.
        return Expect(")");
      }
    }
    return true;
  }
  // Statements inside braces, each optionally followed by a comma, as in Package elements.
  // Reaching the end of the input before '}' fails.
  bool Block(std::vector<AslTerm>* block) {
    if (!Expect("{")) return false;
    while (!Is("}")) {
      if (Peek().kind == Token::kEnd) {
        error = "unterminated block";
        return false;
      }
      block->emplace_back();
      if (!Statement(&block->back())) return false;
      if (Is(",")) Skip();
    }
    Skip();
    return true;
  }

  std::vector<Token> tokens_;
  std::size_t at_ = 0;
};

// ---- ASL operators and their AML opcodes ------------------------------------------

const std::map<std::string, std::string>& OpcodeOfKeyword() {
  // Maps each ASL keyword to the opcode that starts its encoding. LNotEqual, LLessEqual and
  // LGreaterEqual compile to LNot around another comparison, so their outer opcode is LnotOp;
  // EisaId is an integer constant and ToUUID, Unicode and ResourceTemplate produce buffers.
  // Keywords missing here, such as ElseIf, Switch or Offset, return "" from OpcodeOf and are
  // handled as names.
  static const std::map<std::string, std::string> map = {{"Scope", "ScopeOp"},
                                                         {"Device", "DeviceOp"},
                                                         {"Method", "MethodOp"},
                                                         {"Processor", "ProcessorOp"},
                                                         {"PowerResource", "PowerResOp"},
                                                         {"ThermalZone", "ThermalZoneOp"},
                                                         {"Alias", "AliasOp"},
                                                         {"Name", "NameOp"},
                                                         {"Mutex", "MutexOp"},
                                                         {"Event", "EventOp"},
                                                         {"OperationRegion", "OpRegionOp"},
                                                         {"DataTableRegion", "DataRegionOp"},
                                                         {"Package", "PackageOp"},
                                                         {"VarPackage", "VarPackageOp"},
                                                         {"If", "IfOp"},
                                                         {"Else", "ElseOp"},
                                                         {"While", "WhileOp"},
                                                         {"Buffer", "BufferOp"},
                                                         {"Field", "FieldOp"},
                                                         {"IndexField", "IndexFieldOp"},
                                                         {"BankField", "BankFieldOp"},
                                                         {"Zero", "ZeroOp"},
                                                         {"One", "OneOp"},
                                                         {"Ones", "OnesOp"},
                                                         {"Revision", "RevisionOp"},
                                                         {"Debug", "DebugOp"},
                                                         {"Timer", "TimerOp"},
                                                         {"Continue", "ContinueOp"},
                                                         {"Noop", "NoopOp"},
                                                         {"Break", "BreakOp"},
                                                         {"BreakPoint", "BreakPointOp"},
                                                         {"RefOf", "RefOfOp"},
                                                         {"Increment", "IncrementOp"},
                                                         {"Decrement", "DecrementOp"},
                                                         {"DerefOf", "DerefOfOp"},
                                                         {"SizeOf", "SizeOfOp"},
                                                         {"ObjectType", "ObjectTypeOp"},
                                                         {"LNot", "LnotOp"},
                                                         {"LNotEqual", "LnotOp"},
                                                         {"LLessEqual", "LnotOp"},
                                                         {"LGreaterEqual", "LnotOp"},
                                                         {"Return", "ReturnOp"},
                                                         {"Stall", "StallOp"},
                                                         {"Sleep", "SleepOp"},
                                                         {"Signal", "SignalOp"},
                                                         {"Reset", "ResetOp"},
                                                         {"Release", "ReleaseOp"},
                                                         {"Unload", "UnloadOp"},
                                                         {"Store", "StoreOp"},
                                                         {"Not", "NotOp"},
                                                         {"FindSetLeftBit", "FindSetLeftBitOp"},
                                                         {"FindSetRightBit", "FindSetRightBitOp"},
                                                         {"Notify", "NotifyOp"},
                                                         {"LAnd", "LandOp"},
                                                         {"LOr", "LorOp"},
                                                         {"LEqual", "LEqualOp"},
                                                         {"LGreater", "LGreaterOp"},
                                                         {"LLess", "LLessOp"},
                                                         {"ToBuffer", "ToBufferOp"},
                                                         {"ToDecimalString", "ToDecimalStringOp"},
                                                         {"ToHexString", "ToHexStringOp"},
                                                         {"ToInteger", "ToIntegerOp"},
                                                         {"CopyObject", "CopyObjectOp"},
                                                         {"CondRefOf", "CondRefOfOp"},
                                                         {"Wait", "WaitOp"},
                                                         {"FromBCD", "FromBCDOp"},
                                                         {"ToBCD", "ToBCDOp"},
                                                         {"Add", "AddOp"},
                                                         {"Concatenate", "ConcatOp"},
                                                         {"Subtract", "SubtractOp"},
                                                         {"Multiply", "MultiplyOp"},
                                                         {"ShiftLeft", "ShiftLeftOp"},
                                                         {"ShiftRight", "ShiftRightOp"},
                                                         {"And", "AndOp"},
                                                         {"NAnd", "NandOp"},
                                                         {"Or", "OrOp"},
                                                         {"NOr", "NorOp"},
                                                         {"XOr", "XorOp"},
                                                         {"ConcatenateResTemplate", "ConcatResOp"},
                                                         {"Mod", "ModOp"},
                                                         {"Index", "IndexOp"},
                                                         {"ToString", "ToStringOp"},
                                                         {"Mid", "MidOp"},
                                                         {"Divide", "DivideOp"},
                                                         {"LoadTable", "LoadTableOp"},
                                                         {"Match", "MatchOp"},
                                                         {"CreateDWordField", "CreateDWordFieldOp"},
                                                         {"CreateWordField", "CreateWordFieldOp"},
                                                         {"CreateByteField", "CreateByteFieldOp"},
                                                         {"CreateBitField", "CreateBitFieldOp"},
                                                         {"CreateQWordField", "CreateQWordFieldOp"},
                                                         {"CreateField", "CreateFieldOp"},
                                                         {"Load", "LoadOp"},
                                                         {"Acquire", "AcquireOp"},
                                                         {"Fatal", "FatalOp"},
                                                         {"External", "ExternalOp"},
                                                         {"EisaId", "DWordPrefix"},
                                                         {"ToUUID", "BufferOp"},
                                                         {"Unicode", "BufferOp"},
                                                         {"ResourceTemplate", "BufferOp"}};
  return map;
}

// Locals and arguments are matched by pattern: "Local3" gives "Local3Op", while "Local8" and
// "Arg7" fall through to the table and give "".
std::string OpcodeOf(const std::string& word) {
  if (word.size() == 6 && word.compare(0, 5, "Local") == 0 && word[5] >= '0' && word[5] <= '7')
    return "Local" + word.substr(5) + "Op";
  if (word.size() == 4 && word.compare(0, 3, "Arg") == 0 && word[3] >= '0' && word[3] <= '6')
    return "Arg" + word.substr(3) + "Op";
  const auto it = OpcodeOfKeyword().find(word);
  return it == OpcodeOfKeyword().end() ? "" : it->second;
}

// Naming operators and the argument that holds the name they define.
int NameArgument(const std::string& word) {
  // The index of the argument holding the defined name; Alias defines its second argument. -1 for
  // any other word.
  static const std::map<std::string, int> map = {
      {"Name", 0},  {"Method", 0}, {"Device", 0}, {"Processor", 0},       {"PowerResource", 0},  {"ThermalZone", 0},
      {"Alias", 1}, {"Mutex", 0},  {"Event", 0},  {"OperationRegion", 0}, {"DataTableRegion", 0}};
  const auto it = map.find(word);
  return it == map.end() ? -1 : it->second;
}

// Naming operators whose block is walked in the scope of the object they define.
bool NamingBody(const std::string& word) {
  return word == "Scope" || word == "Device" || word == "Method" || word == "Processor" || word == "PowerResource" ||
         word == "ThermalZone";
}

// Control operators whose blocks define no scope of their own; ElseIf, Switch, Case and Default
// are included although they have no opcode.
bool ControlBody(const std::string& word) {
  return word == "If" || word == "Else" || word == "ElseIf" || word == "While" || word == "Switch" || word == "Case" ||
         word == "Default";
}

// Pads to four characters or cuts to four: "AB" becomes "AB__".
std::string Pad(std::string seg) {
  seg.resize(4, '_');
  return seg;
}

// The padded text after the last '.', '\\' or '^': "\\_SB.PCI0" gives "PCI0". When nothing
// follows, as for the root "\\", the result is "\\".
std::string LastSegment(const std::string& name) {
  const std::size_t start = name.find_last_of(".\\^");
  const std::string segment = start == std::string::npos ? name : name.substr(start + 1);
  return segment.empty() ? "\\" : Pad(segment);
}

// ---- Declarations -------------------------------------------------------------------

struct DeclarationWalk {
  // Every declaration found, in walk order.
  std::vector<AslDeclaration>* out;
  std::set<std::string>* defined;  // names defined in the current top-level object
};

// Declared ahead because WalkStatement and WalkBody call each other.
void WalkBody(DeclarationWalk& walk, const std::vector<AslTerm>& body, const std::vector<std::string>& scope,
              bool topLevel, const std::string& notFound);

// Records what one statement declares. A non-empty notFound means its objects are not expected to
// be found and says why; otherwise a name already defined in the same top-level object becomes
// "second definition". The declaration's own reason is passed to its body, so everything beneath
// an object that cannot be found inherits that reason.
void WalkStatement(DeclarationWalk& walk, const AslTerm& s, const std::vector<std::string>& scope,
                   const std::string& notFound) {
  if (s.kind != AslTerm::kWord) return;
  std::vector<std::string> path;
  const int nameArg = NameArgument(s.text);
  if (nameArg >= 0 && static_cast<int>(s.args.size()) > nameArg) {
    const std::string full = AslResolve(scope, s.args[nameArg].text, &path);
    std::string reason = notFound;
    // The name is added to defined only when no reason is already set, so objects that cannot be
    // found never make a later one a duplicate.
    if (reason.empty() && !walk.defined->insert(full).second) reason = "second definition";
    walk.out->push_back({full, s.text, reason.empty(), reason});
    if (NamingBody(s.text) && s.hasBlock) WalkBody(walk, s.block, path, false, reason);
  } else if (s.text == "Scope" && !s.args.empty()) {
    // Scope declares nothing itself; it only moves the scope its block is walked in.
    AslResolve(scope, s.args[0].text, &path);
    WalkBody(walk, s.block, path, false, notFound);
  } else if (ControlBody(s.text)) {
    // The block stays in the current scope, but its objects are marked, e.g. "inside If", unless
    // an outer reason is already set.
    WalkBody(walk, s.block, scope, false, notFound.empty() ? "inside " + s.text : notFound);
  } else if (s.text == "Field" || s.text == "IndexField" || s.text == "BankField") {
    // Field units are the bare words of the block; calls such as Offset (0x10) and empty slots are
    // skipped. Units are always recorded as not found.
    for (const AslTerm& unit : s.block)
      if (unit.kind == AslTerm::kWord && !unit.call && !unit.text.empty())
        walk.out->push_back({AslResolve(scope, unit.text, &path), "Field unit", false, "field unit"});
  } else if (s.text.rfind("Create", 0) == 0 && s.text.size() > 6 && !s.args.empty()) {
    walk.out->push_back({AslResolve(scope, s.args.back().text, &path), s.text, false, "buffer field"});
  } else if (s.text == "External" && !s.args.empty()) {
    walk.out->push_back({AslResolve(scope, s.args[0].text, &path), s.text, false, "External"});
  }
}

// Walks one body in order; reason starts as the inherited one and may be set partway through.
void WalkBody(DeclarationWalk& walk, const std::vector<AslTerm>& body, const std::vector<std::string>& scope,
              bool topLevel, const std::string& notFound) {
  std::string reason = notFound;
  for (const AslTerm& s : body) {
    if (topLevel) {
      // Every top-level object is searched as a tree of its own.
      walk.defined->clear();
    }
    WalkStatement(walk, s, scope, reason);
    // Inside a body the walk stops at a NameString: a method invocation or a bare name.
    if (!topLevel && reason.empty() && s.kind == AslTerm::kWord && OpcodeOf(s.text).empty() &&
        NameArgument(s.text) < 0 && !ControlBody(s.text) && s.text != "Scope")
      reason = "after the method invocation " + s.text + " in the same body";
  }
}

// ---- Expected objects ------------------------------------------------------------------

std::string NumberOpcode(const std::string& text) {
  // The prefix follows from the hex digit count: "0x0A" has 2 digits and gives BytePrefix,
  // "0x0010" gives WordPrefix. Decimal numbers and other widths give "?number " and the text,
  // which no opcode matches.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    switch (text.size() - 2) {
      case 2:
        return "BytePrefix";
      case 4:
        return "WordPrefix";
      case 8:
        return "DWordPrefix";
      case 16:
        return "QWordPrefix";
    }
  }
  return "?number " + text;
}

void Expand(const std::vector<AslTerm>& statements, std::vector<ExpectedObject>* out);

// Opcodes whose block becomes the object's body; blocks of Field or Buffer are not expanded.
bool HasBody(const std::string& opcode) {
  return opcode == "ScopeOp" || opcode == "DeviceOp" || opcode == "MethodOp" || opcode == "ProcessorOp" ||
         opcode == "PowerResOp" || opcode == "ThermalZoneOp" || opcode == "PackageOp" || opcode == "VarPackageOp" ||
         opcode == "IfOp" || opcode == "ElseOp" || opcode == "WhileOp";
}

// The objects one term stands for at body level.
void ExpandTerm(const AslTerm& t, std::vector<ExpectedObject>* out) {
  // At body level a number stands for its prefix object and a string for StringPrefix, with no
  // name.
  if (t.kind == AslTerm::kNumber) {
    out->push_back({NumberOpcode(t.text), "", {}});
    return;
  }
  if (t.kind == AslTerm::kString) {
    out->push_back({"StringPrefix", "", {}});
    return;
  }
  // Only the term's block is expanded into the body; arguments of an operator, such as an If
  // predicate, add no objects.
  const std::string opcode = OpcodeOf(t.text);
  if (opcode.empty()) {
    // A name: nothing. A method invocation: its arguments follow the name as objects.
    for (const AslTerm& a : t.args) ExpandTerm(a, out);
    return;
  }
  ExpectedObject o{opcode, "", {}};
  const int nameArg = NameArgument(t.text);
  // The name is the last segment of the defining argument; Scope takes its first argument.
  if (nameArg >= 0 && static_cast<int>(t.args.size()) > nameArg) o.name = LastSegment(t.args[nameArg].text);
  if (t.text == "Scope" && !t.args.empty()) o.name = LastSegment(t.args[0].text);
  if (HasBody(opcode)) Expand(t.block, &o.body);
  out->push_back(o);
}

// target is where a following Else or ElseIf goes. For If (a) {} ElseIf (b) {} Else {} the result
// is IfOp, then ElseOp holding IfOp and ElseOp: the ElseIf pushes an ElseOp around a new IfOp and
// points target into that ElseOp's body.
void Expand(const std::vector<AslTerm>& statements, std::vector<ExpectedObject>* out) {
  // An ElseIf is an Else whose body starts with the If; the Else or ElseIf that follows
  // it belongs to that inner If, so it goes into the same Else body.
  std::vector<ExpectedObject>* target = out;
  for (const AslTerm& s : statements) {
    if (s.kind == AslTerm::kWord && s.text == "ElseIf") {
      ExpectedObject inner{"IfOp", "", {}};
      Expand(s.block, &inner.body);
      target->push_back({"ElseOp", "", {inner}});
      target = &target->back().body;
      continue;
    }
    if (s.kind == AslTerm::kWord && s.text == "Else") {
      ExpectedObject e{"ElseOp", "", {}};
      Expand(s.block, &e.body);
      target->push_back(e);
      // An Else ends the chain, so the next ElseIf starts again at this level.
      target = out;
      continue;
    }
    // Any other statement ends an open chain before it is expanded.
    target = out;
    ExpandTerm(s, out);
  }
}

}  // namespace

std::string AslOpcodeOf(const std::string& keyword) { return OpcodeOf(keyword); }

// Everything before the first DefinitionBlock word is skipped, and anything after its closing
// brace is never read. Fails when there is no DefinitionBlock, when it does not parse or when it
// has no block.
bool ParseAsl(const std::string& text, AslTerm* definitionBlock, std::string* error) {
  Parser parser(Tokenize(text));
  while (parser.Peek().kind != Token::kEnd &&
         !(parser.Peek().kind == Token::kWord && parser.Peek().text == "DefinitionBlock"))
    parser.Skip();
  if (parser.Peek().kind == Token::kEnd) {
    *error = "no DefinitionBlock";
    return false;
  }
  *definitionBlock = AslTerm{};
  if (!parser.Statement(definitionBlock) || !definitionBlock->hasBlock) {
    *error = parser.error.empty() ? "DefinitionBlock without a body" : parser.error;
    return false;
  }
  return true;
}

// A leading '\\' starts from the root and each '^' drops one scope segment, which has no effect at
// the root. With scope {"_SB_", "PCI0"} and name "^LPCB.EC", the '^' removes "PCI0", then "LPCB"
// and "EC__" are appended, giving "\\_SB_.LPCB.EC__". An empty name gives the scope itself; out
// receives the segments.
std::string AslResolve(const std::vector<std::string>& scope, const std::string& name, std::vector<std::string>* out) {
  std::vector<std::string> segs = scope;
  std::size_t i = 0;
  if (!name.empty() && name[0] == '\\') {
    segs.clear();
    i = 1;
  }
  for (; i < name.size() && name[i] == '^'; ++i)
    if (!segs.empty()) segs.pop_back();
  while (i < name.size()) {
    std::size_t dot = name.find('.', i);
    if (dot == std::string::npos) dot = name.size();
    segs.push_back(Pad(name.substr(i, dot - i)));
    i = dot + 1;
  }
  std::string full = "\\";
  for (std::size_t k = 0; k < segs.size(); ++k) full += (k ? "." : "") + segs[k];
  if (out != nullptr) *out = segs;
  return full;
}

// One shared set of defined names serves the whole walk; WalkBody clears it for each top-level
// object.
std::vector<AslDeclaration> AslDeclarations(const AslTerm& definitionBlock) {
  std::vector<AslDeclaration> out;
  std::set<std::string> defined;
  DeclarationWalk walk{&out, &defined};
  WalkBody(walk, definitionBlock.block, {}, true, "");
  return out;
}

// Every top-level External becomes a plain ExternalOp, and together they go into one IfOp placed
// first, whatever their position in the source. The remaining statements follow in source order,
// expanded as bodies are.
std::vector<ExpectedObject> ExpectedTopLevel(const AslTerm& definitionBlock) {
  std::vector<ExpectedObject> externals, rest;
  std::vector<AslTerm> others;
  for (const AslTerm& s : definitionBlock.block) {
    if (s.kind == AslTerm::kWord && s.text == "External") {
      externals.push_back({"ExternalOp", "", {}});
    } else {
      others.push_back(s);
    }
  }
  Expand(others, &rest);
  std::vector<ExpectedObject> top;
  if (!externals.empty()) top.push_back({"IfOp", "", externals});
  top.insert(top.end(), rest.begin(), rest.end());
  return top;
}

}  // namespace amltest
