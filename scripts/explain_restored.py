#!/usr/bin/env python3
"""Says whether a restored multi-FASTA file is byte-identical to the original and, when it is not,
what differs and why. Exits 0 when the restored file is the original or exactly what the format
restores from it (records in lines of their first line's length, no empty lines, a final line
feed), 1 otherwise. Usage: explain_restored.py ORIGINAL RESTORED"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from normalise import normalise  # noqa: E402


def plural(n: int, word: str) -> str:
    return f"{n:,} {word}" if n == 1 else f"{n:,} {word}s"


def layout_changes(data: bytes) -> list:
    """What the format's restored form changes in data, as phrases."""
    empty = rewrapped = 0
    i, n = 0, len(data)
    while i < n and data[i] == 0x3E:
        end = data.find(b"\n", i)
        i = n if end < 0 else end + 1
        stop = data.find(b">", i)
        stop = n if stop < 0 else stop
        lines = data[i:stop].split(b"\n")
        if lines and lines[-1] == b"":
            lines.pop()  # the line feed that ends the last line
        empty += sum(1 for line in lines if not line)
        filled = [line for line in lines if line]
        if len(filled) > 1:
            width = len(filled[0])
            if any(len(line) != width for line in filled[:-1]) or len(filled[-1]) > width:
                rewrapped += 1
        i = stop
    changes = []
    if empty:
        changes.append(f"{plural(empty, 'empty line')} dropped")
    if rewrapped:
        changes.append(f"{plural(rewrapped, 'record')} with uneven lines re-wrapped")
    if data and not data.endswith(b"\n"):
        changes.append("a final line feed added")
    return changes


def main() -> int:
    with open(sys.argv[1], "rb") as f:
        original = f.read()
    with open(sys.argv[2], "rb") as f:
        restored = f.read()
    if restored == original:
        print(f"restored byte-identical to {sys.argv[1]} ({len(original):,} bytes)")
        return 0
    if restored == normalise(original):
        changes = layout_changes(original)
        why = ", ".join(changes) if changes else "the line layout changed"
        print(f"restored with the same records and sequences, not byte-identical: {why} "
              "(records come back in lines of their first line's length)")
        return 0
    at = next((k for k, (a, b) in enumerate(zip(restored, normalise(original))) if a != b),
              min(len(restored), len(normalise(original))))
    print(f"restored text is WRONG: it differs from the expected text at byte {at:,}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
