// The action-command registry: results of registering and unregistering,
// removal through the key an action was filed under, dispatch order and
// scope, the key code of held modifiers, and handlers that change the
// registrations while a key is dispatched.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libs/platform/keys.h"
#include "modules/hotkeys/action_command_manager.h"

namespace {

// The host's hot-key table: records by (owner id, action name).
class FakeHotKeyTable : public IHotKeyConfig {
 public:
  struct Key {
    int actionId;
    int scope;
    int modifiers;
    int virtualKey;
    std::string pageText;
  };
  std::map<std::pair<UINT, std::string>, Key> keys;
  bool fillWholePageText = false;  // no NUL in the text field

  BOOL GetActionKey(UINT ownerId, const char* action, ActionKeyRecord* record) override {
    auto found = keys.find({ownerId, action});
    if (found == keys.end()) return FALSE;
    record->actionId = found->second.actionId;
    record->scope = found->second.scope;
    record->modifiers = found->second.modifiers;
    record->virtualKey = found->second.virtualKey;
    if (fillWholePageText) {
      std::memset(record->pageText, 'P', sizeof(record->pageText));
    } else {
      std::strncpy(record->pageText, found->second.pageText.c_str(), sizeof(record->pageText) - 1);
    }
    return TRUE;
  }
};

// Records its calls into a shared log and answers as set; may run code.
class Handler : public IActionHandler {
 public:
  Handler(std::string name, std::vector<std::string>* log, BOOL answer = FALSE)
      : m_name(std::move(name)), m_log(log), m_answer(answer) {}
  BOOL OnActionKey(UINT ownerId) override {
    m_log->push_back(m_name + ":" + std::to_string(ownerId));
    if (onCall) onCall();
    return m_answer;
  }
  std::function<void()> onCall;

