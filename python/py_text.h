// py_text.h - what the module's parts share: paths, names and bases between Python and the
// library's bytes, and library calls run without the GIL.
#pragma once
#include <pybind11/pybind11.h>

#include <string>

#include "sorvik/sorvik.h"

namespace py = pybind11;

// A path given as str, bytes or os.PathLike, in the file system's encoding. A 0 byte would end it
// early and name another file: refused as os.open refuses it.
inline std::string FsPath(const py::handle& path) {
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
inline py::str Text(const std::string& bytes) {
  PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogateescape");
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

inline py::str FsText(const std::string& path) {
  PyObject* text = PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

inline bool IsName(const py::handle& text) { return PyBytes_Check(text.ptr()) || PyUnicode_Check(text.ptr()); }

// A record name (str or bytes) as the bytes of the file; what is neither is a TypeError.
inline std::string Bytes(const py::handle& text) {
  if (PyBytes_Check(text.ptr())) return py::cast<std::string>(text);
  if (!PyUnicode_Check(text.ptr()))
    throw py::type_error(std::string("a record name is str or bytes, not ") + Py_TYPE(text.ptr())->tp_name);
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
