"""The workflow's table: a header, a line per file sorted by name, and a line of totals.

The columns are those of every earlier version, then status: "ok", or "failed:STEP" (compress, test
or stats) for a file that a run with --keep-going did not get through; such a line has its bytes on
disk and "-" for what was not measured. The totals add the files that got through and say "ok", or
"partial" when some failed."""
import os
import re
import tempfile

COLUMNS = ["file", "input_bytes", "fasta_bytes", "svk_bytes", "ratio", "compress_s", "test_s", "status"]


def shown(name):
    """A file's name as the table shows it: as it is, but for the control characters (a tab or a
    line break would split the table), written %XX."""
    return re.sub(r"[\x00-\x1f\x7f]", lambda c: f"%{ord(c.group()):02X}", name)


def read_rows(paths):
    """The line of every file, as stats.py wrote it: name, then the six measures (split from the
    right, since a name may hold a tab)."""
    rows = []
    for path in paths:
        with open(path, encoding="utf-8", errors="surrogateescape") as line:
            rows.append(line.read().removesuffix("\n").rsplit("\t", 6))
    return rows


def write(output, rows, failed):
    """rows: from read_rows; failed: {name: (input path, step)} of the files that did not get through."""
    sizes = [sum(int(row[k]) for row in rows) for k in (1, 2, 3)]
    times = [sum(float(row[k]) for row in rows) for k in (5, 6)]
    ratio = f"{sizes[1] / sizes[2]:.3f}" if sizes[2] else "-"
    lines = [[*row, "ok"] for row in rows]
    for name, (path, step) in failed.items():
        size = os.path.getsize(path) if os.path.exists(path) else "-"
        lines.append([name, size, "-", "-", "-", "-", "-", f"failed:{step}"])
    lines.sort(key=lambda line: line[0])
    total = ["total", *sizes, ratio, *(f"{t:.2f}" for t in times), "partial" if failed else "ok"]
    # Written beside the table and renamed over it, so that no half-written table is ever read.
    folder = os.path.dirname(os.path.abspath(output))
    os.makedirs(folder, exist_ok=True)
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".report.", suffix=".tsv")
    try:
        with open(handle, "w", encoding="utf-8", errors="surrogateescape") as out:
            for line in [COLUMNS, *lines, total]:
                print(shown(str(line[0])), *line[1:], sep="\t", file=out)
        os.chmod(temporary, 0o644)
        os.replace(temporary, output)
    except BaseException:
        os.unlink(temporary)
        raise
