#!/usr/bin/env python3
"""Writes a deterministic multi-FASTA file of about SIZE bytes of DNA with repeats, in records of
about 50 MB and lines of 60 characters (already in the form SorvikD restores, so cmp works).
Usage: gen-dna.py SIZE OUT [SEED]"""
import random
import sys

size, out = int(sys.argv[1]), sys.argv[2]
rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
table = bytes(b"ACGT"[i & 3] for i in range(256))
record_bases = 50_000_000
written, record = 0, 0
with open(out, "wb") as f:
    while written < size:
        header = b">synthetic_%d generated DNA with repeats\n" % record
        bases = min(record_bases, max(1, (size - written - len(header)) * 60 // 61))
        seq = bytearray()
        while len(seq) < bases:
            if len(seq) > 100_000 and rng.random() < 0.3:
                start = rng.randrange(0, len(seq) - 50_000)
                seq += seq[start:start + rng.randrange(1_000, 50_000)]
            else:
                seq += rng.randbytes(rng.randrange(1_000, 200_000)).translate(table)
        del seq[bases:]
        f.write(header)
        view = memoryview(seq)
        f.write(b"\n".join(view[i:i + 60] for i in range(0, bases, 60)) + b"\n")
        written += len(header) + bases + (bases + 59) // 60
        record += 1
