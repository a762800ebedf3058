"""The sorvik module against the FASTA fixtures of the repository: round trips, the file the sorvik
command writes, listing, records and regions by name (as pysam's FastaFile and pyfaidx's Fasta read
them, and against the real pysam and pyfaidx where they are installed), errors, and threads."""
import importlib.util
import os
import pathlib
import random
import re
import subprocess
import sys
import tempfile
import shutil
import threading
import unittest

import sorvik

try:
    import pysam
except ImportError:
    pysam = None
try:
    import pyfaidx
except ImportError:
    pyfaidx = None

SOURCE = pathlib.Path(os.environ.get("SORVIK_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
FIXTURES = SOURCE / "tests" / "fixtures"
DATA = SOURCE / "tests" / "data"
CLI = os.environ.get("SORVIK_CLI")

_location = importlib.util.spec_from_file_location("normalise", SOURCE / "scripts" / "normalise.py")
normalise = importlib.util.module_from_spec(_location)
_location.loader.exec_module(normalise)


def headers_of(path):
    """The header line of every record, without '>' and its line end."""
    return [os.fsdecode(line[1:].rstrip(b"\r")) for line in path.read_bytes().split(b"\n") if line.startswith(b">")]


def reverse_complement(bases):
    return bases[::-1].translate(str.maketrans("ACGTNacgtnRYKMSWBDHVXrykmswbdhvx", "TGCANtgcanYRMKSWVHDBXyrmkswvhdbx"))


def records_of(path):
    """(name, bases) of every record, read plainly: the name is the header up to its first white space, and
    the bases are the characters of the sequence lines without their line ends (LF or CR LF)."""
    records = []
    for line in path.read_bytes().split(b"\n"):
        if line.startswith(b">"):
            name = re.match(rb"[^ \t\r\n\v\f]*", line[1:]).group()
            records.append([os.fsdecode(name), ""])
        elif records:
            records[-1][1] += line.decode("ascii").replace("\r", "")
    return [tuple(r) for r in records]


class Work(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.work = pathlib.Path(self._dir.name)

    def tearDown(self):
        self._dir.cleanup()

    def compressed(self, source, **options):
        out = self.work / (source.name + ".svk")
        sorvik.compress(source, out, **options)
        return out


class RoundTrip(Work):
    CASES = [  # fixture, options
        (DATA / "vir-3genomes.fa", {}),  # an empty line, which the layout section brings back
        (DATA / "edge-crlf-genes.fa", {"preset": 1, "threads": 1}),
        (FIXTURES / "protein.faa", {"preset": 3}),
        (FIXTURES / "header-all-bytes.fa", {"check": False}),
    ]

    def test_restores_the_input_or_what_the_format_restores(self):
        # With the footer the input comes back byte for byte; without it, the format's own text.
        for source, options in self.CASES:
            with self.subTest(source=source.name, **options):
                restored = self.work / "restored.fa"
                sorvik.decompress(self.compressed(source, **options), restored)
                want = source.read_bytes() if options.get("check", True) else normalise.normalise(source.read_bytes())
                self.assertEqual(restored.read_bytes(), want)

    @unittest.skipUnless(CLI, "SORVIK_CLI names the sorvik command")
    def test_writes_the_bytes_of_the_sorvik_command(self):
        for source in (DATA / "vir-3genomes.fa", FIXTURES / "many-records.fa"):
            for preset in (1, 2):
                with self.subTest(source=source.name, preset=preset):
                    ours = self.compressed(source, preset=preset, threads=3).read_bytes()
                    theirs = subprocess.run([CLI, f"-{preset}", "-T", "1", "-q", "-c", source],
                                            check=True, capture_output=True).stdout
                    self.assertEqual(ours, theirs)

    @unittest.skipUnless(CLI, "SORVIK_CLI names the sorvik command")
    def test_plans_the_parts_of_the_sorvik_command(self):
        # Two long records of random bases just over the part size that the command prints: two
        # parts, as sorvik codes them (shorter records, and records that resemble each other, get
        # larger parts).
        defaults = subprocess.run([CLI, "--defaults"], check=True, capture_output=True, text=True).stdout
        part_bytes = int(re.search(r"^part-bytes (\d+)$", defaults, re.M).group(1))
        rng, half = random.Random(7), part_bytes // 2 + 1
        bases = bytes(b"ACGT"[i % 4] for i in range(256))
        source = self.work / "big.fa"
        with open(source, "wb") as out:
            for name in (b"big1", b"big2"):
                seq = rng.randbytes(half).translate(bases)
                out.write(b">" + name + b"\n" + b"".join(seq[i:i + 60] + b"\n" for i in range(0, half, 60)))
        ours = self.compressed(source, preset=1)
        theirs = subprocess.run([CLI, "-1", "-q", "-c", source], check=True, capture_output=True).stdout
        self.assertEqual(ours.read_bytes(), theirs)
        listing = subprocess.run([CLI, "-l", ours], check=True, capture_output=True, text=True).stdout
        self.assertIn(" in 2 part(s), ", listing.splitlines()[0])


class Records(Work):
    FILES = [DATA / "vir-3genomes.fa", FIXTURES / "ten-records.fa", FIXTURES / "header-all-bytes.fa"]

    def test_lists_names_and_lengths_in_file_order(self):
        for source in self.FILES:
            with self.subTest(source=source.name), sorvik.open(self.compressed(source)) as f:
                expected = [(name, len(bases)) for name, bases in records_of(source)]
                self.assertEqual(f.records, expected)
                self.assertEqual(len(f), len(expected))
                self.assertEqual(list(f.keys()), [name for name, _ in expected])
                self.assertEqual([record.name for record in f], [name for name, _ in expected])

    def test_every_record_by_name(self):
        # Names with bytes that are not UTF-8 come back as os.fsdecode gives them, and find their record.
        for source in self.FILES:
            with self.subTest(source=source.name):
                f = sorvik.open(self.compressed(source))
                for name, bases in records_of(source):
                    self.assertIn(name, f)
                    self.assertEqual(str(f[name]), bases)

    def test_regions_against_the_input(self):
        source = DATA / "vir-3genomes.fa"
        f = sorvik.open(self.compressed(source))
        bases = dict(records_of(source))
        odd = "gi|9625875|ref|NC_001348.1|_human_herpesvirus_3,_complete_genome:41500-101500"
        cases = [  # name, start, end (Python slices), expected bases
            ("gi|9626243|ref|NC_001416.1|", 0, 1, bases["gi|9626243|ref|NC_001416.1|"][:1]),
            ("gi|9626243|ref|NC_001416.1|", 100, 200, bases["gi|9626243|ref|NC_001416.1|"][100:200]),
            ("gi|56160436|ref|AC_000005.1|", 34124, None, bases["gi|56160436|ref|AC_000005.1|"][34124:]),
            ("gi|56160436|ref|AC_000005.1|", None, 7, bases["gi|56160436|ref|AC_000005.1|"][:7]),
            ("gi|56160436|ref|AC_000005.1|", 500, 500, ""),
            ("gi|56160436|ref|AC_000005.1|", 34125, 34125, ""),
            ("gi|56160436|ref|AC_000005.1|", 34125, None, ""),
            (odd, 0, 60000, bases[odd]),
        ]
        for name, start, end, expected in cases:
            with self.subTest(name=name, start=start, end=end):
                self.assertEqual(f.fetch(name, start, end), expected)
        # Region texts count from 1, inclusive; a name that looks like a region is that name.
        self.assertEqual(f.fetch("gi|9626243|ref|NC_001416.1|:101-200"), bases["gi|9626243|ref|NC_001416.1|"][100:200])
        self.assertEqual(f.fetch(odd), bases[odd])
        self.assertEqual(f.fetch(odd + ":2-4"), bases[odd][1:4])


class Members(Work):
    def test_encoded_files_one_after_the_other_read_as_one(self):
        # cat a.svk b.svk: every record of both, by name and by number, and decompress restores both texts.
        ten, vir = FIXTURES / "ten-records.fa", DATA / "vir-3genomes.fa"
        both = self.work / "both.svk"
        both.write_bytes(self.compressed(ten).read_bytes() + self.compressed(vir).read_bytes())
        expected = records_of(ten) + records_of(vir)
        with sorvik.open(both) as f:
            self.assertEqual(len(f), len(expected))
            self.assertEqual([name for name, _ in f.records], [name for name, _ in expected])
            for name, bases in expected:
                self.assertEqual(str(f[name]), bases)
            self.assertEqual(f.fetch(expected[11][0], 2, 9), expected[11][1][2:9])
        sorvik.decompress(both, self.work / "both.fa")
        self.assertEqual((self.work / "both.fa").read_bytes(), ten.read_bytes() + vir.read_bytes())


class Errors(Work):
    def test_unknown_names(self):
        f = sorvik.open(self.compressed(FIXTURES / "ten-records.fa"))
        self.assertNotIn("r11", f)
        for call in (lambda: f["r11"], lambda: f.fetch("r11", 0, 5), lambda: f.fetch("r11:1-5")):
            with self.assertRaises(sorvik.RecordNotFound) as caught:
                call()
            self.assertIsInstance(caught.exception, KeyError)
            self.assertIsInstance(caught.exception, sorvik.Error)
            self.assertEqual(caught.exception.code, sorvik.ErrorCode.UNKNOWN_RECORD)
            self.assertEqual(str(caught.exception), f'{f.path}: no record is named "r11"')

    def test_bad_regions(self):
        # A region text that is no range is a sorvik.Error and, as a slice's, a ValueError.
        f = sorvik.open(self.compressed(FIXTURES / "ten-records.fa"))
        for call, message in ((lambda: f.fetch("r01:9-2"), "no range of bases"),
                              (lambda: f.fetch(region="r01:0-3"), "no range of bases"),
                              (lambda: f.fetch(region="r01:x"), "no range of bases")):
            with self.subTest(message=message):
                with self.assertRaisesRegex(sorvik.RegionError, message) as caught:
                    call()
                self.assertIsInstance(caught.exception, sorvik.Error)
                self.assertIsInstance(caught.exception, ValueError)
                self.assertEqual(caught.exception.code, sorvik.ErrorCode.BAD_REGION)
        for start, end in ((5, 2), (-1, 3)):
            with self.assertRaises(ValueError):
                f.fetch("r01", start, end)

    def test_positions_that_are_no_slice_index(self):
        # As a slice: an int or None; a value past 2**63 - 1 lies past every record, as 2**63 - 1 does.
        f = sorvik.open(self.compressed(FIXTURES / "ten-records.fa"))
        cases = [  # start, end, exception, message
            (1.5, 3, TypeError, "start must be an int or None, not float"),
            ("1", 3, TypeError, "start must be an int or None, not str"),
            (0, 2.0, TypeError, "end must be an int or None, not float"),
            (-(2**70), 3, ValueError, "start is counted from 0 and cannot be negative"),
        ]
        for start, end, exception, message in cases:
            with self.subTest(start=start, end=end):
                with self.assertRaises(exception) as caught:
                    f.fetch("r01", start, end)
                self.assertEqual(str(caught.exception), message)
        bases = dict(records_of(FIXTURES / "ten-records.fa"))["r01"]
        self.assertEqual([f.fetch("r01", 2**63 - 1), f.fetch("r01", 2**70), f.fetch("r01", 80, 2**64)], ["", "", bases[80:]])

    def test_messages_keep_a_0_byte_of_the_name(self):
        f = sorvik.open(self.compressed(FIXTURES / "ten-records.fa"))
        cases = [  # call, exception, message after the file name
            (lambda: f["r01\0x"], sorvik.RecordNotFound, 'no record is named "r01\0x"'),
            (lambda: f.fetch("a\0b", 0, 3), sorvik.RecordNotFound, 'no record is named "a\0b"'),
            (lambda: f.fetch("r01:1\0-5"), sorvik.Error, '"1\0-5" is no range of bases (START-END, counted from 1)'),
        ]
        for call, exception, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(exception) as caught:
                    call()
                self.assertEqual(str(caught.exception), f"{f.path}: {message}")

    def test_damaged_file(self):
        encoded = self.compressed(DATA / "vir-3genomes.fa")
        data = bytearray(encoded.read_bytes())
        data[len(data) // 2] ^= 0x40  # inside the coded data
        encoded.write_bytes(bytes(data))
        restored = self.work / "restored.fa"
        with self.assertRaisesRegex(sorvik.Error, str(encoded)):
            sorvik.decompress(encoded, restored)
        self.assertFalse(restored.exists())
        self.assertEqual([p.name for p in self.work.iterdir()], [encoded.name])  # no temporary file left
        # A record is checked on its own: the last one lies behind the damage.
        with self.assertRaises(sorvik.Error):
            str(sorvik.open(encoded)["gi|9625875|ref|NC_001348.1|_human_herpesvirus_3,_complete_genome:41500-101500"])

    def test_damaged_footer(self):
        # A byte of the record index changed: the footer's checksum fails, which is damage and
        # not a file written without an index.
        encoded = self.compressed(FIXTURES / "ten-records.fa")
        data = bytearray(encoded.read_bytes())
        data[-40] ^= 0x01
        encoded.write_bytes(bytes(data))
        with self.assertRaisesRegex(sorvik.Error, f"{encoded}: the encoded file is damaged: its integrity footer") as caught:
            sorvik.open(encoded)
        self.assertEqual(caught.exception.code, sorvik.ErrorCode.DAMAGED)

    @unittest.skipUnless(CLI, "SORVIK_CLI names the sorvik command")
    def test_damage_is_raised_where_a_record_is_read(self):
        # 4000 records in 2 parts, every name listed in the index: `in` needs no decoding, and a
        # record of a damaged part raises the damage, while the other part still reads.
        source = self.work / "many.fa"
        rng = random.Random(1)
        source.write_text("".join(f">r{i} desc\n{''.join(rng.choice('ACGT') for _ in range(30))}\n" for i in range(4000)))
        encoded = self.work / "many.svk"
        encoded.write_bytes(subprocess.run([CLI, "-q", "-p", "2", "-c", source], check=True, capture_output=True).stdout)
        self.assertEqual(sorvik.open(encoded).records[0], ("r0", 30))
        data = bytearray(encoded.read_bytes())
        data[len(data) // 4] ^= 0x40  # inside the coded data of part 1
        encoded.write_bytes(bytes(data))
        f = sorvik.open(encoded)
        self.assertNotIn("r4000", f)
        self.assertIn("r0", f)
        self.assertEqual(len(f.fetch("r3999")), 30)  # part 2 is intact
        with self.assertRaises(sorvik.Error) as caught:
            f.fetch("r0")
        self.assertEqual(caught.exception.code, sorvik.ErrorCode.DAMAGED)

    def test_files_that_cannot_be_read_by_name(self):
        missing = self.work / "missing.svk"
        with self.assertRaisesRegex(sorvik.Error, f"{missing}: unable to open") as caught:
            sorvik.open(missing)
        self.assertEqual(caught.exception.code, sorvik.ErrorCode.IO)
        with self.assertRaises(sorvik.Error):
            sorvik.compress(FIXTURES / "ten-records.fa", self.work / "no" / "such" / "dir.svk")
        # A 0 byte would end the path early, at the name of another file.
        encoded = self.compressed(FIXTURES / "ten-records.fa")
        for call in (lambda: sorvik.open(f"{encoded}\0x"), lambda: sorvik.open(bytes(encoded) + b"\0x"),
                     lambda: sorvik.decompress(f"{encoded}\0x", self.work / "out.fa"),
                     lambda: sorvik.compress(FIXTURES / "ten-records.fa", f"{self.work / 'out.svk'}\0x")):
            with self.assertRaisesRegex(ValueError, "embedded null byte"):
                call()
        self.assertFalse((self.work / "out.fa").exists() or (self.work / "out.svk").exists())
        plain = self.compressed(FIXTURES / "ten-records.fa", check=False)
        with self.assertRaisesRegex(sorvik.Error, f"{plain}: .*no record index") as caught:
            sorvik.open(plain)
        self.assertEqual(caught.exception.code, sorvik.ErrorCode.NO_INDEX)


class Threads(Work):
    def test_two_files_on_two_threads_at_once(self):
        sources = [DATA / "vir-3genomes.fa", DATA / "edge-crlf-genes.fa"]
        start = threading.Barrier(len(sources))
        results, failures = {}, []

        def work(source):
            try:
                start.wait()
                encoded = self.work / (source.name + ".svk")
                restored = self.work / source.name
                sorvik.compress(source, encoded, threads=1)
                sorvik.decompress(encoded, restored, threads=1)
                f = sorvik.open(encoded)
                results[source] = (restored.read_bytes(), {record.name: str(record) for record in f})
            except BaseException as e:  # reported by the main thread
                failures.append(e)

        threads = [threading.Thread(target=work, args=(s,)) for s in sources]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])
        for source in sources:
            self.assertEqual(results[source][0], source.read_bytes())
            self.assertEqual(results[source][1], dict(records_of(source)))

    def test_library_calls_let_other_threads_run(self):
        # The decoder reads its encoded file from a named pipe that only this thread fills: unless
        # the call lets go of the interpreter, the two wait on each other. The check runs in a
        # child with a time limit, so such a fault fails the test instead of hanging it.
        encoded = self.work / "x.svk"
        sorvik.compress(DATA / "vir-3genomes.fa", encoded, preset=1, threads=1, check=False)
        fifo = self.work / "pipe"
        os.mkfifo(fifo)
        child = (
            "import sys, threading, sorvik\n"
            "src, dst, fifo = sys.argv[1:4]\n"
            "t = threading.Thread(target=sorvik.decompress, args=(fifo, dst))\n"
            "t.start()\n"
            "with open(fifo, 'wb') as w, open(src, 'rb') as r:\n"
            "    w.write(r.read())\n"
            "t.join()\n"
        )
        restored = self.work / "restored.fa"
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [os.path.dirname(sorvik.__file__),
                                                                          os.environ.get("PYTHONPATH")])))
        subprocess.run([sys.executable, "-c", child, str(encoded), str(restored), str(fifo)], env=env,
                       check=True, timeout=120)
        self.assertEqual(restored.read_bytes(), normalise.normalise((DATA / "vir-3genomes.fa").read_bytes()))


