/*
 * Keeps an answer's rows as one flat run of values and turns them into XML nodes on demand. Values
 * gather in memory or go to a temporary file in chunks; Finish then points base at the buffer or
 * the file's mapping, and Value and Read depend on that. PutRowsInDocument renders the table as
 * text, parses it with a second parser, copies the result into the shared document and drops the
 * table, after which RowNode answers by row number.
 */
#include "libs/trading_framework/data_document.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "libs/trading_framework/answer_values.h"
#include "libs/trading_framework/param_entry.h"
#include "libs/trading_framework/res_entry.h"
#include "libs/trading_framework/vcl/exceptions.h"

namespace qx::answer {

[[noreturn]] void RaiseNotLoaded(IParamParser* parser) {
  std::string message;
  qx::IntfRef<ILingvane> language;
  GetLanguageEngine(language);
  if (language) language->GetText(152, message);
  if (message.empty() && parser != nullptr) parser->GetError(message);
  throw qx::vcl::Exception(message);
}

void LoadAnswerText(IParamParser* parser, TAnswerText& text) {
  const bool loaded = text.InFile() ? parser->LoadFile(text.Path().c_str())
                                    : parser->LoadXML(text.Buffer().data(), text.Buffer().size());
  text.Discard();
  if (!loaded) RaiseNotLoaded(parser);
}

}  // namespace qx::answer

// ---------------------------------------------------------------------------
// TDataRows

TDataRows::~TDataRows() {
  CloseFile();
  if (m_pMap != nullptr) munmap(m_pMap, m_nMapSize);
}

bool TDataRows::Read(int row, const std::string& name, std::string& value) const {
  const auto it = names.find(name);
  if (it == names.end()) return false;
  // The index packs column and kind: 7 means column 3 (7 >> 1) and, being odd, its display text; 6
  // means the plain value of the same column.
  const Column& column = columns[static_cast<size_t>(it->second >> 1)];
  if ((it->second & 1) == 0) {
    const std::string_view text = Value(row, it->second >> 1);
    value.assign(text.data(), text.size());
    return true;
  }
  const int32_t display = column.displayOf[static_cast<size_t>(row)];
  if (display < 0) return false;
  value = qx::answer::Printable(column.displays[static_cast<size_t>(display)]);
  return true;
}

void TDataRows::Finish() {
  if (m_fd < 0) {
    base = values.data();
    return;
  }
  WriteChunk();
  // mmap refuses a length of 0, so with no bytes filed base stays at the empty string.
  if (m_nFiled > 0) {
    void* mapped = mmap(nullptr, m_nFiled, PROT_READ, MAP_PRIVATE | MAP_POPULATE, m_fd, 0);
    if (mapped == MAP_FAILED) Refuse(errno);
    m_pMap = mapped;
    m_nMapSize = m_nFiled;
    base = static_cast<const char*>(m_pMap);
  }
  // The mapping outlives both the descriptor and the file's name, so the file can go now.
  CloseFile();
  std::string().swap(values);
}

// Bytes move from values to the filed count, so Size() is the same before and after.
void TDataRows::WriteChunk() {
  if (const int error = qx::answer::WriteAll(m_fd, values.data(), values.size())) Refuse(error);
  m_nFiled += values.size();
  values.clear();
}

// m_fd drops to -1 here, so Finish, Refuse and the destructor can call this in turn and the file
// is unlinked once.
void TDataRows::CloseFile() {
  if (m_fd < 0) return;
  close(m_fd);
  m_fd = -1;
  unlink(m_sNative.c_str());
}

void TDataRows::Refuse(int error) {
  CloseFile();
  qx::answer::RefuseTempFile(m_sPath, error);
}

// ---------------------------------------------------------------------------
// TDataDocument

TDataDocument::TDataDocument() = default;
TDataDocument::~TDataDocument() = default;

void TDataDocument::PutRowsInDocument() {
  if (!rows || !parser) return;
  const TDataRows& table = *rows;
  TAnswerText text;
  std::string& out = text.Buffer();
  out = "<?xml version=\"1.0\" encoding=\"GB2312\"?><Data>";
  const int columnCount = static_cast<int>(table.columns.size());
  for (int r = 0; r < table.rowCount; ++r) {
    out += "<Item";
    for (int c = 0; c < columnCount; ++c) {
      const TDataRows::Column& column = table.columns[static_cast<size_t>(c)];
      out += column.attribute;
      // Values are stored in document form and go in as they are, while display texts are kept as
      // configured and need escaping. An attribute ' a="' with the value 5 gives ' a="5"'.
      out += table.Value(r, c);
      out.push_back('"');
      if (!column.displayOf.empty()) {
        const int32_t display = column.displayOf[static_cast<size_t>(r)];
        if (display >= 0) {
          out += column.displayAttribute;
          qx::answer::AppendEscaped(out, column.displays[static_cast<size_t>(display)]);
          out.push_back('"');
        }
      }
    }
    out += " />";
    text.Appended();
  }
  out += "</Data>";
  text.Finish();

  qx::IntfRef<IParamParser> loader;
  ParamEntry()->XMLParser(loader);
  if (!loader) qx::answer::RaiseNotLoaded(nullptr);
  qx::answer::LoadAnswerText(loader.Get(), text);
  PParamNode root = parser->DocumentElement();
  PParamNode copy = root != nullptr ? parser->CopyNode(root, loader->DocumentElement()) : nullptr;
  // The old data node and the table are still in place when this raises.
  if (copy == nullptr) qx::answer::RaiseNotLoaded(parser.Get());
  parser->RemoveNode(root, data);
  data = copy;
  rowNodes.resize(static_cast<size_t>(table.rowCount));
  for (int r = 0; r < table.rowCount; ++r) rowNodes[static_cast<size_t>(r)] = parser->Child(data, r, "Item");
  // This comes last because table refers to the object freed here; it also makes a second call
  // return at once.
  rows.reset();
}

PParamNode TDataDocument::RowNode(int row) const {
  return row >= 0 && static_cast<size_t>(row) < rowNodes.size() ? rowNodes[static_cast<size_t>(row)]
                                                                : nullptr;
}
