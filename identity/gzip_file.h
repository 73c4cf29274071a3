#pragma once
// Compression of whole files in the gzip format.
//
// Both return zlib codes: Z_OK (0) when the whole job succeeded, Z_ERRNO (-1)
// when a file cannot be opened, read or written (or source and target are the
// same file), Z_DATA_ERROR (-3) for damaged or truncated gzip data, Z_MEM_ERROR
// (-4) when memory runs out. The target exists afterwards only when the job
// succeeded: a failed job deletes its partial target, and a job that cannot
// open its files writes nothing.

namespace qx {

int GzipFile(const char* source, const char* target);
// A source that is not gzip data is copied unchanged.
int GunzipFile(const char* source, const char* target);

}  // namespace qx
