// module.cpp - the Python module "sorvik": compress, decompress and open encoded files through
// the public library. Library calls run without the GIL, so threads work on files at once.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "record_file.h"
#include "sorvik/sorvik.h"

namespace py = pybind11;

namespace {

// A path given as str, bytes or os.PathLike, in the file system's encoding. A 0 byte would end it
// early and name another file: refused as os.open refuses it.
std::string FsPath(const py::handle& path) {
  py::object fspath = py::reinterpret_steal<py::object>(PyOS_FSPath(path.ptr()));
  if (!fspath) throw py::error_already_set();
  py::object bytes = fspath;
  if (!PyBytes_Check(fspath.ptr())) bytes = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(fspath.ptr()));
  if (!bytes) throw py::error_already_set();
  std::string name = py::cast<std::string>(bytes);
  if (name.find('\0') != std::string::npos) throw py::value_error("embedded null byte in the path");
  return name;
}

// Header and sequence bytes as text, as os.fsdecode gives names: UTF-8, other bytes kept as
// surrogates, so that every name round-trips.
py::str Text(const std::string& bytes) {
  PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogateescape");
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

py::str FsText(const std::string& path) {
  PyObject* text = PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

std::string Bytes(const py::handle& text) {
  if (PyBytes_Check(text.ptr())) return py::cast<std::string>(text);
  if (!PyUnicode_Check(text.ptr())) throw py::type_error("a record name is str or bytes");
  py::object bytes =
      py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape"));
  if (!bytes) throw py::error_already_set();
  return py::cast<std::string>(bytes);
}

// Runs a library call without the GIL; its error names the file, as the sorvik command's do.
template <typename Call>
auto Unlocked(const std::string& file, Call call) -> decltype(call()) {
  py::gil_scoped_release unlocked;
  try {
    return call();
  } catch (const sorvik::Error& e) {
    throw sorvik::Error(e.code(), file + ": " + e.message());
  }
}

struct ErrorCodeName {
  const char* name;
  sorvik::ErrorCode code;
};
constexpr ErrorCodeName kErrorCodeNames[] = {
    {"USAGE", sorvik::ErrorCode::kUsage},
    {"IO", sorvik::ErrorCode::kIo},
    {"NOT_ENCODED", sorvik::ErrorCode::kNotEncoded},
    {"DAMAGED", sorvik::ErrorCode::kDamaged},
    {"UNSUPPORTED", sorvik::ErrorCode::kUnsupported},
    {"NO_INDEX", sorvik::ErrorCode::kNoIndex},
    {"UNKNOWN_RECORD", sorvik::ErrorCode::kUnknownRecord},
    {"BAD_REGION", sorvik::ErrorCode::kBadRegion},
    {"INPUT_FORMAT", sorvik::ErrorCode::kInputFormat},
    {"INPUT_CHANGED", sorvik::ErrorCode::kInputChanged},
    {"OUTPUT_EXISTS", sorvik::ErrorCode::kOutputExists},
    {"OUT_OF_MEMORY", sorvik::ErrorCode::kOutOfMemory},
    {"INTERRUPTED", sorvik::ErrorCode::kInterrupted},
    {"INTERNAL", sorvik::ErrorCode::kInternal},
};

// A position as a slice takes it: an int (or what has __index__), not a float or a str. Beyond
// 2**63 - 1 there is no base of any record, and start + 1 stays in range.
uint64_t Position(const py::handle& value, const char* what) {
  if (!PyIndex_Check(value.ptr()))
    throw py::type_error(std::string(what) + " must be an int or None, not " + Py_TYPE(value.ptr())->tp_name);
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow > 0)
    throw py::value_error(std::string(what) + " " + py::str(index).cast<std::string>() + " lies past the end of any record");
  if (overflow < 0 || n < 0) throw py::value_error(std::string(what) + " is counted from 0 and cannot be negative");
  return static_cast<uint64_t>(n);
}

void Compress(const py::object& src, const py::object& dst, int preset, int threads, bool check) {
  // The sorvik command's options, so that compress() writes the file the command writes.
  sorvik::EncodeOptions options = sorvik::CommandEncodeOptions();
  options.preset = preset;
  options.threads = ThreadsOrCores(threads);
  if (!check) options.footer = options.recordIndex = options.exactLayout = false;
  const std::string from = FsPath(src), to = FsPath(dst);
  Unlocked(from, [&] { sorvik::Encode(from, to, options); });
}

void Decompress(const py::object& src, const py::object& dst, int threads) {
  sorvik::DecodeOptions options = sorvik::CommandDecodeOptions();
  options.threads = ThreadsOrCores(threads);
  const std::string from = FsPath(src), to = FsPath(dst);
  Unlocked(from, [&] { sorvik::Decode(from, to, options); });
}

py::str Fetch(const RecordFile& file, const py::object& name, const py::object& start, const py::object& end) {
  const std::string key = Bytes(name);
  std::optional<uint64_t> from, to;
  if (!start.is_none()) from = Position(start, "start");
  if (!end.is_none()) to = Position(end, "end");
  return Text(Unlocked(file.path(), [&] { return from || to ? file.Fetch(key, from, to) : file.FetchRegion(key); }));
}

py::str Record(const RecordFile& file, const py::object& name) {
  const std::string key = Bytes(name);
  return Text(Unlocked(file.path(), [&] { return file.Fetch(key, std::nullopt, std::nullopt); }));
}

py::list Records(const RecordFile& file) {
  py::list records;
  for (const sorvik::RecordInfo& record : file.info().records)
    records.append(py::make_tuple(Text(record.name), record.length));
  return records;
}

}  // namespace

