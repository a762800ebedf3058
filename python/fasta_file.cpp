// fasta_file.cpp - records of an encoded file by name or number, as pysam and pyfaidx users read
// FASTA files: pysam's fetch() and its coordinates, pyfaidx's records and sequence slices.
#include "fasta_file.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "py_text.h"
#include "record_file.h"
#include "sequence.h"

namespace {

struct FastaFile {
  // Shared with each FastaRecord made from this object, so a record stays usable after the Python
  // File object is gone, while close() reaches them all.
  std::shared_ptr<RecordFile> file;
  // Filled once by open() and never changed, so it can be read without going to the file, even
  // after close().
  py::tuple lengths;
  py::object references;  // made when first asked for (names may have to be read from the headers)
};

// One record; it keeps the file's reader (and fails as the file does once that is closed).
struct FastaRecord {
  std::shared_ptr<RecordFile> file;
  uint32_t index;

  py::str name() const {
    // The function given to Unlocked handles C++ values only; the Python string is made from its
    // result afterwards. The other calls of Unlocked in these bindings keep to the same split:
    // Python arguments are turned into std::string before, Python objects are built after. Keep it
    // so when adding a call.
    return Text(Unlocked(file->path(), [&] { return file->Name(index); }));
  }
  uint64_t length() const { return file->lengths()[index]; }
};

// A coordinate as a slice takes it: an int (or what has __index__), not a float or a str. A value
// beyond 2**63 - 1 lies past every record and is taken as the farthest position.
std::optional<int64_t> Coordinate(const py::handle& value, const char* what) {
  // None stays distinct from 0, because Fetch treats a start that was given, even 0, differently
  // from no start at all.
  if (value.is_none()) return std::nullopt;
  if (!PyIndex_Check(value.ptr()))
    throw py::type_error(std::string(what) + " must be an int or None, not " + Py_TYPE(value.ptr())->tp_name);
  // PyNumber_Index returns a new reference; stealing it lets the py::object release it on each way
  // out, the throws included.
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  // -1 may be the value itself, an error or an overflow. An error leaves an exception set; an
  // overflow sets none and is told by the flag. So 2**70 becomes the largest int64_t, and -2**70
  // the smallest, which Fetch then refuses as negative.
  if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0) return overflow > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return n;
}

// Takes [start, end) counted from 0 and labels the result from 1, inclusive: start 10 and end 15
// give five bases labelled 11 to 15.
Sequence Bases(const FastaRecord& record, uint64_t start, uint64_t end) {
  std::string name, bases;
  // The name and the bases are read within one call, so a failure of either leaves no half-made
  // Sequence.
  Unlocked(record.file->path(), [&] {
    name = record.file->Name(record.index);
    bases = record.file->Fetch(record.index, start, end);
  });
  // The last coordinate comes from the bases really returned, not from end, so it stays right when
  // fewer come back. With no bases it is one less than the first: start 10 gives 11 and 10.
  const auto first = static_cast<int64_t>(start) + 1, last = static_cast<int64_t>(start + bases.size());
  return Sequence{std::move(name), std::move(bases), first, last, false};
}

