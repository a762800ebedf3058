// sorvik_api.cpp - the public interface over the encoder's and decoder's runs.
#include "sorvik/sorvik.h"

#include "version.h"

namespace sorvik {

const char* Version() { return kSorvikVersion; }

}  // namespace sorvik
