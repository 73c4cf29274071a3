#pragma once
// The XML document an answer data set and its rows share (bin_objects.h),
// and the rows of an answer kept out of it as a table until something needs
// them as nodes.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libs/interfaces/trading_client.h"
#include "libs/trading_framework/answer_temp_file.h"

// The rows of an answer kept as a table: every value as it would stand in
// the document, one after another (in memory, or in a mapped temporary file
// for a large answer), and for a converted column the display text of each
// row, if it has one.
struct TDataRows {
  struct Column {
    std::string attribute;              // ' name="'
    std::string displayAttribute;       // ' name_disvalue="', with a conversion
    std::vector<std::string> displays;  // the conversion's display texts, as configured
    std::vector<int32_t> displayOf;     // row -> index in displays, -1 for none
  };

  TDataRows() = default;
  TDataRows(const TDataRows&) = delete;
  TDataRows& operator=(const TDataRows&) = delete;
  ~TDataRows();

  std::string_view Value(int row, int column) const {
    const size_t k = static_cast<size_t>(row) * columns.size() + static_cast<size_t>(column);
    return {base + offsets[k], offsets[k + 1] - offsets[k]};
  }
  // The attribute of the row as the document would give it; false when the
  // row would not have it.
  bool Read(int row, const std::string& name, std::string& value) const;

  // The bytes of the values so far.
  size_t Size() const { return m_nFiled + values.size(); }
  // From now on the values go to a new file of the temporary folder, a
  // chunk at a time; raises when it cannot be made.
  void StartFile() { m_fd = qx::answer::MakeTempFile(m_sNative, m_sPath); }
  // Call between rows: writes a full chunk once the file is started.
  void Written() {
    if (m_fd >= 0 && values.size() >= qx::answer::kFileChunk) WriteChunk();
  }
  // The values are complete: from memory, or from the file, mapped and
  // removed at once; raises when it cannot be written.
  void Finish();

  int rowCount = 0;
  std::vector<Column> columns;
  std::unordered_map<std::string, int> names;  // attribute -> column * 2, + 1 for its display
  std::vector<uint32_t> offsets;               // value k = [offsets[k], offsets[k + 1]) of base
  std::string values;                          // the values not in the file
  const char* base = "";                       // the values, once complete

 private:
  void WriteChunk();
  void CloseFile();
  [[noreturn]] void Refuse(int error);

  size_t m_nFiled = 0;  // bytes of the values in the file
  int m_fd = -1;        // the file, while it is written
  std::string m_sNative, m_sPath;
  void* m_pMap = nullptr;  // the file's mapping, when the values are in one
  size_t m_nMapSize = 0;
};

// The document a data set and its rows share.
struct TDataDocument {
  TDataDocument();
  ~TDataDocument();
  TDataDocument(const TDataDocument&) = delete;
  TDataDocument& operator=(const TDataDocument&) = delete;

  // The rows of the answer not in the document yet; NULL once they are (or
  // when there were none to keep).
  TDataRows* Rows() const { return rows.get(); }
  // Puts the kept rows into the document (once); raises as LoadSection does
  // when the text cannot be written or loaded.
  void PutRowsInDocument();
  // The node a kept row became.
  PParamNode RowNode(int row) const;

  qx::IntfRef<IParamParser> parser;
  PParamNode columns = nullptr;  // "Columns"
  PParamNode data = nullptr;     // "Data"
  std::unique_ptr<TDataRows> rows;
  std::vector<PParamNode> rowNodes;  // row -> node, once put in the document
};
using TDataDocumentPtr = std::shared_ptr<TDataDocument>;

namespace qx::answer {

// The failed load of a document text: the language engine's text 152, else
// the parser's reason.
[[noreturn]] void RaiseNotLoaded(IParamParser* parser);
// Loads the text (or the file it went to) into the parser, and discards it;
// raises when it does not load.
void LoadAnswerText(IParamParser* parser, TAnswerText& text);

}  // namespace qx::answer
