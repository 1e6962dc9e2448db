#include "acpi_table_manager/aml/asl_path.h"

#include "support/lib/pool.h"

namespace {

constexpr UINTN kMaxSegments = 255;

bool LeadChar(CHAR8 c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool Digit(CHAR8 c) { return c >= '0' && c <= '9'; }

struct PathShape {
  bool absolute;
  UINTN parents;       // '^' characters
  UINTN segments;      // four-character segments
  const CHAR8* first;  // the first segment's text
};

// Checks the text and counts its parts; false when it does not convert.
bool PathShapeRead(const CHAR8* text, PathShape* shape) {
  if (text == nullptr) return false;
  *shape = {false, 0, 0, nullptr};
  const CHAR8* at = text;
  if (*at == '\\') {
    shape->absolute = true;
    ++at;
  } else {
    while (*at == '^') {
      if (++shape->parents > kAslMaxParentPrefixes) return false;
      ++at;
    }
  }
  shape->first = at;
  // Only the root may stand alone; every other path names at least one segment.
  if (*at == 0) return shape->absolute;
  for (;;) {
    const UINTN n = AslSegmentLength(at);
    if (n == 0 || ++shape->segments > kMaxSegments) return false;
    at += n;
    if (*at == 0) return true;
    ++at;  // the '.' separator; an empty segment after it fails above
  }
}

}  // namespace

UINTN AslSegmentLength(const CHAR8* text) {
  if (text == nullptr) return 0;
  UINTN n = 0;
  while (text[n] != 0 && text[n] != '.') {
    if (n == 4) return 0;  // a fifth character
    if (!LeadChar(text[n]) && !Digit(text[n])) return 0;
    ++n;
  }
  // Four characters need the lead character; up to three may all be digits and such.
  if (n == 0 || (n == 4 && !LeadChar(text[0]))) return 0;
  return n;
}

UINTN AslPathMeasure(const CHAR8* text) {
  PathShape shape{};
  if (!PathShapeRead(text, &shape)) return 0;
  const UINTN prefix = shape.absolute ? 1 : shape.parents;
  const UINTN multi = shape.segments > 2 ? 2 : (shape.segments == 2 ? 1 : 0);
  return prefix + multi + 4 * shape.segments + 1;
}

UINT8* AslPathToAml(const CHAR8* text) {
  PathShape shape{};
  if (!PathShapeRead(text, &shape)) return nullptr;
  UINT8* out = static_cast<UINT8*>(PoolAlloc(AslPathMeasure(text)));
  if (out == nullptr) return nullptr;

  UINT8* w = out;
  if (shape.absolute) {
    *w++ = '\\';
  } else {
    for (UINTN i = 0; i < shape.parents; ++i) *w++ = '^';
  }
  if (shape.segments > 2) {
    *w++ = 0x2F;  // MultiNamePrefix
    *w++ = static_cast<UINT8>(shape.segments);
  } else if (shape.segments == 2) {
    *w++ = 0x2E;  // DualNamePrefix
  }
  const CHAR8* at = shape.first;
  for (UINTN s = 0; s < shape.segments; ++s) {
    const UINTN n = AslSegmentLength(at);
    for (UINTN k = 0; k < 4; ++k) {
      CHAR8 c = k < n ? at[k] : '_';
      if (c >= 'a' && c <= 'z') c = static_cast<CHAR8>(c - 'a' + 'A');
      *w++ = static_cast<UINT8>(c);
    }
    at += n + 1;
  }
  *w = 0;
  return out;
}
