// The trader base frame against the container's and the trading core's
// stand-ins: its registration while shown, the protocol confirmation, and
// the fund risk-grade check as a decision table over the core's answers and
// the user's answers to its questions; and the web-page opener, which opens
// http and https addresses only.

#include <deque>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/msgbox.h"
#include "libs/trading_framework/tests/trading_test_support.h"
#include "libs/trading_framework/trader_base_frame.h"
#include "libs/trading_framework/url_opener.h"
#include "libs/trading_framework/vcl/std_controls.h"
#include "standins/dlls/trading/ambrel_control.h"
#include "standins/dlls/trading/nucleo/nucleo_control.h"

namespace {

// The container's parameters of a frame.
class FrameParams final : public qx::InterfacedObject, public IFrameParams {
 public:
  explicit FrameParams(std::map<std::string, std::string> values) : m_values(std::move(values)) {}
  QX_IMPLEMENT_INTERFACED
  void GetValue(const std::string& key, std::string& value) override {
    auto it = m_values.find(key);
    // An unknown key writes an empty string, so whatever the caller's variable held before is
    // replaced. A frame therefore sees a missing parameter and an empty one alike.
    value = it != m_values.end() ? it->second : std::string();
  }

 protected:
  void* GetInterface(const TGUID& iid) override {
    // The cast to IFrameParams comes before the conversion to void*, because the class has two
    // bases and the raw object address may not be the interface's address. Other ids get null.
    return iid == IInterface::IID || iid == IFrameParams::IID ? static_cast<IFrameParams*>(this) : nullptr;
  }

 private:
  std::map<std::string, std::string> m_values;
};

// A frame of a plug-in: its FinalizeFrame reads its own control, which must
// still exist, and records what it read.
std::vector<std::string> g_finalized;
class TTestTradeFrame final : public TfrmTraderBaseFrame {
 public:
  explicit TTestTradeFrame(qx::vcl::TComponent* owner) : TfrmTraderBaseFrame(owner) {
    // The frame owns the edit, which is therefore freed along with the frame.
    m_pEdit = new qx::vcl::TEdit(this);
    m_pEdit->SetName("edtState");
  }
  // Reading the text would touch a freed control if this ran after the frame had begun to free
  // what it owns.
  void FinalizeFrame() override { g_finalized.push_back(Name() + ":" + m_pEdit->Text()); }
  qx::vcl::TEdit* m_pEdit;
};

// Kept at namespace level because the opener is a plain function with no access to the test
// object.
std::vector<std::string> g_opened;
bool RecordOpened(const std::string& url) {
  // Records the address instead of starting a browser, and returns true so that the caller sees a
  // successful opening.
  g_opened.push_back(url);
  return true;
}

class TraderBaseFrameTest : public qxtest::StandinFolderTest {
 protected:
  void SetUp() override {
    // The base class goes first, since the exports below come from the libraries it provides.
    StandinFolderTest::SetUp();
    m_core = Export<PFN_QxNucleoControl>("Nucleo.dll", "QxNucleoControl")();
    m_container = Export<PFN_QxAmbrelControl>("Ambrel.dll", "QxAmbrelControl")();
    ASSERT_NE(m_core, nullptr);
    ASSERT_NE(m_container, nullptr);
    // The controls belong to the libraries and not to this test object, so scripts and recorded
    // calls are cleared before use.
    m_core->Reset();
    m_container->Reset();
    g_opened.clear();
    SetWebPageOpener(&RecordOpened);
    qx::SetMessageBoxAnswerSource([this](HWND, const std::string& text, const std::string&, UINT type) {
      // A box is recorded as its flags, a colon and its text; the caption is dropped.
      m_boxes.push_back(std::to_string(type) + ":" + text);
      // With no scripted answer left the box returns IDOK, so a plain notice needs no entry in
      // m_answers. Questions take their answers in the order they are asked.
      if (m_answers.empty()) return IDOK;
      const int answer = m_answers.front();
      m_answers.pop_front();
      return answer;
    });
    m_frame = TfrmMultiLangFrame::Construct<TfrmTraderBaseFrame>(nullptr);
  }
  void TearDown() override {
    // The frame is freed while the libraries it talks to are still set up; the base class is torn
    // down last.
    qx::vcl::FreeObject(m_frame);
    SetWebPageOpener(nullptr);
    StandinFolderTest::TearDown();
  }
  void SetParams(std::map<std::string, std::string> values) {
    // This reference ends with the method, whereas the frame goes on reading the parameters in
    // later calls.
    auto params = qx::IntfRef<IFrameParams>::Share(new FrameParams(std::move(values)));
    m_frame->SetParamIntf(params.Get());
  }
  std::vector<std::string> ContainerCalls() {
    std::vector<std::string> calls;
    for (int i = 0; i < m_container->CallCount(); ++i) calls.push_back(m_container->Call(i));
    return calls;
  }
  std::vector<std::string> CoreRequests() {
    std::vector<std::string> items;
    for (int i = 0; i < m_core->ItemCount(); ++i) items.push_back(m_core->Item(i));
    return items;
  }

