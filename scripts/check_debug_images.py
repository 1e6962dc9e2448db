#!/usr/bin/python3
"""Checks that each firmware image's debug copy (debug/<Name>.debug.efi beside it) lays out
its sections as the shipped image does, so that a debugger placing the copy at the image's
load address finds every function and global where the image has it. The copy may add
debug sections after the image's own and the debug directory at the end of .rdata. Prints
how many code bytes differ (the debug build's code for a few functions differs slightly)."""
import os
import sys

import pefile


def sections(pe):
    return {s.Name.rstrip(b"\0").decode(errors="replace"): s for s in pe.sections}


def check(path):
    name = os.path.basename(path)[: -len(".efi")]
    debug = os.path.join(os.path.dirname(path), "debug", name + ".debug.efi")
    if not os.path.exists(debug):
        return [f"no debug copy {debug}"], 0
    shipped, copy = pefile.PE(path), pefile.PE(debug)
    problems = []
    if shipped.OPTIONAL_HEADER.ImageBase != copy.OPTIONAL_HEADER.ImageBase:
        problems.append("preferred base differs")
    if shipped.OPTIONAL_HEADER.AddressOfEntryPoint != copy.OPTIONAL_HEADER.AddressOfEntryPoint:
        problems.append("entry point differs")
    ours, theirs = sections(shipped), sections(copy)
    for sname, s in ours.items():
        t = theirs.get(sname)
        if t is None:
            problems.append(f"{sname} missing from the debug copy")
            continue
        if s.VirtualAddress != t.VirtualAddress:
            problems.append(f"{sname} at 0x{t.VirtualAddress:X}, not 0x{s.VirtualAddress:X}")
        grows = sname == ".rdata" and t.Misc_VirtualSize >= s.Misc_VirtualSize
        if s.Misc_VirtualSize != t.Misc_VirtualSize and not grows:
            problems.append(f"{sname} is 0x{t.Misc_VirtualSize:X} bytes, not 0x{s.Misc_VirtualSize:X}")
    text = ours.get(".text"), theirs.get(".text")
    differing = 0
    if all(text):
        a, b = text[0].get_data(), text[1].get_data()
        differing = sum(1 for x, y in zip(a, b) if x != y)
    return problems, differing


def main(paths):
    bad = 0
    for path in paths:
        problems, differing = check(path)
        name = os.path.basename(path)
        if problems:
            bad += 1
            print(f"{name}: debug copy: " + "; ".join(problems))
        else:
            print(f"{name}: debug copy lines up ({differing} code bytes differ)")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
