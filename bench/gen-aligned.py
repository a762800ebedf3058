#!/usr/bin/env python3
"""Writes deterministic multiple alignments in FASTA, every record of a file the same length:
  silva  2,000 16S-like rRNA records (ACGU) of 10,000 columns (about 20 MB) in 60-column lines:
         12 clades of 5 families each, every family with gap columns of its own (its bases moved
         to neighbouring columns here and there), members 1% apart from their family with
         insertions into gap columns and deletions of their own, '.' before the first and after
         the last base, '-' inside, SILVA-like headers (accession.start.end, a taxonomy path)
  wide   300 16S-like DNA records of 50,000 columns (about 15 MB), one line each: 97% gaps, the
         long runs of a wide reference alignment, '-' everywhere (no '.'), 20 families with members
         3% apart, plain names
  pfam   6,000 protein domain records of 420 columns (about 2.6 MB) in 60-column lines, as a
         profile aligner writes them: 250 match columns (upper case, '-' for a deletion) between
         insert columns (lower case, '.' where a record has no insertion), 30 families with members
         10% apart, UniProt-like names with the domain's range
Usage: gen-aligned.py KIND OUT [RECORDS] [SEED]"""
import random
import sys


def mutate(rng, seq, rate, alphabet):
    return [c if rng.random() >= rate else rng.choice(alphabet) for c in seq]


def wrap(row, width):
    if width == 0:
        return row + b"\n"
    return b"".join(row[i:i + width] + b"\n" for i in range(0, len(row), width))


def rrna(rng, out, records, columns, bases, families, member_rate, alphabet, ends, width, header):
    reference = [rng.choice(alphabet) for _ in range(bases)]
    template = sorted(rng.sample(range(300, columns - 300), bases))
    founders = []
    for f in range(families):
        # Each family's bases: the reference 7% apart, some moved to a free neighbouring column.
        seq = mutate(rng, reference, 0.07, alphabet)
        cols = list(template)
        for j in range(1, bases - 1):
            if rng.random() < 0.04:
                lo, hi = cols[j - 1] + 1, cols[j + 1] - 1
                if lo <= hi:
                    cols[j] = rng.randint(lo, hi)
        founders.append((seq, cols))
    for i in range(records):
        f = rng.randrange(families)
        seq, cols = founders[f]
        s = mutate(rng, seq, member_rate, alphabet)
        row = bytearray(b"-" * columns)
        start = rng.randrange(0, 40)
        end = bases - rng.randrange(0, 40)
        for j in range(start, end):
            row[cols[j]] = ord(s[j])
        for _ in range(rng.randrange(0, 4)):  # deletions
            j = rng.randrange(start, end)
            row[cols[j]] = ord("-")
        for _ in range(rng.randrange(0, 3)):  # insertions into the gap columns after a base
            j = rng.randrange(start, end - 1)
            for k in range(cols[j] + 1, min(cols[j + 1], cols[j] + 1 + rng.randrange(1, 4))):
                row[k] = ord(rng.choice(alphabet))
        if ends == ".":
            for k in range(0, cols[start]):
                row[k] = ord(".")
            for k in range(cols[end - 1] + 1, columns):
                row[k] = ord(".")
        out.write(b">" + header(i, f, start, end) + b"\n" + wrap(bytes(row), width))


def silva_header(rng):
    phyla = [b"Proteobacteria", b"Firmicutes", b"Actinobacteriota", b"Bacteroidota"]

    def header(i, f, start, end):
        clade = f // 5
        return b"%s%06d.%d.%d Bacteria;%s;Class%d;Order%d;Family%d;Genus%d;uncultured bacterium" % (
            [b"AB", b"AF", b"JQ", b"KF"][rng.randrange(4)], rng.randrange(1000000), start + 1,
            end + rng.randrange(100), phyla[clade % 4], clade, clade * 2 + f % 2, f, f * 4 + rng.randrange(4))

    return header


def pfam(rng, out, records):
    amino = "ACDEFGHIKLMNPQRSTVWY"
    match = 250
    inserts = sorted(rng.sample(range(1, match), 40))  # after these match columns, insert columns
    widths = {j: rng.randrange(2, 8) for j in inserts}
    reference = [rng.choice(amino) for _ in range(match)]
    founders = [mutate(rng, reference, 0.35, amino) for _ in range(30)]
    for i in range(records):
        f = rng.randrange(30)
        s = mutate(rng, founders[f], 0.10, amino)
        start = rng.randrange(0, 15)
        end = match - rng.randrange(0, 15)
        row = bytearray()
        for j in range(match):
            c = s[j] if start <= j < end and rng.random() >= 0.03 else "-"
            row.append(ord(c))
            if j in widths:
                n = rng.randrange(0, widths[j] + 1) if start <= j < end - 1 and rng.random() < 0.3 else 0
                row += "".join(rng.choice(amino).lower() for _ in range(n)).encode() + b"." * (widths[j] - n)
        name = b"%c%d%c%c%c%d_%s/%d-%d" % (b"OPQ"[rng.randrange(3)], rng.randrange(10), 65 + rng.randrange(26),
                                          65 + rng.randrange(26), 48 + rng.randrange(10), rng.randrange(10),
                                          [b"HUMAN", b"MOUSE", b"YEAST", b"ECOLI", b"ARATH"][f % 5],
                                          10 + start, 10 + end + rng.randrange(20))
        out.write(b">" + name + b"\n" + wrap(bytes(row), 60))


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("silva", "wide", "pfam"):
        sys.exit(__doc__)
    kind = sys.argv[1]
    seed = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    rng = random.Random(seed)
    with open(sys.argv[2], "wb") as out:
        if kind == "silva":
            n = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
            rrna(rng, out, n, 10000, 1500, 60, 0.01, "ACGU", ".", 60, silva_header(rng))
        elif kind == "wide":
            n = int(sys.argv[3]) if len(sys.argv) > 3 else 300
            rrna(rng, out, n, 50000, 1450, 20, 0.03, "ACGT", "-", 0, lambda i, f, s, e: b"seq%05d" % i)
        else:
            pfam(rng, out, int(sys.argv[3]) if len(sys.argv) > 3 else 6000)


main()
