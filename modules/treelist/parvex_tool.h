#pragma once
// The tree-list builder's three actions on the files of one folder, shared by
// its dialog and its command line.
//
// File names are GBK text, as everywhere in the platform; on disk they are
// UTF-8 ("宏观行业.xml" is the UTF-8 name) and found in any letter case.
// Every action either does its whole job or leaves the files as they were,
// and says why in a GBK message.

#include <string>

#include "libs/platform/types.h"
#include "libs/platform/unique_handle.h"

namespace qx {

// What an action did: success, or a failure with its message (GBK).
struct CActionResult {
  bool ok = true;
  std::string message;
};

class CParvexTool {
 public:
  // `folder` (GBK) holds the lists, the documents and the client; "." is the
  // current folder.
  explicit CParvexTool(std::string folder) : m_folder(std::move(folder)) {}

  // Appends the tree list (tree_list.h) to "宏观行业.xml", which must exist
  // and be writable, from "hy.txt", "city.txt" and "county.txt". The new
  // content goes to a new file in the document's folder that replaces the
  // document only when it is complete and the whole document is well-formed
  // XML; a document already completed (the tree appended once) is therefore
  // refused. A link at the document's name is followed: its target is
  // replaced and keeps its permission bits.
  CActionResult BuildTreeList() const;

  // Writes "SysGuide.xml" rewritten (year_guide.h) to a new "SysGuide2.txt";
  // an existing one is left as it is and reported. A write that fails
  // leaves no "SysGuide2.txt".
  CActionResult RewriteYearGuide() const;

  // Starts "VexoClient.exe" of the folder, without a shell, in the folder,
  // with the arguments {"VexoClient.exe", "_cvexo_qmrtk"}. `process`, when
  // given, receives the child's process handle; otherwise it is closed.
  // A client that cannot be started fails with the message "程序运行错误".
  CActionResult StartClient(UniqueHandle* process = nullptr) const;

 private:
  std::string m_folder;
};

// The application's name, the caption of its message boxes.
inline constexpr const char* kParvexCaption = "Parvex";

// Shows a failed action's message in a message box (OK button, the
// application's name as caption) owned by `owner`; nothing for a success.
void ShowActionResult(HWND owner, const CActionResult& result);

}  // namespace qx
