// Stand-in of "Nucleo.dll", the trading client's trading core: request
// objects by interface and function number (the core's own requests for
// ICoreTradingReq, answered as scripted; for other interfaces an object that
// describes itself as "ItemByID <function number>"), and the account manager
// ("AccountMng") with one account, its data and its connection to a
// scripted trading server (nucleo_control.h).
//
// The account's objects live as long as the process and count no
// references; requests and their answers are counted.

#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "libs/interfaces/trading_client.h"
#include "libs/interfaces/trading_request.h"
#include "libs/platform/message.h"
#include "libs/platform/sync.h"
#include "libs/platform/unique_handle.h"
#include "standins/dlls/trading/nucleo/nucleo_control.h"
#include "standins/dlls/trading/standin_probe.h"
#include "standins/dlls/trading/tradwire/proto_message.h"

namespace {

void Give(IInterface** out, const std::string& description) {
  if (out == nullptr) return;
  *out = nullptr;
  auto* object = new (std::nothrow) CStandinObject(description);
  if (object == nullptr) return;
  object->AddRef();
  *out = static_cast<IStandinProbe*>(object);
}

// Answers QueryInterface for one interface of a process-lifetime object.
template <typename I>
int32_t Answer(I* self, const TGUID& iid, void** out) {
  void* p = (iid == IInterface::IID || iid == I::IID) ? static_cast<I*>(self) : nullptr;
  if (out != nullptr) *out = p;
  return p != nullptr ? qx::kIntfFound : qx::kIntfNotSupported;
}

struct Script {
  INucleoControl::Reply reply;
  std::string answer;
};

// An answer held back until Deliver.
struct Held {
  int id;
  std::string answer;
  HWND window;             // where it goes when nobody waits for it
  bool waiting = false;    // a synchronous send waits for it
  bool handed = false;     // given to that send
  HANDLE event = nullptr;  // signalled when handed (owned by the waiting send)
};

// Everything the trading core knows; guarded by m_lock.
class CTradingCore final : public INucleoControl {
 public:
  CTradingCore() { Reset(); }

