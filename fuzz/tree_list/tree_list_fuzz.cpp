// The tree list over any three lists: a tree that is made completes the
// document's opening part into a well-formed document with the fixed
// sections, every group balanced, and each county and city as written; a
// refused list names a line that exists.
//
// Input: the industries and the cities (each a length byte and its bytes),
// then the counties.

#include <pugixml.hpp>

#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "modules/treelist/tree_list.h"

namespace {

std::vector<std::string> ChildTexts(pugi::xml_node node) {
  std::vector<std::string> texts;
  for (pugi::xml_node child : node.children("Item")) texts.push_back(child.attribute("text").value());
  return texts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::fuzz::FuzzInput input(data, size);
  const std::string industries = input.ShortText();
  const std::string cities = input.ShortText();
  const std::string counties = input.Rest();
  std::string tree;
  qx::CListFault fault;
  if (!qx::MakeTreeList(industries, cities, counties, tree, fault)) {
    const std::string* lists[3] = {&industries, &cities, &counties};
    QX_FUZZ_CHECK(fault.list >= 0 && fault.list < 3, std::to_string(fault.list));
    const size_t lines = qx::ListLines(*lists[fault.list]).size();
    QX_FUZZ_CHECK(fault.line >= 1 && fault.line <= lines, std::to_string(fault.line));
    QX_FUZZ_CHECK(tree.empty(), "a refused tree is empty");
    return 0;
  }
  const std::string document = "<TreeList><Item>" + qx::TextModeText(tree);
  pugi::xml_document parsed;
  const pugi::xml_parse_result result =
      parsed.load_buffer(document.data(), document.size(), pugi::parse_default, pugi::encoding_utf8);
  QX_FUZZ_CHECK(result, std::string(result.description()) + " at " + std::to_string(result.offset));
  int roots = 0;
  for (pugi::xml_node node : parsed.children()) roots += node.type() == pugi::node_element;
  QX_FUZZ_CHECK(roots == 1, std::to_string(roots) + " roots");
  const std::vector<std::string> sections = ChildTexts(parsed.child("TreeList").child("Item"));
  QX_FUZZ_CHECK(sections.size() == 8, std::to_string(sections.size()) + " sections");

  // The counties, one leaf each, as written.
  const pugi::xml_node countySection =
      parsed.child("TreeList").child("Item").child("Item").next_sibling("Item");
  QX_FUZZ_CHECK(ChildTexts(countySection) == qx::ListLines(counties), "the counties differ");

  // The cities: every city under the section or a group, in order.
  std::vector<std::string> cityTexts;
  for (pugi::xml_node node : parsed.child("TreeList").child("Item").child("Item").children("Item")) {
    cityTexts.push_back(node.attribute("text").value());
    for (const std::string& text : ChildTexts(node)) cityTexts.push_back(text);
  }
  QX_FUZZ_CHECK(cityTexts == qx::ListLines(cities), "the cities differ");
  return 0;
}
