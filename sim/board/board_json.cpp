/*
 * Holds the strict readers the board parser builds on. ParseStrict turns text into a Json tree
 * while a callback keeps a stack of Frames, so a duplicate key can be reported at a path such as
 * "pci_devices[2].config". Fields wraps one object and rejects any key outside its allowed list.
 * The Read* functions each check one value's kind and range. Every failure goes through Fail,
 * which throws a BoardError carrying the path built with Member and Element.
 */
#include "sim/board/board_json.h"

#include <cstdio>
#include <iterator>
#include <map>
#include <set>

#include "sim/board/guid_text.h"

namespace sim::board_json {

// The BoardError is thrown by value, and ParseBoard catches it by type, so no error state is
// returned through the readers.
void Fail(const std::string& path, const std::string& message) { throw BoardError{path, message}; }

std::string Member(const std::string& path, std::string_view key) {
  // An empty path yields the bare key, so top-level members read "name" rather than ".name";
  // Member("hobs", "list") gives "hobs.list".
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// Element("list", 3) gives "list[3]"; the index is not checked against anything.
std::string Element(const std::string& path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }

std::string Hex(std::uint64_t value) {
  // "0x", at most 16 digits and the terminating NUL need 19 chars, so 24 cannot truncate.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

namespace {

// Tracks where the parser is, so a duplicate key can be reported with its path.
struct Frame {
  // True for an array frame, whose path step is an index; false for an object frame, whose step is
  // a key.
  bool array = false;
  // Number of elements of this array already finished, which is the index of the element being
  // read.
  std::size_t index = 0;
  // Most recent key of this object, naming the member whose value is being read.
  std::string key;
  // Every key seen so far in this object; an insert that finds the key already present marks a
  // duplicate.
  std::set<std::string> keys;
};

// Uses only the first `count` frames. Frames [object key "pci_devices", array index 2, object key
// "config"] with count 3 give "" -> "pci_devices" -> "pci_devices[2]" -> "pci_devices[2].config".
std::string PathOfFrames(const std::vector<Frame>& frames, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i)
    path = frames[i].array ? Element(path, frames[i].index) : Member(path, frames[i].key);
  return path;
}

}  // namespace

Json ParseStrict(std::string_view text) {
  std::vector<Frame> frames;
  // The depth argument is ignored because the frame stack already records nesting.
  auto callback = [&frames](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        frames.push_back(Frame{});
        break;
      case Json::parse_event_t::array_start:
        frames.push_back(Frame{true, 0, {}, {}});
        break;
      case Json::parse_event_t::key: {
        Frame& top = frames.back();
        std::string key = parsed.get<std::string>();
        // The top frame is left out of the prefix because its key is the duplicate itself, which
        // is appended by Member; the check runs before top.key is overwritten.
        if (!top.keys.insert(key).second) Fail(Member(PathOfFrames(frames, frames.size() - 1), key), "duplicate field");
        top.key = std::move(key);
        break;
      }
      case Json::parse_event_t::value:
        // A finished scalar inside an array advances that array's index, so the next element's
        // path names the right position.
        if (!frames.empty() && frames.back().array) ++frames.back().index;
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        // The closed container was itself a value of its parent; if the parent is an array, its
        // index advances here because no separate value event does it.
        frames.pop_back();
        if (!frames.empty() && frames.back().array) ++frames.back().index;
        break;
    }
    // Returning true keeps every parsed value in the result.
    return true;
  };
  try {
    // With allow_exceptions set, a syntax error throws parse_error instead of returning a
    // discarded value; with ignore_comments false, a comment counts as a syntax error.
    return Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const Json::parse_error& e) {
    // what() reads "[json.exception.parse_error.101] parse error at line L, column C: ...".
    std::string message = e.what();
    // The text up to and including "] " is removed, leaving "parse error at line L, column C:
    // ..."; when "] " is absent the whole text is kept.
    const std::size_t close = message.find("] ");
    if (close != std::string::npos) message.erase(0, close + 2);
    // The empty path marks a whole-file error, so ParseBoard prints the message without a path
    // prefix.
    Fail("", message);
  }
}

// value_ is held by reference, so the Json must outlive this Fields. Each key is checked against
// `allowed` when the Fields is constructed, and the first unknown key in the object's iteration
// order fails.
Fields::Fields(const Json& value, std::string path, std::initializer_list<std::string_view> allowed)
    : value_(value), path_(std::move(path)) {
  if (!value_.is_object()) Fail(path_, "must be an object");
  for (const auto& item : value_.items()) {
    bool known = false;
    for (std::string_view a : allowed) known = known || item.key() == a;
    if (!known) Fail(Member(path_, item.key()), "unknown field");
  }
}

const Json* Fields::Optional(std::string_view key) const {
  const auto it = value_.find(key);
  // A key whose value is JSON null still counts as present here; only an absent key gives nullptr.
  return it == value_.end() ? nullptr : &*it;
}

const Json& Fields::Required(std::string_view key) const {
  const Json* v = Optional(key);
  if (v == nullptr) Fail(PathOf(key), "required field is missing");
  return *v;
}

// nlohmann reports a non-negative integer as unsigned, so only negative integers reach the integer
// branch; every float, 1.0 included, is rejected. A hex string needs "0x" or "0X" plus 1 to 16
// digits: "0x1F" gives 1*16+15 = 31. Sixteen digits at most means the shift never drops set bits.
std::uint64_t ReadUnsigned(const Json& value, const std::string& path, std::uint64_t max) {
  std::uint64_t v = 0;
  if (value.is_number_unsigned()) {
    v = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    Fail(path, "must not be negative");
  } else if (value.is_number_float()) {
    Fail(path, "must be a whole number no larger than 64 bits");
  } else if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    if (s.size() < 3 || s.size() > 18 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X'))
      Fail(path, "must be a number or a hex string such as \"0x1F\" (at most 16 digits)");
    for (std::size_t i = 2; i < s.size(); ++i) {
      const char c = s[i];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) Fail(path, "must be a number or a hex string such as \"0x1F\" (at most 16 digits)");
      v = (v << 4) | static_cast<std::uint64_t>(d);
    }
  } else {
    Fail(path, "must be a number or a hex string such as \"0x1F\"");
  }
  // A small limit is shown in decimal and a larger one in hex: max 31 gives "must be at most 31",
  // max 0xFFFF gives "must be at most 0xFFFF". The check also applies to hex strings.
  if (v > max) Fail(path, "must be at most " + (max <= 255 ? std::to_string(max) : Hex(max)));
  return v;
}