# Fixtures without CR, whose sequence lines pysam and pyfaidx index.
PLAIN = [DATA / "vir-3genomes.fa", FIXTURES / "ten-records.fa", FIXTURES / "iupac.fa", FIXTURES / "lower.fa",
         FIXTURES / "many-records.fa", FIXTURES / "n-runs.fa", FIXTURES / "protein.faa"]
# Fixtures of CR LF lines, which pysam and pyfaidx read without the carriage returns.
CRLF = [
    DATA / "edge-crlf-genes.fa",
    FIXTURES / "crlf.fa",  # and an empty CR LF line between records
    FIXTURES / "crlf-mixed.fa",  # last lines of LF alone (one of them as long as the others), lower case, one line
    FIXTURES / "crlf-no-final-lf.fa",  # a last line without line end
    FIXTURES / "crlf-final-cr.fa",  # a last line that ends in CR alone
]
# And the other fixtures, read by sorvik only.
OTHERS = [FIXTURES / "uneven-lines.fa", FIXTURES / "no-final-lf.fa",
          FIXTURES / "header-all-bytes.fa", FIXTURES / "block-edges.fa", FIXTURES / "header-lengths.fa"]
SLICES = [(0, 1, None), (2, 10, None), (-5, None, None), (-10, -5, None), (None, None, -1), (10, 0, -1),
          (0, None, 3), (None, None, -4), (100, 200, None), (5, 5, None), (-1000, 5, None), (7, 2, None)]


