/*
 * Composes trading requests, exchanges them over an account's connection and turns the answers
 * into state the caller can read. Both ways of sending clear the old state, get a connection,
 * build the text and hand it over; the waiting way parses the answer in the same call, the
 * callback way later, in the reply window's message handler. One packer serves both to compose the
 * request and to parse its answer. The binary request hooks into this path by overriding the
 * reset, build and parse steps. A session number taken from answers is shared by the requests and
 * goes into the headers of later ones.
 */
#include "libs/trading_framework/trading.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>

#include "libs/platform/path.h"
#include "libs/platform/timer.h"
#include "libs/trading_framework/column_intf.h"
#include "libs/trading_framework/debug_entry.h"
#include "libs/trading_framework/func_list_xml.h"
#include "libs/trading_framework/nucleo_entry.h"
#include "libs/trading_framework/rm_parser.h"
#include "libs/trading_framework/system_func.h"

namespace {

// Atomic because requests are bound to the thread that made them, yet requests of different
// threads share this number.
std::atomic<int> g_sessionValue{0};

constexpr int kDefaultTimeOut = 30;
constexpr UINT_PTR kReplyTimer = 1;
const char kConnectFailed[] = "通讯连接失败！";
const char kServerError[] = "服务器错误：";
const char kReplyTimedOut[] = "等待应答超时！";
const char kRequestRunning[] = "请求正在处理中！";
const char kAnswerTooShort[] = "应答数据不完整！";
const char kNoPacker[] = "请求没有协议报文！";

// Overwrites existing characters, lowest byte first, so the string must already reach at + bytes.
// Higher bits are dropped: 0x1234 with bytes = 2 at 4 puts 0x34 at 4 and 0x12 at 5.
void PutLE(std::string& out, size_t at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Needs four bytes from `at` on. The step through unsigned char keeps a byte such as 0xFF from
// spreading its sign into the higher bytes.
uint32_t GetLE(const std::string& in, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + static_cast<size_t>(i)])) << (8 * i);
  return v;
}

// Headers are ints, so a 64-bit handle is cut to its low 32 bits, which are the significant ones
// of a window handle.
int HandleValue(HWND hwnd) {
  return static_cast<int>(reinterpret_cast<uintptr_t>(hwnd));
}

// A header of the answer; false when it has none.
bool TryHeader(IPacker* packer, BYTE index, int& value) {
  // Just a missing header is turned into false, with value left as it was; other exceptions pass
  // through to the caller.
  try {
    value = packer->GetHeaderValue(index);
    return true;
  } catch (const EPackEntryException&) {
    return false;
  }
}

// Sets a flag for one scope.
class FlagScope {
 public:
  explicit FlagScope(bool& flag) : m_flag(flag) { m_flag = true; }
  // Clears the flag and does not restore it, so two scopes on one flag must not nest; Execute
  // refuses re-entry before it makes one.
  ~FlagScope() { m_flag = false; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& m_flag;
};

}  // namespace

// ---------------------------------------------------------------------------
// TStringListEx

int TStringListEx::IndexOf(const std::string& name) const {
  // The first match wins, so a name stored twice would hide its later entry.
  for (size_t i = 0; i < m_items.size(); ++i) {
    if (qx::CompareNoCase(m_items[i].first, name) == 0) return static_cast<int>(i);
  }
  return -1;
}

bool TStringListEx::Find(const std::string& name, std::string& value) const {
  const int i = IndexOf(name);
  if (i < 0) return false;
  value = m_items[static_cast<size_t>(i)].second;
  return true;
}

bool TStringListEx::Has(const std::string& name) const {
  return IndexOf(name) >= 0;
}

std::string TStringListEx::Value(const std::string& name) const {
  std::string value;
  if (!Find(name, value) || value == std::string(1, kEmpty)) return std::string();
  return value;
}

void TStringListEx::SetValue(const std::string& name, const std::string& value) {
  const std::string stored = value.empty() ? std::string(1, kEmpty) : value;
  const int i = IndexOf(name);
  if (i >= 0) {
    m_items[static_cast<size_t>(i)].second = stored;
  } else {
    m_items.emplace_back(name, stored);
  }
}

