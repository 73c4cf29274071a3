#pragma once
// Path and text helpers of the updater, and the file operations that keep
// what a server names inside the installation and staging folders.
//
// Paths are GBK text with '\' or '/' (as the platform takes them).

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "libs/platform/types.h"

class QX_API CUpdateHelper {
 public:
  virtual ~CUpdateHelper() = default;

  // The executable's folder, without a trailing separator.
  static std::string GetCurrentDir();
  // Splits text at the separator and at tabs, skipping empty pieces; returns
  // the number of pieces (0 for NULL).
  static int SplitParam(const char* text, std::vector<std::string>& out, char separator);
  // Creates every folder of the path that is missing, its last piece
  // included, from its second piece on ("/a/b" creates "/a" and "/a/b").
  static void CheckPath(const char* path);
  // Deletes the folder and everything in it; links are removed, never followed.
  static void RemoveDir(const char* path);
  // Appends "<local time> <text>" and a line end to the file.
  static void FormatLog(const char* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
};

namespace qx {

// A path relative to a folder that stays inside it: not empty, not absolute,
// no drive letter, no ".." piece. '\' counts as '/'.
QX_API bool IsContainedRelativePath(const std::string& relative);
// No existing piece of root + relative below root is a symbolic link.
QX_API bool HasNoLinksBelow(const std::string& root, const std::string& relative);
// Every link on the way from root to root + relative (that exists so far)
// resolves to a place inside root: nothing written there lands outside.
QX_API bool StaysInsideThroughLinks(const std::string& root, const std::string& relative);
// The relative path's pieces, lower-cased ASCII, joined with '/', without
// empty and "." pieces: one text for every spelling of one file.
QX_API std::string NormalizedRelative(const std::string& relative);
// Whether a file of that name is code that runs: a program, a module or a
// script (by its extension, any case).
QX_API bool IsCodeFileName(const std::string& name);
// Eight upper- or lower-case hexadecimal digits.
QX_API bool IsCrcText(const std::string& text);
// Joins folder and relative with one '/' between them; '\' becomes '/'.
QX_API std::string JoinPath(const std::string& folder, const std::string& relative);

QX_API bool FileExists(const std::string& path);
// The file's size in bytes; -1 when it is missing or not a regular file.
QX_API int64_t FileSize64(const std::string& path);
QX_API bool RemoveFile(const std::string& path);
// A new, empty file opened for writing ("wb"): what stood at the path (a
// file or a link) is removed first, and the new file is made without
// following links. NULL on failure.
QX_API FILE* CreateFileForWrite(const std::string& path);
// Copies source over target through a new file beside the target that is
// renamed into place: the target is either the old file or the whole copy,
// and a link at the target is replaced, never written through.
QX_API bool ReplaceFileWithCopy(const std::string& source, const std::string& target);
// Writes an empty file at path through a renamed temporary file.
QX_API bool WriteEmptyFileAtomically(const std::string& path);
// Reads a whole file; false when it cannot be read.
QX_API bool ReadWholeFile(const std::string& path, std::string& out);

}  // namespace qx
