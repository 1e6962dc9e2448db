#!/usr/bin/python3
"""Checks that every firmware image is a PE32+ x86-64 EFI boot-service driver with base
relocations and no imports, and prints each image's size."""
import os
import sys

import pefile

MACHINE_AMD64 = 0x8664
PE32_PLUS = 0x20B
SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11
DIR_IMPORT = 1
DIR_BASERELOC = 5


def check(path):
    problems = []
    pe = pefile.PE(path, fast_load=True)
    if pe.FILE_HEADER.Machine != MACHINE_AMD64:
        problems.append(f"machine 0x{pe.FILE_HEADER.Machine:04X}")
    if pe.OPTIONAL_HEADER.Magic != PE32_PLUS:
        problems.append(f"magic 0x{pe.OPTIONAL_HEADER.Magic:X}")
    if pe.OPTIONAL_HEADER.Subsystem != SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER:
        problems.append(f"subsystem {pe.OPTIONAL_HEADER.Subsystem}")
    dirs = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    if len(dirs) <= DIR_BASERELOC or dirs[DIR_BASERELOC].Size == 0:
        problems.append("no base relocations")
    if len(dirs) > DIR_IMPORT and dirs[DIR_IMPORT].Size != 0:
        problems.append("has an import table")
    return problems


def main(paths):
    if not paths:
        print("no firmware images to check", file=sys.stderr)
        return 1
    failed = 0
    for path in sorted(paths):
        problems = check(path)
        name = os.path.basename(path)
        size = os.path.getsize(path)
        if problems:
            failed += 1
            print(f"FAIL {name}: {', '.join(problems)}")
        else:
            print(f"ok   {name:24} {size:8} bytes  PE32+ x86-64, subsystem 11, relocations, no imports")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