  void Reset() override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bLoggedIn = true;
    m_bConnected = true;
    m_bConnectable = true;
    m_texts.clear();
    m_numbers.clear();
    m_settings.clear();
    for (TNameValues& list : m_lists) list.clear();
    m_scripts.clear();
    m_held.clear();
    m_answers.clear();
    m_requests.clear();
    m_itemScripts.clear();
    m_items.clear();
  }
  void SetLoggedIn(bool loggedIn) override { Set(m_bLoggedIn, loggedIn); }
  void SetConnected(bool connected) override { Set(m_bConnected, connected); }
  void SetConnectable(bool connectable) override { Set(m_bConnectable, connectable); }
  void SetText(const std::string& key, const std::string& value) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_texts[key] = value;
  }
  void SetNumber(const std::string& key, int value) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_numbers[key] = value;
  }
  int Number(const std::string& key) override {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_numbers.find(key);
    return it != m_numbers.end() ? it->second : 0;
  }
  void SetSetting(const std::string& key, const std::string& value) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_settings[key] = value;
  }
  void AddToList(List list, const std::string& name, const std::string& value) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (list >= kParams && list <= kSection3Units) m_lists[list].emplace_back(name, value);
  }
  void Script(int functionNo, Reply reply, const std::string& answer) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_scripts[functionNo].push_back(::Script{reply, answer});
  }
  int Deliver() override {
    std::lock_guard<std::mutex> guard(m_lock);
    const int count = static_cast<int>(m_held.size());
    for (Held& held : m_held) {
      if (held.waiting) {
        held.handed = true;
        SetEvent(held.event);
      } else {
        PostLocked(held.window, held.answer);
      }
    }
    // Those handed stay until their send takes them.
    std::vector<Held> left;
    for (Held& held : m_held) {
      if (held.handed) left.push_back(std::move(held));
    }
    m_held = std::move(left);
    return count;
  }
  int RequestCount() override {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_requests.size());
  }
  std::string Request(int index) override {
    std::lock_guard<std::mutex> guard(m_lock);
    return index >= 0 && static_cast<size_t>(index) < m_requests.size()
               ? m_requests[static_cast<size_t>(index)].first
               : std::string();
  }
  std::string RequestKind(int index) override {
    std::lock_guard<std::mutex> guard(m_lock);
    return index >= 0 && static_cast<size_t>(index) < m_requests.size()
               ? m_requests[static_cast<size_t>(index)].second
               : std::string();
  }

  void ScriptItem(int functionNo, ItemReply reply, const std::string& row) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_itemScripts[functionNo].emplace_back(reply, row);
  }
  int ItemCount() override {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_items.size());
  }
  std::string Item(int index) override {
    std::lock_guard<std::mutex> guard(m_lock);
    return index >= 0 && static_cast<size_t>(index) < m_items.size() ? m_items[static_cast<size_t>(index)]
                                                                     : std::string();
  }
  std::string Text(const std::string& key) override {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_texts.find(key);
    return it != m_texts.end() ? it->second : std::string();
  }

  // --- what the core's requests ask ---
  // Records an executed request; false when nothing is scripted for it.
  bool TakeItemScript(int functionNo, const std::string& calls, ItemReply& reply, std::string& row) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_items.push_back(calls);
    auto it = m_itemScripts.find(functionNo);
    if (it == m_itemScripts.end() || it->second.empty()) return false;
    reply = it->second.front().first;
    row = std::move(it->second.front().second);
    it->second.pop_front();
    return true;
  }
  int NextEntrustNo() {
    std::lock_guard<std::mutex> guard(m_lock);
    return ++m_numbers["EntrustNo"];
  }

  // --- what the account's objects ask ---
  bool LoggedIn() { return Get(m_bLoggedIn); }
  bool Connected() { return Get(m_bConnected); }
  bool Connect() {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_numbers["Connects"];
    if (m_bConnectable) m_bConnected = true;
    return m_bConnectable;
  }
  bool Setting(const std::string& key, std::string& value) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_settings.find(key);
    if (it == m_settings.end()) return false;
    value = it->second;
    return true;
  }
  void ListOf(List list, TNameValues& out) {
    std::lock_guard<std::mutex> guard(m_lock);
    out = m_lists[list];
  }
  int NextSerialNo(int step) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_numbers["SerialNo"] += step;
  }
  bool TakeAnswer(int number, std::string& answer) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_answers.find(number);
    if (it == m_answers.end()) return false;
    answer = std::move(it->second);
    m_answers.erase(it);
    return true;
  }
  std::string LastError() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sLastError;
  }

  bool SendAsync(const std::string& request, HWND window) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests.emplace_back(request, window != nullptr ? "async" : "noreply");
    ::Script script;
    if (!NextScriptLocked(request, script)) return false;
    if (window == nullptr) return true;  // nobody takes the answer
    if (script.reply == kReplyNow) PostLocked(window, script.answer);
    if (script.reply == kReplyHeld) m_held.push_back(Held{++m_nNextHeld, script.answer, window});
    return true;
  }

  bool SendAndWait(const std::string& request, std::string& answer, int timeOutMs) {
    qx::UniqueHandle event;
    int id = 0;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_requests.emplace_back(request, "wait");
      m_numbers["TimeOut"] = timeOutMs;
      ::Script script;
      if (!NextScriptLocked(request, script)) return false;
      if (script.reply == kReplyNow) {
        answer = script.answer;
        return true;
      }
      event.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
      if (!event) return FailLocked("no event");
      if (script.reply == kReplyHeld) {
        id = ++m_nNextHeld;
        Held held{id, script.answer, ReplyWindowOf(request)};
        held.waiting = true;
        held.event = event.Get();
        m_held.push_back(std::move(held));
      }
    }
    WaitForSingleObject(event.Get(), timeOutMs < 0 ? 0 : static_cast<DWORD>(timeOutMs));
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_held.begin(); it != m_held.end(); ++it) {
      if (it->id != id) continue;
      if (it->handed) {
        answer = std::move(it->answer);
        m_held.erase(it);
        return true;
      }
      // Too late: a later Deliver posts it to the request's window.
      it->waiting = false;
      it->event = nullptr;
      break;
    }
    return FailLocked("time-out: no answer in " + std::to_string(timeOutMs) + " ms");
  }

 private:
  void Set(bool& field, bool value) {
    std::lock_guard<std::mutex> guard(m_lock);
    field = value;
  }
  bool Get(bool& field) {
    std::lock_guard<std::mutex> guard(m_lock);
    return field;
  }
  bool FailLocked(const std::string& error) {
    m_sLastError = error;
    return false;
  }
  static int FunctionOf(const std::string& request) {
    qx::tradwire::ProtoMessage message;
    if (!message.Parse(request.data(), request.size(), nullptr)) return 0;
    const qx::tradwire::ProtoMessage::Unit* data = message.FindUnit("data");
    if (data == nullptr || data->value.size() < 10) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v |= static_cast<uint32_t>(static_cast<unsigned char>(data->value[6 + i])) << (8 * i);
    return static_cast<int>(v);
  }
  static HWND ReplyWindowOf(const std::string& request) {
    qx::tradwire::ProtoMessage message;
    int value = 0;
    if (!message.Parse(request.data(), request.size(), nullptr) || !message.GetHeader(6, &value))
      return nullptr;
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(static_cast<uint32_t>(value)));
  }
  bool NextScriptLocked(const std::string& request, ::Script& script) {
    if (!m_bConnected) return FailLocked("not connected");
    const int functionNo = FunctionOf(request);
    auto it = m_scripts.find(functionNo);
    if (it == m_scripts.end() || it->second.empty()) {
      return FailLocked("no answer scripted for function " + std::to_string(functionNo));
    }
    script = std::move(it->second.front());
    it->second.pop_front();
    if (script.reply == kSendFails) {
      auto text = m_texts.find("SendError");
      return FailLocked(text != m_texts.end() ? text->second : "send failed");
    }
    return true;
  }
  void PostLocked(HWND window, const std::string& answer) {
    const int number = ++m_nNextAnswer;
    m_answers[number] = answer;
    PostMessageA(window, WM_QX_TRADE_REPLY, 0, number);
  }

  std::mutex m_lock;
  bool m_bLoggedIn = true;
  bool m_bConnected = true;
  bool m_bConnectable = true;
  std::map<std::string, std::string> m_texts;
  std::map<std::string, int> m_numbers;
  std::map<std::string, std::string> m_settings;
  TNameValues m_lists[4];
  std::map<int, std::deque<::Script>> m_scripts;  // by function number
  std::vector<Held> m_held;
  int m_nNextHeld = 0;
  std::map<int, std::string> m_answers;  // posted, by number, until taken
  int m_nNextAnswer = 0;
  std::vector<std::pair<std::string, std::string>> m_requests;                 // bytes and kind
  std::map<int, std::deque<std::pair<ItemReply, std::string>>> m_itemScripts;  // by function number
  std::vector<std::string> m_items;  // the core's requests executed, as their calls
  std::string m_sLastError;
};

