/*
 * Turns hexadecimal text into device-path bytes, checks them, and prints the path's text as UTF-8,
 * for a command run outside any booted machine. ParseHex builds the bytes. RunDevpathCommand then
 * checks either the whole path with DevicePathCheck or only the first node's header. While a
 * HeapPoolScope is alive, gBS points at a table whose pool calls use malloc and free, so the
 * conversion's allocation and the FreePool that releases it both reach the host heap. WriteUtf8
 * turns the UTF-16 result into one line. Each failure writes one "devpath:" line to err and
 * returns kDevpathBadInput.
 */
#include "sim/devpath_cmd/devpath_cmd.h"

#include <cstdlib>
#include <optional>
#include <vector>

#include "support/devpath/device_path_text.h"
#include "support/frame/driver_frame.h"

namespace sim {
namespace {

EFI_STATUS EFIAPI HeapAllocatePool(EFI_MEMORY_TYPE, UINTN size, VOID** buffer) {
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  *buffer = std::malloc(size == 0 ? 1 : size);
  return *buffer != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI HeapFreePool(VOID* buffer) {
  // free(nullptr) does nothing, so freeing a null buffer also reports success.
  std::free(buffer);
  return EFI_SUCCESS;
}

// The conversion allocates through gBS; the command runs outside any booted machine,
// so it lends the conversion a pool on the host heap and then puts gBS back.
class HeapPoolScope {
 public:
  // The table starts zero-filled, so only the two pool entries are set. The previous gBS is saved
  // before it is replaced, so the destructor can put it back.
  HeapPoolScope() : saved_(gBS) {
    table_.AllocatePool = HeapAllocatePool;
    table_.FreePool = HeapFreePool;
    gBS = &table_;
  }
  ~HeapPoolScope() { gBS = saved_; }
  HeapPoolScope(const HeapPoolScope&) = delete;
  HeapPoolScope& operator=(const HeapPoolScope&) = delete;

 private:
  EFI_BOOT_SERVICES table_{};
  EFI_BOOT_SERVICES* saved_;
};

// Returns -1 for anything that is not a hex digit; ParseHex relies on that to reject a character
// before using its value.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Parses blank-separated groups of hexadecimal digit pairs; an error message on failure.
std::optional<std::string> ParseHex(const std::string& hex, std::vector<UINT8>* bytes) {
  size_t i = 0;
  // Blanks only separate groups. A group such as "030A1400" gives four bytes, and each pair is
  // high digit times 16 plus low digit: "7F" is 7*16+15 = 127.
  while (i < hex.size()) {
    if (IsBlank(hex[i])) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < hex.size() && !IsBlank(hex[i])) {
      // The reported position counts from the start of the whole string, blanks included: in "7F
      // FF 04 0G" the G is at 10.
      if (HexValue(hex[i]) < 0)
        return "bad hex: '" + std::string(1, hex[i]) + "' at position " + std::to_string(i) +
               " is not a hexadecimal digit";
      ++i;
    }
    // Each group must have an even length, so a blank cannot split a byte: in "7F FF 4 00" the
    // group "4" at position 6 is rejected.
    if ((i - start) % 2 != 0)
      return "bad hex: '" + hex.substr(start, i - start) + "' at position " + std::to_string(start) +
             " has an odd number of digits";
    for (size_t k = start; k < i; k += 2)
      bytes->push_back(static_cast<UINT8>(HexValue(hex[k]) * 16 + HexValue(hex[k + 1])));
  }
  // Empty text, or text with only blanks, reaches here with no bytes.
  if (bytes->empty()) return std::string("no bytes given");
  return std::nullopt;
}

std::string FaultText(const DevicePathCheckResult& r, const std::vector<UINT8>& bytes) {
  const std::string at = "node at offset " + std::to_string(r.Offset);
  switch (r.Fault) {
    case DevicePathFault::kNodeTooShort: {
      // The node's length is the little-endian 16-bit value in header bytes 2 and 3: "0101 0300"
      // gives 3 | 0<<8 = 3.
      const unsigned length = bytes[r.Offset + 2] | (bytes[r.Offset + 3] << 8);
      return "malformed device path: " + at + " has length " + std::to_string(length) + ", below its 4-byte header";
    }
    case DevicePathFault::kNodePastBound: {
      const unsigned length = bytes[r.Offset + 2] | (bytes[r.Offset + 3] << 8);
      // The remaining count is measured from the node's offset: with 10 bytes, a node at 0 and a
      // length of 64, it reports 10.
      return "malformed device path: " + at + " has length " + std::to_string(length) + " but only " +
             std::to_string(bytes.size() - r.Offset) + " bytes remain";
    }
    case DevicePathFault::kNoEndNode:
      return "malformed device path: no end node (7F FF) within the " + std::to_string(bytes.size()) + " bytes given";
    case DevicePathFault::kNone:
      break;
  }
  // kNone, or any value the switch does not name, gets only the generic text.
  return "malformed device path";
}

void WriteUtf8(std::ostream& out, const CHAR16* text) {
  std::string s;
  for (const CHAR16* p = text; *p != 0; ++p) {
    UINT32 c = *p;
    // Pair surrogates when they come in order; a lone one becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (c >> 18));
      s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  // The whole line is built first and then written once, ending with a line feed.
  out << s << '\n';
}

}  // namespace

int RunDevpathCommand(const std::string& hex, bool displayOnly, bool noShortcuts, bool firstNode, std::ostream& out,
                      std::ostream& err) {
  std::vector<UINT8> bytes;
  if (const auto problem = ParseHex(hex, &bytes)) {
    err << "devpath: " << *problem << '\n';
    return kDevpathBadInput;
  }
  // The path is read in place from the vector's storage; every later step is bounded by
  // bytes.size().
  const auto* path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes.data());
  if (firstNode) {
    // The length is read only when four header bytes exist; fewer than four bytes get their own
    // message just below.
    const unsigned length = bytes.size() >= 4 ? (bytes[2] | (bytes[3] << 8)) : 0;
    if (bytes.size() < 4) {
      err << "devpath: malformed device path: " << bytes.size() << " bytes given, fewer than a 4-byte node header\n";
      return kDevpathBadInput;
    }
    if (length < 4 || length > bytes.size()) {
      // The result is built at offset 0 so FaultText can word it like a whole-path check: "0101
      // 0600 00" has length 6 but only 5 bytes, so kNodePastBound.
      DevicePathCheckResult r{length < 4 ? DevicePathFault::kNodeTooShort : DevicePathFault::kNodePastBound, 0, 0};
      err << "devpath: " << FaultText(r, bytes) << '\n';
      return kDevpathBadInput;
    }
  } else {
    // Without firstNode, the whole path must end with an end node inside the bytes given.
    const DevicePathCheckResult check = DevicePathCheck(path, bytes.size());
    if (check.Fault != DevicePathFault::kNone) {
      err << "devpath: " << FaultText(check, bytes) << '\n';
      return kDevpathBadInput;
    }
  }

  // The scope is declared before the conversion and lives until the return, so both the allocation
  // and the FreePool at the end go to the host heap.
  HeapPoolScope pool;
  // The shortcuts argument is the negation of noShortcuts, so by default shortcut forms such as
  // VenVt100() are printed.
  CHAR16* text = firstNode ? DevicePathNodeToTextBounded(path, bytes.size(), displayOnly, !noShortcuts)
                           : DevicePathToTextBounded(path, bytes.size(), displayOnly, !noShortcuts);
  // A null result is reported as out of memory and uses the same exit code as bad input.
  if (text == nullptr) {
    err << "devpath: out of memory while converting the path\n";
    return kDevpathBadInput;
  }
  WriteUtf8(out, text);
  gBS->FreePool(text);
  return kDevpathOk;
}

}  // namespace sim