void TStringListEx::Insert(int index, const std::string& name, const std::string& value) {
  // The index is clamped: -1 inserts at the front, 10 in a list of 3 appends. Existing names are
  // not looked for, so callers check Has first to avoid duplicates.
  const size_t at = index < 0 ? 0 : std::min(static_cast<size_t>(index), m_items.size());
  m_items.emplace(m_items.begin() + static_cast<std::ptrdiff_t>(at), name,
                  value.empty() ? std::string(1, kEmpty) : value);
}

// ---------------------------------------------------------------------------
// TTradingBase

const TTradingClass& TTradingBase::Class() {
  // One static object per class keeps the address constant, which matters because the factory
  // registers the pointer.
  static const TTradingClass c{"TTradingBase", &TTradingBase::CreateOf<TTradingBase>};
  return c;
}

int TTradingBase::SessionValue() {
  return g_sessionValue.load();
}

void TTradingBase::SetSessionValue(int value) {
  g_sessionValue.store(value);
}

TTradingBase::TTradingBase(IHandleAllocater* allocater, int functionNo)
    : m_pAllocater(allocater), m_nFunctionNo(functionNo) {
  if (allocater == nullptr)
    throw qx::vcl::EAssertionFailed("Assertion failed (Source\\Nucleo\\uTrading, line 241)");
  // The handler captures `this`, so the window must not outlive the request; the destructor gives
  // it back.
  m_hReplyWindow = allocater->AllocateHWnd([this](qx::vcl::TMessage& m) { ReplyWndProc(m); });
}

TTradingBase::~TTradingBase() {
  if (m_hReplyWindow != nullptr) m_pAllocater->DeallocateHWnd(m_hReplyWindow);
}

void TTradingBase::Init() {
  // Kept out of the constructor because virtual calls made there would not reach the overrides of
  // a derived class such as TTradingBin.
  DoReset();
}

void* TTradingBase::GetInterface(const TGUID& iid) {
  // IInterface is answered through ITradingReq, so the cast has one clear path and the identity
  // pointer is the same each time.
  if (iid == IInterface::IID || iid == ITradingReq::IID) return static_cast<ITradingReq*>(this);
  if (iid == ITradingAnswer::IID) return static_cast<ITradingAnswer*>(&m_answerIntf);
  return nullptr;
}

void TTradingBase::ParseAnswerCaught(const std::string& text) {
  QX_CHECK_THREAD(m_thread);
  try {
    ParseAnswer(text);
  } catch (const std::exception& e) {
    // Success may already be set when the exception comes: TTradingBin reads its data after the
    // base has accepted the headers. It has to be taken back here.
    m_bSucceeded = false;
    m_sErrorMessage = e.what();
  }
}

void TTradingBase::ClearState() {
  m_bAnswered = false;
  m_bSucceeded = false;
  m_nErrorCode = 0;
  m_sErrorMessage.clear();
}

void TTradingBase::DoReset() {
  ClearState();
  // The packer must exist before InitRequest, which may push units into it. Dropping the account
  // means that a later send fetches the current one, so SetAccount and the units belong after a
  // reset.
  m_packer.Reset();
  CreatePacker(m_packer);
  if (!m_packer) throw qx::vcl::EAssertionFailed("Assertion failed (Source\\Nucleo\\uTrading, line 227)");
  m_account.Reset();
  InitRequest();
}

void TTradingBase::Reset() {
  QX_CHECK_THREAD(m_thread);
  // Execute pumps messages, so a handler can get here while the packer is still in use; a reset
  // then would drop it in mid-exchange.
  if (m_bRunning || m_bAwaitingReply) {
    m_sErrorMessage = kRequestRunning;
    return;
  }
  try {
    DoReset();
  } catch (const std::exception& e) {
    // A half-prepared packer is dropped. Until a reset succeeds, reads give empty values and sends
    // fail with kNoPacker.
    m_packer.Reset();
    m_sErrorMessage = e.what();
  }
}

void TTradingBase::ReadUnit(const std::string& name, std::string& value) {
  QX_CHECK_THREAD(m_thread);
  value.clear();
  if (m_packer) m_packer->GetUnitValue(0, name, value);
}

