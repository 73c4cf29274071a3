#pragma once
// Exports of "Ustrel.dll": the machine identifier, identifiers of files and
// texts, and compression of buffers and files. Every export stops exceptions
// and returns its failure value instead.
//
// The identifiers point into buffers of the module: GetVexoId's text stays
// valid until the next GetVexoId, GetFileId's and GetDataId's until the next
// call of either. Callers serialise their calls.

extern "C" {

// The serial number of the first hard disk; "" when none is found.
const char* GetVexoId();
// SHA-256 of a file's bytes / of a text, in lower-case hex; "" for a NULL or
// empty argument and for a file that cannot be read.
const char* GetFileId(const char* path);
const char* GetDataId(const char* text);

// zlib's compress2 (default level) and uncompress, with zlib's codes;
// Z_STREAM_ERROR for a NULL buffer, Z_MEM_ERROR when memory runs out.
int Compress(unsigned char* dest, unsigned long* destLen, const unsigned char* source,
             unsigned long sourceLen);
int UnCompress(unsigned char* dest, unsigned long* destLen, const unsigned char* source,
               unsigned long sourceLen);

// A whole file into the gzip format and back, with zlib's codes (Z_OK when
// the whole job succeeded); a failed job leaves the target as it was.
int CompressFile(const char* sourcePath, const char* gzipPath);
int UnCompressFile(const char* gzipPath, const char* targetPath);

}  // extern "C"

// Their types for GetProcAddress.
using PFN_GetVexoId = decltype(&GetVexoId);
using PFN_GetFileId = decltype(&GetFileId);
using PFN_GetDataId = decltype(&GetDataId);
using PFN_Compress = decltype(&Compress);
using PFN_UnCompress = decltype(&UnCompress);
using PFN_CompressFile = decltype(&CompressFile);
using PFN_UnCompressFile = decltype(&UnCompressFile);