CTradingCore* Core() {
  static CTradingCore* core = new CTradingCore;
  return core;
}

class CConnection final : public ITradeConnection {
 public:
  int32_t QueryInterface(const TGUID& iid, void** out) override {
    return Answer<ITradeConnection>(this, iid, out);
  }
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 1; }
  bool SendAsync(const std::string& request, HWND replyWindow) override {
    try {
      return Core()->SendAsync(request, replyWindow);
    } catch (...) {
      return false;  // out of memory
    }
  }
  bool SendAndWait(const std::string& request, std::string& answer, int timeoutMs) override {
    try {
      return Core()->SendAndWait(request, answer, timeoutMs);
    } catch (...) {
      return false;
    }
  }
  bool IsConnected() override { return Core()->Connected(); }
  void ErrorText(std::string& text) override { text = Core()->LastError(); }
  bool GetAnswer(int number, std::string& answer) override { return Core()->TakeAnswer(number, answer); }
  int NextSerialNo(int step) override { return Core()->NextSerialNo(step); }
};

// A dictionary of the account's data: its entries are the core's texts
// "<name>/<key>".
class CDictionary final : public qx::InterfacedObject, public IValueDictionary {
 public:
  explicit CDictionary(std::string name) : m_sName(std::move(name)) {}
  QX_IMPLEMENT_INTERFACED
  void Value(const std::string& key, std::string& value) override {
    value = Core()->Text(m_sName + "/" + key);
  }

