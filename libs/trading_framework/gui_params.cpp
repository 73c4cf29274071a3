/*
 * Sets published properties of a frame's controls from a parameter file. TUIParam::Apply finds the
 * frame's item, matches its child elements to controls by name and hands their nodes to ApplyNode,
 * which sets a single property or builds a font. Errors are caught per node, so one bad setting
 * does not stop those after it.
 */
#include "libs/trading_framework/gui_params.h"

#include "libs/platform/path.h"
#include "libs/trading_framework/debug_entry.h"
#include "libs/trading_framework/vcl/control.h"
#include "libs/trading_framework/vcl/font.h"
#include "libs/trading_framework/vcl/variant.h"

namespace {

using qx::vcl::TPersistent;

// Lowers ASCII letters in GBK text. A trail byte can have the value of a capital letter, so it is
// skipped: in the bytes 81 41 41 the first 41 belongs to the character and stays, and the second
// becomes 61.
std::string LowerAscii(const std::string& text) {
  std::string out = text;
  for (size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    // A lead byte at the very end has no trail byte and is left as it is.
    if (c >= 0x81 && i + 1 < out.size()) {
      ++i;  // the trail byte of a GBK character
    } else if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

std::string Attr(IParamParser* parser, PParamNode node, const char* name) {
  std::string value;
  parser->ReadValue(name, node, nullptr, value, nullptr);
  return value;
}

// One property node applied to `object`; raises what the setters raise.
void ApplyProperty(TPersistent* object, IParamParser* parser, PParamNode node) {
  // A missing or non-numeric kind becomes -1, which falls to the default case and sets nothing.
  const int kind = StrToIntDef(Attr(parser, node, "@K"), -1);
  const std::string name = Attr(parser, node, "@N");
  const std::string value = Attr(parser, node, "@V");
  const qx::vcl::TPropInfo* prop = nullptr;
  // Kinds are sorted out before the name is looked up, so a node of an unsupported kind is passed
  // over silently even when its property does not exist.
  switch (kind) {
    case qx::vcl::tkInteger:
    case qx::vcl::tkEnumeration:
    case qx::vcl::tkFloat:
    case qx::vcl::tkString:
    case qx::vcl::tkLString:
    case qx::vcl::tkWString:
    case qx::vcl::tkSet:
      prop = qx::vcl::GetPropInfo(object, name);
      if (prop == nullptr) throw qx::vcl::EPropertyError("property " + name + " does not exist");
      break;
    default:
      return;  // other kinds set nothing
  }
  switch (kind) {
    case qx::vcl::tkInteger:
    case qx::vcl::tkEnumeration:
      qx::vcl::SetOrdProp(object, prop, qx::vcl::TextToInt(value));
      break;
    case qx::vcl::tkFloat: {
      qx::vcl::Variant number;
      // Blank text is refused here before ParseNumber is asked.
      if (value.find_first_not_of(" \t") == std::string::npos || !qx::vcl::ParseNumber(value, &number)) {
        throw qx::vcl::EConvertError("'" + value + "' is not a valid floating point value");
      }
      qx::vcl::SetFloatProp(object, prop, number.AsFloat());
      break;
    }
    case qx::vcl::tkSet:
      qx::vcl::SetSetProp(object, prop, value);
      break;
    default:
      qx::vcl::SetStrProp(object, prop, value);
      break;
  }
}

// Applies one node of a control, tracing a refusal and going on.
void ApplyNode(qx::vcl::TControl* control, IParamParser* parser, PParamNode node) {
  // Only qx::vcl::Exception is caught; anything else leaves Apply with the remaining nodes not
  // applied.
  try {
    if (parser->ChildCount(node, nullptr) == 0) {
      ApplyProperty(control, parser, node);
      return;
    }
    if (qx::CompareNoCase(Attr(parser, node, "@T"), "font") != 0) return;
    // The font starts from TFont's defaults, not from the control's present font, so attributes
    // the node does not list are not carried over from the control.
    qx::vcl::TFont font;
    const int count = parser->ChildCount(node, nullptr);
    for (int i = 0; i < count; ++i) {
      // The inner try keeps one refused font attribute from losing the others; the font is still
      // assigned.
      try {
        ApplyProperty(&font, parser, parser->Child(node, i, nullptr));
      } catch (const qx::vcl::Exception& e) {
        DebugTrace("TUIParam.Apply", control->Name() + ".Font: " + e.Message());
      }
    }
    const std::string name = Attr(parser, node, "@N");
    const qx::vcl::TPropInfo* prop = qx::vcl::GetPropInfo(control, name);
    if (prop == nullptr) throw qx::vcl::EPropertyError("property " + name + " does not exist");
    qx::vcl::SetObjectProp(control, prop, &font);
  } catch (const qx::vcl::Exception& e) {
    DebugTrace("TUIParam.Apply", control->Name() + "." + Attr(parser, node, "@N") + ": " + e.Message());
  }
}

}  // namespace

TUIParam* UIParam() {
  return SingletonOf<TUIParam>();
}

void TUIParam::Apply(qx::vcl::TComponent* frame) {
  if (frame == nullptr) return;
  // XPath compares text exactly, so the frame's name is lowered to match item names written in
  // lower case.
  TParamNodeRef item = SelectNode("item[@Name=" + XPathLiteral(LowerAscii(frame->Name())) + "]", nullptr);
  if (!item) return;
  IParamParser* parser = item.parser.Get();
  const int components = parser->ChildCount(item.node, nullptr);
  for (int i = 0; i < components; ++i) {
    PParamNode componentNode = parser->Child(item.node, i, nullptr);
    auto* control =
        dynamic_cast<qx::vcl::TControl*>(frame->FindComponent(Attr(parser, componentNode, "@Name")));
    // dynamic_cast gives NULL both for a name that was not found and for a component that is not a
    // control.
    if (control == nullptr) continue;
    const int nodes = parser->ChildCount(componentNode, nullptr);
    for (int j = 0; j < nodes; ++j) ApplyNode(control, parser, parser->Child(componentNode, j, nullptr));
  }
}
