#pragma once
// The state of the "Nucleo.dll" stand-in behind every object it gives: the
// account's settings, lists, texts and numbers, and the scripted trading
// server of its connection and of the core's own requests
// (nucleo_control.h). One object for the process, from Core(); every member
// may be called from any thread.

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "libs/interfaces/trading_account.h"
#include "libs/platform/types.h"
#include "standins/dlls/trading/nucleo/nucleo_control.h"

namespace qx::nucleo {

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

  void Reset() override;
  void SetLoggedIn(bool loggedIn) override { Set(m_bLoggedIn, loggedIn); }
  void SetConnected(bool connected) override { Set(m_bConnected, connected); }
  void SetConnectable(bool connectable) override { Set(m_bConnectable, connectable); }
  void SetText(const std::string& key, const std::string& value) override;
  void SetNumber(const std::string& key, int value) override;
  int Number(const std::string& key) override;
  void SetSetting(const std::string& key, const std::string& value) override;
  void AddToList(List list, const std::string& name, const std::string& value) override;
  void Script(int functionNo, Reply reply, const std::string& answer) override;
  int Deliver() override;
  int RequestCount() override;
  std::string Request(int index) override;
  std::string RequestKind(int index) override;

  void ScriptItem(int functionNo, ItemReply reply, const std::string& row) override;
  int ItemCount() override;
  std::string Item(int index) override;
  std::string Text(const std::string& key) override;

  // --- what the core's requests ask ---
  // Records an executed request; false when nothing is scripted for it.
  bool TakeItemScript(int functionNo, const std::string& calls, ItemReply& reply, std::string& row);
  int NextEntrustNo();

  // --- what the account's objects ask ---
  bool LoggedIn() { return Get(m_bLoggedIn); }
  bool Connected() { return Get(m_bConnected); }
  bool Connect();
  bool Setting(const std::string& key, std::string& value);
  void ListOf(List list, TNameValues& out);
  int NextSerialNo(int step);
  bool TakeAnswer(int number, std::string& answer);
  std::string LastError();

  bool SendAsync(const std::string& request, HWND window);
  bool SendAndWait(const std::string& request, std::string& answer, int timeOutMs);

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
  static int FunctionOf(const std::string& request);
  static HWND ReplyWindowOf(const std::string& request);
  bool NextScriptLocked(const std::string& request, nucleo::Script& script);
  void PostLocked(HWND window, const std::string& answer);

  std::mutex m_lock;
  bool m_bLoggedIn = true;
  bool m_bConnected = true;
  bool m_bConnectable = true;
  std::map<std::string, std::string> m_texts;
  std::map<std::string, int> m_numbers;
  std::map<std::string, std::string> m_settings;
  TNameValues m_lists[4];
  std::map<int, std::deque<nucleo::Script>> m_scripts;  // by function number
  std::vector<Held> m_held;
  int m_nNextHeld = 0;
  std::map<int, std::string> m_answers;  // posted, by number, until taken
  int m_nNextAnswer = 0;
  std::vector<std::pair<std::string, std::string>> m_requests;                 // bytes and kind
  std::map<int, std::deque<std::pair<ItemReply, std::string>>> m_itemScripts;  // by function number
  std::vector<std::string> m_items;  // the core's requests executed, as their calls
  std::string m_sLastError;
};

CTradingCore* Core();

}  // namespace qx::nucleo
