// The component layer: components and owners, free notification, published
// properties by name, windowed controls and hidden windows.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/interfaces/trading_client.h"
#include "libs/trading_framework/system_func.h"
#include "libs/trading_framework/tests/trading_test_support.h"
#include "libs/trading_framework/vcl/application.h"
#include "libs/trading_framework/vcl/exceptions.h"
#include "libs/trading_framework/vcl/forms.h"
#include "libs/trading_framework/vcl/hidden_window.h"
#include "libs/trading_framework/vcl/std_controls.h"

namespace {

using namespace qx::vcl;

// Records its end in a shared log.
class Probe : public TComponent {
 public:
  // The log is borrowed and must outlive the probe, because the destructor writes to it.
  Probe(TComponent* owner, const std::string& name, std::vector<std::string>* log)
      : TComponent(owner), m_pLog(log) {
    SetName(name);
  }
  // This body runs before the base destructor, so an owner logs its own end ahead of the
  // components freed along with it.
  ~Probe() override { m_pLog->push_back("free " + Name()); }
  std::vector<TComponent*> removed;

 protected:
  // Keeps the addresses of removed components. They may dangle by the time a test reads them, so
  // they are for comparing, not for dereferencing.
  void Notification(TComponent* component, TOperation operation) override {
    if (operation == opRemove) removed.push_back(component);
  }

 private:
  std::vector<std::string>* m_pLog;
};

TEST(ComponentTest, OwnerFindsByNameAndFreesNewestFirst) {
  std::vector<std::string> log;
  auto* owner = new Probe(nullptr, "Owner", &log);
  auto* a = new Probe(owner, "edtCode", &log);
  new Probe(owner, "edtQty", &log);
  EXPECT_EQ(owner->ComponentCount(), 2);
  // Lookup ignores case, while an unknown or empty name gives null instead of raising.
  EXPECT_EQ(owner->FindComponent("EDTCODE"), a);
  EXPECT_EQ(owner->FindComponent("nothing"), nullptr);
  EXPECT_EQ(owner->FindComponent(""), nullptr);
  // The name clashes with the sibling "edtQty" although the case differs. The refused change must
  // leave the old name in place, which the next line checks.
  EXPECT_THROW(a->SetName("EdtQty"), EComponentError);
  EXPECT_EQ(a->Name(), "edtCode");

  delete a;  // leaves its owner
  EXPECT_EQ(owner->ComponentCount(), 1);
  EXPECT_EQ(owner->FindComponent("edtCode"), nullptr);
  delete owner;
  // edtCode was deleted by hand and comes first. The owner then logs itself, and edtQty follows
  // because it is freed after the owner's destructor body has run.
  EXPECT_EQ(log, (std::vector<std::string>{"free edtCode", "free Owner", "free edtQty"}));
}

TEST(ComponentTest, FreeNotificationReachesTheWatcherOnce) {
  std::vector<std::string> log;
  Probe watcher(nullptr, "watcher", &log);
  auto* watched = new Probe(nullptr, "watched", &log);
  watcher.FreeNotification(watched);
  // The second registration must not add a second notice: removed holds one entry after the
  // delete, not two.
  watcher.FreeNotification(watched);
  delete watched;
  ASSERT_EQ(watcher.removed.size(), 1u);
  // Only the address is compared; the object is already gone.
  EXPECT_EQ(watcher.removed[0], watched);

  // Unwatched before its end: no notice.
  auto* other = new Probe(nullptr, "other", &log);
  watcher.FreeNotification(other);
  watcher.RemoveFreeNotification(other);
  delete other;
  EXPECT_EQ(watcher.removed.size(), 1u);
}

TEST(ComponentTest, ComponentListDropsComponentsFreedElsewhere) {
  std::vector<std::string> log;
  TComponentList list(false);
  auto* a = new Probe(nullptr, "a", &log);
  auto* b = new Probe(nullptr, "b", &log);
  list.Add(a);
  list.Add(b);
  // a is now in the list twice, so freeing it must drop both entries: the count goes from 3 to 1,
  // leaving b at index 0.
  list.Add(a);
  delete a;
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Items(0), b);
  // Not owning: removal leaves the component alive and no longer watched.
  EXPECT_EQ(list.Remove(b), 0);
  // The log still holds only a's end, which shows that Remove did not free b. The result 0 above
  // is the index b had.
  EXPECT_EQ(log, std::vector<std::string>{"free a"});
  delete b;
  EXPECT_EQ(list.Count(), 0);

