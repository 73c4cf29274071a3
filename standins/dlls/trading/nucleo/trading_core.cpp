/*
 * Plays a scripted trading connection. The setters and Script fill the state; SendAsync and
 * SendAndWait record each request, take the next script queued for its function number and, as it
 * says, answer at once, hold the answer until Deliver, or fail with a text for LastError. An
 * asynchronous answer is stored under a number that is posted to the window and redeemed through
 * TakeAnswer. One non-recursive mutex guards the state, so methods ending in Locked expect the
 * caller to hold it, and the public ones must not be called while it is held.
 */
#include "standins/dlls/trading/nucleo/trading_core.h"

#include <cstdint>

#include "libs/platform/message.h"
#include "libs/platform/sync.h"
#include "libs/platform/unique_handle.h"
#include "standins/dlls/trading/tradwire/proto_message.h"

namespace qx::nucleo {

// The last error and both answer counters survive, so numbers posted earlier are not reused for
// new answers. A send that is waiting at this moment loses its held entry and ends with a
// time-out.
void CTradingCore::Reset() {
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

void CTradingCore::SetText(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_texts[key] = value;
}

void CTradingCore::SetNumber(const std::string& key, int value) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_numbers[key] = value;
}

int CTradingCore::Number(const std::string& key) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_numbers.find(key);
  return it != m_numbers.end() ? it->second : 0;
}

void CTradingCore::SetSetting(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_settings[key] = value;
}

void CTradingCore::AddToList(List list, const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> guard(m_lock);
  // A list outside this range is dropped without an error.
  if (list >= kParams && list <= kSection3Units) m_lists[list].emplace_back(name, value);
}

void CTradingCore::Script(int functionNo, Reply reply, const std::string& answer) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Scripts of one function number are used first in, first out, one per request.
  m_scripts[functionNo].push_back(nucleo::Script{reply, answer});
}

int CTradingCore::Deliver() {
  std::lock_guard<std::mutex> guard(m_lock);
  const int count = static_cast<int>(m_held.size());
  for (Held& held : m_held) {
    if (held.waiting) {
      // The waiting send decides by this flag and not by the event, so both change under the lock.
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

int CTradingCore::RequestCount() {
  std::lock_guard<std::mutex> guard(m_lock);
  return static_cast<int>(m_requests.size());
}

std::string CTradingCore::Request(int index) {
  std::lock_guard<std::mutex> guard(m_lock);
  return index >= 0 && static_cast<size_t>(index) < m_requests.size()
             ? m_requests[static_cast<size_t>(index)].first
             : std::string();
}

std::string CTradingCore::RequestKind(int index) {
  std::lock_guard<std::mutex> guard(m_lock);
  return index >= 0 && static_cast<size_t>(index) < m_requests.size()
             ? m_requests[static_cast<size_t>(index)].second
             : std::string();
}

void CTradingCore::ScriptItem(int functionNo, ItemReply reply, const std::string& row) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_itemScripts[functionNo].emplace_back(reply, row);
}

int CTradingCore::ItemCount() {
  std::lock_guard<std::mutex> guard(m_lock);
  return static_cast<int>(m_items.size());
}

std::string CTradingCore::Item(int index) {
  std::lock_guard<std::mutex> guard(m_lock);
  return index >= 0 && static_cast<size_t>(index) < m_items.size() ? m_items[static_cast<size_t>(index)]
                                                                   : std::string();
}

std::string CTradingCore::Text(const std::string& key) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_texts.find(key);
  return it != m_texts.end() ? it->second : std::string();
}

bool CTradingCore::TakeItemScript(int functionNo, const std::string& calls, ItemReply& reply,
                                  std::string& row) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Recorded before the lookup, so ItemCount includes requests for which nothing was scripted.
  m_items.push_back(calls);
  auto it = m_itemScripts.find(functionNo);
  if (it == m_itemScripts.end() || it->second.empty()) return false;
  reply = it->second.front().first;
  row = std::move(it->second.front().second);
  it->second.pop_front();
  return true;
}

int CTradingCore::NextEntrustNo() {
  std::lock_guard<std::mutex> guard(m_lock);
  // A missing entry starts at 0, so the first number is 1 unless SetNumber seeded it: after 100
  // the next is 101.
  return ++m_numbers["EntrustNo"];
}

bool CTradingCore::Connect() {
  std::lock_guard<std::mutex> guard(m_lock);
  ++m_numbers["Connects"];
  // A refused attempt leaves m_bConnected as it was, and the counter above includes it.
  if (m_bConnectable) m_bConnected = true;
  return m_bConnectable;
}

bool CTradingCore::Setting(const std::string& key, std::string& value) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_settings.find(key);
  if (it == m_settings.end()) return false;
  value = it->second;
  return true;
}

void CTradingCore::ListOf(List list, TNameValues& out) {
  std::lock_guard<std::mutex> guard(m_lock);
  out = m_lists[list];
}

int CTradingCore::NextSerialNo(int step) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Returns the counter after the step: from 10, a step of 3 gives 13.
  return m_numbers["SerialNo"] += step;
}

bool CTradingCore::TakeAnswer(int number, std::string& answer) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_answers.find(number);
  if (it == m_answers.end()) return false;
  // The entry is erased below, so a second call with the same number returns false.
  answer = std::move(it->second);
  m_answers.erase(it);
  return true;
}

