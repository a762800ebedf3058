// sequence.h - sorvik.Sequence: bases cut from a record, with where they lie in it, as pyfaidx's
// Sequence gives them (name, seq, start and end counted from 1 and inclusive, complement flag).
#pragma once
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

namespace py = pybind11;

struct Sequence {
  std::string name;  // the record's name, as bytes
  std::string seq;   // the bases, as bytes
  // Where the first and the last base lie in the record, counted from 1: start > end when the bases
  // run backwards; none when they are no run of the record (a slice with a step other than 1 or -1).
  std::optional<int64_t> start, end;
  bool comp = false;

  // The bases at first, first + step, ... (count of them, a Python slice computed against seq).
  Sequence Slice(int64_t first, int64_t step, int64_t count) const;
  Sequence Complement() const;
  Sequence Reversed() const { return Slice(static_cast<int64_t>(seq.size()) - 1, -1, static_cast<int64_t>(seq.size())); }
  // "name:start-end" (bytes), with " (complement)" for a complement.
  std::string FancyName() const;
};

// seq[key] for an int or a slice, as a str is indexed (IndexError, TypeError).
Sequence SliceSequence(const Sequence& sequence, const py::handle& key);
void BindSequence(py::module_& m);