 protected:
  void* GetInterface(const TGUID& iid) override {
    return iid == IInterface::IID || iid == IValueDictionary::IID ? static_cast<IValueDictionary*>(this)
                                                                  : nullptr;
  }

 private:
  std::string m_sName;
};

// One answer row: attributes by name.
class CDataRow final : public qx::InterfacedObject, public IDataItemBase {
 public:
  explicit CDataRow(std::map<std::string, std::string> attrs) : m_attrs(std::move(attrs)) {}
  QX_IMPLEMENT_INTERFACED

  std::string ReadAttr(const std::string& name) override {
    auto it = m_attrs.find(name);
    return it != m_attrs.end() ? it->second : std::string();
  }
  void WriteAttr(const std::string& name, const std::string& value) override { m_attrs[name] = value; }
  void GetXML(std::string& text) override {
    text = "<Item";
    for (const auto& [name, value] : m_attrs) text += " " + name + "=\"" + value + "\"";
    text += "/>";
  }
  bool Insert() override { return false; }
  bool Delete() override { return false; }
  void Assign(IInterface*) override {}
  std::string Value(int) override { return std::string(); }
  void SetValue(int, const std::string&) override {}
  std::string DisplayValue(int) override { return std::string(); }
  void SetDisplayValue(int, const std::string&) override {}
  std::string ErrorNo() override { return ReadAttr("error_no"); }
  std::string ErrorInfo() override { return ReadAttr("error_info"); }
  std::string TempData() override { return ReadAttr("_TempData_"); }
  void SetTempData(const std::string& value) override { WriteAttr("_TempData_", value); }
  int UserIndex() override { return std::atoi(ReadAttr("_UserIndex_").c_str()); }
  void SetUserIndex(int value) override { WriteAttr("_UserIndex_", std::to_string(value)); }
  void SetErrorNo(const std::string& value) override { WriteAttr("error_no", value); }
  void SetErrorInfo(const std::string& value) override { WriteAttr("error_info", value); }

 protected:
  void* GetInterface(const TGUID& iid) override {
    if (iid == IInterface::IID || iid == IDataItem::IID || iid == IDataItemBase::IID)
      return static_cast<IDataItemBase*>(this);
    return nullptr;
  }

 private:
  std::map<std::string, std::string> m_attrs;
};

// An answer's data set: its rows, no column definitions. Success as the
// framework's data sets read it: row 0's error_no is 0 (or empty).
class CDataSet final : public qx::InterfacedObject, public IDataListBase {
 public:
  explicit CDataSet(std::vector<std::map<std::string, std::string>> rows) {
    for (auto& attrs : rows)
      m_rows.push_back(qx::IntfRef<IDataItemBase>::Share(new CDataRow(std::move(attrs))));
  }
  QX_IMPLEMENT_INTERFACED