class AsPysamAndPyfaidx(Work):
    """sorvik.File against the original FASTA, parsed here."""

    def test_listing_and_whole_records(self):
        for source in PLAIN + CRLF + OTHERS:
            expected = records_of(source)
            with self.subTest(source=source.name), sorvik.open(self.compressed(source)) as f:
                self.assertEqual(f.references, tuple(name for name, _ in expected))
                self.assertEqual(f.lengths, tuple(len(bases) for _, bases in expected))
                self.assertEqual((f.nreferences, len(f)), (len(expected), len(expected)))
                self.assertEqual(f.filename, str(self.work / (source.name + ".svk")))
                names = [name for name, _ in expected]
                for number, (name, bases) in enumerate(expected):
                    self.assertEqual((f[number].name, len(f[number]), str(f[number])), (name, len(bases), bases))
                    if names.count(name) == 1:  # block-edges.fa has several records of one name
                        self.assertEqual((len(f[name]), str(f[name])), (len(bases), bases))
                        self.assertEqual(f.get_reference_length(name), len(bases))
                        self.assertEqual(f.fetch(name), bases)
                self.assertEqual(f[-1].name, expected[-1][0])

    def test_long_names_are_the_header_lines(self):
        for source in PLAIN + [FIXTURES / "header-all-bytes.fa", FIXTURES / "header-lengths.fa"]:
            with self.subTest(source=source.name), sorvik.open(self.compressed(source)) as f:
                self.assertEqual([record.long_name for record in f], headers_of(source))

    def test_slices_and_fetch_against_the_bases(self):
        for source in PLAIN + CRLF + OTHERS:
            with self.subTest(source=source.name), sorvik.open(self.compressed(source)) as f:
                for number, (name, bases) in enumerate(records_of(source)[:5]):
                    for a, b, step in SLICES:
                        piece = f[number][a:b:step]
                        self.assertEqual(piece.seq, bases[a:b:step], (name, a, b, step))
                        self.assertEqual((piece.name, len(piece), str(piece)), (name, len(bases[a:b:step]), piece.seq))
                        if step is None and piece.seq:
                            first = range(len(bases))[a:b][0]
                            self.assertEqual((piece.start, piece.end), (first + 1, first + len(piece)))
                    self.assertEqual(f[number][-1].seq, bases[-1])
                    if f.references.count(name) == 1:
                        for a, b in ((0, 1), (3, 50), (len(bases) - 1, len(bases) + 10), (len(bases), None), (None, 9)):
                            self.assertEqual(f.fetch(name, a, b), bases[a:b])
                        self.assertEqual(f.fetch(region=f"{name}:2-6"), bases[1:6])
                        self.assertEqual(f.fetch(region=f"{name}:3"), bases[2:])

    def test_reverse_complement(self):
        source = DATA / "vir-3genomes.fa"
        with sorvik.open(self.compressed(source)) as f:
            for name, bases in records_of(source):
                piece = f[name][1000:1100]
                self.assertEqual((-piece).seq, reverse_complement(bases[1000:1100]))
                self.assertEqual(((-piece).start, (-piece).end, (-piece).fancy_name), (1100, 1001, f"{name}:1100-1001 (complement)"))
                self.assertEqual(piece.reverse.seq, bases[1000:1100][::-1])
                self.assertEqual(piece.reverse.complement.seq, (-piece).seq)
                self.assertEqual((-(-piece)).seq, piece.seq)
                self.assertEqual(f.get_seq(name, 1001, 1100, rc=True).seq, (-piece).seq)
        with sorvik.open(self.compressed(FIXTURES / "protein.faa")) as f:
            with self.assertRaisesRegex(ValueError, "non-DNA character"):
                -f[0][:50]

    def test_errors(self):
        source = FIXTURES / "ten-records.fa"
        f = sorvik.open(self.compressed(source))
        cases = [  # call, exception
            (lambda: f["r11"], KeyError), (lambda: f.get_reference_length("r11"), KeyError),
            (lambda: f.fetch("r11"), KeyError), (lambda: f.fetch(region="r11:1-4"), KeyError),
            (lambda: f[10], IndexError), (lambda: f[-11], IndexError), (lambda: f["r01"][87], IndexError),
            (lambda: f[1.5], TypeError), (lambda: f.fetch(1), TypeError), (lambda: f["r01"]["a"], TypeError),
            (lambda: f["r01"][1.0:3], TypeError), (lambda: f.fetch("r01", "1", 3), TypeError),
            (lambda: f.fetch("r01", -5, 10), ValueError), (lambda: f.fetch("r01", 0, -5), ValueError),
            (lambda: f.fetch("r01", 10, 5), ValueError), (lambda: f.fetch(), ValueError),
            (lambda: f.fetch("r01", region="r02:1-3"), ValueError), (lambda: f.fetch(region="r01:5-2"), ValueError),
        ]
        for number, (call, exception) in enumerate(cases):
            with self.subTest(case=number), self.assertRaises(exception):
                call()
        self.assertNotIn(1, f)
        kept = f["r02"]
        with f:
            pass
        self.assertTrue(f.closed)
        self.assertEqual(len(f.references), 10)  # the listing stays, as pysam's does
        for call in (lambda: f.fetch("r01"), lambda: f["r01"], lambda: f[0], lambda: len(f), lambda: "r01" in f,
                     lambda: kept[0:5], lambda: str(kept), lambda: list(f)):
            with self.assertRaisesRegex(ValueError, "closed file"):
                call()
        f.close()  # again: nothing to do

    def test_duplicate_names(self):
        # Reached by number; by name a ValueError (no KeyError: the name is there, but means no one record).
        source = self.work / "dup.fa"
        source.write_text(">a one\nACGT\n>b\nGG\n>a two\nTTTTT\n")
        with sorvik.open(self.compressed(source)) as f:
            self.assertEqual((f.references, [str(r) for r in f]), (("a", "b", "a"), ["ACGT", "GG", "TTTTT"]))
            self.assertIn("a", f)
            self.assertEqual(str(f["b"]), "GG")
            for call in (lambda: f["a"], lambda: f.fetch("a", 0, 2), lambda: f.get_reference_length("a")):
                with self.assertRaisesRegex(sorvik.DuplicateNameError, r'several records are named "a" \(numbers 0, 2,') as caught:
                    call()
                self.assertIsInstance(caught.exception, ValueError)
                self.assertNotIsInstance(caught.exception, KeyError)
                self.assertEqual(caught.exception.code, sorvik.ErrorCode.DUPLICATE_NAME)

    def test_one_file_on_several_threads(self):
        source = DATA / "vir-3genomes.fa"
        expected = records_of(source)
        f = sorvik.open(self.compressed(source))
        start = threading.Barrier(4)
        failures = []

        def work(seed):
            rng = random.Random(seed)
            try:
                start.wait()
                for _ in range(40):
                    number = rng.randrange(len(expected))
                    name, bases = expected[number]
                    a = rng.randrange(len(bases))
                    b = a + rng.randrange(2000)
                    assert f.fetch(name, a, b) == bases[a:b]
                    assert f[number][a:b].seq == bases[a:b]
            except BaseException as e:  # reported by the main thread
                failures.append(e)

        threads = [threading.Thread(target=work, args=(seed,)) for seed in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])


