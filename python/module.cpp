// module.cpp - the Python module "sorvik": compress, decompress and open encoded files through
// the public library (open(): fasta_file.cpp). Library calls run without the GIL, so threads work
// on files at once.
#include <pybind11/pybind11.h>

#include <string>

#include "fasta_file.h"
#include "py_text.h"
#include "record_file.h"
#include "sequence.h"
#include "sorvik/sorvik.h"

namespace {

// Puts Python calls onto the library's encoder and decoder, and the library's failures onto Python
// exceptions. Compress and Decompress turn their arguments into plain strings and options while
// the GIL is held, then hand them to Unlocked, which releases it for the library call. A
// sorvik::Error thrown there gets the source path in front of its message, unwinds until the GIL
// is held again and meets the translator set up at import. The translator picks the Python class
// from the error's code and hangs that code on the raised object, so the enum and the exception
// types have to exist before the first failure.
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
    {"DUPLICATE_NAME", sorvik::ErrorCode::kDuplicateName},
};

void Compress(const py::object& src, const py::object& dst, int preset, int threads, bool check) {
  // The sorvik command's options, so that compress() writes the file the command writes.
  sorvik::EncodeOptions options = sorvik::CommandEncodeOptions();
  options.preset = preset;
  options.threads = ThreadsOrCores(threads);
  // The three go together: without the record index the file can still be decompressed, but open()
  // has nothing to find records by.
  if (!check) options.footer = options.recordIndex = options.exactLayout = false;
  // FsPath calls into Python and may raise, so both paths are converted before the GIL goes; the
  // lambda below touches only C++ values.
  const std::string from = FsPath(src), to = FsPath(dst);
  Unlocked(from, [&] { sorvik::Encode(from, to, options); });
}

void Decompress(const py::object& src, const py::object& dst, int threads) {
  sorvik::DecodeOptions options = sorvik::CommandDecodeOptions();
  // 0 or less takes the thread count of the command's own decode options.
  options.threads = ThreadsOrCores(threads);
  const std::string from = FsPath(src), to = FsPath(dst);
  Unlocked(from, [&] { sorvik::Decode(from, to, options); });
}

}  // namespace

PYBIND11_MODULE(sorvik, m) {
  m.doc() = "Lossless compression of multi-FASTA files, and records fetched by name without decoding the rest.";
  m.attr("__version__") = sorvik::Version();

  // The library's codes, as the `code` of every sorvik.Error.
  py::enum_<sorvik::ErrorCode> codes(m, "ErrorCode", "What kind of failure a sorvik.Error is.");
  // A library code without a row in the table would still reach Python as a `code`, but with no
  // member name, so new codes need a row.
  for (const ErrorCodeName& code : kErrorCodeNames) codes.value(code.name, code.code);
  // Every failure of the library is a sorvik.Error; the kinds a caller of a mapping or of a
  // sequence slice expects are also a KeyError and a ValueError. str() is the plain message.
  static py::exception<sorvik::Error> error(m, "Error");
  error.doc() = "A failed call, with the library's message; its code says what kind of failure it is.";
  static py::exception<sorvik::Error> unknown(m, "RecordNotFound", py::make_tuple(error, py::handle(PyExc_KeyError)));
  unknown.doc() = "A record name that the file does not have (code UNKNOWN_RECORD).";
  // KeyError's own str() gives the repr of a single argument, so the message x would show as 'x'
  // in quotes. KeyError comes before Exception in the lookup order, hence Exception's method is
  // set on the class itself.
  unknown.attr("__str__") = py::handle(reinterpret_cast<PyObject*>(PyExc_Exception)).attr("__str__");
  static py::exception<sorvik::Error> region(m, "RegionError", py::make_tuple(error, py::handle(PyExc_ValueError)));
  region.doc() = "A region that is no range of bases, or lies outside its record (code BAD_REGION).";
  static py::exception<sorvik::Error> duplicate(m, "DuplicateNameError", py::make_tuple(error, py::handle(PyExc_ValueError)));
  duplicate.doc() =
      "A record name that several records have (code DUPLICATE_NAME): no one record is meant, so it is a\n"
      "ValueError and no KeyError; each record is still taken by its number, f[number].";
  // pybind11 takes this translator as a plain function pointer, so the lambda can capture nothing;
  // it reaches the four exception types because they are static.
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      // Only sorvik::Error is caught below. Anything else leaves the lambda and goes to the next
      // translator, which is how ClosedFile, a std::invalid_argument, ends up as a ValueError.
      if (thrown) std::rethrow_exception(thrown);
    } catch (const sorvik::Error& e) {
      // Codes without a class of their own fall to the base Error and are told apart by `code`
      // alone.
      const py::exception<sorvik::Error>& type = e.code() == sorvik::ErrorCode::kUnknownRecord ? unknown
                                                 : e.code() == sorvik::ErrorCode::kBadRegion    ? region
                                                 : e.code() == sorvik::ErrorCode::kDuplicateName ? duplicate
                                                                                                : error;
      // The instance is made by hand because `code` must be set on it before it is raised. Text
      // keeps bytes that are not UTF-8 as surrogates, so an odd file or record name in the message
      // does not fail to decode.
      py::object raised = py::handle(type.ptr())(Text(e.message()));
      raised.attr("code") = py::cast(e.code());
      PyErr_SetObject(type.ptr(), raised.ptr());
    }
  });

  // The default preset is read from the library at import, so it follows the command's default.
  m.def("compress", &Compress, py::arg("src"), py::arg("dst"), py::arg("preset") = sorvik::CommandEncodeOptions().preset, py::arg("threads") = 0,
        py::arg("check") = true,
        "Compresses the FASTA file src into dst, as the sorvik command does: preset 1 fast, 2 default, 3 best;\n"
        "threads 0 uses every core (the bytes do not depend on it); check adds the integrity footer and the\n"
        "record index that open() needs. dst appears only when it is whole.");
  m.def("decompress", &Decompress, py::arg("src"), py::arg("dst"), py::arg("threads") = 0,
        "Restores the encoded file src into the FASTA file dst, checking it against its footer.");

  BindSequence(m);
  BindFastaFile(m);
}
