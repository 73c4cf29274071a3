// Stand-in of "Nucleo.dll", the trading client's trading core: request
// objects by interface and function number ("ItemByID <function number>"),
// and the account manager ("AccountMng") with one account, its data and its
// connection to a scripted trading server (nucleo_control.h).
//
// The account's objects live as long as the process and count no
// references.

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "interfaces/trading_client.h"
#include "platform/message.h"
#include "platform/sync.h"
#include "platform/unique_handle.h"
#include "standins/trading/nucleo/nucleo_control.h"
#include "standins/trading/standin_probe.h"
#include "standins/trading/tradwire/proto_message.h"

namespace {

// The reference added here belongs to the caller. If the object cannot be allocated, *out stays
// null.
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

// The planned outcome of one send. The answer is used for kReplyNow and kReplyHeld only;
// kSendFails takes its error text from the "SendError" text instead.
struct Script {
  INucleoControl::Reply reply;
  std::string answer;
};

// An answer held back until Deliver.
struct Held {
  // Lets a waiting send find its entry again, since m_held may be rebuilt during the wait and an
  // iterator would not survive. Numbers start at 1, so 0 matches no entry.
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

  // The two running counters are not set back, so a number posted before a Reset is not given to a
  // later answer.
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
    // A send still waiting for one of these is not woken: it finds no entry afterwards and reports
    // its time-out.
    m_held.clear();
    m_answers.clear();
    m_requests.clear();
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
    // A missing key reads as 0, and looking it up does not create it.
    return it != m_numbers.end() ? it->second : 0;
  }
  void SetSetting(const std::string& key, const std::string& value) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_settings[key] = value;
  }
  void AddToList(List list, const std::string& name, const std::string& value) override {
    std::lock_guard<std::mutex> guard(m_lock);
    // Values outside this range are ignored, as list serves as the index into m_lists. Pairs keep
    // the order of the calls, and repeated names stay.
    if (list >= kParams && list <= kSection3Units) m_lists[list].emplace_back(name, value);
  }
  void Script(int functionNo, Reply reply, const std::string& answer) override {
    std::lock_guard<std::mutex> guard(m_lock);
    // Outcomes queue up per function, one for each send. With two queued for function 5, a third
    // send fails with "no answer scripted for function 5". The leading :: is needed because this
    // method hides the struct's name.
    m_scripts[functionNo].push_back(::Script{reply, answer});
  }
  // Releases every held answer and returns how many there were. With one waited for and two not,
  // it returns 3, posts two, and leaves one entry for the waiting send to collect.
  int Deliver() override {
    std::lock_guard<std::mutex> guard(m_lock);
    const int count = static_cast<int>(m_held.size());
    for (Held& held : m_held) {
      if (held.waiting) {
        held.handed = true;
        // The woken send needs m_lock to go on, so it sees m_held only after the rebuild below.
        // The handle is still open here, because a send clears or erases its entry under the lock
        // before it closes the event.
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

  // --- what the account's objects ask ---
  bool LoggedIn() { return Get(m_bLoggedIn); }
  bool Connected() { return Get(m_bConnected); }
  bool Connect() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Counts refused attempts too. A refused one leaves m_bConnected as it was, so the result
    // tells whether connecting is allowed, not whether a connection exists.
    ++m_numbers["Connects"];
    if (m_bConnectable) m_bConnected = true;
    return m_bConnectable;
  }
  std::string Text(const std::string& key) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_texts.find(key);
    return it != m_texts.end() ? it->second : std::string();
  }
  bool Setting(const std::string& key, std::string& value) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_settings.find(key);
    // The result tells a missing setting from an empty one; when missing, value is left untouched.
    if (it == m_settings.end()) return false;
    value = it->second;
    return true;
  }
  void ListOf(List list, TNameValues& out) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Replaces what out held. The caller gets a copy and can read it without the lock.
    out = m_lists[list];
  }
  int NextSerialNo(int step) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Returns the value after adding, starting from 0 unless "SerialNo" was set: steps 1, 1 and 5
    // give 1, 2 and 7.
    return m_numbers["SerialNo"] += step;
  }
  // The number is the one carried by the posted message. An answer can be taken once; a second
  // call with the same number returns false.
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

  // True means only that the request went out. For a reply that is neither immediate nor held, no
  // message follows.
  bool SendAsync(const std::string& request, HWND window) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Recorded before the script is consulted, so a send that fails is listed as well.
    m_requests.emplace_back(request, window != nullptr ? "async" : "noreply");
    ::Script script;
    // The script is used up even when no window is given and the answer is dropped.
    if (!NextScriptLocked(request, script)) return false;
    if (window == nullptr) return true;  // nobody takes the answer
    if (script.reply == kReplyNow) PostLocked(window, script.answer);
    if (script.reply == kReplyHeld) m_held.push_back(Held{++m_nNextHeld, script.answer, window});
    return true;
  }

  // Works in three steps: choose the outcome under the lock, wait without it, then lock again to
  // see whether the answer was handed over. An immediate answer returns in the first step.
  bool SendAndWait(const std::string& request, std::string& answer, int timeOutMs) {
    // Declared outside both locked sections so that it outlives the entry's use of its handle.
    qx::UniqueHandle event;
    // Stays 0 when nothing is held, so the search after the wait finds no entry and the send times
    // out.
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
      // A manual-reset event stays signalled, so a Deliver that comes between unlocking and
      // waiting is not missed.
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
    // The lock must be free here, or Deliver could never signal. A negative time-out becomes 0,
    // since -1 cast to DWORD would be INFINITE.
    WaitForSingleObject(event.Get(), timeOutMs < 0 ? 0 : static_cast<DWORD>(timeOutMs));
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_held.begin(); it != m_held.end(); ++it) {
      if (it->id != id) continue;
      // This flag decides, not the result of the wait: an answer handed over just after the
      // time-out, but before the lock was taken again, still counts.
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
  // Reads the function number from bytes 6 to 9 of the "data" unit, lowest byte first: 39 30 00 00
  // (hex) gives 12345. A request that does not parse, or whose unit is missing or too short,
  // counts as function 0.
  static int FunctionOf(const std::string& request) {
    qx::tradwire::ProtoMessage message;
    if (!message.Parse(request.data(), request.size(), nullptr)) return 0;
    const qx::tradwire::ProtoMessage::Unit* data = message.FindUnit("data");
    if (data == nullptr || data->value.size() < 10) return 0;
    uint32_t v = 0;
    // Each byte goes through unsigned char, because a negative char such as C8 (hex) would
    // otherwise fill the higher bits with ones.
    for (int i = 0; i < 4; ++i)
      v |= static_cast<uint32_t>(static_cast<unsigned char>(data->value[6 + i])) << (8 * i);
    return static_cast<int>(v);
  }
  static HWND ReplyWindowOf(const std::string& request) {
    qx::tradwire::ProtoMessage message;
    int value = 0;
    if (!message.Parse(request.data(), request.size(), nullptr) || !message.GetHeader(6, &value))
      return nullptr;
    // Going through uint32_t keeps a value with its top bit set from being sign-extended into a
    // different 64-bit handle.
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(static_cast<uint32_t>(value)));
  }
  // The caller holds m_lock. The connection is tested first, so a send while disconnected uses up
  // no script and the queued outcome remains for a later try.
  bool NextScriptLocked(const std::string& request, ::Script& script) {
    if (!m_bConnected) return FailLocked("not connected");
    const int functionNo = FunctionOf(request);
    auto it = m_scripts.find(functionNo);
    if (it == m_scripts.end() || it->second.empty()) {
      return FailLocked("no answer scripted for function " + std::to_string(functionNo));
    }
    // Taken off the queue before kSendFails is tested, so a scripted failure happens once and the
    // next send gets the next outcome.
    script = std::move(it->second.front());
    it->second.pop_front();
    if (script.reply == kSendFails) {
      auto text = m_texts.find("SendError");
      return FailLocked(text != m_texts.end() ? text->second : "send failed");
    }
    return true;
  }
  // The message carries only a number in its lParam; the receiver fetches the bytes through
  // GetAnswer. The answer is stored before posting so that it is there when the message arrives.
  void PostLocked(HWND window, const std::string& answer) {
    const int number = ++m_nNextAnswer;
    m_answers[number] = answer;
    PostMessageA(window, WM_QX_TRADE_REPLY, 0, number);
  }

  // Not recursive: the methods ending in Locked expect it to be held, and the public ones take it
  // themselves, so code under the lock must not call those.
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
  std::vector<std::pair<std::string, std::string>> m_requests;  // bytes and kind
  std::string m_sLastError;
};

