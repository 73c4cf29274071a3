/*
 * Pumps window messages for waiting loops, shows message boxes and resolves protocol page names to
 * files. The pumping functions all rest on PumpMessage, which handles one message; ProcessMessages
 * chooses between an installed pump and the default PumpQueue. Page paths are built from
 * SystemConst's folders and the language engine's suffix, with helpers that keep double-byte GBK
 * text intact. The one state held here is the pointer to the installed pump.
 */
#include "libs/trading_framework/system_func.h"

#include <atomic>
#include <cctype>

#include "libs/platform/msgbox.h"
#include "libs/platform/path.h"
#include "libs/trading_framework/framework_clock.h"
#include "libs/trading_framework/platix_entry.h"
#include "libs/trading_framework/res_entry.h"
#include "libs/trading_framework/system_const.h"

namespace {

// NULL means that ProcessMessages runs PumpQueue.
std::atomic<IMessagePump*> g_pPump{nullptr};

const char kThirteenBlanks[] = "             ";

// ASCII letters to lower case; both bytes of a GBK character stay as they are.
std::string LowerGbk(const std::string& text) {
  std::string out = text;
  for (size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    // A trail byte can fall in the range of ASCII letters, so it must be skipped: the bytes 0x81
    // 0x41 followed by "A" become 0x81 0x41 "a". A lead byte that ends the text stays unchanged.
    if (c >= 0x81 && i + 1 < out.size()) {
      ++i;  // the trail byte of a double-byte character
    } else if (c < 0x80) {
      out[i] = static_cast<char>(std::tolower(c));
    }
  }
  return out;
}

// Position of `needle` (ASCII, lower case) in `text` ignoring ASCII case, from `from`.
size_t FindNoCase(const std::string& text, const std::string& needle, size_t from) {
  if (needle.empty() || text.size() < needle.size()) return std::string::npos;
  // The bound is written as a sum because the sizes are unsigned. Searching "a<ExePath>b" (11
  // bytes) for the 9-byte marker tries positions 0 to 2 and returns 1.
  for (size_t i = from; i + needle.size() <= text.size(); ++i) {
    bool match = true;
    for (size_t j = 0; j < needle.size() && match; ++j) {
      match = std::tolower(static_cast<unsigned char>(text[i + j])) == needle[j];
    }
    if (match) return i;
  }
  return std::string::npos;
}

}  // namespace

bool TSystemFunc::PumpMessage(MSG& msg, UINT filterMin, UINT filterMax) {
  if (!PeekMessageA(&msg, nullptr, filterMin, filterMax, PM_NOREMOVE)) return false;
  if (!PeekMessageA(&msg, nullptr, filterMin, filterMax, PM_REMOVE)) return false;
  if (msg.message == WM_QUIT) {
    // Taken from the queue: put it back for the loop that must end on it.
    PostQuitMessage(static_cast<int>(msg.wParam));
    // Returning true here would keep the callers' loops spinning, as they would meet the reposted
    // WM_QUIT again on each pass.
    return false;
  }
  TranslateMessage(&msg);
  DispatchMessageA(&msg);
  return true;
}

void TSystemFunc::PumpQueue(qx::vcl::TStrings* log) {
  MSG msg{};
  while (PumpMessage(msg, 0, kPumpFilterMax)) {
    if (log != nullptr) log->Add(std::to_string(msg.message));
  }
}

void TSystemFunc::ProcessAllMessages(qx::vcl::TStrings* log) {
  ProcessMessages(log);
  MSG msg{};
  // Starts at 32512, just above the default range, and calls PumpMessage directly, so an installed
  // pump does not see these messages.
  while (PumpMessage(msg, kPumpFilterMax + 1, 0xFFFFFFFFu)) {
    if (log != nullptr) log->Add(std::to_string(msg.message));
  }
}

bool TSystemFunc::QuitPending() {
  MSG msg{};
  return PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) && msg.message == WM_QUIT;
}

void TSystemFunc::ProcessMessages(qx::vcl::TStrings* log) {
  if (IMessagePump* pump = g_pPump.load()) {
    pump->ProcessMessages(log);
  } else {
    PumpQueue(log);
  }
}

// The pump is not owned and a running call is not waited for, so it must stay alive until no
// thread can still be inside it.
void TSystemFunc::SetMessagePump(IMessagePump* pump) {
  g_pPump.store(pump);
}

int TSystemFunc::ShowMessageKind(int kind, const std::string& text, HWND owner) {
  // Tested before the kind, so blank text gives 0 even for an unknown kind.
  if (text == kThirteenBlanks) return 0;
  int textId = 0;
  UINT flags = 0;
  switch (kind) {
    case 0:
      textId = 25;
      flags = MB_ICONINFORMATION;
      break;
    case 1:
      textId = 26;
      flags = MB_ICONWARNING;
      break;
    case 2:
      textId = 27;
      flags = MB_ICONQUESTION | MB_YESNO;
      break;
    default:
      return -1;
  }
  std::string caption;
  qx::IntfRef<ILingvane> language;
  GetLanguageEngine(language);
  // Without a language engine the caption stays empty and the box is still shown.
  if (language) language->GetText(textId, caption);
  return PlatixMessageBox(text, caption, flags, owner);
}

// Does not use the language engine, so its captions do not follow the chosen language.
bool TSystemFunc::ShowMessageFixed(const std::string& text, int kind) {
  if (text == kThirteenBlanks) return false;
  switch (kind) {
    case 0:
      PlatixMessageBox(text, "提示", MB_ICONINFORMATION, nullptr);
      return false;
    case 1:
      PlatixMessageBox(text, "警告", MB_ICONWARNING, nullptr);
      return false;
    case 2:
      return PlatixMessageBox(text, "选择", MB_ICONQUESTION | MB_YESNO, nullptr) == IDYES;
    default:
      return false;
  }
}

std::string TSystemFunc::ProtocolPagePath(const std::string& page) {
  if (page.find("://") != std::string::npos) return page;
  TSystemConst* paths = SystemConst();
  static const std::string kMarker = "<exepath>";
  std::string path;
  size_t pos = 0;
  // Text before each marker is lower-cased, then the folder is added in its own case. With AppPath
  // "/opt/app/", "<ExePath>Page\Order" becomes "/opt/app/page\order", and NativePath below turns
  // the backslash.
  for (size_t at; (at = FindNoCase(page, kMarker, pos)) != std::string::npos; pos = at + kMarker.size()) {
    path += LowerGbk(page.substr(pos, at - pos)) + paths->AppPath();
  }
  path += LowerGbk(page.substr(pos));
  // Separators as the platform's; a GBK character whose trail byte is '\\'
  // stays whole.
  path = qx::NativePath(path);
  // Checked after the markers are replaced, so a page that began with one already counts as
  // absolute. "Order" goes under ParamPath as "order", and reading ParamPath may create that
  // folder.
  if (path.empty() || path[0] != '/') path = paths->ParamPath() + path;
  std::string suffix;
  qx::IntfRef<ILingvane> language;
  GetLanguageEngine(language);
  // Without a language engine the suffix is empty and ".htm" follows the page name directly.
  if (language) language->GetLanguageSuffix(suffix);
  return path + suffix + ".htm";
}

uint64_t TSystemFunc::GetTickCountMs() {
  return FrameworkClock()->TickMs();
}