  INucleoControl* m_core = nullptr;
  IAmbrelControl* m_container = nullptr;
  TfrmTraderBaseFrame* m_frame = nullptr;
  std::vector<std::string> m_boxes;
  std::deque<int> m_answers;
};

TEST_F(TraderBaseFrameTest, RegistersWithTheContainerWhileShownUnlessToldToSkip) {
  ITraderFrame* frame = m_frame;
  EXPECT_TRUE(m_frame->Inactive());
  frame->SetFrameName("算法交易");
  frame->SetFrameID(12);
  frame->Activate();
  EXPECT_FALSE(m_frame->Inactive());
  frame->Deactivate();
  EXPECT_TRUE(m_frame->Inactive());
  // Deactivating registers a null frame under the same id, which clears the entry made by
  // Activate.
  EXPECT_EQ(ContainerCalls(),
            (std::vector<std::string>{"RegisterFrame 算法交易 12", "RegisterFrame (nil) 12"}));

  m_container->Reset();
  // Skipping affects just the calls to the container; the frame still switches between active and
  // inactive.
  frame->SetSkipRegister(true);
  frame->Activate();
  EXPECT_FALSE(m_frame->Inactive());
  frame->Deactivate();
  EXPECT_TRUE(m_frame->Inactive());
  EXPECT_TRUE(ContainerCalls().empty());

  // The container reaches the frame through its interface.
  qx::IntfRef<ITraderFrame> found =
      qx::QueryIntf<ITraderFrame>(static_cast<IInterface*>(static_cast<qx::vcl::TComponent*>(m_frame)));
  ASSERT_TRUE(found);
  // A query that starts at the component base must lead to the same interface pointer that the
  // frame converts to directly.
  EXPECT_EQ(found.Get(), frame);
  EXPECT_TRUE(frame->IsReady());
}

// FinalizeFrame runs once, the descendant's override, while the whole frame
// still exists: when the frame is freed, and when its owner frees it.
TEST_F(TraderBaseFrameTest, FreeingAFrameRunsItsOwnFinalizeFrameFirst) {
  g_finalized.clear();
  auto* frame = TfrmMultiLangFrame::Construct<TTestTradeFrame>(nullptr);
  frame->SetName("frmAlone");
  frame->m_pEdit->SetText("running");
  qx::vcl::FreeObject(frame);
  // One entry means one call, and the text "running" shows that the edit still existed when the
  // override read it.
  EXPECT_EQ(g_finalized, std::vector<std::string>{"frmAlone:running"});

  g_finalized.clear();
  auto* owner = new qx::vcl::TComponent(nullptr);
  auto* owned = TfrmMultiLangFrame::Construct<TTestTradeFrame>(owner);
  owned->SetName("frmOwned");
  owned->m_pEdit->SetText("idle");
  // Only the owner is freed here; it frees the frame in turn, and the override must run on that
  // path too.
  qx::vcl::FreeObject(owner);
  EXPECT_EQ(g_finalized, std::vector<std::string>{"frmOwned:idle"});
}

TEST_F(TraderBaseFrameTest, ProtocolConfirmationAsksOnlyWithAPage) {
  EXPECT_TRUE(m_frame->ConfirmProtocol());  // no parameters at all
  // An empty PTC counts as no page: the answer is yes without a box.
  SetParams({{"PTC", ""}});
  EXPECT_TRUE(m_frame->ConfirmProtocol());
  EXPECT_TRUE(m_boxes.empty());

  SetParams({{"PTC", "https://broker.example/agreement"}});
  // Two calls take one answer each. The second asks again, so the first yes is not remembered.
  m_answers = {IDYES, IDNO};
  EXPECT_TRUE(m_frame->ConfirmProtocol());
  EXPECT_FALSE(m_frame->ConfirmProtocol());
  ASSERT_EQ(m_boxes.size(), 2u);
  EXPECT_EQ(m_boxes[0], std::to_string(MB_YESNO | MB_ICONQUESTION) + ":https://broker.example/agreement");
}

// One case of the risk check: what the core holds and answers, how the user
// answers, and what must follow.
struct RiskCase {
  // The designated initialisers in the table must follow the order of these members, so a new
  // member has to be placed with care. The defaults describe a query that succeeds and finds
  // nothing to ask, for which the check passes.
  const char* name;
  const char* inquire;  // the parameter "InquireFundRiskGrade"
  const char* confirmation = "";
  // 7100 is also the number in kQuery and in the scripted reply, so the three must change
  // together. With 0 the check fails before anything is sent.
  int queryFunction = 7100;
  INucleoControl::ItemReply queryReply = INucleoControl::kItemRow;
  const char* queryRow = "error_no=0";
  // Looked at when the reply gives no status and no numeric record code. Level 1 informs and opens
  // the questionnaire, 2 asks first, and 3 lets the user through.
  int level = 0;
  const char* message = "";
  // Recorded as the confirmation when it is a number, as with "12"; "x" is passed over and the
  // level decides. With status 3 it also replaces the operation code.
  const char* recordCode = "";
  const char* page = "https://broker.example/fund";
  INucleoControl::ItemReply opReply = INucleoControl::kItemRow;
  const char* opRow = "error_no=0";
  std::vector<int> answers = {};
  // Expected:
  bool result = true;
  std::vector<std::string> boxes = {};
  std::vector<std::string> requests = {};
  std::vector<std::string> container = {};
  const char* confirmationAfter = "";
  std::vector<std::string> opened = {};
  // True for an accepted status 0, even when the operation is then refused or cannot be sent, and
  // for an accepted status 2. Status 3 leaves it false.
  bool fundOpDone = false;
};

// These prefixes match the form in which the fixture records a box, so an expected entry is the
// prefix followed by the text.
const std::string kWarn = std::to_string(MB_ICONWARNING) + ":";
const std::string kInfo = std::to_string(MB_ICONINFORMATION) + ":";
const std::string kAsk = std::to_string(MB_ICONQUESTION | MB_YESNO) + ":";
const char kQuery[] = "fn=7100;Reset;Execute=-1";
const char kQuestionnaire[] = "OpenFunction 3028 1 1 0";

TEST_F(TraderBaseFrameTest, FundRiskGradeCheckFollowsTheAnswers) {
  // The op_status in the reply picks the branch. Status 0 with a yes sends function 3029 with
  // op_flag=2 and, once that succeeds, records F85. Status 2 with a yes records F85 without a
  // request. Status 3 with a yes sends op_flag=1 and the record code, 77. A no opens the page if
  // it is a web address and fails the check. Status 9 fails without a question.
  const std::vector<RiskCase> cases = {
      {.name = "no inquiry", .inquire = ""},
      {.name = "inquiry off", .inquire = "0"},
      {.name = "already confirmed", .inquire = "1", .confirmation = "C1", .confirmationAfter = "C1"},
      {.name = "no query function", .inquire = "1", .queryFunction = 0, .result = false},
      {.name = "query not sent",
       .inquire = "1",
       .queryReply = INucleoControl::kItemSendFails,
       .result = false,
       .boxes = {kWarn + "通讯连接失败！"},
       .requests = {kQuery}},
      {.name = "level 1 informs and opens the questionnaire",
       .inquire = "1",
       .queryReply = INucleoControl::kItemRefused,
       .level = 1,
       .message = "请先完成风险测评",
       .result = false,
       .boxes = {kInfo + "请先完成风险测评"},
       .requests = {kQuery},
       .container = {kQuestionnaire}},
      {.name = "level 1 without a message",
       .inquire = "1",
       .queryReply = INucleoControl::kItemRefused,
       .level = 1,
       .result = false,
       .requests = {kQuery},
       .container = {kQuestionnaire}},
      {.name = "level 2 accepted",
       .inquire = "1",
       .queryReply = INucleoControl::kItemRefused,
       .level = 2,
       .message = "是否测评？",
       .answers = {IDYES},
       .result = false,
       .boxes = {kAsk + "是否测评？"},
       .requests = {kQuery},
       .container = {kQuestionnaire}},
      {.name = "level 2 declined",
       .inquire = "1",
       .queryReply = INucleoControl::kItemRefused,
       .level = 2,
       .message = "是否测评？",
       .answers = {IDNO},
       .result = true,
       .boxes = {kAsk + "是否测评？"},
       .requests = {kQuery}},
      {.name = "other level",
       .inquire = "1",
       .queryReply = INucleoControl::kItemRefused,
       .level = 3,
       .requests = {kQuery}},
      {.name = "record code recorded",
       .inquire = "1",
       .recordCode = "12",
       .requests = {kQuery},
       .confirmationAfter = "12"},
      {.name = "record code not a number: the level decides",
       .inquire = "1",
       .level = 1,
       .recordCode = "x",
       .result = false,
       .requests = {kQuery},
       .container = {kQuestionnaire}},
      {.name = "status 0 accepted runs the operation",
       .inquire = "1",
       .queryRow = "error_no=0;op_status=0",
       .answers = {IDYES},
       .result = true,
       .boxes = {kAsk + "提示0"},
       .requests = {kQuery, "fn=3029;Reset;OpCode=F85;Param:op_flag=2;Execute=-1"},
       .confirmationAfter = "F85",
       .fundOpDone = true},
      {.name = "status 0 operation refused",
       .inquire = "1",
       .queryRow = "error_no=0;op_status=0",
       .opRow = "error_no=-5;error_info=余额不足",
       .answers = {IDYES},
       .result = false,
       .boxes = {kAsk + "提示0", kInfo + "余额不足"},
       .requests = {kQuery, "fn=3029;Reset;OpCode=F85;Param:op_flag=2;Execute=-1"},
       .fundOpDone = true},
      {.name = "status 0 operation not sent",
       .inquire = "1",
       .queryRow = "error_no=0;op_status=0",
       .opReply = INucleoControl::kItemSendFails,
       .answers = {IDYES},
       .result = false,
       .boxes = {kAsk + "提示0", kInfo + "通讯连接失败！"},
       .requests = {kQuery, "fn=3029;Reset;OpCode=F85;Param:op_flag=2;Execute=-1"},
       .fundOpDone = true},
      {.name = "status 0 declined opens the page",
       .inquire = "1",
       .queryRow = "error_no=0;op_status=0",
       .answers = {IDNO},
       .result = false,
       .boxes = {kAsk + "提示0"},
       .requests = {kQuery},
       .opened = {"https://broker.example/fund"}},
      {.name = "status 2 accepted records the code",
       .inquire = "1",
       .queryRow = "error_no=0;op_status=2",
       .answers = {IDYES},
       .result = true,
       .boxes = {kAsk + "提示2"},
       .requests = {kQuery},
       .confirmationAfter = "F85",
       .fundOpDone = true},
      {.name = "status 2 declined: a page that is no web address stays shut",
       .inquire = "1",
       .queryRow = "error_no=0;op_status=2",
       .page = "/bin/sh -c reboot",
       .answers = {IDNO},
       .result = false,
       .boxes = {kAsk + "提示2"},
       .requests = {kQuery}},
      {.name = "status 3 accepted runs the operation with the record code",
       .inquire = "1",
       .queryRow = "error_no=0;op_status=3",
       .recordCode = "77",
       .answers = {IDYES},
       .result = true,
       .boxes = {kAsk + "提示3"},
       .requests = {kQuery, "fn=3029;Reset;OpCode=77;Param:op_flag=1;Execute=-1"},
       .confirmationAfter = "77"},
      {.name = "status 3 declined",
       .inquire = "1",
       .queryRow = "error_no=0;op_status=3",
       .page = "HTTP://broker.example/op",
       .answers = {IDNO},
       .result = false,
       .boxes = {kAsk + "提示3"},
       .requests = {kQuery},
       .opened = {"HTTP://broker.example/op"}},
      {.name = "unknown status",
       .inquire = "1",
       .queryRow = "error_no=0;op_status=9",
       .result = false,
       .requests = {kQuery}},
  };
  for (const RiskCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All recorders start empty for each case, so the comparisons below hold this case's events
    // alone.
    m_core->Reset();
    m_container->Reset();
    m_boxes.clear();
    g_opened.clear();
    qx::vcl::FreeObject(m_frame);  // a fresh frame: no account kept, no fund operation done
    m_frame = TfrmMultiLangFrame::Construct<TfrmTraderBaseFrame>(nullptr);
    // The parameters have to be given again because the frame is new.
    SetParams({{"InquireFundRiskGrade", c.inquire}});
    m_core->SetText("RiskConfirmation", c.confirmation);
    m_core->SetNumber("RiskQueryFunction", c.queryFunction);
    // Both functions are scripted in each case, whether or not it reaches them; the recorded
    // requests tell which were sent.
    m_core->ScriptItem(7100, c.queryReply, c.queryRow);
    m_core->ScriptItem(3029, c.opReply, c.opRow);
    m_core->SetNumber("RiskLevel", c.level);
    m_core->SetText("RiskMessage", c.message);
    m_core->SetText("RiskRecordCode", c.recordCode);
    m_core->SetText("FundOpCode", "F85");
    m_core->SetText("FundOpPage", c.page);
    // There is a hint for each status that asks, and its text ends in the status, so a box shows
    // which hint was used.
    for (const char* status : {"0", "2", "3"})
      m_core->SetText(std::string("FundOpHint/") + status, std::string("提示") + status);
    m_answers.assign(c.answers.begin(), c.answers.end());

    // InitFrame is called through the interface, as a container would do it, and returns the
    // verdict of the check.
    EXPECT_EQ(static_cast<ITraderFrame*>(m_frame)->InitFrame(), c.result);
    EXPECT_EQ(m_boxes, c.boxes);
    // Compares the whole list, so an additional request fails the case as surely as a missing one.
    EXPECT_EQ(CoreRequests(), c.requests);
    EXPECT_EQ(ContainerCalls(), c.container);
    // Outside the accepted cases this must equal the starting value: a refused or unsent operation
    // must not leave a confirmation behind.
    EXPECT_EQ(m_core->Text("RiskConfirmation"), c.confirmationAfter);
    EXPECT_EQ(g_opened, c.opened);
    EXPECT_EQ(m_frame->FundOpDone(), c.fundOpDone);
    // A leftover answer means fewer questions than expected. One question too many would be
    // answered with IDOK and appear in m_boxes.
    EXPECT_TRUE(m_answers.empty()) << "questions not asked";
  }
}

TEST_F(TraderBaseFrameTest, RiskCheckWithoutAnAccountFails) {
  SetParams({{"InquireFundRiskGrade", "1"}});
  // Without a login there is no account to check, so InitFrame fails before the first request
  // reaches the core.
  m_core->SetLoggedIn(false);
  EXPECT_FALSE(m_frame->InitFrame());
  EXPECT_TRUE(CoreRequests().empty());
}

TEST(UrlOpenerTest, OnlyWebAddressesOpen) {
  const struct {
    const char* url;
    bool accepted;
  } cases[] = {
      {"http://a.example/x?y=1&z=2", true},
      {"https://a.example", true},
      {"HTTPS://A.EXAMPLE/页面", true},
      {"http://", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"C:\\Windows\\notepad.exe", false},
      {"/usr/bin/xterm", false},
      {"", false},
      {"https://a.example/ -e sh", false},
      {"https://a.example/\"quoted\"", false},
      {"https://a.example/\nnext", false},
      {" https://a.example", false},
  };
  g_opened.clear();
  SetWebPageOpener(&RecordOpened);
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    EXPECT_EQ(IsWebAddress(c.url), c.accepted) << c.url;
    // The opener must reach the same verdict as the check, and its return value tells the caller
    // whether a page was opened.
    EXPECT_EQ(OpenWebPage(c.url), c.accepted) << c.url;
    if (c.accepted) expected.push_back(c.url);
  }
  // Refused addresses must not reach the opener at all, and accepted ones arrive unchanged and in
  // order.
  EXPECT_EQ(g_opened, expected);
  SetWebPageOpener(nullptr);
}

}  // namespace