void TTradingBase::AnswerUnit(const std::string& name, std::string& value) {
  QX_CHECK_THREAD(m_thread);
  value.clear();
  // Unlike ReadUnit and TryGetUnit, a lookup that raises a standard exception simply reads as
  // empty.
  try {
    if (m_packer && !m_packer->TryGetUnit(name, value)) value.clear();
  } catch (const std::exception&) {
    value.clear();
  }
}

bool TTradingBase::TryGetUnit(const std::string& name, std::string& value) {
  QX_CHECK_THREAD(m_thread);
  value.clear();
  return m_packer && m_packer->TryGetUnit(name, value);
}

void TTradingBase::SetUnit(const std::string& name, const std::string& value) {
  QX_CHECK_THREAD(m_thread);
  // A failure shows only in the error message, which the next send clears, so it has to be read
  // before sending.
  try {
    if (m_packer) m_packer->PushBackUnit(1, name, value);
  } catch (const std::exception& e) {
    m_sErrorMessage = e.what();
  }
}

void TTradingBase::SetSection3Param(const std::string& name, const std::string& value) {
  QX_CHECK_THREAD(m_thread);
  try {
    if (m_packer) m_packer->PushBackUnit(3, name, value);
  } catch (const std::exception& e) {
    m_sErrorMessage = e.what();
  }
}

void TTradingBase::SetAccount(IAccount* account) {
  QX_CHECK_THREAD(m_thread);
  m_account = qx::IntfRef<IAccount>::Share(account);
}

void TTradingBase::FetchAccount() {
  // An account that was set or fetched stays until the next reset. When none is found the field
  // stays empty and the next call tries again.
  if (m_account) return;
  qx::IntfRef<IInterface> manager;
  NucleonEntry()->AccountMngIntf(manager);
  if (auto accounts = qx::QueryIntf<IAccountMng>(manager.Get())) accounts->CurrentAccount(m_account.Out());
}

void TTradingBase::GetConnection(qx::IntfRef<ITradeConnection>& out) {
  out.Reset();
  FetchAccount();
  if (!m_account) return;
  m_account->Connection(out.Out());
  if (out && out->IsConnected()) return;
  // Connect is tried only on a connection object that exists but is not connected. If it fails,
  // out is emptied before raising, so the caller does not keep an unusable connection.
  if (!out || !m_account->Connect()) {
    out.Reset();
    throw qx::vcl::Exception(kConnectFailed);
  }
}

int TTradingBase::GetAction() {
  return FuncListXML()->ActionOf(m_nFunctionNo);
}

void TTradingBase::SetHeaders() {
  IPacker* packer = m_packer.Get();
  packer->SetHeaderValue(0, GetAction());
  if (m_account) {
    std::string text;
    m_account->Header1(text);
    // A text that is not a number, such as "abc", gives 1.
    packer->SetHeaderValue(1, StrToIntDef(text, 1));
    packer->SetHeaderValue(2, m_account->GetHeader2());
    packer->SetHeaderValue(3, m_account->GetHeader3());
  } else {
    // Without an account the reply window's handle fills the three headers that the account would
    // supply.
    for (BYTE h = 1; h <= 3; ++h) packer->SetHeaderValue(h, HandleValue(m_hReplyWindow));
  }
  packer->SetHeaderValue(4, 1);
  packer->SetHeaderValue(5, SessionValue());
  packer->SetHeaderValue(6, HandleValue(GetReplyWindow()));
}

void TTradingBase::BuildRequest(std::string& text) {
  SetHeaders();
  // The connection must be set before this point, or the request goes out without a serial number.
  // Derived classes push their units before calling this method, because Compose ends it by
  // writing out what the packer holds.
  if (m_connection) m_packer->PushBackUnit(1, "reqserialno", std::to_string(m_connection->NextSerialNo(1)));
  m_packer->Compose(text);
}

