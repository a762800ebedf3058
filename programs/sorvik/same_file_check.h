// same_file_check.h - an output that is the input itself (standard output appended to the input,
// "-o" naming the file that standard input reads) would damage the input while it is read.
#pragma once
#include <string>

// Why the output cannot be written, as a message without the file name; empty when the output is
// another file. input and output are paths, or "-" for standard input and standard output;
// decoding tells which messages fit ("the encoded file itself" in place of "the input file").
std::string SameFileProblem(const std::string& input, const std::string& output, bool decoding);
