/*
 * Formats firmware values as text for traces and messages. Status codes are named from a table
 * indexed by the code without its error bit. GUIDs use the 8-4-4-4-12 hexadecimal form. Numbers
 * and pointers use 0x-prefixed upper-case hexadecimal, with null pointers as "null".
 */
#include "sim/trace/text.h"

#include <cstdio>

namespace sim {

std::string StatusText(EFI_STATUS status) {
  static const char* const kErrors[] = {
      "EFI_SUCCESS",          "EFI_LOAD_ERROR",           "EFI_INVALID_PARAMETER",
      "EFI_UNSUPPORTED",      "EFI_BAD_BUFFER_SIZE",      "EFI_BUFFER_TOO_SMALL",
      "EFI_NOT_READY",        "EFI_DEVICE_ERROR",         "EFI_WRITE_PROTECTED",
      "EFI_OUT_OF_RESOURCES", "EFI_VOLUME_CORRUPTED",     "EFI_VOLUME_FULL",
      "EFI_NO_MEDIA",         "EFI_MEDIA_CHANGED",        "EFI_NOT_FOUND",
      "EFI_ACCESS_DENIED",    "EFI_NO_RESPONSE",          "EFI_NO_MAPPING",
      "EFI_TIMEOUT",          "EFI_NOT_STARTED",          "EFI_ALREADY_STARTED",
      "EFI_ABORTED",          "EFI_ICMP_ERROR",           "EFI_TFTP_ERROR",
      "EFI_PROTOCOL_ERROR",   "EFI_INCOMPATIBLE_VERSION", "EFI_SECURITY_VIOLATION",
      "EFI_CRC_ERROR",        "EFI_END_OF_MEDIA",
  };
  // Only used when EfiError holds; for example, the error bit plus 14 gives kErrors[14],
  // EFI_NOT_FOUND.
  const EFI_STATUS code = status & ~kEfiErrorBit;
  if (status == EFI_SUCCESS) return kErrors[0];
  if (EfiError(status) && code < sizeof kErrors / sizeof kErrors[0]) return kErrors[code];
  // This error code has no place in the table, so it is matched whole.
  if (status == EFI_END_OF_FILE) return "EFI_END_OF_FILE";
  // Warnings and codes past the table fall back to bare hexadecimal.
  return HexText(status);
}

std::string GuidText(const EFI_GUID* guid) { return guid == nullptr ? std::string("null") : GuidText(*guid); }

std::string GuidText(const EFI_GUID& g) {
  const EFI_GUID* guid = &g;
  // The 36 characters plus the terminator fit in 40.
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid->Data1, guid->Data2,
                guid->Data3, guid->Data4[0], guid->Data4[1], guid->Data4[2], guid->Data4[3], guid->Data4[4],
                guid->Data4[5], guid->Data4[6], guid->Data4[7]);
  return text;
}

std::string HexText(unsigned long long value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", value);
  return text;
}

std::string PointerText(const void* pointer) {
  return pointer == nullptr ? std::string("null") : HexText(reinterpret_cast<unsigned long long>(pointer));
}

}  // namespace sim