CTradingCore* Core() {
  // Never deleted, so objects that outlast other statics can still reach it at process exit.
  static CTradingCore* core = new CTradingCore;
  return core;
}

// Holds no state: each call goes to the one core, which a test controls through QxNucleoControl.
class CConnection final : public ITradeConnection {
 public:
  int32_t QueryInterface(const TGUID& iid, void** out) override {
    return Answer<ITradeConnection>(this, iid, out);
  }
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 1; }
  bool SendAsync(const std::string& request, HWND replyWindow) override {
    // Exceptions stop at the interface, and the caller sees a failed send.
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

class CAccountData final : public IAccountData {
 public:
  int32_t QueryInterface(const TGUID& iid, void** out) override {
    return Answer<IAccountData>(this, iid, out);
  }
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 1; }
  bool GetSetting(const std::string& key, std::string& value) override { return Core()->Setting(key, value); }
  void FieldList(TNameValues& fields) override { Core()->ListOf(INucleoControl::kFields, fields); }
  // Only the low eight bits remain: 300 gives 44.
  BYTE PrefixByte() override { return static_cast<BYTE>(Core()->Number("PrefixByte")); }
};

// Reads the core anew at each call, so a value set by a test shows at the next one. Texts and
// numbers not set read as empty and 0.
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
  // Written under a key of its own, so GetHeader3 keeps returning the value a test set, and the
  // test can read what was written here. SetHeader2, in contrast, changes what GetHeader2 returns.
  void SetHeader3(int value) override { Core()->SetNumber("Header3Sink", value); }
  int GetSessionValue() override { return Core()->Number("Session"); }
  void SetSessionValue(int value) override { Core()->SetNumber("Session", value); }
  void ParamList(TNameValues& params) override { Core()->ListOf(INucleoControl::kParams, params); }
  bool Connect() override { return Core()->Connect(); }
  void Section1Units(TNameValues& units) override { Core()->ListOf(INucleoControl::kSection1Units, units); }
  void Section3Units(TNameValues& units) override { Core()->ListOf(INucleoControl::kSection3Units, units); }
};

