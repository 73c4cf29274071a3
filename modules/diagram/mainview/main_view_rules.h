#pragma once
// The decisions of the main quote view that need no window: which keyboard
// wizard commands it runs, how it steps through its list of securities,
// which layouts page themselves, the quick-buy price, the typed middle dot,
// the layout a 10003 linkage asks for, the general-sort types, the web
// buttons and the addresses they open. CDiagramView applies them.

#include <optional>
#include <string>

#include "libs/platform/types.h"

// Keyboard wizard commands carry this code.
constexpr int KEYBOARD_WIZARD_CODE = 4114;

enum class KeyboardCommandKind {
  None,    // not the view's
  Report,  // opens the quote list first
  KLine,   // opens the K-line chart first
  View,    // the view carries it out itself
  Index,   // opens a fixed index
};
KeyboardCommandKind ClassifyKeyboardCommand(int command);

// Layouts that page through their own rows: PageUp, PageDown and the wheel
// are theirs.
BOOL IsSelfPagingLayout(const std::string& name);

// Code types whose value with the low four bits cleared is 0x3200 always
// open in the K-line chart.
constexpr bool IsKLineCodeType(int type) {
  return (type & ~0xF) == 0x3200;
}

// The index `n` steps on from `index` in a list of `count` securities,
// wrapping at both ends; -1 when no step is possible (index outside the
// list, n < 1).
int StepIndex(int index, int count, int n, bool forward);

// A wheel turn: away from the user (delta > 0) steps back by ceil(delta /
// 120), towards the user forward by ceil(-delta / 120); any delta, from a
// fraction of a notch to the extremes of a short, gives at least one step.
struct WheelStep {
  bool forward;
  int steps;
};
WheelStep WheelSteps(int delta);

// The keyboard mode the host's keyboard object is told for the layout on
// display (KeyboardContext mode byte and kind).
struct KeyboardMode {
  int mode;
  int kind;
};
KeyboardMode KeyboardModeFor(const std::string& layout);

// The price of a quick buy: `price` in units of 1/divisor (a divisor of 0
// counts as 1) with `decimals` decimals (clamped to 0..10). No price when
// the engine did not fill it (0 or less): a quick buy never acts on it.
std::optional<std::string> QuickBuyPrice(int32_t price, int16_t divisor, int16_t decimals);

// Pairs the bytes of typed double-byte characters (GBK) and tells when the
// middle dot U+00B7 was completed. A byte below 0x80 or a lost focus drops a
// pending lead byte, so a stray byte never pairs with the next character.
class CMiddleDotDetector {
 public:
  // One WM_CHAR byte; true when it completed a middle dot.
  bool OnChar(unsigned byte);
  void Reset() { m_lead = 0; }
  int Pending() const { return m_lead; }

 private:
  int m_lead = 0;  // first byte of a double-byte character; 0 none
};

// The code text and type of a fixed index (commands 300-302, F3 162, F4
// 163); false for any other command.
bool IndexQuoteCode(int command, int* type, std::string* text);

// The "block_market_type" of the block monitor commands 105-108; empty
// for others.
std::string BlockMarketTypeText(int command);

// The general-sort type of a "rank" text; -1 for an unknown text.
int GeneralSortTypeFromText(const std::string& text);

// The layout a 10003 linkage asks for.
struct LinkageLayoutInput {
  int diagramMsgId = 0;       // "diagram_msg_id"
  int markType = 0;           // "mark_type"
  int techType = 0;           // "tech_type"
  std::string layoutName;     // "diagram_layout_name"
  std::string currentLayout;  // the layout on display ("" none)
  int currentCodeType = 0;    // the current record's code type
  std::string chartKind;      // "FenShiChart" or "TechAnalysis"
};
// An empty name keeps the layout on display.
std::string ResolveLinkageLayoutName(const LinkageLayoutInput& in);

// Layouts that live in pop-up views; the main view ignores 10003 for them.
BOOL IsPopupOnlyLayout(const std::string& name);
// Layouts that open without a security and then ask for data.
BOOL IsNoSecurityRequestLayout(const std::string& name);
// Tool bar ids that open the quote list with a market (1013 {"id", "wparam"}).
BOOL IsMarketToolbarId(const std::string& id);

// What a web button ("extendedlayout") does.
struct WebButtonAction {
  enum Kind { None, Shell, TalvisWeb, TalvisPlexor } kind = None;
  std::string text;  // the address, with the page name after a character 1 for TalvisPlexor
  int show = 0;      // the show command of Shell
};
// An address that is not http or https gives None.
WebButtonAction ResolveWebButton(const std::string& url, const std::string& type, const std::string& option,
                                 const std::string& panel);

// Whether an address may be handed to the desktop's opener: http or https
// with a host, and no control characters or spaces. Anything else (files,
// paths, other schemes) is refused.
bool IsOpenableWebAddress(const std::string& url);

// RFC 3986 percent-encoding of every byte outside the unreserved set.
std::string PercentEncode(const std::string& text);

// Replaces every occurrence of `key` (non-empty) in `text` by `value`.
std::string ReplaceAll(std::string text, const std::string& key, const std::string& value);

// Splits "Module.Function" at the first '.'.
void SplitCommandName(const std::string& name, std::string* module, std::string* function);