std::string CTradingCore::LastError() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_sLastError;
}

bool CTradingCore::SendAsync(const std::string& request, HWND window) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Recorded before any check, so a request that fails below is still listed.
  m_requests.emplace_back(request, window != nullptr ? "async" : "noreply");
  nucleo::Script script;
  if (!NextScriptLocked(request, script)) return false;
  if (window == nullptr) return true;  // nobody takes the answer
  // A reply that is neither immediate nor held passes both tests: the send succeeds and no answer
  // follows.
  if (script.reply == kReplyNow) PostLocked(window, script.answer);
  if (script.reply == kReplyHeld) m_held.push_back(Held{++m_nNextHeld, script.answer, window});
  return true;
}

bool CTradingCore::SendAndWait(const std::string& request, std::string& answer, int timeOutMs) {
  qx::UniqueHandle event;
  int id = 0;
  {
    // The lock covers only the preparation. Deliver needs it to hand over the answer, so the wait
    // must run without it.
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests.emplace_back(request, "wait");
    m_numbers["TimeOut"] = timeOutMs;
    nucleo::Script script;
    if (!NextScriptLocked(request, script)) return false;
    if (script.reply == kReplyNow) {
      answer = script.answer;
      return true;
    }
    // Manual-reset and not signalled: if Deliver runs before the wait begins, the event stays set
    // and the wait returns at once.
    event.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!event) return FailLocked("no event");
    // For any other reply id stays 0. Held ids start at 1, so the search after the wait finds
    // nothing and the call fails once the time is up.
    if (script.reply == kReplyHeld) {
      id = ++m_nNextHeld;
      Held held{id, script.answer, ReplyWindowOf(request)};
      held.waiting = true;
      held.event = event.Get();
      m_held.push_back(std::move(held));
    }
  }
  // A negative time becomes 0, since -1 cast to DWORD would be INFINITE. The result is not needed
  // because the entry itself tells what happened.
  WaitForSingleObject(event.Get(), timeOutMs < 0 ? 0 : static_cast<DWORD>(timeOutMs));
  std::lock_guard<std::mutex> guard(m_lock);
  for (auto it = m_held.begin(); it != m_held.end(); ++it) {
    if (it->id != id) continue;
    // This also catches a Deliver that came between the end of the wait and taking the lock; its
    // answer still counts.
    if (it->handed) {
      answer = std::move(it->answer);
      m_held.erase(it);
      return true;
    }
    // Too late: a later Deliver posts it to the request's window.
    it->waiting = false;
    // The event is closed when this call returns, so the entry must not keep the handle.
    it->event = nullptr;
    break;
  }
  return FailLocked("time-out: no answer in " + std::to_string(timeOutMs) + " ms");
}

int CTradingCore::FunctionOf(const std::string& request) {
  qx::tradwire::ProtoMessage message;
  // A request that cannot be read counts as function 0, and NextScriptLocked then looks for
  // scripts filed under 0.
  if (!message.Parse(request.data(), request.size(), nullptr)) return 0;
  const qx::tradwire::ProtoMessage::Unit* data = message.FindUnit("data");
  if (data == nullptr || data->value.size() < 10) return 0;
  // The number is in bytes 6 to 9, lowest byte first, hence the minimum of 10 bytes above: 4D 01
  // 00 00 gives 0x14D, which is 333.
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(data->value[6 + i])) << (8 * i);
  return static_cast<int>(v);
}

HWND CTradingCore::ReplyWindowOf(const std::string& request) {
  qx::tradwire::ProtoMessage message;
  int value = 0;
  if (!message.Parse(request.data(), request.size(), nullptr) || !message.GetHeader(6, &value))
    return nullptr;
  // The step through uint32_t zero-extends the value; a negative int would otherwise be
  // sign-extended to the pointer's width.
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(static_cast<uint32_t>(value)));
}

bool CTradingCore::NextScriptLocked(const std::string& request, nucleo::Script& script) {
  // Tested before the queue is touched, so a request refused here uses up no script.
  if (!m_bConnected) return FailLocked("not connected");
  const int functionNo = FunctionOf(request);
  auto it = m_scripts.find(functionNo);
  if (it == m_scripts.end() || it->second.empty()) {
    return FailLocked("no answer scripted for function " + std::to_string(functionNo));
  }
  script = std::move(it->second.front());
  it->second.pop_front();
  // The entry is already popped, so a scripted failure is spent on one request just like an
  // answer.
  if (script.reply == kSendFails) {
    auto text = m_texts.find("SendError");
    return FailLocked(text != m_texts.end() ? text->second : "send failed");
  }
  return true;
}

void CTradingCore::PostLocked(HWND window, const std::string& answer) {
  const int number = ++m_nNextAnswer;
  // Stored before the message goes out, which carries only the number in its lParam.
  m_answers[number] = answer;
  PostMessageA(window, WM_QX_TRADE_REPLY, 0, number);
}

CTradingCore* Core() {
  // Built once on the first call, even if several threads arrive together, and kept until the
  // process ends.
  static CTradingCore* core = new CTradingCore;
  return core;
}

}  // namespace qx::nucleo
