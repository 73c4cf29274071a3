// libFuzzer target of the parameter-document parser: any bytes loaded as a
// document, then paths of the input's own read, selected, written, walked,
// copied and removed. A document that loads prints as text that loads
// again; nothing raises out of the parser.
//
// Input: a byte n, then n paths of a length byte each, then the document.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "standins/dlls/trading/param/param_parser.h"

namespace qx::fuzz {

namespace {

// The parser, kept by a reference of its own.
class Parser {
 public:
  Parser() : m_p(qx::param::NewParser("fuzz")) {}
  ~Parser() {
    if (m_p != nullptr) m_p->Release();
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  IParamParser* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  IParamParser* m_p;
};

void Walk(IParamParser* parser, PParamNode node, int depth, size_t& visited) {
  if (node == nullptr || depth > 64 || visited > 4096) return;
  ++visited;
  std::string name;
  parser->NodeName(node, name);
  const int count = parser->ChildCount(node, nullptr);
  for (int i = 0; i < count; ++i) {
    PParamNode child = parser->Child(node, i, nullptr);
    QX_FUZZ_CHECK(child != nullptr, "a counted child is missing");
    QX_FUZZ_CHECK(parser->ParentNode(child) == node, "a child's parent is another node");
    Walk(parser, child, depth + 1, visited);
  }
  QX_FUZZ_CHECK(parser->Child(node, count, nullptr) == nullptr, "a child past the count");
}

}  // namespace

int ParamDocumentOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  std::vector<std::string> paths;
  for (int n = in.Byte() % 8; n > 0; --n) paths.push_back(in.ShortText());
  const std::string document = in.Rest();

  Parser parser;
  if (!parser) return 0;
  const bool loaded = parser->LoadXML(document.data(), document.size());
  std::string error;
  parser->GetError(error);
  QX_FUZZ_CHECK(loaded == error.empty(), "a load's result and its error disagree: " + error);
  if (!loaded) {
    QX_FUZZ_CHECK(parser->DocumentElement() == nullptr, "a failed load left a document");
  }

  PParamNode root = parser->DocumentElement();
  size_t visited = 0;
  Walk(parser.operator->(), root, 0, visited);
  for (const std::string& path : paths) {
    std::string value;
    parser->ReadValue(path.c_str(), nullptr, nullptr, value, "d");
    parser->ReadValue(path.c_str(), root, "root", value, nullptr);
    PParamNode node = parser->SelectNode(path.c_str(), nullptr, nullptr);
    if (node != nullptr) {
      std::string xml;
      parser->GetXML(node, xml);
      PParamNode parent = parser->ParentNode(node);
      if (parent != nullptr && parser->RemoveNode(parent, node)) {
        QX_FUZZ_CHECK(parser->AppendNode(parent, node), "a removed node cannot be put back");
      }
      if (root != nullptr) parser->CopyNode(root, node);
    }
    parser->WriteValue("root", nullptr, path.c_str(), "v\"<&>");
    parser->AppendElement(root, path.c_str());
  }

  // What is printed loads again.
  std::string text;
  parser->GetXML(nullptr, text);
  if (parser->DocumentElement() != nullptr) {
    Parser again;
    if (again) {
      const bool reloaded = again->LoadXML(text.data(), text.size());
      std::string why;
      again->GetError(why);
      QX_FUZZ_CHECK(reloaded, "the printed document does not load: " + why);
    }
  }
  return 0;
}

}  // namespace qx::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return qx::fuzz::ParamDocumentOneInput(data, size);
}