  // Owning: clearing frees.
  {
    // The list's destructor at the end of this block does the freeing; no explicit clear is
    // needed.
    TComponentList owning(true);
    owning.Add(new Probe(nullptr, "c", &log));
  }
  EXPECT_EQ(log.back(), "free c");
}

TEST(ListTest, IndexesOutsideRaise) {
  TList list;
  int x = 0;
  EXPECT_EQ(list.Add(&x), 0);
  EXPECT_EQ(list.Items(0), &x);
  EXPECT_THROW(list.Items(1), EListError);
  EXPECT_THROW(list.Items(-1), EListError);
  EXPECT_THROW(list.Delete(5), EListError);
  // The list's own address serves as a pointer that was never added: Remove answers -1 for it,
  // where a bad index raises.
  EXPECT_EQ(list.Remove(&list), -1);
  EXPECT_EQ(list.Extract(&x), &x);
  EXPECT_EQ(list.Count(), 0);
}

// One published property set by name and kind, as the parameter files do.
struct PropCase {
  const char* name;
  TTypeKind kind;
  // Kept as text whatever the kind; Apply converts it, so numeric kinds need text that std::stoll
  // or std::stod accepts.
  const char* value;
};

// Looks the property up by name, then picks the setter from the kind the case states, not from the
// property's own kind. The kind in a case must therefore match the published one, since the
// setters raise on a mismatch. Kinds without a branch of their own are set as strings.
void Apply(TPersistent* object, const PropCase& c) {
  const TPropInfo* prop = GetPropInfo(object, c.name);
  ASSERT_NE(prop, nullptr) << c.name;
  switch (c.kind) {
    case tkInteger:
    case tkEnumeration:
      SetOrdProp(object, prop, std::stoll(c.value));
      break;
    case tkFloat:
      SetFloatProp(object, prop, std::stod(c.value));
      break;
    case tkSet:
      SetSetProp(object, prop, c.value);
      break;
    default:
      SetStrProp(object, prop, c.value);
      break;
  }
}

TEST(PublishedTest, PropertiesSetByNameAndKind) {
  TFrame frame(nullptr);
  auto* edit = new TEdit(&frame);
  // The names are written in mixed case on purpose, as lookup ignores it. Boolean properties go
  // through the ordinal setter, so "0" makes Visible false.
  for (const PropCase& c : {PropCase{"left", tkInteger, "12"}, PropCase{"WIDTH", tkInteger, "200"},
                            PropCase{"Visible", tkEnumeration, "0"}, PropCase{"Text", tkLString, "600000"},
                            PropCase{"Name", tkLString, "edtCode"}}) {
    Apply(edit, c);
  }
  EXPECT_EQ(edit->Left(), 12);
  EXPECT_EQ(edit->Width(), 200);
  EXPECT_FALSE(edit->Visible());
  EXPECT_EQ(edit->Text(), "600000");
  // Setting Name through the property has the same effect as SetName: the owner finds the edit
  // under it.
  EXPECT_EQ(frame.FindComponent("edtcode"), edit);
  Apply(&frame, {"DoubleBuffered", tkEnumeration, "1"});
  EXPECT_TRUE(frame.DoubleBuffered());

  // The font sub-object: its own properties, then assigned as a whole.
  TFont font;
  Apply(&font, {"Name", tkLString, "黑体"});
  Apply(&font, {"Size", tkInteger, "12"});
  Apply(&font, {"Style", tkSet, "[fsBold, fsItalic]"});
  Apply(&font, {"Charset", tkInteger, "134"});
  // The edit is checked through its own Font() afterwards, so the values must have reached that
  // object and not just the local font.
  SetObjectProp(edit, GetPropInfo(edit, "Font"), &font);
  EXPECT_EQ(edit->Font()->Name(), "黑体");
  EXPECT_EQ(edit->Font()->Size(), 12);
  // Height follows from Size: 12 points at 96 pixels per inch are 12 * 96 / 72 = 16 pixels, and
  // the minus sign marks a character height without internal leading.
  EXPECT_EQ(edit->Font()->Height(), -16);
  // The set reads back in normal form: the space after the comma in the text written above is
  // gone.
  EXPECT_EQ(GetSetProp(edit->Font(), GetPropInfo(edit->Font(), "style")), "[fsBold,fsItalic]");
  EXPECT_EQ(edit->Font()->Charset(), 134);
}