void TTradingBase::ParseAnswer(const std::string& text) {
  m_bAnswered = !text.empty();
  // Empty text counts as not answered, unreadable text as answered. Both leave m_bSucceeded alone,
  // which the sends have cleared beforehand.
  if (!m_bAnswered || !m_packer->Parse(text)) return;
  // Headers 2, 3 and 5 carry the session; an answer without them leaves it.
  int value = 0;
  // Zero never replaces the number. With 5 stored, an answer carrying 7 stores 7, and the next
  // request sends 7 in header 5.
  if (TryHeader(m_packer.Get(), 5, value) && value != 0 && value != SessionValue()) SetSessionValue(value);
  if (m_account) {
    if (TryHeader(m_packer.Get(), 2, value) && value != 0 && value != m_account->GetHeader2()) {
      m_account->SetHeader2(value);
    }
    // Unlike header 2, a zero is taken over here too.
    if (TryHeader(m_packer.Get(), 3, value)) m_account->SetHeader3(value);
  }
  m_bSucceeded = CheckAnswer();
}

bool TTradingBase::CheckAnswer() {
  if (!m_bAnswered) return false;
  // A missing header 4 raises, which ParseAnswerCaught turns into a failure. A value of 0 or 5 is
  // a success, -3 a failure with error code -3.
  m_nErrorCode = m_packer->GetHeaderValue(4);
  const bool success = m_nErrorCode >= 0;
  if (!success) m_packer->GetUnitValue(0, "ErrorMessage", m_sErrorMessage);
  return success;
}

int TTradingBase::TimeOutMs(int timeOut) {
  int seconds = timeOut;
  // The sources are read in rising order of rank, each overwriting the one before if it is at
  // least 1. With the argument 0, an account setting of "45" and a listed 10, the result is 10000;
  // with a listed 0 it is 45000.
  if (seconds < 1) {
    seconds = kDefaultTimeOut;
    qx::IntfRef<IAccountData> data;
    if (m_account) m_account->AccountData(data.Out());
    std::string setting;
    if (data && data->GetSetting("QueryTimeOut", setting)) {
      const int configured = StrToIntDef(setting, kDefaultTimeOut);
      if (configured >= 1) seconds = configured;
    }
    if (auto item = FuncListXML()->FuncByID(m_nFunctionNo)) {
      const int listed = item->TimeOut();
      if (listed >= 1) seconds = listed;
    }
  }
  // Capped so that the product fits an int: the longest wait is 2147483 seconds, or 2147483000 ms.
  return seconds > INT_MAX / 1000 ? INT_MAX / 1000 * 1000 : seconds * 1000;
}

bool TTradingBase::Execute(int timeOut) {
  QX_CHECK_THREAD(m_thread);
  if (m_bRunning || m_bAwaitingReply) {
    m_sErrorMessage = kRequestRunning;
    return false;
  }
  // The pump below may drop the caller's last reference.
  qx::IntfRef<ITradingReq> self = qx::IntfRef<ITradingReq>::Share(this);
  // Declared after `self`, so it is destroyed first: the flag is cleared while the request is
  // still sure to be alive.
  FlagScope running(m_bRunning);
  DebugTrace(ClassName(), "begin process");
  bool result = false;
  try {
    ClearState();
    if (!m_packer) throw qx::vcl::Exception(kNoPacker);
    // Stored in the member because BuildRequest takes the serial number from it.
    GetConnection(m_connection);
    if (!m_connection) throw qx::vcl::Exception(kConnectFailed);
    m_callback = TReqCallback();
    const uint64_t start = TSystemFunc::GetTickCountMs();
    std::string request;
    BuildRequest(request);
    char trace[64];
    std::snprintf(trace, sizeof trace, "PackData Time Use: %d",
                  static_cast<int>(TSystemFunc::GetTickCountMs() - start));
    DebugTrace(ClassName(), trace);
    const int timeOutMs = TimeOutMs(timeOut);
    const uint64_t sent = TSystemFunc::GetTickCountMs();
    std::string answer;
    if (m_connection->SendAndWait(request, answer, timeOutMs)) {
      m_nElapsed = static_cast<int>(TSystemFunc::GetTickCountMs() - sent);
      ParseAnswerCaught(answer);
      // Handlers that run here still find m_bRunning set, so a reset or send from them is refused
      // and cannot clear the outcome before it is read.
      TSystemFunc::ProcessMessages();
      result = m_bSucceeded;
    } else {
      m_connection->ErrorText(m_sErrorMessage);
    }
    DebugTrace(ClassName(), "End process");
  } catch (const std::exception& e) {
    m_sErrorMessage = e.what();
    DebugTrace(ClassName(), std::string("Exception: ") + e.what());
    result = false;
  }
  // Reached after a caught exception as well, so an idle request does not hold on to the
  // connection.
  m_connection.Reset();
  return result;
}