// record[key]: a slice as Python's (negative positions from the end, steps, ends cut at the record's
// length), decoding only the bases from the first to the last one it takes; an int is one base.
Sequence SliceRecord(const FastaRecord& record, const py::handle& key) {
  // Signed, so that negative positions can be added to it and compared with it.
  const auto length = static_cast<Py_ssize_t>(record.length());
  if (!PySlice_Check(key.ptr())) {
    if (!PyIndex_Check(key.ptr()))
      throw py::type_error(std::string("record indices must be integers or slices, not ") + Py_TYPE(key.ptr())->tp_name);
    // With PyExc_IndexError a number too large for Py_ssize_t raises IndexError; with a null there
    // it would be silently cut to the limit.
    Py_ssize_t index = PyNumber_AsSsize_t(key.ptr(), PyExc_IndexError);
    if (index == -1 && PyErr_Occurred()) throw py::error_already_set();
    // Counts from the end once: in a record of 10 bases -1 becomes 9, while -11 becomes -1 and is
    // refused below.
    if (index < 0) index += length;
    // The IndexError also ends a plain Python loop over a record: the class has no __iter__, so
    // Python asks for 0, 1, 2 and so on until this is raised.
    if (index < 0 || index >= length) throw py::index_error("record index out of range");
    return Bases(record, static_cast<uint64_t>(index), static_cast<uint64_t>(index) + 1);
  }
  Py_ssize_t first = 0, stop = 0, step = 0;
  // Fills in the defaults for omitted positions and raises ValueError for a step of 0, so the step
  // is never 0 below.
  if (PySlice_Unpack(key.ptr(), &first, &stop, &step) < 0) throw py::error_already_set();
  // Cuts first and stop to the record and returns how many bases the slice takes. For
  // record[8:2:-2] with 10 bases first stays 8 and count is 3, for the positions 8, 6 and 4.
  const Py_ssize_t count = PySlice_AdjustIndices(length, &first, &stop, step);
  // Has to come before last is worked out, which needs a count of at least 1. The coordinates
  // follow the form that Bases gives an empty run: record[5:5] is labelled 6 and 5.
  if (count == 0) return Sequence{Bytes(record.name()), std::string(), first + 1, first, false};
  const Py_ssize_t last = first + (count - 1) * step;
  // A negative step runs downwards, so the ends are put in order before reading. In record[8:2:-2]
  // last is 4, low is 4 and high is 9: the five bases 4 to 8 are decoded.
  const Py_ssize_t low = std::min(first, last), high = std::max(first, last) + 1;
  const Sequence run = Bases(record, static_cast<uint64_t>(low), static_cast<uint64_t>(high));
  // The start is given relative to the run: 8 - 4 = 4 in the example, and steps of -2 then take
  // the offsets 4, 2 and 0. With step 1 the run is already the answer.
  return step == 1 ? run : run.Slice(first - low, step, count);
}

FastaRecord RecordOf(const FastaFile& f, const py::handle& key) {
  // Names are tried first, so a str or bytes made of digits is looked up as a name, not taken as a
  // number.
  if (IsName(key)) {
    const std::string name = Bytes(key);
    return FastaRecord{f.file, Unlocked(f.file->path(), [&] { return f.file->Find(name); })};
  }
  if (!PyIndex_Check(key.ptr()))
    throw py::type_error(std::string("records are taken by name (str or bytes) or number, not ") +
                         Py_TYPE(key.ptr())->tp_name);
  // A number needs no lookup in the file, so this branch tests for a closed file itself before it
  // makes a record.
  if (f.file->closed()) throw ClosedFile();
  Py_ssize_t index = PyNumber_AsSsize_t(key.ptr(), PyExc_IndexError);
  if (index == -1 && PyErr_Occurred()) throw py::error_already_set();
  const auto count = static_cast<Py_ssize_t>(f.file->size());
  if (index < 0) index += count;
  // Both ends are tested after the shift: with 5 records -5 gives record 0 and -6 is refused. The
  // cast to uint32_t below relies on the index not being negative.
  if (index < 0 || index >= count) throw py::index_error("record number out of range");
  return FastaRecord{f.file, static_cast<uint32_t>(index)};
}

// pysam's FastaFile.fetch: bases [start, end) counted from 0, or a region text counted from 1 and
// inclusive. No start: from the first base; no end, or one past the record: to its last; a start
// at or past the end gives no bases. Negative coordinates and an end before the start are refused.
py::str Fetch(const FastaFile& f, const py::object& reference, const py::object& start, const py::object& end,
              const py::object& region) {
  // Converted before a branch is chosen, so a start of the wrong type is a TypeError even when a
  // region is given too.
  const std::optional<int64_t> from = Coordinate(start, "start"), to = Coordinate(end, "end");
  const std::string& path = f.file->path();
  // Each branch below fills this in, and the one read at the end uses it: a record number and the
  // bases [start, end) counted from 0.
  Span span{};
  if (!region.is_none()) {
    if (!reference.is_none()) throw py::value_error("a reference and a region cannot both be given");
    if (from || to) throw py::value_error("start and end go with a reference, not with a region");
    const std::string text = Bytes(region);
    span = Unlocked(path, [&] { return f.file->ParseRegion(text); });
  } else if (reference.is_none()) {
    throw py::value_error("neither a reference nor a region is given");
  } else if (!from && !to) {
    // A name of the file, or else a region text (which pysam takes only as region=).
    const std::string text = Bytes(reference);
    // Reached only without start and end. fetch("chr1:5-9") may be read as a region, but
    // fetch("chr1:5-9", 0) looks for a record of exactly that name.
    span = Unlocked(path, [&] { return f.file->ParseRegion(text); });
  } else {
    // These tests come before the lookup, so bad coordinates are reported even when the name is
    // unknown too. They also make the casts to uint64_t below sound: after them neither value is
    // negative.
    if (from && *from < 0) throw py::value_error("start is counted from 0 and cannot be negative");
    if (to && *to < from.value_or(0))
      throw py::value_error("end (" + std::to_string(*to) + ") lies before start (" + std::to_string(from.value_or(0)) + ")");
    const std::string name = Bytes(reference);
    // The record has to be known first, as its length is the end when none was given.
    span.record = Unlocked(path, [&] { return f.file->Find(name); });
    span.start = static_cast<uint64_t>(from.value_or(0));
    // An end past the record is passed on uncut, up to 2**63 - 1; the cutting is left to the
    // reader's Fetch.
    span.end = to ? static_cast<uint64_t>(*to) : f.file->lengths()[span.record];
  }
  return Text(Unlocked(path, [&] { return f.file->Fetch(span.record, span.start, span.end); }));
}