bool ReadBool(const Json& value, const std::string& path) {
  if (!value.is_boolean()) Fail(path, "must be true or false");
  return value.get<bool>();
}

std::string ReadString(const Json& value, const std::string& path) {
  if (!value.is_string()) Fail(path, "must be a string");
  return value.get<std::string>();
}

const Json::array_t& ReadArray(const Json& value, const std::string& path) {
  if (!value.is_array()) Fail(path, "must be an array");
  // Returns a reference into `value`, so the array must outlive its user.
  return value.get_ref<const Json::array_t&>();
}

EFI_GUID ReadGuid(const Json& value, const std::string& path) {
  // A non-string becomes nullopt, so it fails with the same message as a malformed GUID.
  const auto guid = value.is_string() ? ParseGuidText(value.get_ref<const std::string&>()) : std::nullopt;
  if (!guid) Fail(path, "must be a GUID in registry form XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX");
  return *guid;
}

std::vector<std::uint8_t> ReadHexBytes(const Json& value, const std::string& path) {
  const char* const kMessage = "must be a string of hex digit pairs such as \"DEADBEEF\"";
  if (!value.is_string()) Fail(path, kMessage);
  std::vector<std::uint8_t> bytes;
  // Holds the pending high nibble, or -1 between pairs. "DE AD" gives 0xDE, 0xAD; "D EAD" fails at
  // the space because a nibble is pending there.
  int high = -1;
  for (const char c : value.get_ref<const std::string&>()) {
    if (c == ' ' || c == '\t') {
      if (high >= 0) Fail(path, kMessage);  // a space may only separate whole pairs
      continue;
    }
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) Fail(path, kMessage);
    if (high < 0) {
      high = d;
    } else {
      // For 'D' (13) and 'E' (14), (13 << 4) | 14 = 0xDE.
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  // An odd digit count leaves a nibble pending; an empty string or one of only blanks leaves bytes
  // empty. Both cases fail.
  if (high >= 0 || bytes.empty()) Fail(path, kMessage);
  return bytes;
}

SparseBytes ReadSparse(const Json& value, const std::string& path, std::uint64_t objectSize) {
  const Json::array_t& entries = ReadArray(value, path);
  SparseBytes runs;
  // Ordered by start offset. Runs already stored never overlap, so only the first run starting at
  // or after a new offset, and the run just before it, can intersect the new one.
  std::map<std::uint64_t, std::pair<std::uint64_t, std::size_t>> taken;  // start -> (end, entry index)
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Fields f(entries[i], Element(path, i), {"offset", "width", "value", "bytes"});
    const std::uint64_t offset = ReadUnsigned(f.Required("offset"), f.PathOf("offset"));
    ByteRun run{offset, {}};
    if (const Json* bytes = f.Optional("bytes")) {
      if (f.Optional("width") != nullptr) Fail(f.PathOf("width"), "not allowed together with \"bytes\"");
      if (f.Optional("value") != nullptr) Fail(f.PathOf("value"), "not allowed together with \"bytes\"");
      run.bytes = ReadHexBytes(*bytes, f.PathOf("bytes"));
    } else {
      // With neither "bytes" nor "value" the entry fails at its own path; a missing "width" is
      // then reported by Required.
      if (f.Optional("value") == nullptr) Fail(f.path(), "needs \"width\" and \"value\", or \"bytes\"");
      const std::uint64_t width = ReadUnsigned(f.Required("width"), f.PathOf("width"));
      if (width != 1 && width != 2 && width != 4 && width != 8) Fail(f.PathOf("width"), "must be 1, 2, 4 or 8");
      const std::uint64_t v = ReadUnsigned(f.Required("value"), f.PathOf("value"));
      // Width 8 is skipped because shifting a 64-bit value by 64 is undefined. With width 2,
      // 0x1234 >> 16 is 0 and fits, but 0x12345 >> 16 is 1 and fails.
      if (width < 8 && (v >> (8 * width)) != 0)
        Fail(f.PathOf("value"),
             "value " + Hex(v) + " does not fit in " + std::to_string(width) + (width == 1 ? " byte" : " bytes"));
      run = MakeRun(offset, v, static_cast<unsigned>(width));
    }
    const std::uint64_t length = run.bytes.size();
    // Comparing length with objectSize - offset avoids overflow in offset + length. With
    // objectSize 0x1000, offset 0xFFE and 4 bytes, 4 > 2 fails.
    if (offset >= objectSize || length > objectSize - offset)
      Fail(f.PathOf("offset"), "offset " + Hex(offset) + " with " + std::to_string(length) +
                                   " byte(s) lies outside the object of " + Hex(objectSize) + " bytes");
    // This sum cannot overflow because the range check above has passed.
    const std::uint64_t end = offset + length;
    // Given existing [0x10,0x14), a new entry at 0x12 has no stored run at or after it; its
    // predecessor ends at 0x14 > 0x12, so it is reported as an overlap.
    auto next = taken.lower_bound(offset);
    if (next != taken.end() && next->first < end) Fail(f.path(), "overlaps " + Element(path, next->second.second));
    if (next != taken.begin()) {
      const auto prev = std::prev(next);
      if (prev->second.first > offset) Fail(f.path(), "overlaps " + Element(path, prev->second.second));
    }
    taken.emplace(offset, std::make_pair(end, i));
    runs.push_back(std::move(run));
  }
  return runs;
}

std::uint64_t OptionalUnsigned(const Fields& f, std::string_view key, std::uint64_t fallback, std::uint64_t max) {
  const Json* v = f.Optional(key);
  // The fallback is returned without checking it against `max`; only a present value is
  // range-checked.
  return v == nullptr ? fallback : ReadUnsigned(*v, f.PathOf(key), max);
}

}  // namespace sim::board_json