bool TTradingBase::Send(const TReqCallback* callback) {
  if (m_bRunning || m_bAwaitingReply) {
    m_sErrorMessage = kRequestRunning;
    return false;
  }
  try {
    ClearState();
    if (!m_packer) throw qx::vcl::Exception(kNoPacker);
    GetConnection(m_connection);
    if (!m_connection) throw qx::vcl::Exception(kConnectFailed);
    // Copied, because the caller's object may be gone when the reply comes.
    m_callback = callback != nullptr ? *callback : TReqCallback();
    std::string request;
    BuildRequest(request);
    // A callback without code is treated like no callback: no window is passed, no reference taken
    // and no timer started.
    const bool withReply = m_callback.code != nullptr;
    // Worked out before AddRef, so an exception from the lookups leaves no extra reference behind.
    const int timeOutMs = withReply ? TimeOutMs(0) : 0;
    if (withReply) {
      // Alive until the reply, or until the time runs out.
      AddRef();
      // Set before SendAsync, so a reply handled while that call is still running is matched and
      // not dropped.
      m_bAwaitingReply = true;
    }
    if (!m_connection->SendAsync(request, withReply ? m_hReplyWindow : nullptr)) {
      // The error text is read before the connection is let go; then the callback, the waiting
      // flag and the extra reference are undone.
      m_connection->ErrorText(m_sErrorMessage);
      m_connection.Reset();
      m_callback = TReqCallback();
      if (withReply) {
        m_bAwaitingReply = false;
        Release();  // the caller still holds its own reference
      }
      return false;
    }
    if (withReply) {
      // The timer reports to the same window as the reply, so both arrive on the request's thread
      // and whichever comes first ends the wait.
      SetTimer(m_hReplyWindow, kReplyTimer, static_cast<UINT>(timeOutMs), nullptr);
    } else {
      m_connection.Reset();
    }
    return true;
  } catch (const std::exception& e) {
    m_sErrorMessage = e.what();
    m_connection.Reset();
    return false;
  }
}

bool TTradingBase::ExecuteAsync(const TReqCallback& callback) {
  QX_CHECK_THREAD(m_thread);
  return Send(&callback);
}

bool TTradingBase::ExecuteNoReply() {
  QX_CHECK_THREAD(m_thread);
  return Send(nullptr);
}

void TTradingBase::ReplyWndProc(qx::vcl::TMessage& message) {
  if (message.Msg == WM_QX_TRADE_REPLY) {
    message.Result = 0;
    std::string answer;
    qx::IntfRef<ITradeConnection> connection = m_connection;
    // After a time-out m_connection is already empty, so a late answer is collected through the
    // account's connection.
    if (!connection && m_account) m_account->Connection(connection.Out());
    const bool fetched = connection && connection->GetAnswer(static_cast<int>(message.LParam), answer);
    if (!m_bAwaitingReply) {
      DebugTrace(ClassName(), "reply dropped: no request waits for it");
      return;
    }
    // The object may be destroyed inside FinishReply, so no member may be touched after it; the
    // same holds for the time-out branch below.
    FinishReply(fetched ? &answer : nullptr);
    return;
  }
  if (message.Msg == WM_TIMER && message.WParam == kReplyTimer) {
    message.Result = 0;
    // A window timer repeats until it is killed, so the first tick stops it.
    KillTimer(m_hReplyWindow, kReplyTimer);
    if (m_bAwaitingReply) {
      m_sErrorMessage = kReplyTimedOut;
      FinishReply(nullptr);
    }
    return;
  }
  qx::vcl::DefaultWindowMessage(m_hReplyWindow, message);
}