 private:
  std::string m_name;
  std::vector<std::string>* m_log;
  BOOL m_answer;
};

// The modifiers the dispatch reads, set by the tests.
UINT g_heldModifiers = 0;  // ACTION_MOD_* bits
SHORT HeldKeyState(int virtualKey) {
  UINT bit = virtualKey == VK_CONTROL ? ACTION_MOD_CTRL
             : virtualKey == VK_SHIFT ? ACTION_MOD_SHIFT
             : virtualKey == VK_MENU  ? ACTION_MOD_ALT
                                      : 0;
  return (g_heldModifiers & bit) ? SHORT(-128) : SHORT(0);
}

struct Registry {
  FakeHotKeyTable table;
  CActionCommandManager registry{&HeldKeyState};
  std::vector<std::string> log;
  Registry() {
    g_heldModifiers = 0;
    registry.SetHotKeyTable(&table);
  }
};

TEST(ActionRegistry, RegisterResults) {
  Registry r;
  r.table.keys[{7, "Buy"}] = {100, 1, 0, VK_F2, ""};
  r.table.keys[{7, "Sell"}] = {101, 1, 0, VK_F3, ""};
  Handler h("h", &r.log);

  CActionCommandManager unbound(&HeldKeyState);
  EXPECT_EQ(unbound.RegisterAction(7, "Buy", &h), ACTION_NO_KEY);

  struct Step {
    UINT owner;
    const char* action;
    IActionHandler* handler;
    int expected;
  } steps[] = {
      {7, "Missing", &h, ACTION_NO_KEY},
      {7, "Buy", nullptr, ACTION_BAD_ARGUMENT},  // nothing kept: the next succeeds
      {7, "Buy", &h, ACTION_REGISTERED},
      {7, "Buy", &h, ACTION_ALREADY_REGISTERED},
      {7, "Buy", nullptr, ACTION_ALREADY_REGISTERED},  // the duplicate is found first
      {7, nullptr, &h, ACTION_BAD_ARGUMENT},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(r.registry.RegisterAction(s.owner, s.action, s.handler), s.expected)
        << (s.action ? s.action : "NULL");
  }
  // Owner 0 with a key of its own is refused and leaves nothing behind.
  r.table.keys[{0, "Sell"}] = {101, 1, 0, VK_F3, ""};
  EXPECT_EQ(r.registry.RegisterAction(0, "Sell", &h), ACTION_BAD_ARGUMENT);
  EXPECT_EQ(r.registry.RegisterAction(7, "Sell", &h), ACTION_REGISTERED);

  EXPECT_EQ(r.registry.UnregisterAction(7, "Buy", 0), 0);
  EXPECT_EQ(r.registry.UnregisterAction(7, "Buy", 0), -1);
  EXPECT_EQ(r.registry.UnregisterAction(7, nullptr, 0), -1);
  EXPECT_EQ(r.registry.RegisterAction(7, "Buy", &h), ACTION_REGISTERED);
}

// An action filed under the record's action id and page text is removed by
// its owner id and name, and its handler is never called again: the handler
// is freed right after, so a call would be a use after free.
TEST(ActionRegistry, UnregistersThroughTheKeyItWasFiledUnder) {
  struct Case {
    const char* name;
    int actionId;
    std::string pageText;
  } cases[] = {
      {"action id differs from owner", 555, ""},
      {"page text", 9, "trade_page"},
      {"both", 555, "trade_page"},
  };
  for (const Case& c : cases) {
    Registry r;
    r.table.keys[{9, "Open"}] = {c.actionId, 1, 0, VK_F5, c.pageText};
    auto handler = std::make_unique<Handler>("open", &r.log, TRUE);
    ASSERT_EQ(r.registry.RegisterAction(9, "Open", handler.get()), ACTION_REGISTERED) << c.name;
    EXPECT_TRUE(r.registry.DispatchKey(TRUE, VK_F5)) << c.name;
    EXPECT_EQ(r.registry.UnregisterAction(9, "Open", 0), 0) << c.name;
    handler.reset();
    EXPECT_FALSE(r.registry.DispatchKey(TRUE, VK_F5)) << c.name;
    EXPECT_EQ(r.registry.UnregisterAction(9, "Open", 0), -1) << c.name;
    EXPECT_EQ(r.log, std::vector<std::string>{"open:9"}) << c.name;
  }
}

// Two callers whose records share a page text file under one registration
// key: the second is a duplicate. A caller whose action maps to a new
// registration key cannot register the same (owner, action) twice.
TEST(ActionRegistry, PageTextSharedByTwoActionsIsOneRegistration) {
  Registry r;
  r.table.keys[{1, "A"}] = {50, 1, 0, VK_F6, "page"};
  r.table.keys[{2, "B"}] = {50, 1, 0, VK_F7, "page"};
  Handler a("a", &r.log, TRUE), b("b", &r.log, TRUE);
  EXPECT_EQ(r.registry.RegisterAction(1, "A", &a), ACTION_REGISTERED);
  EXPECT_EQ(r.registry.RegisterAction(2, "B", &b), ACTION_ALREADY_REGISTERED);
  EXPECT_EQ(r.registry.UnregisterAction(2, "B", 0), -1);
  EXPECT_EQ(r.registry.UnregisterAction(1, "A", 0), 0);
  EXPECT_EQ(r.registry.RegisterAction(2, "B", &b), ACTION_REGISTERED);
}

TEST(ActionRegistry, PageTextFillingTheWholeFieldIsReadWithinIt) {
  Registry r;
  r.table.fillWholePageText = true;
  r.table.keys[{1, "A"}] = {50, 1, 0, VK_F6, ""};
  r.table.keys[{2, "B"}] = {50, 1, 0, VK_F7, ""};
  Handler a("a", &r.log, TRUE);
  EXPECT_EQ(r.registry.RegisterAction(1, "A", &a), ACTION_REGISTERED);
  // Same action id and the same 68 bytes of text: the same registration key.
  EXPECT_EQ(r.registry.RegisterAction(2, "B", &a), ACTION_ALREADY_REGISTERED);
  EXPECT_EQ(r.registry.UnregisterAction(1, "A", 0), 0);
}

TEST(ActionRegistry, DispatchOrderScopeAndKeyCode) {
  Registry r;
  // Three actions on F8, in registration order; "local" has scope 0.
  r.table.keys[{1, "first"}] = {1, 1, 0, VK_F8, ""};
  r.table.keys[{1, "local"}] = {2, 0, 0, VK_F8, ""};
  r.table.keys[{1, "second"}] = {3, 1, 0, VK_F8, ""};
  r.table.keys[{1, "third"}] = {4, 1, 0, VK_F8, ""};
  // Ctrl+Shift+A.
  r.table.keys[{2, "ctrlShiftA"}] = {5, 1, ACTION_MOD_CTRL | ACTION_MOD_SHIFT, 0x41, ""};
  Handler first("first", &r.log, FALSE), local("local", &r.log, TRUE), second("second", &r.log, TRUE),
      third("third", &r.log, TRUE), csa("csa", &r.log, TRUE);
  ASSERT_EQ(r.registry.RegisterAction(1, "first", &first), 0);
  ASSERT_EQ(r.registry.RegisterAction(1, "local", &local), 0);
  ASSERT_EQ(r.registry.RegisterAction(1, "second", &second), 0);
  ASSERT_EQ(r.registry.RegisterAction(1, "third", &third), 0);
  ASSERT_EQ(r.registry.RegisterAction(2, "ctrlShiftA", &csa), 0);
  EXPECT_EQ(CActionCommandManager::KeyCode(ACTION_MOD_CTRL | ACTION_MOD_SHIFT, 0x41), 0x341u);

  struct Step {
    BOOL all;
    UINT held;
    UINT key;
    BOOL expected;
    std::vector<std::string> calls;
  } steps[] = {
      {FALSE, 0, VK_F8, TRUE, {"first:1", "second:1"}},
      {TRUE, 0, VK_F8, TRUE, {"first:1", "local:1"}},
      {TRUE, ACTION_MOD_CTRL, VK_F8, FALSE, {}},
      {TRUE, ACTION_MOD_CTRL | ACTION_MOD_SHIFT, 0x41, TRUE, {"csa:2"}},
      {TRUE, ACTION_MOD_CTRL, 0x41, FALSE, {}},
      {TRUE, ACTION_MOD_CTRL | ACTION_MOD_SHIFT | ACTION_MOD_ALT, 0x41, FALSE, {}},
      {TRUE, 0, VK_F9, FALSE, {}},
  };
  for (const Step& s : steps) {
    r.log.clear();
    g_heldModifiers = s.held;
    EXPECT_EQ(r.registry.DispatchKey(s.all, s.key), s.expected) << s.key << " held " << s.held;
    EXPECT_EQ(r.log, s.calls) << s.key << " held " << s.held;
  }
}

// Handlers that unregister themselves, a later entry or every entry of the
// key (which erases the key's list) while the key is dispatched; the walk
// goes on over its copy and skips what was removed.
TEST(ActionRegistry, HandlersChangeRegistrationsDuringDispatch) {
  Registry r;
  r.table.keys[{1, "a"}] = {1, 1, 0, VK_F10, ""};
  r.table.keys[{1, "b"}] = {2, 1, 0, VK_F10, ""};
  r.table.keys[{1, "c"}] = {3, 1, 0, VK_F10, ""};
  r.table.keys[{1, "d"}] = {4, 1, 0, VK_F10, ""};
  Handler a("a", &r.log), b("b", &r.log), c("c", &r.log), d("d", &r.log, TRUE);
  a.onCall = [&] { EXPECT_EQ(r.registry.UnregisterAction(1, "a", 0), 0); };
  b.onCall = [&] {
    EXPECT_EQ(r.registry.UnregisterAction(1, "c", 0), 0);
    // Registered during the walk: not part of this key press.
    EXPECT_EQ(r.registry.RegisterAction(1, "a", &a), 0);
  };
  for (auto [name, h] : {std::pair{"a", &a}, {"b", &b}, {"c", &c}, {"d", &d}}) {
    ASSERT_EQ(r.registry.RegisterAction(1, name, h), 0);
  }
  EXPECT_TRUE(r.registry.DispatchKey(TRUE, VK_F10));
  EXPECT_EQ(r.log, (std::vector<std::string>{"a:1", "b:1", "d:1"}));

  // Now the list is b, d, a; the first call removes every handler of the
  // key, which erases the key's list under the walk.
  r.log.clear();
  b.onCall = [&] {
    for (const char* name : {"a", "b", "d"}) EXPECT_EQ(r.registry.UnregisterAction(1, name, 0), 0);
  };
  EXPECT_FALSE(r.registry.DispatchKey(TRUE, VK_F10));
  EXPECT_EQ(r.log, std::vector<std::string>{"b:1"});
  r.log.clear();
  EXPECT_FALSE(r.registry.DispatchKey(TRUE, VK_F10));
  EXPECT_TRUE(r.log.empty());
}

}  // namespace
