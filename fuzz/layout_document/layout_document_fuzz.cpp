// Layout text of any content, as a user's layout file may hold it: parsed
// with the nesting limit, assembled through templates, loaded into a layer
// (without diagram modules) and laid out at window sizes from 0 to large;
// the same bytes read as an option code. Nothing is read outside what was
// given, no size goes negative, nothing recurses without bound.
//
// Input: the layout text; its first 24 bytes are also the option code text.

#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "modules/diagram/layout/code_info.h"
#include "modules/diagram/layout/diagram_layer.h"
#include "modules/diagram/layout/layout_documents.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string code(reinterpret_cast<const char*>(data), std::min<size_t>(size, 24));
  CodeInfo record;
  TextToCodeInfo(0x7300, code.c_str(), record);
  const std::string text = CodeInfoToText(record);
  QX_FUZZ_CHECK(text.size() <= 32, "option code text of " + std::to_string(text.size()) + " bytes");

  pugi::xml_document doc;
  std::string error;
  if (!ParseLayoutText(reinterpret_cast<const char*>(data), size, doc, &error)) return 0;
  CDiagramLayer layer("Fuzz");
  if (!layer.Load(doc, nullptr)) return 0;
  for (int w : {0, 1, 37, 1920}) {
    layer.Layout(0, 0, w, w / 2 + 1);
    layer.WalkRegions([](CRegionNode* node) {
      const RECT& r = node->m_rcRegion;
      QX_FUZZ_CHECK(r.right >= r.left && r.bottom >= r.top, std::string("a region of negative size"));
      return false;
    });
    layer.OnMouseEvent(LAYER_MOUSE_MOVE, 0, w / 2, w / 4);
    layer.OnKeyDown(13, 1, 0);
  }
  return 0;
}