@unittest.skipUnless(pysam and pyfaidx, "pysam and pyfaidx (Debian: python3-pysam, python3-pyfaidx)")
class AgainstTheRealOnes(Work):
    """The same calls of pysam.FastaFile and pyfaidx.Fasta on the FASTA, and of sorvik.File on its encoded file."""

    def opened(self, source):
        fasta = self.work / source.name
        shutil.copy(source, fasta)  # the .fai goes next to it
        return sorvik.open(self.compressed(source)), pysam.FastaFile(str(fasta)), pyfaidx.Fasta(str(fasta))

    @staticmethod
    def outcome(call):
        try:
            return call()
        except (KeyError, ValueError, TypeError) as e:
            return type(e).__mro__[-3] if isinstance(e, (KeyError, ValueError)) else TypeError

    def test_fetch_as_pysam(self):
        for source in [DATA / "vir-3genomes.fa", FIXTURES / "ten-records.fa", FIXTURES / "protein.faa"] + CRLF:
            ours, theirs, _ = self.opened(source)
            with self.subTest(source=source.name):
                self.assertEqual(ours.references, tuple(theirs.references))
                self.assertEqual(ours.lengths, tuple(theirs.lengths))
                self.assertEqual((ours.nreferences, len(ours)), (theirs.nreferences, len(theirs)))
                name = theirs.references[0]
                cases = [  # reference, start, end, region
                    (name, None, None, None), (name, 5, None, None), (name, None, 5, None), (name, 3, 30, None),
                    (name, 5, 5, None), (name, 10, 5, None), (name, -5, 10, None), (name, 0, -5, None),
                    (name, 0, 10**9, None), (name, 10**9, None, None), (name, 10**9, 10**9 + 5, None),
                    ("nosuch", 0, 5, None), (None, None, None, f"{name}:2-5"), (None, None, None, f"{name}:5-2"),
                    (None, None, None, f"{name}:0-3"), (None, None, None, f"{name}:20-{10**9}"),
                    (None, None, None, "nosuch:1-5"), (name, None, None, f"{name}:1-5"), (None, None, None, None),
                ]
                for reference, start, end, region in cases:
                    with self.subTest(reference=reference, start=start, end=end, region=region):
                        self.assertEqual(self.outcome(lambda: ours.fetch(reference, start, end, region)),
                                         self.outcome(lambda: theirs.fetch(reference, start, end, region)))
                for name in theirs.references:
                    self.assertEqual(ours.get_reference_length(name), theirs.get_reference_length(name))
                self.assertEqual(self.outcome(lambda: ours.get_reference_length("nosuch")),
                                 self.outcome(lambda: theirs.get_reference_length("nosuch")))
                self.assertEqual(("nosuch" in ours, name in ours), ("nosuch" in theirs, name in theirs))
            ours.close()
            theirs.close()
            self.assertEqual((ours.closed, self.outcome(lambda: ours.fetch(name))),
                             (theirs.closed, self.outcome(lambda: theirs.fetch(name))))

    def test_records_and_slices_as_pyfaidx(self):
        for source in [DATA / "vir-3genomes.fa", FIXTURES / "ten-records.fa", FIXTURES / "iupac.fa"] + CRLF:
            ours, _, theirs = self.opened(source)
            with self.subTest(source=source.name):
                self.assertEqual(list(ours.keys()), list(theirs.keys()))
                self.assertEqual([(r.name, len(r), str(r)) for r in ours], [(r.name, len(r), str(r)) for r in theirs])
                self.assertEqual((ours[1].name, "nosuch" in ours), (theirs[1].name, "nosuch" in theirs))
                self.assertEqual(self.outcome(lambda: ours["nosuch"]), self.outcome(lambda: theirs["nosuch"]))
                for name in theirs.keys():
                    # pyfaidx's own coordinates where they are those of Python's slices (its empty
                    # slices, steps other than 1 and -1 over a part of the record, and slices of
                    # reversed bases differ).
                    for key in (slice(0, 1), slice(2, 10), slice(-5, None), slice(-10, -5), slice(None, None, -1),
                                slice(5, 10**9), slice(None, 7), 3, -1):
                        mine, real = ours[name][key], theirs[name][key]
                        if isinstance(key, slice) and key.stop == 10**9:
                            # Past a last line of LF alone among CR LF lines pyfaidx reads a byte of the
                            # next header (it takes every line end to be CR LF); the slice cut at the
                            # record's length means the same bases.
                            real = theirs[name][key.start:len(theirs[name])]
                        with self.subTest(name=name, key=key):
                            self.assertEqual((mine.seq, mine.name, mine.start, mine.end, mine.fancy_name, repr(mine)),
                                             (real.seq, real.name, real.start, real.end, real.fancy_name, repr(real)))
                            turns = [lambda s: -s, lambda s: s.reverse, lambda s: s.complement,
                                     lambda s: s.reverse.complement]
                            if key != slice(None, None, -1):
                                turns.append(lambda s: s[1:3])
                            for turn in turns:
                                a, b = turn(mine), turn(real)
                                self.assertEqual((a.seq, a.start, a.end, a.fancy_name), (b.seq, b.start, b.end, b.fancy_name))
                    self.assertEqual(ours.get_seq(name, 3, 12).seq, theirs.get_seq(name, 3, 12).seq)
                    self.assertEqual((-ours.get_seq(name, 3, 12)).seq, theirs.get_seq(name, 3, 12, rc=True).seq)

    def test_crlf_lines_of_uneven_lengths(self):
        # pysam and pyfaidx refuse to index the file; sorvik reads it, its records counted in their
        # characters (carriage returns included), as no .fai line places their bases.
        source = FIXTURES / "crlf-uneven.fa"
        fasta = self.work / source.name
        shutil.copy(source, fasta)
        with self.assertRaises(OSError):
            pysam.FastaFile(str(fasta))
        with self.assertRaises(pyfaidx.FastaIndexingError):
            pyfaidx.Fasta(str(fasta))
        lines = {name: bases for name, bases in
                 ((r.split(b"\n", 1)[0].rstrip(b"\r").decode(), r.split(b"\n", 1)[1].replace(b"\n", b"").decode())
                  for r in source.read_bytes()[1:].split(b"\n>"))}
        with sorvik.open(self.compressed(source)) as f:
            self.assertEqual([(r.name, len(r), str(r)) for r in f], [(n, len(b), b) for n, b in lines.items()])
            self.assertEqual(f.fetch("u1", 8, 14), lines["u1"][8:14])


if __name__ == "__main__":
    unittest.main()
