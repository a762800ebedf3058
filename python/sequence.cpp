// sequence.cpp - sorvik.Sequence.
#include "sequence.h"

#include <pybind11/stl.h>

#include <array>

#include "py_text.h"

namespace {

// The complement of a base, as pyfaidx's table gives it (IUPAC codes and X, in both cases); 0
// where there is none.
std::array<char, 256> ComplementTable() {
  // The braces zero the table, so each byte not listed below counts as having no complement.
  std::array<char, 256> table{};
  // The strings are paired by position and must stay equally long: A with T, Y with R, K with M,
  // while N, W, S and X map to themselves.
  const std::string from = "ACTGNactgnYRWSKMDVHBXyrwskmdvhbx", to = "TGACNtgacnRYWSMKHBDVXrywsmkhbdvx";
  // char may be signed; without the cast a byte from 0x80 up could become a huge index.
  for (size_t i = 0; i < from.size(); i++) table[static_cast<unsigned char>(from[i])] = to[i];
  return table;
}

}  // namespace

// Nothing is checked here: the caller must give positions inside seq. With a count of 0 no base is
// read, so first may then be -1, as it is when an empty sequence is reversed.
Sequence Sequence::Slice(int64_t first, int64_t step, int64_t count) const {
  Sequence out{name, std::string(), std::nullopt, std::nullopt, comp};
  out.seq.reserve(static_cast<size_t>(count));
  for (int64_t k = 0; k < count; k++) out.seq.push_back(seq[static_cast<size_t>(first + k * step)]);
  if (start && end && (step == 1 || step == -1)) {
    // The i-th base lies at start + i, or start - i when the bases run backwards.
    const int64_t direction = *end < *start ? -1 : 1;
    // Bases 101 to 110 sliced [2:5] have first 2 and count 3, giving 103 to 105. Reversed, first
    // is 9 and step -1, giving 110 to 101; the first three of those are 110 to 108.
    out.start = *start + direction * first;
    // An empty slice has no last base, so end is put one before start: [3:3] of 101 to 110 gives
    // 104 and 103.
    out.end = count > 0 ? *start + direction * (first + (count - 1) * step) : *out.start - 1;
  }
  return out;
}

Sequence Sequence::Complement() const {
  static const std::array<char, 256> table = ComplementTable();
  // The copy keeps name, start and end, since complementing does not move the bases.
  Sequence out = *this;
  for (size_t i = 0; i < seq.size(); i++) {
    const char base = table[static_cast<unsigned char>(seq[i])];
    if (base == 0) {
      // The position counts from 1 within this sequence, not within the record.
      throw py::value_error("Sequence contains non-DNA character " + py::repr(Text(seq.substr(i, 1))).cast<std::string>() +
                            " at position " + std::to_string(i + 1));
    }
    out.seq[i] = base;
  }
  // Flipped, not set, so that the complement of a complement is unmarked again.
  out.comp = !comp;
  return out;
}

std::string Sequence::FancyName() const {
  std::string text = name;
  // The reverse complement of bases 101 to 110 of chr1 reads "chr1:110-101 (complement)".
  if (start && end) text += ":" + std::to_string(*start) + "-" + std::to_string(*end);
  if (comp) text += " (complement)";
  return text;
}

Sequence SliceSequence(const Sequence& sequence, const py::handle& key) {
  const auto size = static_cast<Py_ssize_t>(sequence.seq.size());
  if (PySlice_Check(key.ptr())) {
    Py_ssize_t first = 0, stop = 0, step = 0;
    // A step of 0 is refused here with Python's ValueError.
    if (PySlice_Unpack(key.ptr(), &first, &stop, &step) < 0) throw py::error_already_set();
    // Clips the bounds to the sequence and returns the number of bases: for size 10, [2:100] gives
    // first 2 and count 8, and [::-1] gives first 9 and count 10.
    const Py_ssize_t count = PySlice_AdjustIndices(size, &first, &stop, step);
    return sequence.Slice(first, step, count);
  }
  if (!PyIndex_Check(key.ptr()))
    throw py::type_error(std::string("sequence indices must be integers or slices, not ") + Py_TYPE(key.ptr())->tp_name);
  Py_ssize_t index = PyNumber_AsSsize_t(key.ptr(), PyExc_IndexError);
  // -1 is both a valid index and the error return, so only a pending exception tells them apart.
  // An integer too large for Py_ssize_t arrives here as an IndexError.
  if (index == -1 && PyErr_Occurred()) throw py::error_already_set();
  // For size 10, -1 becomes 9, while -11 becomes -1 and is refused below.
  if (index < 0) index += size;
  if (index < 0 || index >= size) throw py::index_error("sequence index out of range");
  return sequence.Slice(index, 1, 1);
}

// No __iter__ is bound, so Python iterates by calling __getitem__ from 0 until the IndexError,
// which yields one-base Sequences with their own positions. Equality compares the bases with
// str(other), so a Sequence equals a plain str of the same bases, and name and position do not
// count.
void BindSequence(py::module_& m) {
  py::class_<Sequence>(m, "Sequence",
                       "Bases cut from a record, as pyfaidx's Sequence: seq, name, start and end (counted from 1,\n"
                       "inclusive; start > end for bases read backwards; None after a step other than 1 or -1).")
      .def(py::init([](const py::object& name, const py::object& seq, std::optional<int64_t> start,
                       std::optional<int64_t> end, bool comp) {
             return Sequence{Bytes(name), Bytes(seq), start, end, comp};
           }),
           py::arg("name") = "", py::arg("seq") = "", py::arg("start") = py::none(), py::arg("end") = py::none(),
           py::arg("comp") = false)
      .def_property_readonly("name", [](const Sequence& s) { return Text(s.name); })
      .def_property_readonly("seq", [](const Sequence& s) { return Text(s.seq); })
      .def_readonly("start", &Sequence::start)
      .def_readonly("end", &Sequence::end)
      .def_readonly("comp", &Sequence::comp)
      .def_property_readonly("fancy_name", [](const Sequence& s) { return Text(s.FancyName()); })
      .def_property_readonly("complement", &Sequence::Complement, "The complement of every base (IUPAC codes kept).")
      .def_property_readonly("reverse", &Sequence::Reversed, "The bases in reverse order.")
      .def("__neg__", [](const Sequence& s) { return s.Reversed().Complement(); }, "The reverse complement.")
      .def("__getitem__", &SliceSequence)
      .def("__len__", [](const Sequence& s) { return s.seq.size(); })
      .def("__str__", [](const Sequence& s) { return Text(s.seq); })
      .def("__repr__", [](const Sequence& s) { return Text(">" + s.FancyName() + "\n" + s.seq); })
      .def("__eq__", [](const Sequence& s, const py::object& other) { return Text(s.seq).equal(py::str(other)); });
}
