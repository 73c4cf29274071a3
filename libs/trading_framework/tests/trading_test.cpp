// Trading requests against the trading core's stand-in (Nucleo.dll), whose
// scripted server answers at once, later or never, on an injected tick
// source: the composed request decoded field by field, the time-out chosen,
// answers parsed into data sets, and the answers and failures that must end
// in a clear error.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/thread.h"
#include "libs/platform/time.h"
#include "libs/platform/window.h"
#include "libs/trading_framework/req_base.h"
#include "libs/trading_framework/system_func.h"
#include "libs/trading_framework/tests/trading_test_support.h"
#include "libs/trading_framework/trading_factory.h"
#include "standins/dlls/trading/nucleo/nucleo_control.h"
#include "standins/dlls/trading/tradwire/proto_message.h"

namespace {

// Atomic because the time-out test moves it from a second thread while the main thread waits in
// Execute. No test sets it back, so tests add to it and rely on differences, not on absolute
// values.
std::atomic<uint64_t> g_ticks{1000000};
uint64_t FakeTicks() {
  return g_ticks.load();
}

// The three parameters of 7001 cover the three merge results. With bs "B" the expression gives
// entrust_bs "1" even over a caller's "9"; a caller's stock_code "600000" stays, and '000001'
// would fill in only if it were missing; the empty remark still becomes a column.
const char kTables[] =
    "<?xml version=\"1.0\" encoding=\"GB2312\"?><Tables>"
    "<item Name=\"7001\"><column Name=\"entrust_no\" DispName=\"委托号\"/></item>"
    "<ReqParam><item Name=\"7001\">"
    " <param Name=\"entrust_bs\" SetType=\"1\" Value=\"IF([bs]='B','1','2')\"/>"  // always evaluated
    " <param Name=\"stock_code\" SetType=\"0\" Value=\"'000001'\"/>"              // only when not set
    " <param Name=\"remark\" SetType=\"1\" Value=\"\"/>"                          // empty
    "</item></ReqParam></Tables>";

// Action 12 turns up twice in a 7001 request: in header 0 and in the prefix word at 4. TimeOut is
// in seconds, so 7002 waits 12000 ms, while 7001 has none and falls through to the account's
// setting.
const char kFuncList[] =
    "<FuncList><item ID=\"7001\" Action=\"12\"/><item ID=\"7002\" Action=\"3\" TimeOut=\"12\"/></FuncList>";

// Both header counts are taken from the vectors, so a pack built here agrees with itself as long
// as each row is as wide as names. A pack with false counts has to be written by hand, as rowsLie
// does.
std::string PackOf(const std::vector<std::string>& names, const std::vector<std::vector<std::string>>& rows) {
  TPack pack;
  TPackSection& section = pack.Section(0);
  section.SetHeader(static_cast<int>(names.size()), static_cast<int>(rows.size()));
  section.AddNames(names);
  for (const auto& row : rows) section.AddValues(row);
  return pack.Text();
}

// Low byte first, written over what is there: the string must already reach at + bytes, as nothing
// grows it. With bytes 2, 0x1234 is stored as 34 12. More than 4 bytes would shift a 32-bit value
// by its full width, which is undefined.
void PutLE(std::string& out, size_t at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// Each byte passes through unsigned char before it is widened. Where char is signed, a byte such
// as 0xA5 would otherwise extend to 0xFFFFFFA5 and spoil the higher bytes of the result.
uint32_t GetLE(const std::string& in, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return v;
}

// An answer message: header 4 the error code, the data behind a 19-byte
// prefix in the unit "jyans" names.
struct AnswerPlan {
  // The defaults leave the error fields clear and the prefix true to the data, so a test sets just
  // the field whose effect it checks.
  int errorCode = 0;
  std::string data;          // the text pack
  uint32_t errorWord = 0;    // the prefix's word at 15
  int session = 0;           // header 5 (0: none)
  std::string errorMessage;  // the unit "errormessage" ("" : none)
  // A positive value makes the prefix promise more bytes than follow it; the data itself is not
  // changed.
  int lengthDelta = 0;       // added to the prefix's length field
  // Anything other than 19 also leaves the data out, so the unit then ends inside its prefix.
  int prefixBytes = 19;      // the prefix cut short
};

// The length at 11 and the error word at 15 fill the last eight bytes of the prefix. "jyans" in
// section 1 holds no data itself: its value "ansdata" is the name of the section 3 unit to look
// up.
std::string AnswerOf(const AnswerPlan& plan) {
  qx::tradwire::ProtoMessage message;
  message.SetHeader(4, plan.errorCode);
  // Zero leaves the header out instead of sending 0. The difference matters to the session check:
  // an answer without header 5 must not overwrite the session already held.
  if (plan.session != 0) message.SetHeader(5, plan.session);
  std::string prefix(19, '\0');
  PutLE(prefix, 11, static_cast<uint32_t>(static_cast<int>(plan.data.size()) + plan.lengthDelta), 4);
  PutLE(prefix, 15, plan.errorWord, 4);
  // Cut only after both fields are written. PutLE needs the full 19 bytes, and a cut to 10 first
  // would make it write past the end.
  prefix.resize(static_cast<size_t>(plan.prefixBytes));
  message.PushBack(1, "jyans", "ansdata");
  message.PushBack(3, "ansdata", prefix + (plan.prefixBytes == 19 ? plan.data : std::string()));
  if (!plan.errorMessage.empty()) message.PushBack(1, "errormessage", plan.errorMessage);
  return message.Compose();
}

// The entrust number marks the answer. Tests that send more than once give a different one each
// time, so a result left from an earlier answer shows up.
std::string OkAnswer(const std::string& entrustNo = "555", int session = 0) {
  AnswerPlan plan;
  plan.data = PackOf({"error_no", "entrust_no"}, {{"0", entrustNo}});
  plan.session = session;
  return AnswerOf(plan);
}

class TradingRequestTest : public qxtest::StandinFolderTest {
 protected:
  // The configuration is written before the core is fetched and before any request exists, so
  // requests find both documents in place.
  void SetUp() override {
    StandinFolderTest::SetUp();
    WriteParam("Tables", kTables);
    WriteParam("FuncList", kFuncList);
    m_core = Export<PFN_QxNucleoControl>("Nucleo.dll", "QxNucleoControl")();
    ASSERT_NE(m_core, nullptr);
    m_core->Reset();
    // The session value is static and outlives a test. The first test leaves 4321 there, which
    // would otherwise go into header 5 of the next test's requests.
    TTradingBase::SetSessionValue(0);
    qx::SetTickSource(FakeTicks);
  }
  void TearDown() override {
    // The tick source is shared by the whole process, so FakeTicks must not stay installed once
    // the fixture ends.
    qx::SetTickSource(nullptr);
    StandinFolderTest::TearDown();
  }
  // Requests made here are of the TReqBase class, which offers IReqBase. ResultValue depends on
  // that; a TTradingBin request does not have it.
  static qx::IntfRef<ITradingReq> NewRequest(int functionNo) {
    return TradingFactory()->CreateRequest(TReqBase::Class(), functionNo);
  }
  static std::string Error(ITradingReq* request) {
    std::string text;
    request->GetErrorMessage(text);
    return text;
  }
  // Failures come back as marker texts instead of stopping the test, so a failed comparison tells
  // whether the data set or the row was absent.
  static std::string ResultValue(ITradingReq* request, int row, const std::string& name) {
    auto base = qx::QueryIntf<IReqBase>(request);
    qx::IntfRef<IDataListBase> list;
    if (base) base->ResultList(list.Out());
    if (!list) return "<no data set>";
    qx::IntfRef<IDataItem> item;
    list->Item(row, item.Out());
    return item ? item->ReadAttr(name) : "<no row>";
  }
  // The index counts from 0 in sending order since the core's Reset. A message that does not parse
  // is reported but still returned, so the caller's further checks run on whatever was read.
  qx::tradwire::ProtoMessage SentRequest(int index) {
    qx::tradwire::ProtoMessage message;
    const std::string bytes = m_core->Request(index);
    EXPECT_TRUE(message.Parse(bytes.data(), bytes.size(), nullptr)) << index;
    return message;
  }
  // Runs the thread's queue as the framework's pump does.
  static void Pump() { TSystemFunc::ProcessMessages(); }

  INucleoControl* m_core = nullptr;
};

TEST_F(TradingRequestTest, ExecuteSendsHeadersUnitsPrefixAndBodyAndParsesTheAnswer) {
  // The values differ from one another, so a value composed into the wrong header or prefix field
  // fails the comparison.
  m_core->SetText("PrefixWord", "7");
  m_core->SetText("Header1", "9");
  m_core->SetNumber("PrefixByte", 0xA5);
  m_core->SetNumber("Header2", 22);
  m_core->SetNumber("Header3", 33);
  m_core->AddToList(INucleoControl::kParams, "op_station", "PC01");
  m_core->AddToList(INucleoControl::kParams, "bs", "from the account");  // the caller's value wins
  m_core->AddToList(INucleoControl::kFields, "fund_account", "880001");
  m_core->AddToList(INucleoControl::kSection1Units, "branch", "12");
  m_core->AddToList(INucleoControl::kSection3Units, "ext", "x");
  m_core->Script(7001, INucleoControl::kReplyNow, OkAnswer("555", 4321));

  auto request = NewRequest(7001);
  auto bin = qx::QueryIntf<ITradingBinReq>(request.Get());
  ASSERT_TRUE(bin);
  bin->SetParam("bs", "B");
  bin->SetParam("stock_code", "600000");
  bin->SetParam("entrust_bs", "9");  // the configuration overrides it
  ASSERT_TRUE(request->Execute(5)) << Error(request.Get());
  EXPECT_EQ(m_core->Number("TimeOut"), 5000);

  ASSERT_EQ(m_core->RequestCount(), 1);
  EXPECT_EQ(m_core->RequestKind(0), "wait");
  qx::tradwire::ProtoMessage sent = SentRequest(0);
  // Header values are ints, so the handle is narrowed the same way for the comparison. Windows
  // handles carry only 32 significant bits, so nothing is lost in a 64-bit build.
  const int window = static_cast<int>(reinterpret_cast<uintptr_t>(request->GetReplyWindow()));
  const std::map<int, int> headers = {{0, 12}, {1, 9}, {2, 22}, {3, 33}, {4, 1}, {5, 0}, {6, window}};
  EXPECT_EQ(sent.Headers(), headers);
  std::vector<std::string> units;
  // Each unit becomes "section:name=value" so that one comparison covers content and order. The
  // value of "data" is binary and left out here; it is decoded field by field below.
  for (const auto& unit : sent.Units()) {
    units.push_back(std::to_string(unit.section) + ":" + unit.name +
                    (unit.name == "data" ? "" : "=" + unit.value));
  }
  // Order counts: the request's own two units, then the account's, with the serial number last.
  EXPECT_EQ(units, (std::vector<std::string>{"1:jyreq=data", "3:data", "1:branch=12", "3:ext=x",
                                             "1:reqserialno=1"}));

  const std::string data = sent.FindUnit("data")->value;
  // Must stop the test, not just report: substr(19) throws on a shorter string, and GetLE would
  // read past its end. Exactly 19 bytes would give an empty body.
  ASSERT_GE(data.size(), 19u);
  const std::string body = data.substr(19);
  EXPECT_EQ(GetLE(data, 0, 1), 0xA5u);
  EXPECT_EQ(GetLE(data, 1, 1), 0u);
  EXPECT_EQ(GetLE(data, 2, 2), 7u);
  EXPECT_EQ(GetLE(data, 4, 2), 12u);
  EXPECT_EQ(GetLE(data, 6, 4), 7001u);
  EXPECT_EQ(GetLE(data, 10, 1), 0u);
  // The length counts the body alone, without the 19 bytes of the prefix.
  EXPECT_EQ(GetLE(data, 11, 4), body.size());
  EXPECT_EQ(GetLE(data, 15, 4), 0u);

  // The body: one row, the account's fields and parameters first.
  TUnpack unpack;
  unpack.Parse(body);
  ASSERT_EQ(unpack.SectionCount(), 1);
  TUnpackSection& section = unpack.Section(0);
  ASSERT_EQ(section.RowCount(), 1);
  section.First();
  std::vector<std::string> pairs;
  for (int i = 0; i < section.ColCount(); ++i) {
    pairs.push_back(section.ColumnName(i) + "=" + section.FieldByIndex(i).AsString());
  }
  // A parameter keeps the place where it was first set and takes the later value. So bs stands
  // among the account's parameters with the caller's "B", and entrust_bs stays behind stock_code
  // although the configuration changed "9" to "1".
  EXPECT_EQ(pairs, (std::vector<std::string>{"fund_account=880001", "op_station=PC01", "bs=B",
                                             "stock_code=600000", "entrust_bs=1", "remark="}));
  EXPECT_EQ(bin->GetParam("remark"), "");

  // The answer.
  EXPECT_TRUE(request->GetAnswered());
  EXPECT_TRUE(request->GetSucceeded());
  EXPECT_EQ(request->GetErrorCode(), 0);
  EXPECT_EQ(bin->AnswerCount(), 1);
  EXPECT_EQ(ResultValue(request.Get(), 0, "entrust_no"), "555");
  std::string unit;
  request->ReadUnit("JYANS", unit);  // names in any case
  EXPECT_EQ(unit, "ansdata");
  request->AnswerUnit("missing", unit);
  EXPECT_EQ(unit, "");

  // The session the answer gave goes with the next request, to the account too.
  EXPECT_EQ(TTradingBase::SessionValue(), 4321);
  m_core->Script(7001, INucleoControl::kReplyNow, OkAnswer("556"));
  // Reset drops the parameters and the answers of the first round, but not the session, which
  // belongs to the class and not to the request.
  request->Reset();
  EXPECT_EQ(bin->GetParam("bs"), "");
  EXPECT_EQ(bin->AnswerCount(), 0);
  ASSERT_TRUE(request->Execute(5)) << Error(request.Get());
  EXPECT_EQ(SentRequest(1).Headers().at(5), 4321);
  EXPECT_EQ(m_core->Number("Session"), 4321);
  EXPECT_EQ(TTradingBase::SessionValue(), 4321);  // an answer without header 5 keeps it
  EXPECT_EQ(ResultValue(request.Get(), 0, "entrust_no"), "556");
}

TEST_F(TradingRequestTest, TheTimeOutComesFromTheCallerTheFunctionListOrTheAccount) {
  // A positive argument wins, then the function's TimeOut, then QueryTimeOut, then 30 seconds. So
  // 7002 with argument 5 gives 5000 ms, and with argument 0 gives 12000 despite the account's
  // "45". Arguments 0 and -1 count as not given, and "abc" and "0" as no setting.
  struct Case {
    int functionNo;
    int argument;
    const char* queryTimeOut;  // NULL: no setting
    int expectedMs;
  } cases[] = {
      {7001, 0, nullptr, 30000}, {7001, 0, "45", 45000},   {7001, -1, "abc", 30000},
      {7002, 0, "45", 12000},    {7002, 5, nullptr, 5000}, {7001, 0, "0", 30000},
  };
  for (const Case& c : cases) {
    // Clears the QueryTimeOut of the case before, so that a null entry really runs without the
    // setting.
    m_core->Reset();
    if (c.queryTimeOut != nullptr) m_core->SetSetting("QueryTimeOut", c.queryTimeOut);
    m_core->Script(c.functionNo, INucleoControl::kReplyNow, OkAnswer());
    auto request = NewRequest(c.functionNo);
    EXPECT_TRUE(request->Execute(c.argument)) << Error(request.Get());
    EXPECT_EQ(m_core->Number("TimeOut"), c.expectedMs) << c.functionNo << " " << c.argument;
  }
}

TEST_F(TradingRequestTest, FailedAnswersEndInAClearError) {
  AnswerPlan refused;
  refused.errorCode = -3;
  refused.errorMessage = "资金不足";
  AnswerPlan serverError;
  // With the error word set and data that is no pack, the data is taken as the server's own text
  // and put behind a fixed lead-in: "boom" becomes "服务器错误：boom".
  serverError.errorWord = 1;
  serverError.data = "boom";
  AnswerPlan shortPrefix;
  shortPrefix.prefixBytes = 10;
  AnswerPlan lengthLies;
  lengthLies.data = PackOf({"a"}, {{"1"}});
  lengthLies.lengthDelta = 50;
  AnswerPlan rowsLie;
  // The header announces 5 rows, yet one name and one value follow. The literals are joined at run
  // time because a hex escape takes in every hex digit after it: "\x01a" would be the single
  // character 0x1A.
  rowsLie.data = std::string("    1\x01         5\x01") + "a\x01" + "1\x01";
  AnswerPlan badName;
  // The name holds a quote, an equals sign and a blank. Used as it is for an attribute name, it
  // would read as two attributes, so the answer must be refused.
  badName.data = PackOf({"x=\"0\" error_no"}, {{"1"}});
  struct Case {
    const char* what;
    std::string answer;
    bool answered;
    const char* error;  // NULL: any text, not empty
  } cases[] = {
      {"refused", AnswerOf(refused), true, "资金不足"},
      {"server error", AnswerOf(serverError), true, "服务器错误：boom"},
      {"short prefix", AnswerOf(shortPrefix), true, "应答数据不完整！"},
      {"length lies", AnswerOf(lengthLies), true, "应答数据不完整！"},
      {"rows lie", AnswerOf(rowsLie), true, nullptr},
      {"column name", AnswerOf(badName), true, nullptr},
      {"not a message", "garbage", true, nullptr},
      {"empty", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_core->Script(7001, INucleoControl::kReplyNow, c.answer);
    auto request = NewRequest(7001);
    EXPECT_FALSE(request->Execute(5));
    EXPECT_FALSE(request->GetSucceeded());
    // Only the empty answer counts as not answered, and it leaves no error text. Callers therefore
    // cannot take an empty message for success; the result of Execute decides.
    EXPECT_EQ(request->GetAnswered(), c.answered);
    if (c.error != nullptr) {
      EXPECT_EQ(Error(request.Get()), c.error);
    } else {
      EXPECT_NE(Error(request.Get()), "");
    }
    auto bin = qx::QueryIntf<ITradingBinReq>(request.Get());
    EXPECT_EQ(bin->AnswerCount(), 0);
  }
  // All eight were sent, so each failure comes from reading the answer and not from sending.
  EXPECT_EQ(m_core->RequestCount(), 8);

  // A server error the answer explains with an error number is parsed.
  AnswerPlan explained;
  // Same error word as the "boom" case, but the data is a pack with an error number. Execute then
  // succeeds and the refusal moves into the data set, so a caller has to ask GetError as well.
  explained.errorWord = 1;
  explained.data = PackOf({"error_no", "error_info"}, {{"-51", "无此股票"}});
  m_core->Script(7001, INucleoControl::kReplyNow, AnswerOf(explained));
  auto request = NewRequest(7001);
  EXPECT_TRUE(request->Execute(5));
  qx::IntfRef<IDataListBase> list;
  qx::QueryIntf<IReqBase>(request.Get())->ResultList(list.Out());
  ASSERT_TRUE(list);
  std::string error;
  EXPECT_TRUE(list->GetError(error));
  EXPECT_EQ(error, "无此股票");
}

TEST_F(TradingRequestTest, RequestsThatCannotBeSentSayWhy) {
  auto request = NewRequest(7001);
  // Down, and the connect fails.
  m_core->SetConnected(false);
  m_core->SetConnectable(false);
  // Scripted once for both attempts: the first never reaches the core's request list, and the
  // second one uses the answer.
  m_core->Script(7001, INucleoControl::kReplyNow, OkAnswer());
  EXPECT_FALSE(request->Execute(5));
  EXPECT_EQ(Error(request.Get()), "通讯连接失败！");
  EXPECT_EQ(m_core->Number("Connects"), 1);
  EXPECT_EQ(m_core->RequestCount(), 0);
  // Down, and the connect works.
  m_core->SetConnectable(true);
  // The same request goes again without Reset, since a failed connect does not leave it busy.
  EXPECT_TRUE(request->Execute(5)) << Error(request.Get());
  EXPECT_EQ(m_core->Number("Connects"), 2);

  // Nobody logged in.
  m_core->SetLoggedIn(false);
  auto noAccount = NewRequest(7001);
  EXPECT_FALSE(noAccount->Execute(5));
  EXPECT_EQ(Error(noAccount.Get()), "通讯连接失败！");
  EXPECT_FALSE(noAccount->ExecuteNoReply());
  EXPECT_EQ(Error(noAccount.Get()), "通讯连接失败！");
  m_core->SetLoggedIn(true);

  // The send fails.
  m_core->SetText("SendError", "链路断开");
  m_core->Script(7001, INucleoControl::kSendFails, "");
  auto failing = NewRequest(7001);
  EXPECT_FALSE(failing->Execute(5));
  EXPECT_EQ(Error(failing.Get()), "链路断开");

  // A parameter holding the pack's separator is refused before anything is sent.
  const int sent = m_core->RequestCount();
  auto separator = NewRequest(7001);
  // Split into two literals because 'b' is a hex digit and would become part of the escape.
  qx::QueryIntf<ITradingBinReq>(separator.Get())
      ->SetParam("note", std::string("a\x01"
                                     "b"));
  m_core->Script(7001, INucleoControl::kReplyNow, OkAnswer());
  EXPECT_FALSE(separator->Execute(5));
  EXPECT_NE(Error(separator.Get()), "");
  // Compared with the count taken before, so the check does not depend on whether the failed send
  // above was counted.
  EXPECT_EQ(m_core->RequestCount(), sent);
}

// Records the callback's calls.
struct Calls {
  int count = 0;
  bool succeeded = false;
  std::string error;
  std::string entrustNo;
  // Static, since the callback is a plain function with a data pointer. The answer is read here
  // because the request may be gone once the callback returns. Without a row, entrustNo keeps its
  // earlier value.
  static void Code(void* data, ITradingReq* request) {
    auto* calls = static_cast<Calls*>(data);
    ++calls->count;
    calls->succeeded = request->GetSucceeded();
    request->GetErrorMessage(calls->error);
    auto base = qx::QueryIntf<IReqBase>(request);
    qx::IntfRef<IDataListBase> list;
    if (base) base->ResultList(list.Out());
    qx::IntfRef<IDataItem> row;
    if (list) list->Item(0, row.Out());
    if (row) calls->entrustNo = row->ReadAttr("entrust_no");
  }
  // Hands out a bare pointer to this object, which must stay in place until the reply or the
  // time-out has been pumped.
  TReqCallback Callback() { return TReqCallback{&Calls::Code, this}; }
};

TEST_F(TradingRequestTest, AsynchronousAnswersComeThroughTheReplyWindowOnce) {
  Calls calls;
  m_core->Script(7001, INucleoControl::kReplyHeld, OkAnswer("777"));
  HWND window = nullptr;
  {
    auto request = NewRequest(7001);
    // Taken while the reference is still held; later the handle is the only way to see whether the
    // request lives.
    window = request->GetReplyWindow();
    ASSERT_TRUE(request->ExecuteAsync(calls.Callback())) << Error(request.Get());
    // A request waiting for its reply is not sent or reset again.
    EXPECT_FALSE(request->Execute(5));
    EXPECT_EQ(Error(request.Get()), "请求正在处理中！");
  }  // the caller's reference goes; the request lives on for its reply
  EXPECT_EQ(m_core->RequestKind(0), "async");
  ASSERT_TRUE(IsWindow(window));
  Pump();
  EXPECT_EQ(calls.count, 0);

  EXPECT_EQ(m_core->Deliver(), 1);
  Pump();
  EXPECT_EQ(calls.count, 1);
  EXPECT_TRUE(calls.succeeded) << calls.error;
  EXPECT_EQ(calls.entrustNo, "777");
  EXPECT_FALSE(IsWindow(window));  // the request is gone with its reference
  // A second round of the queue shows that no further call was waiting.
  Pump();
  EXPECT_EQ(calls.count, 1);

  // A request the caller keeps can be sent again after its reply.
  Calls again;
  auto kept = NewRequest(7001);
  m_core->Script(7001, INucleoControl::kReplyNow, OkAnswer("778"));
  ASSERT_TRUE(kept->ExecuteAsync(again.Callback()));
  Pump();
  EXPECT_EQ(again.count, 1);
  EXPECT_EQ(again.entrustNo, "778");
  // No Reset in between: the new answer must replace "778" and not be added behind it.
  m_core->Script(7001, INucleoControl::kReplyNow, OkAnswer("779"));
  ASSERT_TRUE(kept->ExecuteAsync(again.Callback()));
  Pump();
  EXPECT_EQ(again.count, 2);
  EXPECT_EQ(again.entrustNo, "779");
}

TEST_F(TradingRequestTest, RepliesThatNeverComeTimeOutAndLateOnesAreDropped) {
  // Asynchronous: the callback runs once with the time-out.
  Calls calls;
  m_core->Script(7001, INucleoControl::kReplyHeld, OkAnswer("1"));
  HWND window = nullptr;
  {
    auto request = NewRequest(7001);
    window = request->GetReplyWindow();
    ASSERT_TRUE(request->ExecuteAsync(calls.Callback()));
  }
  // No argument, TimeOut or QueryTimeOut applies, so the limit is 30000 ms. At 29000 nothing may
  // happen; the next 1000 reach the limit exactly, and that already counts as timed out.
  g_ticks += 29000;
  // Storing a new tick value wakes nobody; this call announces the change, and Pump then runs what
  // has become due.
  qx::TickSourceAdvanced();
  Pump();
  EXPECT_EQ(calls.count, 0);
  g_ticks += 1000;
  qx::TickSourceAdvanced();
  Pump();
  EXPECT_EQ(calls.count, 1);
  EXPECT_FALSE(calls.succeeded);
  EXPECT_EQ(calls.error, "等待应答超时！");
  EXPECT_FALSE(IsWindow(window));
  // The reply after all: nobody is there for it.
  EXPECT_EQ(m_core->Deliver(), 1);
  Pump();
  EXPECT_EQ(calls.count, 1);

  // Synchronous: the wait ends on the injected clock; the late reply goes to
  // the request's window, which drops it.
  auto request = NewRequest(7001);
  m_core->Script(7001, INucleoControl::kReplyHeld, OkAnswer("2"));
  const DWORD self = GetCurrentThreadId();
  // The clock moves only once the main thread is in its timed wait. Moved earlier, the 30000 ms
  // could pass before the wait took its start time, and Execute would go on waiting.
  std::thread clock([self] {
    if (qx::AwaitTimedWait(self, 20000)) {
      g_ticks += 30000;
      qx::TickSourceAdvanced();
    }
  });
  const bool done = request->Execute(0);
  // Joined before anything else, as destroying a std::thread that is still joinable ends the
  // program.
  clock.join();
  EXPECT_FALSE(done);
  EXPECT_EQ(Error(request.Get()), "time-out: no answer in 30000 ms");
  EXPECT_EQ(m_core->Deliver(), 1);
  Pump();
  // The late reply "2" must change neither the answered state nor the error text.
  EXPECT_FALSE(request->GetAnswered());
  EXPECT_EQ(Error(request.Get()), "time-out: no answer in 30000 ms");
  // Reset, the request works again.
  m_core->Script(7001, INucleoControl::kReplyNow, OkAnswer("3"));
  request->Reset();
  EXPECT_TRUE(request->Execute(5)) << Error(request.Get());
  EXPECT_EQ(ResultValue(request.Get(), 0, "entrust_no"), "3");
}

TEST_F(TradingRequestTest, RequestsWithoutReplyAreSentAndForgotten) {
  m_core->Script(7001, INucleoControl::kReplyNow, OkAnswer());
  auto request = NewRequest(7001);
  ASSERT_TRUE(request->ExecuteNoReply()) << Error(request.Get());
  EXPECT_EQ(m_core->RequestKind(0), "noreply");
  Pump();
  // An answer was scripted, yet neither flag is set. For this kind of send, the result of
  // ExecuteNoReply is the only sign of success.
  EXPECT_FALSE(request->GetAnswered());
  EXPECT_FALSE(request->GetSucceeded());
  // Reset, the request goes again.
  m_core->Script(7001, INucleoControl::kReplyNow, OkAnswer("9"));
  request->Reset();
  EXPECT_TRUE(request->Execute(5));
  // The send without reply used up number 1, and Reset does not start the count again.
  EXPECT_EQ(SentRequest(1).FindUnit("reqserialno")->value, "2");
}

TEST_F(TradingRequestTest, TheFactoryKnowsTheRequestAndDataSetClasses) {
  // Lower case on purpose: class names are found whatever their case.
  EXPECT_EQ(TradingFactory()->Find("treqbase"), &TReqBase::Class());
  EXPECT_EQ(TradingFactory()->Find("TTradingBin"), &TTradingBin::Class());
  EXPECT_EQ(TradingFactory()->Find("TTradingBase"), &TTradingBase::Class());
  EXPECT_EQ(TradingFactory()->Find("TNothing"), nullptr);
  EXPECT_EQ(DataFactory()->Find("TDataListBase"), &TDataListBase::Class());
  EXPECT_EQ(DataFactory()->Find("TDataList"), &TDataList::Class());
  TradingFactory()->Remove(&TTradingBin::Class());
  EXPECT_EQ(TradingFactory()->Find("TTradingBin"), nullptr);

  // A plain text-pack request gives plain data sets.
  m_core->Script(7001, INucleoControl::kReplyNow, OkAnswer("5"));
  // Works although the name was just removed: creating by class needs no entry in the factory's
  // list.
  auto request = TradingFactory()->CreateRequest(TTradingBin::Class(), 7001);
  ASSERT_TRUE(request->Execute(5)) << Error(request.Get());
  // Without IReqBase, ResultValue would only return its "<no data set>" marker, so the answer is
  // read through FirstAnswer.
  EXPECT_FALSE(qx::QueryIntf<IReqBase>(request.Get()));
  auto bin = qx::QueryIntf<ITradingBinReq>(request.Get());
  qx::IntfRef<IDataList> first;
  bin->FirstAnswer(first.Out());
  ASSERT_TRUE(first);
  void* base = nullptr;
  // The answer is a plain data set, so asking for the richer interface must leave the pointer
  // null.
  bin->AnswerAs(IDataListBase::IID, &base);
  EXPECT_EQ(base, nullptr);
}

}  // namespace