PYBIND11_MODULE(sorvik, m) {
  m.doc() = "Lossless compression of multi-FASTA files, and records fetched by name without decoding the rest.";
  m.attr("__version__") = sorvik::Version();

  // The library's codes, as the `code` of every sorvik.Error.
  py::enum_<sorvik::ErrorCode> codes(m, "ErrorCode", "What kind of failure a sorvik.Error is.");
  for (const ErrorCodeName& code : kErrorCodeNames) codes.value(code.name, code.code);
  // Every failure of the library is a sorvik.Error; the kinds a caller of a mapping or of a
  // sequence slice expects are also a KeyError and a ValueError. str() is the plain message.
  static py::exception<sorvik::Error> error(m, "Error");
  error.doc() = "A failed call, with the library's message; its code says what kind of failure it is.";
  static py::exception<sorvik::Error> unknown(m, "RecordNotFound", py::make_tuple(error, py::handle(PyExc_KeyError)));
  unknown.doc() = "A record name that the file does not have (code UNKNOWN_RECORD).";
  unknown.attr("__str__") = py::handle(reinterpret_cast<PyObject*>(PyExc_Exception)).attr("__str__");
  static py::exception<sorvik::Error> region(m, "RegionError", py::make_tuple(error, py::handle(PyExc_ValueError)));
  region.doc() = "A region that is no range of bases, or lies outside its record (code BAD_REGION).";
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const sorvik::Error& e) {
      const py::exception<sorvik::Error>& type = e.code() == sorvik::ErrorCode::kUnknownRecord ? unknown
                                                 : e.code() == sorvik::ErrorCode::kBadRegion    ? region
                                                                                                : error;
      py::object raised = py::handle(type.ptr())(Text(e.message()));
      raised.attr("code") = py::cast(e.code());
      PyErr_SetObject(type.ptr(), raised.ptr());
    }
  });

  m.def("compress", &Compress, py::arg("src"), py::arg("dst"), py::arg("preset") = sorvik::CommandEncodeOptions().preset, py::arg("threads") = 0,
        py::arg("check") = true,
        "Compresses the FASTA file src into dst, as the sorvik command does: preset 1 fast, 2 default, 3 best;\n"
        "threads 0 uses every core (the bytes do not depend on it); check adds the integrity footer and the\n"
        "record index that open() needs. dst appears only when it is whole.");
  m.def("decompress", &Decompress, py::arg("src"), py::arg("dst"), py::arg("threads") = 0,
        "Restores the encoded file src into the FASTA file dst, checking it against its footer.");

  py::class_<RecordFile>(m, "File", "An encoded file opened by sorvik.open().")
      .def_property_readonly("path", [](const RecordFile& f) { return FsText(f.path()); })
      .def_property_readonly("records", &Records, "The records as (name, length) pairs, in file order.")
      .def("__len__", [](const RecordFile& f) { return f.info().nRecords; })
      .def("__iter__", [](const RecordFile& f) {
        py::list names;
        for (const sorvik::RecordInfo& record : f.info().records) names.append(Text(record.name));
        return py::iter(names);
      })
      .def("__contains__", [](const RecordFile& f, const py::object& name) {
        const std::string key = Bytes(name);
        return Unlocked(f.path(), [&] { return f.Contains(key); });
      })
      .def("__getitem__", &Record, py::arg("name"), "The bases of a record (no header, no line feeds).")
      .def("fetch", &Fetch, py::arg("name"), py::arg("start") = py::none(), py::arg("end") = py::none(),
           "Bases start..end-1 of a record, counted from 0 as Python slices are (no start: from the first base,\n"
           "no end: to the last). Without start and end, name may also be a region \"NAME:START-END\", counted\n"
           "from 1 and inclusive as samtools faidx and sorvik -r count.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](const py::object&, const py::args&) { return false; })
      .def("__repr__", [](const RecordFile& f) {
        return "<sorvik.File " + py::repr(FsText(f.path())).cast<std::string>() + ", " +
               std::to_string(f.info().nRecords) + " records>";
      });

  m.def(
      "open",
      [](const py::object& path, int threads) {
        const std::string name = FsPath(path);
        return Unlocked(name, [&] { return RecordFile(name, threads); });
      },
      py::arg("path"), py::arg("threads") = 0,
      "Opens an encoded file for reading records by name; each fetch decodes only the part that holds the record.");
}
