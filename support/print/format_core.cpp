// The format engine. One pass over the format string; every conversion is laid out as
// a field (pad, prefix, zeros, text, pad) written through a sink that counts or writes
// and stops at the writable end of the buffer.
//
// Input checks (any failure returns 0 and writes nothing):
//  - outside counting mode, a non-zero size with a null buffer;
//  - a null format when the size is non-zero or counting mode is on;
//  - a size above kFormatLimit, or a format longer than kFormatLimit characters;
//  - outside counting mode, a size of 0.
#include "support/lib/mem.h"
#include "support/lib/strings.h"
#include "support/print/format.h"
#include "support/print/status_text.h"

namespace {

// Text shown in place of a null string, GUID or time pointer.
constexpr char kNullString[] = "<null string>";
constexpr char kNullGuid[] = "<null guid>";
constexpr char kNullTime[] = "<null time>";
constexpr char kHexDigits[] = "0123456789ABCDEF";
// Scratch buffer of the GUID, time and status sub-formats.
constexpr UINTN kScratchSize = 38;

// Width and precision digits accumulate through this, so "%99999999d" gets a width of 1000000 and
// the running value cannot overflow.
UINTN Clamp(UINT64 value) { return value > kFormatLimit ? kFormatLimit : static_cast<UINTN>(value); }

// Output cursor over a CHAR8 or CHAR16 buffer. In counting mode it only advances pos_ and never
// touches buffer_. Otherwise it writes up to limit_ and sets full_ when a character did not fit,
// which ends Run's loop. Run passes size - 1 as the limit, keeping a slot for the terminator.
template <typename Out>
class Sink {
 public:
  Sink(Out* buffer, UINTN limit, bool counting) : buffer_(buffer), limit_(limit), counting_(counting) {}

  void Put(UINT16 c) {
    if (counting_) {
      ++pos_;
    } else if (pos_ < limit_) {
      // A byte buffer keeps only the low 8 bits, so a UTF-16 character 0x263A is written as 0x3A.
      buffer_[pos_++] = static_cast<Out>(sizeof(Out) == 1 ? (c & 0xFF) : c);
    } else {
      full_ = true;
    }
  }

  void Repeat(UINT16 c, UINTN count) {
    if (count == 0) return;
    if (counting_) {
      pos_ += count;
      return;
    }
    // Outside counting mode pos_ never passes limit_, so room does not wrap.
    const UINTN room = limit_ - pos_;
    const UINTN n = count < room ? count : room;
    for (UINTN i = 0; i < n; ++i) buffer_[pos_ + i] = static_cast<Out>(c);
    pos_ += n;
    if (count > room) full_ = true;
  }

  // Copies `count` characters of an ASCII (zero-extended) or UTF-16 source.
  template <typename Src>
  void Text(const Src* text, UINTN count) {
    if (counting_) {
      pos_ += count;
      return;
    }
    const UINTN room = limit_ - pos_;
    const UINTN n = count < room ? count : room;
    for (UINTN i = 0; i < n; ++i) {
      const UINT16 c = sizeof(Src) == 1 ? static_cast<UINT8>(text[i]) : static_cast<UINT16>(text[i]);
      buffer_[pos_ + i] = static_cast<Out>(sizeof(Out) == 1 ? (c & 0xFF) : c);
    }
    pos_ += n;
    if (count > room) full_ = true;
  }

  // Copies a 0-terminated source of at most `max` characters in one pass; returns the
  // characters it consumed (all of them in counting mode).
  template <typename Src>
  UINTN Stream(const Src* text, UINTN max) {
    UINTN n = 0;
    if (counting_) {
      while (n < max && text[n] != 0) ++n;
      pos_ += n;
      return n;
    }
    while (n < max && text[n] != 0) {
      // Full is set only when another character remains at the limit, so text that exactly fills
      // the buffer is not flagged here.
      if (pos_ == limit_) {
        full_ = true;
        return n;
      }
      const UINT16 c = sizeof(Src) == 1 ? static_cast<UINT8>(text[n]) : static_cast<UINT16>(text[n]);
      buffer_[pos_++] = static_cast<Out>(sizeof(Out) == 1 ? (c & 0xFF) : c);
      ++n;
    }
    return n;
  }

