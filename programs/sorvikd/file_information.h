// file_information.h - SorvikD's "-i" display.
#pragma once
#include <cstdio>

#include "sorvik/sorvik.h"

// Parts, records, alphabets, model texts, and the footer line when the file ends with a footer.
void PrintFileInformation(const sorvik::FileInfo& info, FILE* out);
