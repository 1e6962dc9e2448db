/*
 * Scans a board's HOBs for firmware version HOBs whose stated length leaves element bytes that are
 * not a whole number of elements, and returns one message for each such HOB.
 */
#include "sim/board/hob_findings.h"

#include "support/uefi/firmware_version_hob.h"

namespace sim {

std::vector<std::string> HobFindings(const Board& board) {
  std::vector<std::string> findings;
  std::size_t index = 0;  // among the firmware version HOBs
  for (const BoardHob& hob : board.hobs.hobs) {
    const auto* guid = std::get_if<GuidHob>(&hob);
    if (guid == nullptr || !(guid->name == kFirmwareVersionHobGuid)) continue;
    const std::vector<std::uint8_t>& d = guid->data;
    // Counted before the size checks, so every version HOB takes a number, even one skipped below.
    const std::size_t at = index++;
    if (d.size() < kVersionHobLength + 2) continue;
    const std::size_t length = d[kVersionHobLength] | (d[kVersionHobLength + 1] << 8);
    if (length <= kVersionHobElements || length > d.size()) continue;
    // A stated length of 74 leaves 47 element bytes, and 47 % 28 leaves 19, which is the message
    // the test expects.
    const std::size_t remainder = (length - kVersionHobElements) % kVersionElementSize;
    if (remainder == 0) continue;
    findings.push_back("firmware version HOB " + std::to_string(at) + ": its " +
                       std::to_string(length - kVersionHobElements) + " element bytes end in " +
                       std::to_string(remainder) + " that are not a whole 28-byte element; they are ignored");
  }
  return findings;
}

}  // namespace sim
