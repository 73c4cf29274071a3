#pragma once
// The exports of the outside library "attachmodules/Squashel.dll", which
// stores configuration texts compressed and enciphered. Every call returns
// 0 on success. The library that defines them includes this header, so a
// definition with another signature does not compile.

extern "C" {

// The library's format version.
int Squashel();
// Writes the plain text of the file `source` to the file `target`.
int FileDecompress(const char* source, const char* target);
// With a NULL buffer: *length = the plain text's length. With a buffer of
// *length bytes: the text is copied into it and *length set to its length.
int FileDecompressToStrEx(const char* path, char* buffer, int* length);
// Stores the NUL-terminated text as the file.
int StrCompressToFile(const char* text, const char* path);

}  // extern "C"

// Their types for GetProcAddress.
using PFN_Squashel = decltype(&Squashel);
using PFN_FileDecompress = decltype(&FileDecompress);
using PFN_FileDecompressToStrEx = decltype(&FileDecompressToStrEx);
using PFN_StrCompressToFile = decltype(&StrCompressToFile);
