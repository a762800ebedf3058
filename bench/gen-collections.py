#!/usr/bin/env python3
"""Writes deterministic collections of short, similar records, the inputs where a split into parts
costs most (fresh models relearn what every record shares):
  amplicons  50,000 amplicons of 380..460 bases (about 21 MB): copies of 30 related 16S-like
             sequences with 1% substitutions and small indels, 60-column lines
  full16s    15,000 full-length 16S-like sequences of about 1,500 bases (about 23 MB), the same way
  reads      150-base reads, both strands, 0.5% errors, sampled at 10x from 2 Mb of a source
             record (human chr20 of the corpus), one line each (about 23 MB)
  strains    8 strains of one bacterial genome (E. coli of the corpus): 0.3% substitutions and
             small indels, one record each in 60-column lines (about 38 MB); long records that
             resemble each other
  species    the same with 6% substitutions and small indels from the source in each (about 12%
             apart): a tenth of their 24-mers shared, where larger parts begin to pay (12%)
Usage: gen-collections.py KIND OUT [SOURCE_FASTA] [SEED]"""
import os
import random
import sys

COMPLEMENT = bytes.maketrans(b"ACGT", b"TGCA")


def mutate(rng, seq, rate):
    out = bytearray()
    for base in seq:
        r = rng.random()
        if r >= rate:
            out.append(base)
        elif r < rate * 0.8:
            out.append(b"ACGT"[rng.randrange(4)])
        elif r < rate * 0.9:
            out.append(base)
            out.append(b"ACGT"[rng.randrange(4)])
        # else: deleted
    return bytes(out)


def wrap(seq, width):
    if width <= 0:
        return seq + b"\n"
    return b"".join(seq[i:i + width] + b"\n" for i in range(0, len(seq), width))


def taxa(rng, length, count):
    root = bytes(rng.choice(b"ACGT") for _ in range(length))
    # A tree of two levels: genera 8% apart, species 2% apart within a genus.
    genera = [mutate(rng, root, 0.08) for _ in range(max(1, count // 5))]
    return [mutate(rng, genera[i % len(genera)], 0.02) for i in range(count)]


def amplicons(rng, out, records, length, spread, width):
    seqs = taxa(rng, length + 200, 30)
    weights = [1.0 / (i + 1) for i in range(len(seqs))]
    for i in range(records):
        t = rng.choices(range(len(seqs)), weights)[0]
        start = rng.randrange(0, 20)
        amp = mutate(rng, seqs[t][start:start + length + rng.randrange(-spread, spread + 1)], 0.01)
        out.write(b">sample%d_%d;otu=%d;size=1\n" % (i % 12 + 1, i + 1, t + 1))
        out.write(wrap(amp, width))


def read_source(path):
    seq = bytearray()
    with open(path, "rb") as f:
        for line in f:
            if line.startswith(b">"):
                if seq:
                    break
                continue
            seq += line.strip().upper()
    return bytes(seq)


def reads(rng, out, source, region_bases, coverage, read_len):
    start = len(source) // 2
    region = source[start:start + region_bases]
    count = region_bases * coverage // read_len
    for i in range(count):
        pos = rng.randrange(0, len(region) - read_len)
        read = region[pos:pos + read_len]
        if b"N" in read:
            continue
        if rng.random() < 0.5:
            read = read.translate(COMPLEMENT)[::-1]
        read = mutate(rng, read, 0.005)[:read_len]
        out.write(b">read%d/1\n" % (i + 1))
        out.write(read + b"\n")


def strains(rng, out, source, count, rate):
    for i in range(count):
        strain = mutate(rng, source, rate)
        out.write(b">strain%d synthetic variant\n" % (i + 1))
        out.write(wrap(strain, 60))


def main():
    kind, path = sys.argv[1], sys.argv[2]
    source = sys.argv[3] if len(sys.argv) > 3 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "corpus", "euk-human-chr20.fa")
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 16)
    with open(path, "wb") as out:
        if kind == "amplicons":
            amplicons(rng, out, 50_000, 420, 40, 60)
        elif kind == "full16s":
            amplicons(rng, out, 15_000, 1_500, 30, 60)
        elif kind == "reads":
            reads(rng, out, read_source(source), 2_000_000, 10, 150)
        elif kind == "strains":
            strains(rng, out, read_source(source), 8, 0.003)
        elif kind == "species":
            strains(rng, out, read_source(source), 8, 0.06)
        else:
            sys.exit("unknown kind: " + kind)


main()