TEST(PublishedTest, WrongKindsAndUnknownNamesRaise) {
  TButton button(nullptr);
  EXPECT_EQ(GetPropInfo(&button, "Text"), nullptr);  // a button publishes Caption
  EXPECT_EQ(GetPropInfo(&button, "NoSuch"), nullptr);
  // A null object gives null, just as an unknown name does, so a caller has one result to test.
  EXPECT_EQ(GetPropInfo(nullptr, "Caption"), nullptr);
  const TPropInfo* caption = GetPropInfo(&button, "caption");
  ASSERT_NE(caption, nullptr);
  EXPECT_THROW(SetOrdProp(&button, caption, 1), EPropertyError);
  EXPECT_THROW(SetFloatProp(&button, GetPropInfo(&button, "Width"), 2.5), EPropertyError);
  // A null property raises, so the result of a failed lookup passed straight on ends in an
  // exception.
  EXPECT_THROW(SetStrProp(&button, nullptr, "x"), EPropertyError);
  TFont font;
  const TPropInfo* style = GetPropInfo(&font, "Style");
  // Three malformed sets: an unknown element, a missing closing bracket, and an empty element
  // between two commas.
  EXPECT_THROW(SetSetProp(&font, style, "[fsHuge]"), EPropertyError);
  EXPECT_THROW(SetSetProp(&font, style, "[fsBold"), EPropertyError);
  EXPECT_THROW(SetSetProp(&font, style, "fsBold,,fsItalic"), EPropertyError);
  // An empty pair of brackets is valid and clears every style bit.
  SetSetProp(&font, style, "[]");
  EXPECT_EQ(font.Style(), 0u);
  // A font property takes only a font.
  TEdit edit(nullptr);
  EXPECT_THROW(SetObjectProp(&button, GetPropInfo(&button, "Font"), &edit), EConvertError);
}

TEST(ControlTest, WindowsFoundByHandleAndRecreated) {
  TForm form(nullptr);
  auto* frame = new TFrame(&form);
  frame->SetParent(&form);
  auto* edit = new TEdit(&form);
  edit->SetParent(frame);
  // Set while no window exists yet; the text must be carried over when the window is made, as
  // GetWindowTextA checks below.
  edit->SetText("abc");

  // Handle() makes the window on demand, and the frame's and form's windows with it.
  HWND hEdit = edit->Handle();
  ASSERT_NE(hEdit, nullptr);
  EXPECT_TRUE(form.HandleAllocated());  // the parents' windows come first
  EXPECT_TRUE(IsChild(frame->Handle(), hEdit));
  char text[16] = {};
  GetWindowTextA(hEdit, text, sizeof text);
  EXPECT_STREQ(text, "abc");

  EXPECT_EQ(FindControl(hEdit), edit);
  EXPECT_EQ(FindControl(form.Handle()), &form);
  EXPECT_EQ(FindControlInterface(hEdit), static_cast<IInterface*>(edit));
  EXPECT_EQ(FindControl(nullptr), nullptr);

  // Two windows with no control behind them, one of a plain class and one served by a method. The
  // lookups must answer null for both and not mistake them for controls.
  HWND plain = qxtest::CreatePlainWindow();
  ASSERT_NE(plain, nullptr);
  HWND hidden = AllocateHWnd([](TMessage& m) { m.Result = 0; });
  EXPECT_EQ(FindControl(plain), nullptr);
  EXPECT_EQ(FindControlInterface(plain), nullptr);
  EXPECT_EQ(FindControl(hidden), nullptr);
  EXPECT_EQ(FindControlInterface(hidden), nullptr);
  DeallocateHWnd(hidden);
  DestroyWindow(plain);

  // A new window for the frame: its child's window went with the old one.
  HWND oldFrame = frame->Handle();
  frame->RecreateWnd();
  EXPECT_NE(frame->Handle(), oldFrame);
  EXPECT_FALSE(IsWindow(oldFrame));
  // Has to be checked before the next line, where Handle() gives the edit a new window.
  EXPECT_FALSE(edit->HandleAllocated());
  EXPECT_EQ(FindControl(edit->Handle()), edit);
}

// Follows its window handle as a frame that registers it elsewhere does.
class HandleWatcher : public TFrame {
 public:
  using TFrame::TFrame;
  std::vector<std::string> events;

 protected:
  // The base goes first: Handle() makes a missing window, so it may be asked only once the window
  // exists.
  void CreateWnd() override {
    TFrame::CreateWnd();
    events.push_back("create");
    m_last = Handle();
  }
  void DestroyWnd() override {
    // Asked before the base destroys the window, to show that the handle still leads to this
    // control while the hook runs.
    events.push_back(FindControl(m_last) == this ? "destroy (still found)" : "destroy (lost)");
    TFrame::DestroyWnd();
  }

