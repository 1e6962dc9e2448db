/*
 * Text forms for runtime-service trace lines: GUIDs in 8-4-4-4-12 upper-case hexadecimal, status
 * codes by name or as 16-digit hexadecimal, UTF-16 strings converted to UTF-8, and reset types by
 * enumerator name or decimal value.
 */
#include "sim/vars/rt_text.h"

#include <cstdio>

namespace sim::rt_text {

std::string Guid(const EFI_GUID& g) {
  // Holds exactly 36 characters and the terminator.
  char text[37];
  std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::string Status(EFI_STATUS status) {
  static constexpr const char* kErrors[] = {
      nullptr,
      "EFI_LOAD_ERROR",
      "EFI_INVALID_PARAMETER",
      "EFI_UNSUPPORTED",
      "EFI_BAD_BUFFER_SIZE",
      "EFI_BUFFER_TOO_SMALL",
      "EFI_NOT_READY",
      "EFI_DEVICE_ERROR",
      "EFI_WRITE_PROTECTED",
      "EFI_OUT_OF_RESOURCES",
      "EFI_VOLUME_CORRUPTED",
      "EFI_VOLUME_FULL",
      "EFI_NO_MEDIA",
      "EFI_MEDIA_CHANGED",
      "EFI_NOT_FOUND",
      "EFI_ACCESS_DENIED",
      "EFI_NO_RESPONSE",
      "EFI_NO_MAPPING",
      "EFI_TIMEOUT",
      "EFI_NOT_STARTED",
      "EFI_ALREADY_STARTED",
      "EFI_ABORTED",
      "EFI_ICMP_ERROR",
      "EFI_TFTP_ERROR",
      "EFI_PROTOCOL_ERROR",
      "EFI_INCOMPATIBLE_VERSION",
      "EFI_SECURITY_VIOLATION",
      "EFI_CRC_ERROR",
  };
  // Success is named separately; slot 0 is null, so the error bit alone prints as hexadecimal.
  if (status == EFI_SUCCESS) return "EFI_SUCCESS";
  if (EfiError(status)) {
    UINT64 code = status & ~kEfiErrorBit;
    if (code < sizeof(kErrors) / sizeof(kErrors[0]) && kErrors[code] != nullptr) return kErrors[code];
  }
  char text[32];
  // Zero-padded to 16 digits, for example 0x000000000000002A.
  std::snprintf(text, sizeof(text), "0x%016llX", static_cast<unsigned long long>(status));
  return text;
}

std::string Utf8(std::u16string_view text) {
  std::string out;
  // A lower bound only: characters from U+0080 up take two to four bytes.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A high surrogate followed by a low one forms one code point; for example, D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    // UTF-8 uses one to four bytes depending on the code point's size, and the high bits of the
    // first byte tell how many follow.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string ResetType(EFI_RESET_TYPE type) {
  switch (type) {
    case EfiResetCold:
      return "EfiResetCold";
    case EfiResetWarm:
      return "EfiResetWarm";
    case EfiResetShutdown:
      return "EfiResetShutdown";
    case EfiResetPlatformSpecific:
      return "EfiResetPlatformSpecific";
  }
  // Any other value prints as its decimal number.
  return std::to_string(static_cast<UINT32>(type));
}

}  // namespace sim::rt_text
