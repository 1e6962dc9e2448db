/*
 * Maps a 64-bit status to its display name. When the top bit is set, the remaining bits index the
 * error table; otherwise the value itself indexes the warning table. Values past either table, and
 * error index 0, give null.
 */
#include "support/print/status_text.h"

namespace {

constexpr UINT64 kErrorBit = 0x8000000000000000ULL;

constexpr const char* kWarnings[] = {
    "Success",
    "Warning Unknown Glyph",
    "Warning Delete Failure",
    "Warning Write Failure",
    "Warning Buffer Too Small",
    "Warning Stale Data",
};

// Indexed by the error number; index 0 is not an error name.
constexpr const char* kErrors[] = {
    nullptr,
    "Load Error",
    "Invalid Parameter",
    "Unsupported",
    "Bad Buffer Size",
    "Buffer Too Small",
    "Not Ready",
    "Device Error",
    "Write Protected",
    "Out of Resources",
    "Volume Corrupt",
    "Volume Full",
    "No Media",
    "Media changed",
    "Not Found",
    "Access Denied",
    "No Response",
    "No mapping",
    "Time out",
    "Not started",
    "Already started",
    "Aborted",
    "ICMP Error",
    "TFTP Error",
    "Protocol Error",
    "Incompatible Version",
    "Security Violation",
    "CRC Error",
    "End of Media",
    "Reserved (29)",
    "Reserved (30)",
    "End of File",
    "Invalid Language",
    "Compromised Data",
};

}  // namespace

const char* StatusName(UINT64 status) {
  if (status & kErrorBit) {
    // Only the top bit is cleared, so an error whose upper bits are also set, such as the error
    // bit with 0x100000002, gets an index past the 34 entries and yields null.
    const UINT64 index = status & ~kErrorBit;
    return index < sizeof(kErrors) / sizeof(kErrors[0]) ? kErrors[index] : nullptr;
  }
  return status < sizeof(kWarnings) / sizeof(kWarnings[0]) ? kWarnings[status] : nullptr;
}