const py::tuple& References(FastaFile& f) {
  // Builds the tuple once and returns the same object from then on. After that the names come from
  // memory, so they can still be read once the file is closed. Store only None or a tuple in this
  // field: the cast at the end checks nothing.
  if (f.references.is_none()) {
    // The lambda spells out its reference return type; without it, it would return a copy of the
    // whole vector of names.
    const std::vector<std::string>& names = Unlocked(f.file->path(), [&]() -> const std::vector<std::string>& { return f.file->Names(); });
    py::list references;
    for (const std::string& name : names) references.append(Text(name));
    f.references = py::tuple(references);
  }
  return static_cast<const py::tuple&>(f.references);
}

py::list Records(const FastaFile& f) {
  py::list records;
  // A record holds just the shared reader and its number, so making the list decodes no bases.
  for (uint32_t i = 0; i < f.file->size(); i++) records.append(FastaRecord{f.file, i});
  return records;
}

}  // namespace

void BindFastaFile(py::module_& m) {
  // Bound before File because pybind11 writes a method's signature when it is defined, and File's
  // methods return this type.
  py::class_<FastaRecord>(m, "FastaRecord",
                          "A record of an encoded file, as pyfaidx's FastaRecord: record[a:b] is a sorvik.Sequence of\n"
                          "those bases (Python's slices: negative positions, steps), decoding only them.")
      .def_property_readonly("name", &FastaRecord::name, "The header up to its first white space.")
      .def_property_readonly(
          "long_name",
          [](const FastaRecord& r) {
            // The name property stops at the first white space; this gives the rest of the line as
            // well.
            return Text(Unlocked(r.file->path(), [&] { return r.file->Header(r.index); }));
          },
          "The whole header line, without '>'.")
      .def("__len__", [](const FastaRecord& r) { return r.length(); })
      .def("__getitem__", &SliceRecord)
      .def("__str__", [](const FastaRecord& r) { return Text(Bases(r, 0, r.length()).seq); })
      .def("__repr__", [](const FastaRecord& r) { return "FastaRecord(" + py::repr(r.name()).cast<std::string>() + ")"; });

  py::class_<FastaFile>(m, "File",
                        "An encoded file opened by sorvik.open(), read as pysam's FastaFile (references, lengths,\n"
                        "fetch) and as pyfaidx's Fasta (f[name] or f[number] is a sorvik.FastaRecord). One object\n"
                        "may be used by several threads: they take turns.")
      .def_property_readonly("path", [](const FastaFile& f) { return FsText(f.file->path()); })
      .def_property_readonly("filename", [](const FastaFile& f) { return FsText(f.file->path()); })
      .def_property_readonly("references", &References, "The record names, in file order.")
      .def_readonly("lengths", &FastaFile::lengths, "The records' lengths in bases, in file order.")
      .def_property_readonly("nreferences", [](const FastaFile& f) { return f.file->size(); })
      .def_property_readonly(
          "records",
          [](FastaFile& f) {
            py::list records;
            // Once the names have been made, the pairs are built from the two tuples alone,
            // without the file.
            const py::tuple& references = References(f);
            for (size_t i = 0; i < references.size(); i++) records.append(py::make_tuple(references[i], f.lengths[i]));
            return records;
          },
          "The records as (name, length) pairs, in file order.")
      .def_property_readonly("closed", [](const FastaFile& f) { return f.file->closed(); })
      .def("close", [](const FastaFile& f) { f.file->Close(); }, "Closes the file; reading it then is a ValueError.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](const FastaFile& f, const py::args&) {
        f.file->Close();
        // False lets an exception raised inside the with block go on to the caller after the file
        // is closed.
        return false;
      })
      .def("__len__", [](const FastaFile& f) {
        if (f.file->closed()) throw ClosedFile();
        return f.file->size();
      })
      .def("__contains__", [](const FastaFile& f, const py::object& name) {
        // Anything that is not a name is simply not contained: "5 in f" is False rather than a
        // TypeError, although f[5] takes a number.
        if (!IsName(name)) return false;
        const std::string key = Bytes(name);
        return Unlocked(f.file->path(), [&] { return f.file->Contains(key); });
      })
      .def("__getitem__", &RecordOf, py::arg("key"))
      .def("__iter__", [](const FastaFile& f) {
        if (f.file->closed()) throw ClosedFile();
        // Gives the records, not the names as a dict would. The list is made when the loop begins,
        // so closing the file midway does not end the loop.
        return py::iter(Records(f));
      })
      .def("keys", &References, "The record names, in file order.")
      .def("values", &Records, "The records (sorvik.FastaRecord), in file order.")
      .def("items", [](FastaFile& f) {
        py::list items;
        const py::tuple& references = References(f);
        // Names and records are paired by number, which holds because both are in file order.
        for (uint32_t i = 0; i < f.file->size(); i++) items.append(py::make_tuple(references[i], FastaRecord{f.file, i}));
        return items;
      })
      .def("fetch", &Fetch, py::arg("reference") = py::none(), py::arg("start") = py::none(),
           py::arg("end") = py::none(), py::arg("region") = py::none(),
           "Bases start..end-1 of a record, counted from 0 as pysam counts (no start: from the first base; no end,\n"
           "or one past the record: to its last), or of region=\"NAME:START-END\" (or \"NAME:START\"), counted\n"
           "from 1 and inclusive as samtools faidx counts. A reference alone that is no record name is read as\n"
           "such a region.")
      .def("get_reference_length", [](const FastaFile& f, const py::object& reference) {
        const std::string name = Bytes(reference);
        // Takes a name only, never a region text. The lookup is done first and its result indexes
        // the lengths.
        return f.file->lengths()[Unlocked(f.file->path(), [&] { return f.file->Find(name); })];
      }, py::arg("reference"))
      .def("get_seq", [](const FastaFile& f, const py::object& name, int64_t start, int64_t end, bool rc) {
        // pyfaidx's get_seq: counted from 1, inclusive.
        if (start < 1 || end < start - 1) throw py::value_error("get_seq takes 1 <= start <= end + 1");
        // Goes through the same path as f[name], so a record number works here too, also a
        // negative one.
        const FastaRecord record = RecordOf(f, name);
        const auto last = static_cast<uint64_t>(end);
        // Only start moves down by one: an inclusive end counted from 1 equals an exclusive end
        // counted from 0. start 11 and end 15 read [10, 15), and end = start - 1 gives no bases.
        Sequence bases = Bases(record, static_cast<uint64_t>(start - 1), std::min(last, record.length()));
        // Reversing and complementing together give the other strand: AACG becomes GCAA and then
        // CGTT.
        return rc ? bases.Reversed().Complement() : bases;
      }, py::arg("name"), py::arg("start"), py::arg("end"), py::arg("rc") = false)
      .def("__repr__", [](const FastaFile& f) {
        return "<sorvik.File " + py::repr(FsText(f.file->path())).cast<std::string>() + ", " +
               std::to_string(f.file->size()) + " records>";
      });

  m.def(
      "open",
      [](const py::object& path, int threads) {
        const std::string name = FsPath(path);
        // The reader is made inside Unlocked with the path at hand, as the later reads are.
        auto file = Unlocked(name, [&] { return std::make_shared<RecordFile>(name, ThreadsOrCores(threads)); });
        py::list lengths;
        for (uint64_t length : file->lengths()) lengths.append(length);
        // py::none() marks the names as not made yet, which is what References tests; opening
        // therefore does not ask for them.
        return FastaFile{file, py::tuple(lengths), py::none()};
      },
      py::arg("path"), py::arg("threads") = 0,
      "Opens an encoded file (written with its record index, as sorvik and sorvik.compress() write) for\n"
      "reading records by name or number; each lookup decodes only the parts that hold its pieces, several\n"
      "at once on up to threads threads (0: every core) when it wants several, and keeps them for the next.");
}
