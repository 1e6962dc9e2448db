#!/usr/bin/env python3
"""Writes the default board's "NHLT" table (audio endpoints), which iasl cannot compile.

The table is the 36-byte description header, the endpoint count and one capture
endpoint for digital microphones, without capabilities or formats.
Usage: nhlt.py OUTPUT
"""
import struct
import sys


def endpoint():
    # Endpoint descriptor: length, link type (2: PDM), instance, vendor, device,
    # revision, subsystem, device type (0: PDM microphones), direction (1: capture),
    # virtual bus, then empty capabilities (size 0) and no formats (count 0).
    body = struct.pack("<BBHHHIBBB", 2, 0, 0x8086, 0xAE20, 1, 0, 0, 1, 0)
    body += struct.pack("<I", 0) + struct.pack("<B", 0)
    return struct.pack("<I", 4 + len(body)) + body


def main():
    endpoints = endpoint()
    length = 36 + 1 + len(endpoints)
    header = struct.pack("<4sIBB6s8sI4sI", b"NHLT", length, 0, 0, b"BRDSIM", b"BRDSIMNH", 1, b"BSIM", 1)
    table = bytearray(header + struct.pack("<B", 1) + endpoints)
    table[9] = (-sum(table)) & 0xFF
    with open(sys.argv[1], "wb") as out:
        out.write(table)


if __name__ == "__main__":
    main()
