// `boardsim aml`: the AML of one table file as the ACPI table store's SDT protocol sees
// it, for firmware engineers. The file is installed into a fresh store on a simulated
// board through InstallAcpiTable; a wrong checksum or a header Length that disagrees with
// the file is reported on `err` and the table is walked anyway.
//
// boardsim aml tree TABLE.dat
//   Every object GetChild yields, depth first from the table handle, one line each:
//     0xOFFSET 0xSIZE <two spaces per level>OPCODE[ NAME]
//   OFFSET is where the object starts in the file, SIZE its full encoded size, OPCODE its
//   name in the AML grammar ("DeviceOp"), NAME the NameString a naming object defines,
//   written as iasl lists names ("\_SB_.PCI0").
//   Exit 0 when the walk reached the table's end, 1 when it stopped at AML that does not
//   decode (the lines before it are printed, the place on `err`), 2 on bad input.
//
// boardsim aml find TABLE.dat PATH...
//   FindPath from the table handle for each ASL path, one line each:
//     PATH<TAB>0xOFFSET<TAB>OPCODE    (the object's first byte in the file)
//     PATH<TAB>not found
//   The path "\" names the whole table: offset 0x0, "DefinitionBlock".
//   Exit 0 when every path was found, 1 when one was not, 2 on bad input: a file that
//   cannot be read or is not a table of AML, a path that is not an ASL path, or AML that
//   does not decode (those paths print "not found", the reason goes to `err`).
#pragma once

#include <ostream>
#include <string>
#include <vector>

int RunAmlTreeCommand(const std::string& tableFile, std::ostream& out, std::ostream& err);
int RunAmlFindCommand(const std::string& tableFile, const std::vector<std::string>& paths, std::ostream& out,
                      std::ostream& err);
