// `boardsim mtrr plan MAP.json`: runs the firmware's MTRR calculator on a described
// processor and register set, for firmware engineers planning memory types.
//
// MAP.json:
//   {"address_width": 39, "vcnt": 10, "default_type": "UC",
//    "variable": [{"base": "0x0", "mask": "0x7F80000000", "type": "WB"}],
//    "requests": [{"base": "0x0", "length": "0x80000000", "type": "WB"}]}
// Types are UC, WC, WT, WP or WB; numbers are hex strings ("0x...") or JSON integers;
// "variable" (optional) lists the current valid variable MTRRs, masks without the valid
// bit. The fixed registers start out holding the default type everywhere.
//
// The requests are applied in order to one settings block. Output: a line
//   REFUSED<TAB>base=0x...<TAB>length=0x...<TAB>type=WB<TAB>EFI_OUT_OF_RESOURCES
// for each request the calculator refuses; then one line per valid variable MTRR,
//   MTRR<TAB>base=0x...<TAB>mask=0x...<TAB>type=WB   (mask without the valid bit)
// then the effective memory map (fixed registers below 1 MiB included), one line per range,
//   RANGE<TAB>0xSTART<TAB>0xEND<TAB>TYPE   (END exclusive).
#pragma once

#include <ostream>
#include <string>

// Returns 0 when every request was applied, 1 when any was refused, 2 when the file
// cannot be read or is malformed (one line on `err`, nothing on `out`).
int RunMtrrPlanCommand(const std::string& mapFile, std::ostream& out, std::ostream& err);