  void Column(int, IColumn** out) override { Clear(out); }
  int ColumnCount() override { return 0; }
  void ItemByColumnValue(int, const std::string&, IDataItem** out) override { Clear(out); }
  void Item(int index, IDataItem** out) override {
    if (out == nullptr) return;
    *out = nullptr;
    if (index < 0 || static_cast<size_t>(index) >= m_rows.size()) return;
    *out = m_rows[static_cast<size_t>(index)].Get();
    (*out)->AddRef();
  }
  int Count() override { return static_cast<int>(m_rows.size()); }
  void GetEnumerator(IDataListEnumerator** out) override { Clear(out); }
  void Append(IInterface*, IDataItem** out) override { Clear(out); }
  void Insert(int, IInterface*, IDataItem** out) override { Clear(out); }
  void Remove(IDataItem*) override {}
  void ItemByAttr(const std::string& name, const std::string& value, IDataItem** out) override {
    Clear(out);
    for (size_t i = 0; i < m_rows.size(); ++i) {
      if (m_rows[i]->ReadAttr(name) == value) return Item(static_cast<int>(i), out);
    }
  }
  void FindByValues(const std::vector<std::string>&, const std::vector<std::string>&,
                    IDataItem** out) override {
    Clear(out);
  }
  void FindByItemValue(IDataItem*, const std::string&, IDataItem** out, bool) override { Clear(out); }
  void FindByItem(IDataItem*, const std::vector<std::string>&, IDataItem** out, bool) override { Clear(out); }
  bool Exists(IDataItem*, const std::vector<std::string>&) override { return false; }
  bool IsSuccess() override {
    if (m_rows.empty()) return false;
    const std::string number = m_rows[0]->ErrorNo();
    return number.empty() || std::atoi(number.c_str()) == 0;
  }
  bool GetError(std::string& text) override {
    text.clear();
    if (m_rows.empty() || IsSuccess()) return false;
    text = m_rows[0]->ErrorInfo();
    return true;
  }
  bool GetCached() override { return true; }
  void SetCached(bool) override {}
  void ItemBase(int index, IDataItemBase** out) override {
    if (out == nullptr) return;
    *out = nullptr;
    if (index < 0 || static_cast<size_t>(index) >= m_rows.size()) return;
    *out = m_rows[static_cast<size_t>(index)].Get();
    (*out)->AddRef();
  }

 protected:
  void* GetInterface(const TGUID& iid) override {
    if (iid == IInterface::IID || iid == IDataList::IID || iid == IDataListBase::IID)
      return static_cast<IDataListBase*>(this);
    return nullptr;
  }

 private:
  template <typename T>
  static void Clear(T** out) {
    if (out != nullptr) *out = nullptr;
  }
  std::vector<qx::IntfRef<IDataItemBase>> m_rows;
};

// "name=value;name=value" as attributes.
std::map<std::string, std::string> RowOf(const std::string& text) {
  std::map<std::string, std::string> attrs;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find(';', from);
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(from, end - from);
    const size_t eq = pair.find('=');
    if (eq != std::string::npos) attrs[pair.substr(0, eq)] = pair.substr(eq + 1);
    from = end + 1;
  }
  return attrs;
}

// A request of the trading core: records its calls and answers from the
// core's script when executed.
class CCoreRequest final : public qx::InterfacedObject, public ICoreTradingReq {
 public:
  explicit CCoreRequest(int functionNo) : m_nFunctionNo(functionNo) {}
  QX_IMPLEMENT_INTERFACED