  bool Full() const { return full_; }
  UINTN Position() const { return pos_; }

 private:
  Out* buffer_;
  UINTN limit_;
  bool counting_;
  bool full_ = false;
  UINTN pos_ = 0;
};

// Hands out slots in order; a null Slots or an exhausted list gives 0, which the pointer
// conversions see as null.
class ArgReader {
 public:
  explicit ArgReader(FormatArgs args) : args_(args) {}
  UINT64 Next() {
    if (args_.Slots == nullptr || index_ >= args_.Count) return 0;
    return args_.Slots[index_++];
  }

 private:
  FormatArgs args_;
  UINTN index_ = 0;
};

// Per-conversion state.
struct Spec {
  UINTN flags;
  UINTN width;
  // Defaults to 1, so a number prints at least one digit; a '.' resets it to 0.
  UINTN precision;
};

template <typename Src>
UINTN BoundedLength(const Src* s, UINTN max) {
  UINTN n = 0;
  while (n < max && s[n] != 0) ++n;
  return n;
}

template <typename Out, typename Src>
void EmitString(Sink<Out>& sink, const Spec& spec, const Src* text) {
  const bool precisionGiven = (spec.flags & kFormatPrecisionGiven) != 0;
  const bool widthGiven = (spec.flags & kFormatWidthGiven) != 0;
  const bool left = (spec.flags & kFormatLeftJustify) != 0;
  // Leading padding needs the length first, which forces the bounded measuring pass below; with no
  // precision and no right-justified width that pass is skipped.
  if (!precisionGiven && !(widthGiven && !left)) {
    // Nothing goes before the text: copy it in one pass, then pad after it.
    const UINTN n = sink.Stream(text, kFormatLimit);
    if (widthGiven && spec.width > n) sink.Repeat(' ', spec.width - n);
    return;
  }
  const UINTN len = BoundedLength(text, precisionGiven ? spec.precision : kFormatLimit);
  const UINTN precision = precisionGiven ? spec.precision : 0;
  // Precision both cuts the text and sets a minimum field filled with leading blanks: "%.5a" of
  // "ab" gives three blanks then ab, and "%.2a" of "abcd" gives ab.
  const UINTN field = precision > len ? precision : len;
  if (widthGiven && !left && spec.width > field) sink.Repeat(' ', spec.width - field);
  sink.Repeat(' ', field - len);
  sink.Text(text, len);
  if (widthGiven && left && spec.width > field) sink.Repeat(' ', spec.width - field);
}

template <typename Out>
void EmitNumber(Sink<Out>& sink, Spec spec, UINT64 raw, bool isSigned) {
  const bool hex = (spec.flags & kFormatHex) != 0;
  UINT64 value;
  if (spec.flags & kFormatLong) {
    value = raw;
  } else if (isSigned) {
    // Without 'l', %d uses the low 32 bits sign-extended, so a slot of 0xFFFFFFFF prints -1; the
    // unsigned conversions use the low 32 bits as they are.
    value = static_cast<UINT64>(static_cast<INT64>(static_cast<INT32>(static_cast<UINT32>(raw))));
  } else {
    value = static_cast<UINT32>(raw);
  }

  char prefix = 0;
  if (isSigned && static_cast<INT64>(value) < 0) {
    prefix = '-';
    // Negating as unsigned also covers the most negative 64-bit value, whose magnitude does not
    // fit in INT64.
    value = 0 - value;
  } else if (spec.flags & kFormatPrefixSign) {
    prefix = '+';
  } else if (spec.flags & kFormatPrefixBlank) {
    prefix = ' ';
  }

  const bool group = !hex && (spec.flags & kFormatComma) != 0;
  // Grouping drops zero padding and any precision.
  if (group) {
    spec.flags &= ~kFormatPadZero;
    spec.precision = 1;
    spec.flags &= ~kFormatPrecisionGiven;
  }

  // Digits are produced in reverse from the end of a local buffer.
  char digits[32];
  UINTN start = sizeof(digits);
  // A zero with precision 0, as in "%.0d", produces no digits.
  if (!(value == 0 && spec.precision == 0)) {
    const UINT64 radix = hex ? 16 : 10;
    UINTN produced = 0;
    do {
      // A comma goes before every third digit: 1234567 gives 1,234,567. Twenty decimal digits and
      // six commas fit the 32-byte buffer.
      if (group && produced != 0 && produced % 3 == 0) digits[--start] = ',';
      digits[--start] = kHexDigits[value % radix];
      value /= radix;
      ++produced;
    } while (value != 0);
  }
  const UINTN digitLen = sizeof(digits) - start;
  const UINTN prefixLen = prefix != 0 ? 1 : 0;

  const bool widthGiven = (spec.flags & kFormatWidthGiven) != 0;
  const bool left = (spec.flags & kFormatLeftJustify) != 0;
  UINTN zeros = 0;
  // Zero padding fills the width only without a precision and without left justification: "%05d"
  // of -42 gives -0042. Otherwise precision sets the zeros: "%.4x" of 0x1F gives 001F.
  if (widthGiven && (spec.flags & kFormatPadZero) && !left && !(spec.flags & kFormatPrecisionGiven)) {
    if (spec.width > prefixLen + digitLen) zeros = spec.width - prefixLen - digitLen;
  } else if (spec.precision > digitLen) {
    zeros = spec.precision - digitLen;
  }
  const UINTN total = prefixLen + zeros + digitLen;
  if (widthGiven && !left && spec.width > total) sink.Repeat(' ', spec.width - total);
  if (prefix != 0) sink.Put(static_cast<UINT8>(prefix));
  sink.Repeat('0', zeros);
  sink.Text(digits + start, digitLen);
  if (widthGiven && left && spec.width > total) sink.Repeat(' ', spec.width - total);
}

// The text of a status value: a name from the table, or "%08X" of the low 32 bits.
UINTN StatusText(char* scratch, UINT64 status) {
  const char* name = StatusName(status);
  // Formats through FormatWithFlags into the 38-character scratch, so a name longer than 37
  // characters is cut.
  if (name != nullptr) return FormatWithFlags(scratch, kScratchSize, 0, "%a", name);
  return FormatWithFlags(scratch, kScratchSize, 0, "%08X", static_cast<UINT32>(status));
}

template <typename Fmt>
UINT16 Char(const Fmt* p) {
  return sizeof(Fmt) == 1 ? static_cast<UINT8>(*p) : static_cast<UINT16>(*p);
}

template <typename Fmt, typename Out>
UINTN Run(Out* buffer, UINTN size, UINTN flags, const Fmt* format, FormatArgs args) {
  const bool counting = (flags & kFormatCountOnly) != 0;
  // The limit keeps one slot for the terminator; size is at least 1 here because FormatCore
  // refuses 0 outside counting mode.
  Sink<Out> sink(buffer, counting ? 0 : size - 1, counting);
  ArgReader reader(args);
  // Only the mode flags carry into each conversion's Spec; the parsed flags start fresh.
  const UINTN modeFlags = flags & (kFormatOutputWide | kFormatFormatWide | kFormatCountOnly);

  const Fmt* p = format;
  while (!sink.Full()) {
    UINT16 c = Char(p);
    if (c == 0) break;
    if (c != '%') {
      // Line ends become CR LF: a lone LF, LF followed by CR and CR followed by LF each give one
      // CR LF pair; a lone CR is written as itself.
      if (c == '\n') {
        sink.Put('\r');
        sink.Put('\n');
        ++p;
        if (Char(p) == '\r') ++p;
      } else if (c == '\r' && Char(p + 1) == '\n') {
        sink.Put('\r');
        sink.Put('\n');
        p += 2;
      } else {
        sink.Put(c);
        ++p;
      }
      continue;
    }

    // A conversion: flags, width, precision, length mark, type.
    ++p;
    Spec spec{modeFlags, 0, 1};
    bool inPrecision = false;
    bool widthDigits = false;
    bool ended = false;
    for (;;) {
      c = Char(p);
      if (c == 0) {
        ended = true;
        break;
      }
      if (c == '-') {
        spec.flags |= kFormatLeftJustify;
      } else if (c == '+') {
        spec.flags |= kFormatPrefixSign;
      } else if (c == ' ') {
        spec.flags |= kFormatPrefixBlank;
      } else if (c == ',') {
        spec.flags |= kFormatComma;
      } else if (c == '0' && !inPrecision && !widthDigits) {
        spec.flags |= kFormatPadZero;
      } else if (c >= '0' && c <= '9') {
        UINTN& target = inPrecision ? spec.precision : spec.width;
        if (!inPrecision) {
          spec.flags |= kFormatWidthGiven;
          // The first digit resets the width, replacing one set earlier by '*'.
          if (!widthDigits) target = 0;
          widthDigits = true;
        }
        target = Clamp(static_cast<UINT64>(target) * 10 + (c - '0'));
      } else if (c == '.') {
        inPrecision = true;
        spec.flags |= kFormatPrecisionGiven;
        // A bare '.' leaves precision 0, so "%.d" of 0 prints nothing.
        spec.precision = 0;
      } else if (c == '*') {
        // Each '*' consumes a slot before the value's slot.
        const UINTN v = Clamp(reader.Next());
        if (inPrecision) {
          spec.precision = v;
        } else {
          spec.width = v;
          spec.flags |= kFormatWidthGiven;
        }
      } else if (c == 'l' || c == 'L') {
        spec.flags |= kFormatLong;
      } else {
        break;
      }
      ++p;
    }
    // A format that ends inside a conversion emits nothing for it.
    if (ended) break;
    ++p;  // past the type character
    // The blank prefix is used only when '+' is absent.
    if (spec.flags & kFormatPrefixSign) spec.flags &= ~kFormatPrefixBlank;

    switch (c) {
      case 'd':
        EmitNumber(sink, spec, reader.Next(), true);
        break;
      case 'u':
        // %u never shows a '+' sign.
        spec.flags = (spec.flags & ~kFormatPrefixSign) | kFormatUnsigned;
        EmitNumber(sink, spec, reader.Next(), false);
        break;
      case 'X':
        // 'X' adds zero padding, which takes effect only with a width: "%8X" of 0x1F gives
        // 0000001F, where "%8x" pads with blanks.
        spec.flags |= kFormatPadZero;
        [[fallthrough]];
      case 'x':
        spec.flags |= kFormatHex;
        EmitNumber(sink, spec, reader.Next(), false);
        break;
      case 'p':
        // Pointers print as 64-bit hex; without a width the zero padding adds nothing.
        spec.flags =
            (spec.flags & ~(kFormatPrefixSign | kFormatPrefixBlank)) | kFormatHex | kFormatPadZero | kFormatLong;
        EmitNumber(sink, spec, reader.Next(), false);
        break;
      case 'a': {
        const auto* s = reinterpret_cast<const CHAR8*>(reader.Next());
        EmitString(sink, spec, s != nullptr ? s : kNullString);
        break;
      }
      // Both 's' and 'S' take a UTF-16 string.
      case 's':
      case 'S': {
        spec.flags |= kFormatArgumentWide;
        const auto* s = reinterpret_cast<const CHAR16*>(reader.Next());
        if (s != nullptr) {
          EmitString(sink, spec, s);
        } else {
          EmitString(sink, spec, kNullString);
        }
        break;
      }
      case 'c': {
        spec.flags |= kFormatArgumentWide;
        // The low 16 bits of the slot form a one-character UTF-16 string.
        const CHAR16 one[2] = {static_cast<CHAR16>(reader.Next() & 0xFFFF), 0};
        EmitString(sink, spec, one);
        break;
      }
      case 'g': {
        const void* g = reinterpret_cast<const void*>(reader.Next());
        if (g == nullptr) {
          EmitString(sink, spec, kNullGuid);
          break;
        }
        EFI_GUID guid;
        MemMove(&guid, g, sizeof(guid));  // the argument need not be aligned
        char scratch[kScratchSize];
        // Data1 as 8 hex digits, Data2 and Data3 as 4, and the eight Data4 bytes as 2 each: 36
        // characters, which fit the scratch with its terminator.
        FormatWithFlags(scratch, kScratchSize, 0, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", guid.Data1,
                        guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                        guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
        EmitString(sink, spec, scratch);
        break;
      }
      case 't': {
        const void* t = reinterpret_cast<const void*>(reader.Next());
        if (t == nullptr) {
          EmitString(sink, spec, kNullTime);
          break;
        }
        EFI_TIME time;
        MemMove(&time, t, sizeof(time));
        char scratch[kScratchSize];
        // Month/day/year, two blanks, hour:minute; seconds are not shown.
        FormatWithFlags(scratch, kScratchSize, 0, "%02d/%02d/%04d  %02d:%02d", time.Month, time.Day, time.Year,
                        time.Hour, time.Minute);
        EmitString(sink, spec, scratch);
        break;
      }
      case 'r': {
        char scratch[kScratchSize];
        StatusText(scratch, reader.Next());
        EmitString(sink, spec, scratch);
        break;
      }
      // A line end right after '%' is treated like one in plain text.
      case '\n':
        sink.Put('\r');
        sink.Put('\n');
        if (Char(p) == '\r') ++p;
        break;
      case '\r':
        sink.Put('\r');
        if (Char(p) == '\n') {
          sink.Put('\n');
          ++p;
        }
        break;
      default: {
        // Any other character, '%' included, is written as itself.
        const CHAR16 one[2] = {static_cast<CHAR16>(c), 0};
        // "%%" gives '%', and the parsed width still applies: "%3%" gives two blanks then '%'.
        EmitString(sink, spec, one);
        break;
      }
    }
  }

  // Position is at most size - 1 here, so the terminator always fits.
  if (!counting) buffer[sink.Position()] = 0;
  // In counting mode this is the full length, whatever the buffer size.
  return sink.Position();
}

template <typename Fmt>
UINTN Dispatch(void* buffer, UINTN size, UINTN flags, const Fmt* format, FormatArgs args) {
  // The output character type is fixed here; Run is instantiated for each pairing of format and
  // output width.
  if (flags & kFormatOutputWide) return Run(static_cast<CHAR16*>(buffer), size, flags, format, args);
  return Run(static_cast<CHAR8*>(buffer), size, flags, format, args);
}

}  // namespace

UINTN FormatCore(void* buffer, UINTN size, UINTN flags, const void* format, FormatArgs args) {
  const bool counting = (flags & kFormatCountOnly) != 0;
  if (!counting && size != 0 && buffer == nullptr) return 0;
  if (format == nullptr) return 0;  // refused when size != 0 or counting; otherwise nothing to do
  if (size > kFormatLimit) return 0;
  const bool wideFormat = (flags & kFormatFormatWide) != 0;
  const UINTN formatLength = wideFormat ? WideLengthBounded(static_cast<const CHAR16*>(format))
                                        : AsciiLengthBounded(static_cast<const CHAR8*>(format), kFormatLimit + 1);
  if (formatLength > kFormatLimit) return 0;
  if (!counting && size == 0) return 0;
  if (wideFormat) return Dispatch(buffer, size, flags, static_cast<const CHAR16*>(format), args);
  return Dispatch(buffer, size, flags, static_cast<const CHAR8*>(format), args);
}

UINTN FormatWithFlagsArgs(void* buffer, UINTN size, UINTN flags, const void* format, FormatArgs args) {
  return FormatCore(buffer, size, flags, format, args);
}

UINTN FormatWideArgs(CHAR16* buffer, UINTN bufferSize, const CHAR16* format, FormatArgs args) {
  // bufferSize is in bytes; halving it drops an odd byte, so 9 bytes give 4 characters.
  return FormatCore(buffer, bufferSize / 2, kFormatOutputWide | kFormatFormatWide, format, args);
}
