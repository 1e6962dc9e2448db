// Text for XML documents the simulator writes (the boot chart, GDB's library list).
#pragma once

#include <string>

namespace sim {

// `text` as XML character data or an attribute value: the five markup characters
// escaped, control characters (not allowed in XML 1.0) written as spaces.
inline std::string XmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
  }
  return out;
}

}  // namespace sim
