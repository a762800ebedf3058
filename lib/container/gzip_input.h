// gzip_input.h - gzip-compressed input (one member or several, as bgzip writes), found by its
// magic number and decompressed into a temporary file, since the encoder reads its input twice
// and plans its parts from the input's size.
#pragma once
#include <string>

#include "tempfile.h"

namespace sorvik::internal {

// True when the file at path begins with the gzip magic number (1f 8b).
bool IsGzipFile(const std::string& path);
// Decompresses every member of the gzip file at path into a new temporary file, rewound. Damaged
// or cut-off data is fatal ("Error: <name>: the gzip data is damaged or incomplete").
TempFile GunzipToTempFile(const std::string& path, const std::string& name);

}  // namespace sorvik::internal