  void GetErrorMessage(std::string& text) override { text = m_sError; }
  int GetErrorCode() override { return m_bSucceeded ? 0 : -1; }
  bool GetSucceeded() override { return m_bSucceeded; }
  bool GetAnswered() override { return static_cast<bool>(m_answer); }
  void ReadUnit(const std::string&, std::string& value) override { value.clear(); }
  void SetUnit(const std::string& name, const std::string& value) override { Call("Unit:" + name, value); }
  int GetFunctionNo() override { return m_nFunctionNo; }
  void Reset() override {
    m_sCalls = "fn=" + std::to_string(m_nFunctionNo);
    Call("Reset");
    m_sQuantity.clear();
    m_answer.Reset();
    m_bSucceeded = false;
    m_sError.clear();
  }
  void AnswerUnit(const std::string&, std::string& value) override { value.clear(); }
  void SetSection3Param(const std::string& name, const std::string& value) override {
    Call("Section3:" + name, value);
  }
  bool TryGetUnit(const std::string&, std::string& value) override {
    value.clear();
    return false;
  }
  bool Execute(int timeOut) override {
    Call("Execute", std::to_string(timeOut));
    m_answer.Reset();
    m_bSucceeded = false;
    INucleoControl::ItemReply reply{};
    std::string row;
    if (!Core()->TakeItemScript(m_nFunctionNo, m_sCalls, reply, row)) {
      m_sError = "no answer scripted for function " + std::to_string(m_nFunctionNo);
      return false;
    }
    switch (reply) {
      case INucleoControl::kItemSendFails:
        m_sError = "通讯连接失败！";
        return false;
      case INucleoControl::kItemNoAnswer:
        m_sError = "等待应答超时！";
        return false;
      case INucleoControl::kItemRefused:
        row = "error_no=-1;error_info=" + row;
        break;
      case INucleoControl::kItemFilled:
      case INucleoControl::kItemPartlyFilled: {
        long long amount = std::atoll(m_sQuantity.c_str());
        if (reply == INucleoControl::kItemPartlyFilled)
          amount = amount >= 200 ? amount / 2 / 100 * 100 : amount / 2;
        row = "error_no=0;entrust_no=" + std::to_string(Core()->NextEntrustNo()) +
              ";business_amount=" + std::to_string(amount);
        break;
      }
      case INucleoControl::kItemRow:
        break;
    }
    auto* data = new CDataSet({RowOf(row)});
    m_answer = qx::IntfRef<IDataListBase>::Share(data);
    m_bSucceeded = true;  // answered: the data set tells whether the function succeeded
    return true;
  }
  bool ExecuteAsync(const TReqCallback&) override { return false; }
  bool ExecuteNoReply() override { return false; }
  void SetAccount(IAccount*) override {}
  HWND GetReplyWindow() override { return nullptr; }
  int GetElapsed() override { return 0; }

  void SetParam(const std::string& name, const std::string& value) override { Call("Param:" + name, value); }
  void SetMarket(const std::string& value) override { Call("Market", value); }
  void SetCode(const std::string& value) override { Call("Code", value); }
  void SetDirection(const std::string& value) override { Call("Direction", value); }
  void SetQuantity(const std::string& value) override {
    Call("Quantity", value);
    m_sQuantity = value;
  }
  void SetPrice(const std::string& value) override { Call("Price", value); }
  void SetPriceKind(const std::string& value) override { Call("PriceKind", value); }
  void SetOpCode(const std::string& value) override { Call("OpCode", value); }
  void AnswerData(IDataListBase** out) override {
    if (out == nullptr) return;
    *out = m_answer.Get();
    if (*out != nullptr) (*out)->AddRef();
  }

 protected:
  void* GetInterface(const TGUID& iid) override {
    if (iid == IInterface::IID || iid == ITradingReq::IID || iid == ICoreTradingReq::IID)
      return static_cast<ICoreTradingReq*>(this);
    return nullptr;
  }

 private:
  void Call(const std::string& name, const std::string& value = std::string()) {
    m_sCalls += ";" + name;
    if (!value.empty() || name != "Reset") m_sCalls += "=" + value;
  }

  int m_nFunctionNo;
  std::string m_sCalls = "fn=" + std::to_string(m_nFunctionNo);  // since it was made or reset
  std::string m_sQuantity;
  qx::IntfRef<IDataListBase> m_answer;
  bool m_bSucceeded = false;
  std::string m_sError;
};

class CAccountData final : public IAccountData {
 public:
  int32_t QueryInterface(const TGUID& iid, void** out) override {
    return Answer<IAccountData>(this, iid, out);
  }
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 1; }
  bool GetSetting(const std::string& key, std::string& value) override { return Core()->Setting(key, value); }
  void Dictionary(const std::string& name, IValueDictionary** out) override {
    if (out == nullptr) return;
    *out = nullptr;
    auto* dictionary = new (std::nothrow) CDictionary(name);
    if (dictionary == nullptr) return;
    dictionary->AddRef();
    *out = dictionary;
  }
  void FieldList(TNameValues& fields) override { Core()->ListOf(INucleoControl::kFields, fields); }
  void RiskRecordCode(std::string& text) override { text = Core()->Text("RiskRecordCode"); }
  int RiskLevel() override { return Core()->Number("RiskLevel"); }
  void RiskMessage(std::string& text) override { text = Core()->Text("RiskMessage"); }
  int RiskQueryFunction() override { return Core()->Number("RiskQueryFunction"); }
  void FundOpCode(std::string& text) override { text = Core()->Text("FundOpCode"); }
  void FundOpPage(std::string& text) override { text = Core()->Text("FundOpPage"); }
  BYTE PrefixByte() override { return static_cast<BYTE>(Core()->Number("PrefixByte")); }
};