 private:
  HWND m_last = nullptr;
};

TEST(ControlTest, HandleHooksSeeEveryNewWindow) {
  {
    HandleWatcher frame(nullptr);
    HWND first = frame.Handle();
    frame.RecreateWnd();
    EXPECT_NE(frame.Handle(), first);
    // Handle() gave the first "create" and RecreateWnd the other two events. The list is read
    // before the frame's own destruction, which is therefore not part of it.
    EXPECT_EQ(frame.events, (std::vector<std::string>{"create", "destroy (still found)", "create"}));
  }
  // Made and freed without a window: no hook runs.
  HandleWatcher unused(nullptr);
  EXPECT_TRUE(unused.events.empty());
}

TEST(ControlTest, ParentFreesItsControlsAndTheirWindows) {
  auto* form = new TForm(nullptr);
  auto* label = new TLabel(nullptr);  // parented, not owned
  label->SetParent(form);
  // Owned and parented by the form at once, so deleting it must detach it from both, or the form
  // would free it again.
  auto* edit = new TEdit(form);
  edit->SetParent(form);
  HWND hEdit = edit->Handle();
  EXPECT_EQ(form->ControlCount(), 2);
  delete edit;
  EXPECT_EQ(form->ControlCount(), 1);
  EXPECT_FALSE(IsWindow(hEdit));
  delete form;  // frees the label too (ASan reports a leak or a double free otherwise)
}

TEST(ControlTest, EditChangesAndButtonClicksThroughThePump) {
  TForm form(nullptr);
  auto* edit = new TEdit(&form);
  std::vector<std::string> changes;
  edit->OnChange = [&](TObject* sender) { changes.push_back(static_cast<TEdit*>(sender)->Text()); };
  edit->SetText("600000");
  // The same text again is no change: three calls leave two entries in the list.
  edit->SetText("600000");
  edit->SetText("600001");
  EXPECT_EQ(changes, (std::vector<std::string>{"600000", "600001"}));

  auto* button = new TButton(&form);
  int clicks = 0;
  button->OnClick = [&](TObject*) { ++clicks; };
  // The click is only queued here; OnClick runs when ProcessMessages takes it from the queue.
  ASSERT_TRUE(PostMessageA(button->Handle(), BM_CLICK, 0, 0));
  TSystemFunc::ProcessMessages();
  EXPECT_EQ(clicks, 1);
  button->SetEnabled(false);
  // A disabled button drops the click, so the count stays at 1 after the pump has run.
  PostMessageA(button->Handle(), BM_CLICK, 0, 0);
  TSystemFunc::ProcessMessages();
  EXPECT_EQ(clicks, 1);
}

TEST(HiddenWindowTest, MethodReceivesMessagesUntilDeallocated) {
  std::vector<UINT> seen;
  HWND hwnd = nullptr;
  // hwnd is captured by reference because the lambda is built before AllocateHWnd returns the
  // handle that it passes on.
  hwnd = AllocateHWnd([&](TMessage& m) {
    if (m.Msg >= WM_USER) {
      seen.push_back(m.Msg);
      // The result travels back through SendMessageA: an LParam of 21 gives 42.
      m.Result = static_cast<LRESULT>(m.LParam) * 2;
    } else {
      DefaultWindowMessage(hwnd, m);
    }
  });
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(SendMessageA(hwnd, 0x7E00, 0, 21), 42);
  PostMessageA(hwnd, WM_QX_LANGUAGE_CHANGED, 0, 0);
  TSystemFunc::ProcessMessages();
  // The sent message is handled at once and the posted one in the pump, hence this order. Messages
  // below WM_USER go to the default handling and are not recorded.
  EXPECT_EQ(seen, (std::vector<UINT>{0x7E00, WM_QX_LANGUAGE_CHANGED}));
  DeallocateHWnd(hwnd);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(PostMessageA(hwnd, 0x7E00, 0, 0));
}

TEST(ApplicationTest, ReplacedAndRestored) {
  TApplication app;
  app.SetTitle("交易");
  SetApplication(&app);
  EXPECT_EQ(Application(), &app);
  // Takes the local application out before it goes out of scope. Null is kept as "no application";
  // it takes ResetApplication to make one again.
  SetApplication(nullptr);
  EXPECT_EQ(Application(), nullptr);
  ResetApplication();
  ASSERT_NE(Application(), nullptr);
  // The empty title shows that this is a fresh object and not the local one.
  EXPECT_EQ(Application()->Title(), "");
  EXPECT_EQ(Application()->ExeName(), qx::ExecutablePath());
}

}  // namespace
