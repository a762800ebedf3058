// fasta_file.h - sorvik.open() and the objects it gives: sorvik.File (as pysam's FastaFile and
// pyfaidx's Fasta) and sorvik.FastaRecord (as pyfaidx's FastaRecord).
#pragma once
#include <pybind11/pybind11.h>

namespace py = pybind11;

void BindFastaFile(py::module_& m);