void TTradingBase::FinishReply(const std::string* answer) {
  KillTimer(m_hReplyWindow, kReplyTimer);
  // The waiting state and the connection are cleared before the callback runs, so the callback may
  // send this request again.
  m_bAwaitingReply = false;
  m_connection.Reset();
  if (answer != nullptr) {
    ParseAnswerCaught(*answer);
  } else {
    m_bSucceeded = false;
    // A message set earlier, such as by the timer branch, is kept. A reply whose answer could not
    // be fetched also ends here.
    if (m_sErrorMessage.empty()) m_sErrorMessage = kReplyTimedOut;
  }
  // The member is emptied first, so a callback that sends again can store a new one while this
  // local copy stays intact.
  const TReqCallback callback = std::exchange(m_callback, TReqCallback());
  if (callback.code != nullptr) {
    // An exception must neither skip the Release below nor leave through the window procedure.
    try {
      callback.code(callback.data, static_cast<ITradingReq*>(this));
    } catch (...) {
      DebugTrace(ClassName(), "Exception: the reply callback raised");
    }
  }
  Release();  // the reference ExecuteAsync took; this object may be gone now
}

// ---------------------------------------------------------------------------
// TTradingBin

const TTradingClass& TTradingBin::Class() {
  static const TTradingClass c{"TTradingBin", &TTradingBase::CreateOf<TTradingBin>};
  return c;
}

void* TTradingBin::GetInterface(const TGUID& iid) {
  if (iid == ITradingBinReq::IID) return static_cast<ITradingBinReq*>(this);
  if (iid == ITradingBinObject::IID) return static_cast<ITradingBinObject*>(this);
  return TTradingBase::GetInterface(iid);
}

void TTradingBin::DoReset() {
  // Cleared ahead of the base reset, whose last step is InitRequest.
  m_params.Clear();
  m_answers.clear();
  TTradingBase::DoReset();
}

void TTradingBin::InitRequest() {
  // Names the unit that BuildRequest fills with the body, just as "jyans" names the unit of the
  // answer.
  Packer()->PushBackUnit(1, "jyreq", "data");
}

std::string TTradingBin::BuildPrefix(int length) {
  // Bytes not written below stay zero: 1, 10 and 15 to 18, and without an account 0 to 3 as well.
  // Numbers are little-endian, so function 300 gives 2C 01 00 00 at 6 to 9.
  std::string prefix(19, '\0');
  if (IAccount* account = Account()) {
    qx::IntfRef<IAccountData> data;
    account->AccountData(data.Out());
    if (data) prefix[0] = static_cast<char>(data->PrefixByte());
    std::string word;
    account->PrefixWord(word);
    PutLE(prefix, 2, static_cast<uint32_t>(StrToIntDef(word, 1)), 2);
  }
  PutLE(prefix, 4, static_cast<uint32_t>(GetAction()), 2);
  PutLE(prefix, 6, static_cast<uint32_t>(FunctionNo()), 4);
  PutLE(prefix, 11, static_cast<uint32_t>(length), 4);
  return prefix;
}

std::string TTradingBin::BuildBody() {
  TRMParser parser;
  parser.OnGetValue = [this](const std::string& name, qx::vcl::Variant& value) {
    // Find only tests for presence; Value then reads the 0x01 marker as empty. An unknown name
    // leaves the variant as the parser passed it.
    std::string text;
    if (m_params.Find(name, text)) value = m_params.Value(name);
  };
  if (IAccount* account = Account()) {
    if (account->GetSessionValue() != SessionValue()) account->SetSessionValue(SessionValue());
    TNameValues list;
    account->ParamList(list);
    // Walking backwards while inserting at the front keeps the list's order: a, b before the
    // caller's x gives a, b, x. Names already present keep the caller's value.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if (!m_params.Has(it->first)) m_params.Insert(0, it->first, it->second);
    }
    qx::IntfRef<IAccountData> data;
    account->AccountData(data.Out());
    list.clear();
    if (data) data->FieldList(list);
    // These go in front of the account's parameters, and a name found in both lists keeps the
    // value from ParamList.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if (!m_params.Has(it->first)) m_params.Insert(0, it->first, it->second);
    }
  }
  if (auto config = ReqConfigs()->ConfigByName(std::to_string(FunctionNo()))) {
    const int count = config->ParamCount();
    for (int i = 0; i < count; ++i) {
      auto definition = config->Param(i);
      if (!definition) continue;
      const std::string name = definition->Name();
      // A parameter already present wins over the configuration unless SetType is true; then the
      // expression replaces it. Definitions run in order, so an expression can use the results of
      // earlier ones.
      if (!definition->SetType() && m_params.Has(name)) continue;
      const std::string expression = definition->Value();
      m_params.SetValue(name, expression.empty() ? std::string() : parser.Calc(expression).AsString());
    }
  }
  // Names and values are gathered in one pass so that their positions match in the one-row
  // section.
  std::vector<std::string> names, values;
  for (int i = 0; i < m_params.Count(); ++i) {
    names.push_back(m_params.Items(i).first);
    const std::string& value = m_params.Items(i).second;
    values.push_back(value == std::string(1, TStringListEx::kEmpty) ? std::string() : value);
  }
  TPack pack;
  TPackSection& section = pack.Section(0);
  section.SetHeader(static_cast<int>(names.size()), 1);
  section.AddNames(names);
  section.AddValues(values);
  return pack.Text();
}

