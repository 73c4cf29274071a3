/*
 * Supplies the account, trade session, monitor and login objects that modules ask the host for,
 * and builds its gateway messages with functions of Tradwire.dll. These are looked up again for
 * each operation, so the DLL must have been loaded through Host. A heartbeat is composed, sent
 * over the caller's connector and checked, and its outcome waits under lock_ until WaitHeartbeat
 * collects it. Login uses a connection of its own and keeps the returned cookie as the token.
 * HostTradeObjects registers the core and login objects and fills the accounts from an INI file.
 */
#include "standins/host/host_trade_core.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "libs/interfaces/connector.h"
#include "libs/interfaces/tradwire.h"
#include "libs/platform/win32.h"
#include "standins/host/host.h"

namespace qx {

// ---- accounts ----

IBrandixAccount* CHostAccountManager::GetAccount(int accountId) {
  // The pointer is borrowed: it survives later SetAccount calls, which change the account in
  // place, and ends with RemoveAccount.
  auto it = accounts_.find(accountId);
  return it != accounts_.end() ? it->second.get() : nullptr;
}

void CHostAccountManager::AddAccountChangeSink(IAccountChange* sink) {
  // Null and repeated sinks are ignored, so a sink added twice is told once per change.
  if (sink && std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) sinks_.push_back(sink);
}

void CHostAccountManager::RemoveAccountChangeSink(IAccountChange* sink) {
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

void CHostAccountManager::SetAccount(int accountId, bool valid, bool loggedIn, int shLevel2State,
                                     int szLevel2State) {
  std::unique_ptr<CHostAccount>& account = accounts_[accountId];
  if (!account) account = std::make_unique<CHostAccount>(accountId);
  account->valid = valid;
  account->loggedIn = loggedIn;
  account->shLevel2State = shLevel2State;
  account->szLevel2State = szLevel2State;
  // A sink may remove itself while it is told.
  const std::vector<IAccountChange*> sinks = sinks_;
  for (IAccountChange* sink : sinks) {
    // Tested against the current list before each call, so a sink that an earlier one removed, and
    // may have deleted, is not called. A sink added during the round is first told at the next
    // change. The sinks are told even when the new values equal the old.
    if (std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end()) sink->OnAccountChanged(account.get());
  }
}

void CHostAccountManager::RemoveAccount(int accountId) {
  // The account is freed without telling the sinks.
  accounts_.erase(accountId);
}

// ---- trade session ----

namespace {

// The host's trade library's message functions; all NULL when it has none.
struct TradeLibrary {
  PFN_twpm_create_pm create = nullptr;
  PFN_twpm_destroy_pm destroy = nullptr;
  PFN_twpm_set_header_value setHeader = nullptr;
  PFN_twpm_get_header_value getHeader = nullptr;
  PFN_twpm_compose compose = nullptr;
  PFN_twpm_parse_proto_mesg parse = nullptr;
  PFN_twpm_push_back_proto_unit pushBack = nullptr;
  PFN_twpm_get_proto_unit getUnit = nullptr;
  PFN_twei_create_ei createLink = nullptr;
  PFN_twei_connect connect = nullptr;
  PFN_twei_write_mesg write = nullptr;
  PFN_twei_read_mesg read = nullptr;
  PFN_twei_destroy_ei destroyLink = nullptr;

  // The connection functions as well.
  bool BindAll() {
    // Success here means the library is loaded, so the handle below needs no test of its own.
    if (!Bind()) return false;
    HMODULE library = Host::Instance().FindModule("Tradwire.dll");
    pushBack =
        reinterpret_cast<PFN_twpm_push_back_proto_unit>(GetProcAddress(library, "twpm_push_back_proto_unit"));
    getUnit = reinterpret_cast<PFN_twpm_get_proto_unit>(GetProcAddress(library, "twpm_get_proto_unit"));
    createLink = reinterpret_cast<PFN_twei_create_ei>(GetProcAddress(library, "twei_create_ei"));
    connect = reinterpret_cast<PFN_twei_connect>(GetProcAddress(library, "twei_connect"));
    write = reinterpret_cast<PFN_twei_write_mesg>(GetProcAddress(library, "twei_write_mesg"));
    read = reinterpret_cast<PFN_twei_read_mesg>(GetProcAddress(library, "twei_read_mesg"));
    destroyLink = reinterpret_cast<PFN_twei_destroy_ei>(GetProcAddress(library, "twei_destroy_ei"));
    // One missing export counts as having no library, so Login can call these pointers without
    // testing them.
    return pushBack && getUnit && createLink && connect && write && read && destroyLink;
  }

  // Fetches just what composing and parsing need, so heartbeats work even when the connection
  // exports are absent.
  bool Bind() {
    HMODULE library = Host::Instance().FindModule("Tradwire.dll");
    if (!library) return false;
    create = reinterpret_cast<PFN_twpm_create_pm>(GetProcAddress(library, "twpm_create_pm"));
    destroy = reinterpret_cast<PFN_twpm_destroy_pm>(GetProcAddress(library, "twpm_destroy_pm"));
    setHeader = reinterpret_cast<PFN_twpm_set_header_value>(GetProcAddress(library, "twpm_set_header_value"));
    getHeader = reinterpret_cast<PFN_twpm_get_header_value>(GetProcAddress(library, "twpm_get_header_value"));
    compose = reinterpret_cast<PFN_twpm_compose>(GetProcAddress(library, "twpm_compose"));
    parse = reinterpret_cast<PFN_twpm_parse_proto_mesg>(GetProcAddress(library, "twpm_parse_proto_mesg"));
    return create && destroy && setHeader && getHeader && compose && parse;
  }
};

// Header of a trade message that marks an answer.
constexpr int kAnswerHeader = 4;

}  // namespace

void CHostTradeSession::Release() {
  // Only counts down: the session is a member of the core, so reaching zero frees nothing.
  references_.fetch_sub(1);
}

std::string CHostTradeSession::ComposeHeartbeat(int key) {
  TradeLibrary library;
  if (!library.Bind()) return std::string();
  void* message = library.create();
  if (!message) return std::string();
  library.setHeader(message, 0, kHostTradeHeartbeatFunction);
  // The key is the connector's next request id, handed in by SendHeartbeat.
  library.setHeader(message, 6, key);
  std::string bytes;
  int length = 0;
  // The first call, without a buffer, yields the length and the second writes the bytes. Any
  // failure leaves the string empty, which is the one sign of failure the caller gets.
  if (library.compose(message, nullptr, &length) > 0) {
    bytes.assign(static_cast<size_t>(length), '\0');
    if (library.compose(message, bytes.data(), &length) <= 0) bytes.clear();
  }
  library.destroy(message);
  return bytes;
}

bool CHostTradeSession::IsAnswer(const std::string& reply) {
  TradeLibrary library;
  if (!library.Bind()) return false;
  void* message = library.create();
  if (!message) return false;
  int function = 0;
  int answered = 0;
  // Parsing and header reads succeed with 0, unlike compose, which must return more than 0. The
  // value of the answer header is not examined: its presence marks an answer.
  const bool ok = library.parse(message, reply.data(), static_cast<int>(reply.size())) == 0 &&
                  library.getHeader(message, 0, &function) == 0 && function == kHostTradeHeartbeatFunction &&
                  library.getHeader(message, kAnswerHeader, &answered) == 0;
  library.destroy(message);
  return ok;
}

void CHostTradeSession::SendHeartbeat(CConnector* connector) {
  bool answered = false;
  if (connector) {
    IConnector* connection = ConnectorInterface(connector);
    const std::string request = ComposeHeartbeat(connection->GetNextRequestId());
    if (!request.empty()) {
      // Counted before sending, so heartbeats that get no answer are included, but not those that
      // could not be composed.
      sent_.fetch_add(1);
      void* reply = nullptr;
      int length = 0;
      // Blocks the calling thread for the reply. lock_ is not held meanwhile, so the waiting and
      // reading methods stay usable.
      if (connection->SendRcv(request.data(), static_cast<int>(request.size()), replyTimeMs_.load(), &reply,
                              &length) == 0 &&
          reply) {
        // The reply is copied into a string here, before its buffer goes back to the connection.
        answered = IsAnswer(std::string(static_cast<const char*>(reply), static_cast<size_t>(length)));
      }
      // Outside the success branch, so a buffer that comes with an error code is given back too.
      if (reply) connection->FreeBuffer(reply);
    }
  }
  std::lock_guard<std::mutex> guard(lock_);
  // Reached without a connector or a reply as well, so a failure overwrites an earlier success.
  // The count rises under the lock so that WaitAnswered cannot miss the change between testing it
  // and going to sleep.
  if (answered) answered_.fetch_add(1);
  lastAnswered_ = answered;
  changed_.notify_all();
}

bool CHostTradeSession::WaitAnswered(int count, int timeoutMs) {
  std::unique_lock<std::mutex> guard(lock_);
  // The count is a running total, not counted from this call: after 3 answers, waiting for 3
  // returns at once and waiting for 4 needs one more. False means the time ran out.
  return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                           [&] { return answered_.load() >= count; });
}

BOOL CHostTradeSession::WaitHeartbeat(int /*wait*/) {
  // SendHeartbeat has waited for the answer already.
  std::lock_guard<std::mutex> guard(lock_);
  const bool answered = lastAnswered_;
  // An outcome is collected once: a second call without a new heartbeat in between gives FALSE.
  lastAnswered_ = false;
  return answered ? TRUE : FALSE;
}

// ---- monitor ----

void CHostTradeMonitor::Record(char* data, int /*length*/, intptr_t /*id*/, int functionId, int direction,
                               int channel) {
  // Takes ownership of the data, which must come from malloc, and keeps just the function id.
  free(data);
  std::lock_guard<std::mutex> guard(lock_);
  records_[{channel, direction}].push_back(functionId);
}

int CHostTradeMonitor::Count(int channel, int direction) const {
  return static_cast<int>(Functions(channel, direction).size());
}

std::vector<int> CHostTradeMonitor::Functions(int channel, int direction) const {
  // Returns a copy made under the lock, so the caller can walk it while recording goes on.
  std::lock_guard<std::mutex> guard(lock_);
  auto it = records_.find({channel, direction});
  return it != records_.end() ? it->second : std::vector<int>();
}

// ---- core and login ----

ITradeSessionRef* CHostTradeCore::GetTradeSession() {
  if (!sessionOffered_.load()) return nullptr;
  // The caller gets a reference of its own and must match it with Release. While no session is
  // offered, null is returned and nothing is counted.
  session_.AddRef();
  return &session_;
}

std::string CHostLoginHelper::GetToken() {
  // Counts the request even when the token is still empty.
  requests_.fetch_add(1);
  std::lock_guard<std::mutex> guard(lock_);
  return token_;
}

void CHostLoginHelper::SetToken(const std::string& token) {
  std::lock_guard<std::mutex> guard(lock_);
  token_ = token;
}

bool CHostLoginHelper::Login(const std::string& gatewayHost, int port, const std::string& user,
                             const std::string& password, int timeoutMs, std::string* error) {
  // Stores the reason if the caller wants one and returns false, so a failing step can leave in
  // one statement.
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  TradeLibrary library;
  if (!library.BindAll()) return fail("the host has no trade library");
  void* message = library.create();
  if (!message) return fail("no message");
  library.setHeader(message, 0, kHostLoginFunction);
  library.setHeader(message, 6, 1);
  library.pushBack(message, 3, "account", user.c_str(), static_cast<int>(user.size()));
  library.pushBack(message, 3, "password", password.c_str(), static_cast<int>(password.size()));
  std::string request;
  int length = 0;
  if (library.compose(message, nullptr, &length) > 0) {
    request.assign(static_cast<size_t>(length), '\0');
    if (library.compose(message, request.data(), &length) <= 0) request.clear();
  }
  library.destroy(message);
  if (request.empty()) return fail("the login message could not be made");

  void* link = library.createLink(0, gatewayHost.c_str(), port, "", "", "", "");
  if (!link) return fail("no connection to the gateway");
  std::string token;
  std::string why;
  // Connecting takes whole seconds: 2500 ms become 2, and 300 ms become 1 instead of 0. The later
  // steps get timeoutMs anew, so a login can last longer than timeoutMs in all.
  const int seconds = std::max(1, timeoutMs / 1000);
  // From here on a failure is noted in why instead of returned, so that the connection is closed
  // on each of these paths.
  if (library.connect(link, seconds) < 0) {
    why = "the gateway cannot be reached";
  } else if (library.write(link, request.data(), static_cast<int>(request.size()), timeoutMs) <= 0) {
    why = "the gateway did not take the login";
  } else {
    int size = 0;
    std::string reply;
    // As with compose, a read without a buffer asks for the size and the next one fetches the
    // bytes.
    if (library.read(link, nullptr, &size, timeoutMs) >= 0 && size > 0) {
      reply.assign(static_cast<size_t>(size), '\0');
      if (library.read(link, reply.data(), &size, timeoutMs) <= 0) reply.clear();
    }
    // No message is made for an empty reply, and the steps below are skipped on null.
    void* answer = reply.empty() ? nullptr : library.create();
    int unit = 0;
    // The cookie is also fetched in two calls, size first. A reply that cannot be parsed or has no
    // cookie leaves the token empty.
    if (answer && library.parse(answer, reply.data(), static_cast<int>(reply.size())) == 0 &&
        library.getUnit(answer, "cookie", nullptr, &unit) > 0) {
      token.assign(static_cast<size_t>(unit), '\0');
      if (library.getUnit(answer, "cookie", token.data(), &unit) <= 0) token.clear();
    }
    if (answer) library.destroy(answer);
    // The text tells silence from an answer without a usable cookie; an unreadable answer counts
    // as refused.
    if (token.empty())
      why = reply.empty() ? "the gateway did not answer the login" : "the gateway refused the login";
  }
  library.destroyLink(link);
  if (token.empty()) return fail(why);
  // Reached on success alone, so a failed login leaves the earlier token in place.
  SetToken(token);
  return true;
}

// The casts come before the pointers turn into void*, because a base class may lie at another
// address than the object and the receiver can only cast back to the interface. The host keeps
// plain pointers, so Unregister must run before this object goes away.
void HostTradeObjects::Register(Host& host) {
  host.RegisterObject("Brandix.BrandixObj", static_cast<IBrandixObj*>(&core));
  host.RegisterObject("Login.LoginHelperObj", static_cast<ILoginHelperObj*>(&login));
}

void HostTradeObjects::ReadAccounts(const std::string& iniPath) {
  // Splits a value at its commas: "1,0,2" gives 1, 0, 2 and "1,,2" gives 1, 0, 2 as well, since an
  // empty piece reads as 0. A trailing comma adds nothing, and a missing key gives an empty list.
  auto numbers = [&](const char* key) {
    std::vector<int> values;
    const std::string text = ReadIniText("Accounts", key, "", iniPath);
    size_t start = 0;
    while (start < text.size()) {
      size_t comma = text.find(',', start);
      if (comma == std::string::npos) comma = text.size();
      values.push_back(atoi(text.substr(start, comma - start).c_str()));
      start = comma + 1;
    }
    return values;
  };
  const std::vector<int> level2 = numbers("Level2");
  // "1,1,2,0" makes a valid, logged-in account with states 2 and 0. With fewer than four numbers
  // the account is not set at all, and numbers after the fourth are ignored.
  if (level2.size() >= 4) {
    core.accounts().SetAccount(ACCOUNT_LEVEL2, level2[0] != 0, level2[1] != 0, level2[2], level2[3]);
  }
  const std::vector<int> hk = numbers("HKLevel2");
  // Two numbers are enough here; the level 2 states take SetAccount's default arguments.
  if (hk.size() >= 2) core.accounts().SetAccount(ACCOUNT_HK_LEVEL2, hk[0] != 0, hk[1] != 0);
}

void HostTradeObjects::Unregister(Host& host) {
  host.UnregisterObject("Brandix.BrandixObj");
  host.UnregisterObject("Login.LoginHelperObj");
}

}  // namespace qx
