"""One line of the workflow's table: a file (its real name), its bytes on disk, its FASTA bytes
(after gzip), the encoded bytes, FASTA / encoded, and the seconds that compressing and testing
took."""
import gzip
import os
import urllib.parse


def fasta_bytes(path):
    if not path.endswith(".gz"):
        return os.path.getsize(path)
    total = 0
    with gzip.open(path, "rb") as text:
        while chunk := text.read(1 << 20):
            total += len(chunk)
    return total


def seconds(benchmark):
    with open(benchmark) as table:
        header, values = table.readline().split("\t"), table.readline().split("\t")
    return float(values[header.index("s")])


def main(snakemake):
    source, svk = snakemake.input.source, snakemake.input.svk
    fasta, encoded = fasta_bytes(source), os.path.getsize(svk)
    name = urllib.parse.unquote(snakemake.wildcards.sample, errors="surrogateescape")
    row = [name, os.path.getsize(source), fasta, encoded, f"{fasta / encoded:.3f}",
           f"{seconds(snakemake.input.compress_time):.2f}", f"{seconds(snakemake.input.test_time):.2f}"]
    with open(snakemake.output[0], "w", encoding="utf-8", errors="surrogateescape") as out:
        print(*row, sep="\t", file=out)


main(snakemake)  # noqa: F821 - given by Snakemake's script directive