class CAccountMng final : public IAccountMng, public IStandinProbe {
 public:
  int32_t QueryInterface(const TGUID& iid, void** out) override {
    void* p = nullptr;
    // Both bases derive from IInterface, so one has to be chosen; it is the IAccountMng side, as
    // in AccountMngIntf.
    if (iid == IInterface::IID || iid == IAccountMng::IID) p = static_cast<IAccountMng*>(this);
    if (iid == IStandinProbe::IID) p = static_cast<IStandinProbe*>(this);
    if (out != nullptr) *out = p;
    return p != nullptr ? qx::kIntfFound : qx::kIntfNotSupported;
  }
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 1; }
  void CurrentAccount(IAccount** out) override {
    static CAccount* account = new CAccount;
    // The login state is asked at each call: after a logout the same account is no longer given
    // out, and after a login it is back.
    if (out != nullptr) *out = Core()->LoggedIn() ? account : nullptr;
  }
  void Describe(std::string& text) override { text = "AccountMng"; }
};

}  // namespace

// No object for a function number below 1 or without an interface id.
QX_EXPORT void ItemByID(IInterface** out, const TGUID* iid, int functionNo) {
  if (out == nullptr) return;
  *out = nullptr;
  // The interface id must be present, but its value plays no part in which object is made.
  if (iid == nullptr || functionNo < 1) return;
  Give(out, "ItemByID " + std::to_string(functionNo));
}

// Gives the same manager at each call and adds no reference, unlike ItemByID, which makes a new
// object each time.
QX_EXPORT void AccountMngIntf(IInterface** out) {
  static CAccountMng* manager = new CAccountMng;
  if (out != nullptr) *out = static_cast<IAccountMng*>(manager);
}

QX_EXPORT INucleoControl* QxNucleoControl() {
  return Core();
}