void TTradingBin::BuildRequest(std::string& text) {
  const std::string body = BuildBody();
  // The length in the prefix counts the body alone: a body of 100 bytes makes a unit of 119.
  Packer()->PushBackUnit(3, "data", BuildPrefix(static_cast<int>(body.size())) + body);
  if (IAccount* account = Account()) {
    TNameValues units;
    account->Section1Units(units);
    for (auto it = units.rbegin(); it != units.rend(); ++it) Packer()->PushBackUnit(1, it->first, it->second);
    units.clear();
    account->Section3Units(units);
    for (auto it = units.rbegin(); it != units.rend(); ++it) Packer()->PushBackUnit(3, it->first, it->second);
  }
  TTradingBase::BuildRequest(text);
}

std::string TTradingBin::GetAnswerText() {
  std::string unitName, unit;
  Packer()->GetUnitValue(0, "jyans", unitName);
  // A missing or empty unit is no error: the request stays successful, with no data sets.
  if (unitName.empty() || !Packer()->TryGetUnit(unitName, unit) || unit.empty()) return std::string();
  // Must come before the GetLE calls, which read up to byte 18.
  if (unit.size() < 19) throw qx::vcl::Exception(kAnswerTooShort);
  std::string text = unit.substr(19);
  const uint32_t length = GetLE(unit, 11);
  if (length > text.size()) throw qx::vcl::Exception(kAnswerTooShort);
  // A length of 0 keeps the whole rest. With 11 bytes after the prefix, a length of 8 keeps 8 and
  // a length of 12 raises.
  if (length > 0) text.resize(length);
  // When the text itself holds "error_no" it is returned as data, so the caller can read the error
  // from the data set.
  if (GetLE(unit, 15) != 0 && text.find("error_no") == std::string::npos) {
    throw qx::vcl::Exception(kServerError + text);
  }
  return text;
}

void TTradingBin::ParseAnswer(const std::string& text) {
  m_answers.clear();
  TTradingBase::ParseAnswer(text);
  if (!GetSucceeded()) return;
  const std::string answer = GetAnswerText();
  if (answer.empty()) return;
  TUnpack unpack;
  unpack.Parse(answer);
  std::vector<qx::IntfRef<IDataList>> lists;
  for (int i = 0; i < unpack.SectionCount(); ++i) {
    TDataList* list = DataListClass().create(FunctionNo());
    // Held before loading, so the list is released if LoadSection raises.
    qx::IntfRef<IDataList> held = qx::IntfRef<IDataList>::Share(static_cast<IDataList*>(list));
    list->LoadSection(unpack.Section(i));
    lists.push_back(std::move(held));
  }
  // Stored only once all sections have loaded; an exception before this leaves no answers instead
  // of a part of them.
  m_answers = std::move(lists);
}

void TTradingBin::AnswerAs(const TGUID& iid, void** out) {
  if (out == nullptr) return;
  *out = nullptr;
  if (!m_answers.empty()) m_answers.front()->QueryInterface(iid, out);
}

void TTradingBin::Answer(int index, IDataList** out) {
  if (out == nullptr) return;
  *out = nullptr;
  // An index out of range leaves *out null. Otherwise the caller receives its own reference and
  // has to release it.
  if (index < 0 || static_cast<size_t>(index) >= m_answers.size()) return;
  *out = m_answers[static_cast<size_t>(index)].Get();
  (*out)->AddRef();
}
