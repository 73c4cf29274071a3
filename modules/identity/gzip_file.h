#pragma once
// Compression of whole files in the gzip format.
//
// Both return zlib codes: Z_OK (0) when the whole job succeeded, Z_ERRNO (-1)
// when a file cannot be opened, read or written (or source and target are the
// same file, or the target is a read-only file), Z_DATA_ERROR (-3) for damaged
// or truncated gzip data, Z_MEM_ERROR (-4) when memory runs out.
//
// The output is written to a new file in the target's folder, which replaces
// the target only when the whole job succeeded: a failed job leaves a target
// that was there as it was (and none where there was none). A link at the
// target is replaced by the file, never written through.

namespace qx {

int GzipFile(const char* source, const char* target);
// A source that is not gzip data is copied unchanged.
int GunzipFile(const char* source, const char* target);

}  // namespace qx
