#include "modules/browser_bridge/bridge_message.h"

#include <iterator>

#include "libs/interfaces/trading_client.h"
#include "libs/trading_framework/platix_entry.h"
#include "libs/trading_framework/res_entry.h"

namespace {

struct MessageKind {
  int captionTextId;
  UINT flags;
};

// Flags as numbers: the kinds combine icon, buttons and default button.
constexpr MessageKind kKinds[] = {
    {25, 64},   // information, OK
    {26, 48},   // warning, OK
    {27, 36},   // question, Yes and No
    {27, 308},  // warning, Yes and No, second button default
    {27, 547},  // question, Yes, No and Cancel, third button default
    {27, 35},   // question, Yes, No and Cancel
};

constexpr const char* kThirteenBlanks = "             ";

}  // namespace

int ShowMessageKind(int kind, const std::string& text, HWND owner) {
  if (text == kThirteenBlanks) return 0;
  if (kind < 0 || kind >= static_cast<int>(std::size(kKinds))) return -1;
  std::string caption;
  qx::IntfRef<ILingvane> language;
  GetLanguageEngine(language);
  if (language) language->GetText(kKinds[kind].captionTextId, caption);
  return PlatixMessageBox(text, caption, kKinds[kind].flags, owner);
}
