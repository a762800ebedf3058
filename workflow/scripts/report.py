"""The workflow's table: a header, the line of every file as stats.py wrote it, and the totals."""

COLUMNS = ["file", "input_bytes", "fasta_bytes", "svk_bytes", "ratio", "compress_s", "test_s"]


def main(snakemake):
    rows = []
    for path in snakemake.input:
        with open(path) as line:
            rows.append(line.read().rstrip("\n").split("\t"))
    sizes = [sum(int(row[k]) for row in rows) for k in (1, 2, 3)]
    times = [sum(float(row[k]) for row in rows) for k in (5, 6)]
    ratio = f"{sizes[1] / sizes[2]:.3f}" if sizes[2] else "-"
    with open(snakemake.output[0], "w") as out:
        for row in [COLUMNS, *rows, ["total", *sizes, ratio, *(f"{t:.2f}" for t in times)]]:
            print(*row, sep="\t", file=out)


main(snakemake)  # noqa: F821 - given by Snakemake's script directive
