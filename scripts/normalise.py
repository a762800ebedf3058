#!/usr/bin/env python3
"""Prints the text that SorvikD restores from a multi-FASTA file: each record's header line, then its
sequence (every byte but line feeds up to the next '>') in lines of the record's first non-empty
line's length, the last line shorter and ended by a line feed. Usage: normalise.py IN [OUT]"""
import sys


def normalise(data: bytes) -> bytes:
    out = bytearray()
    i, n = 0, len(data)
    while i < n and data[i] == 0x3E:  # '>'
        end = data.find(b"\n", i)
        end = n - 1 if end < 0 else end
        out += data[i:end + 1]
        i = end + 1
        stop = data.find(b">", i)
        stop = n if stop < 0 else stop
        lines = data[i:stop].split(b"\n")
        seq = b"".join(lines)
        width = 0
        for k, line in enumerate(lines):
            if line and k < len(lines) - 1:
                width = len(line)
                break
        if width == 0 or width == len(seq):
            width = len(seq)
        for k in range(0, len(seq), max(width, 1)):
            out += seq[k:k + width] + b"\n"
        i = stop
    return bytes(out)


if __name__ == "__main__":
    with open(sys.argv[1], "rb") as f:
        result = normalise(f.read())
    if len(sys.argv) > 2:
        with open(sys.argv[2], "wb") as f:
            f.write(result)
    else:
        sys.stdout.buffer.write(result)