class CAccount final : public IAccount {
 public:
  int32_t QueryInterface(const TGUID& iid, void** out) override { return Answer<IAccount>(this, iid, out); }
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 1; }
  void AccountData(IAccountData** out) override {
    static CAccountData* data = new CAccountData;
    if (out != nullptr) *out = data;
  }
  void Connection(ITradeConnection** out) override {
    static CConnection* connection = new CConnection;
    if (out != nullptr) *out = connection;
  }
  void PrefixWord(std::string& text) override { text = Core()->Text("PrefixWord"); }
  void Header1(std::string& text) override { text = Core()->Text("Header1"); }
  int GetHeader2() override { return Core()->Number("Header2"); }
  void SetHeader2(int value) override { Core()->SetNumber("Header2", value); }
  int GetHeader3() override { return Core()->Number("Header3"); }
  void SetHeader3(int value) override { Core()->SetNumber("Header3Sink", value); }
  int GetSessionValue() override { return Core()->Number("Session"); }
  void SetSessionValue(int value) override { Core()->SetNumber("Session", value); }
  void ParamList(TNameValues& params) override { Core()->ListOf(INucleoControl::kParams, params); }
  void GetRiskConfirmation(std::string& text) override { text = Core()->Text("RiskConfirmation"); }
  void SetRiskConfirmation(const std::string& text) override { Core()->SetText("RiskConfirmation", text); }
  bool Connect() override { return Core()->Connect(); }
  void Section1Units(TNameValues& units) override { Core()->ListOf(INucleoControl::kSection1Units, units); }
  void Section3Units(TNameValues& units) override { Core()->ListOf(INucleoControl::kSection3Units, units); }
};

class CAccountMng final : public IAccountMng, public IStandinProbe {
 public:
  int32_t QueryInterface(const TGUID& iid, void** out) override {
    void* p = nullptr;
    if (iid == IInterface::IID || iid == IAccountMng::IID) p = static_cast<IAccountMng*>(this);
    if (iid == IStandinProbe::IID) p = static_cast<IStandinProbe*>(this);
    if (out != nullptr) *out = p;
    return p != nullptr ? qx::kIntfFound : qx::kIntfNotSupported;
  }
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 1; }
  void CurrentAccount(IAccount** out) override {
    static CAccount* account = new CAccount;
    if (out != nullptr) *out = Core()->LoggedIn() ? account : nullptr;
  }
  void Describe(std::string& text) override { text = "AccountMng"; }
};

}  // namespace

// No object for a function number below 1 or without an interface id.
QX_EXPORT void ItemByID(IInterface** out, const TGUID* iid, int functionNo) {
  if (out == nullptr) return;
  *out = nullptr;
  if (iid == nullptr || functionNo < 1) return;
  if (*iid == ICoreTradingReq::IID) {
    auto* request = new (std::nothrow) CCoreRequest(functionNo);
    if (request == nullptr) return;
    request->AddRef();
    *out = static_cast<ICoreTradingReq*>(request);
    return;
  }
  Give(out, "ItemByID " + std::to_string(functionNo));
}

QX_EXPORT void AccountMngIntf(IInterface** out) {
  static CAccountMng* manager = new CAccountMng;
  if (out != nullptr) *out = static_cast<IAccountMng*>(manager);
}

QX_EXPORT INucleoControl* QxNucleoControl() {
  return Core();
}
