/*
 * Answers the frames of connected sessions and pushes messages to them, while recording what came
 * in. Handle runs for each incoming frame and branches on its tag: application login, account
 * login or message. Settings, subscriptions and the records of requests and logins share one
 * mutex, which is held to read or change them and let go before anything is sent. Pushes first
 * collect the sessions, then pick those whose subscriptions match. Waiting callers are woken
 * through a condition variable once a request has been recorded.
 */
#include "standins/dlls/k8sdk/k8_server.h"

#include <chrono>
#include <cstring>
#include <memory>

#include "standins/dlls/k8sdk/k8_session.h"

namespace qx {

namespace {

// Lets a unique_ptr hold a message by giving back its one reference instead of deleting it.
struct MessageRef {
  void operator()(k8::Message* m) const {
    if (m) m->Release();
  }
};
using MessagePtr = std::unique_ptr<k8::Message, MessageRef>;

// The request id travels as a raw header field of exactly 4 bytes, copied as they lie in memory.
// An absent field or another length gives 0.
int RequestIdOf(k8::Message& message) {
  int length = 0;
  const void* raw = message.Header()->Field(K8_HEADER_REQUEST_ID)->GetRaw(&length);
  int id = 0;
  if (raw && length == 4) memcpy(&id, raw, 4);
  return id;
}

// Pushed data and its subscription use different function numbers: a push of 3004 goes to sessions
// subscribed with 4003. Other numbers stand for themselves.
int SubscriptionOf(int pushFunction) {
  switch (pushFunction) {
    case 3001:
      return 4001;
    case 3004:
      return 4003;
    case 3006:
      return 4005;
    default:
      return pushFunction;
  }
}

}  // namespace

K8Server::K8Server() {
  m_server.SetHandler([this](FrameSession& session, int32_t tag, const std::string& payload) {
    Handle(session, tag, payload);
  });
  m_server.SetAcceptHandler([this](FrameSession& session) {
    bool greet;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      greet = m_bGreet;
      // Remembered so that GreetWaiting can send the hello later.
      if (!greet) m_ungreeted.push_back(&session);
    }
    if (greet) session.Send(k8::kK8HelloTag, "k8 stand-in server");
  });
}

K8Server::~K8Server() {
  // Stops the server while the other members still exist. m_server is declared first and so
  // destroyed last, and its handlers use the mutex and the maps.
  m_server.Stop();
}

void K8Server::SetApp(const std::string& key, const std::string& secret) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_strKey = key;
  m_strSecret = secret;
}

void K8Server::AddAccount(const std::string& account, const std::string& password) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Adding the same account again replaces its password.
  m_accounts[account] = password;
}

// Turning this on affects new sessions only; those already waiting need GreetWaiting.
void K8Server::SetGreeting(bool on) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_bGreet = on;
}

void K8Server::SetAnswerAppLogin(bool on) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_bAppAnswer = on;
}

void K8Server::SetAnswerAccounts(bool on) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_bAccountAnswer = on;
}

void K8Server::SetAnswerRequests(bool on) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_bRequestAnswer = on;
}

void K8Server::Handle(FrameSession& session, int32_t tag, const std::string& payload) {
  if (tag == k8::kK8AppLoginTag) {
    // The payload is the key, a zero byte and the secret. Without a zero byte the whole payload is
    // the key and the secret is empty.
    const size_t split = payload.find('\0');
    const std::string key = payload.substr(0, split);
    const std::string secret = split == std::string::npos ? std::string() : payload.substr(split + 1);
    bool answer, accepted;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      answer = m_bAppAnswer;
      accepted = m_strKey.empty() || (key == m_strKey && secret == m_strSecret);
    }
    // An empty answer means accepted; a refusal carries the text 1001.
    if (answer) session.Send(k8::kK8AppLoginTag, accepted ? std::string() : std::string("1001"));
    return;
  }
  if (tag == k8::kK8AccountTag) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Cuts at the first two zero bytes into variant, account and password. For "a", "b", "c"
    // joined by zero bytes, start goes 0, 2, 4. Missing parts come out empty, and further zero
    // bytes stay in the password.
    for (int i = 0; i < 2; ++i) {
      const size_t end = payload.find('\0', start);
      parts.push_back(payload.substr(start, end == std::string::npos ? std::string::npos : end - start));
      start = end == std::string::npos ? payload.size() : end + 1;
    }
    parts.push_back(payload.substr(std::min(start, payload.size())));
    bool answer, accepted;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      answer = m_bAccountAnswer;
      auto it = m_accounts.find(parts[1]);
      accepted = it != m_accounts.end() && it->second == parts[2];
      // Logged whether or not the login is accepted or answered.
      m_accountLogins.push_back(parts[0] + " " + parts[1] + " " + std::to_string(parts[2].size()));
    }
    m_changed.notify_all();
    if (answer) session.Send(k8::kK8AccountTag, accepted ? "suc" : "account or password wrong");
    return;
  }
  if (tag != k8::kK8MessageTag) return;
  MessagePtr message(k8::Message::Parse(payload));
  // Bytes that don't parse are dropped with no answer and no record, so WaitRequests doesn't count
  // them.
  if (!message) return;
  K8ServerRequest request;
  request.functionId = message->FunctionId();
  request.requestId = RequestIdOf(*message);
  IK8Record* body = message->Body();
  if (body && body->HasField(13)) request.mode = body->Field(13)->GetInt();
  if (IK8Group* group = body ? body->Group(20030) : nullptr) {
    for (int i = 0; i < group->Count(); ++i) {
      request.codes.push_back(group->Entry(i)->Field(48)->GetString());
      request.extras.push_back(group->Entry(i)->Field(167)->GetString());
    }
  }
  const bool subscription =
      request.functionId == 4001 || request.functionId == 4003 || request.functionId == 4005;
  bool answer;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    answer = m_bRequestAnswer;
    if (subscription) {
      std::set<std::string>& codes = m_subscribed[&session][request.functionId];
      // With A and B subscribed, mode 0 with C leaves only C, mode 1 with C gives A, B and C, and
      // mode 2 with A leaves B. A replace without codes empties the set.
      if (request.mode == 0) codes.clear();
      for (const std::string& code : request.codes) {
        if (request.mode == 0 || request.mode == 1) {
          codes.insert(code);
        } else {
          codes.erase(code);
        }
      }
    }
    // Recorded under the same lock as the subscription change, so once WaitRequests has seen a
    // subscription, a following PushQuote finds it in place.
    m_requests.push_back(request);
  }
  m_changed.notify_all();
  // Sending the payload back unchanged is what gives the answer the same function, request id and
  // body.
  if (!subscription && answer) session.Send(k8::kK8MessageTag, payload);
}

int K8Server::PushQuote(int functionId, const std::string& code, int count, int first) {
  std::vector<std::shared_ptr<FrameSession>> sessions, targets;
  // A wait of 0 takes the sessions that are there without blocking. The shared pointers keep them
  // alive through the sends below, which run without the lock.
  for (size_t i = 0; i < m_server.SessionCount(); ++i) {
    if (std::shared_ptr<FrameSession> session = m_server.WaitSession(i, 0)) sessions.push_back(session);
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const std::shared_ptr<FrameSession>& session : sessions) {
      auto it = m_subscribed.find(session.get());
      if (it == m_subscribed.end()) continue;
      // The targets are settled once before the first send, so a subscription that changes during
      // the push has no effect on it.
      auto codes = it->second.find(SubscriptionOf(functionId));
      if (codes != it->second.end() && codes->second.count(code)) targets.push_back(session);
    }
  }
  int sent = 0;
  for (int n = 0; n < count; ++n) {
    MessagePtr message(new k8::Message(functionId));
    IK8Record* body = message->Body();
    // With first 5 and count 3 the messages carry 5, 6 and 7.
    body->Field(10)->SetInt(first + n);
    body->AddGroup(20030)->AddEntry()->Field(48)->SetString(code.c_str());
    const std::string bytes = message->Serialize();
    // Counts each successful send per session: 3 messages to 2 sessions return 6. The bytes are
    // built once per message and shared by the targets.
    for (const auto& session : targets) sent += session->Send(k8::kK8MessageTag, bytes) ? 1 : 0;
  }
  return sent;
}

bool K8Server::PushMessage(const std::string& bytes) {
  return PushRaw(bytes);
}

bool K8Server::PushRaw(const std::string& payload) {
  bool any = false;
  for (size_t i = 0; i < m_server.SessionCount(); ++i) {
    if (std::shared_ptr<FrameSession> session = m_server.WaitSession(i, 0)) {
      // Send stands left of the || so that it runs for every session, even after one has already
      // taken the payload.
      any = session->Send(k8::kK8MessageTag, payload) || any;
    }
  }
  return any;
}

void K8Server::GreetWaiting() {
  std::vector<FrameSession*> waiting;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Swapping empties the list under the lock, so a second call doesn't greet the same sessions
    // again, and the sends happen after the lock is gone.
    waiting.swap(m_ungreeted);
  }
  // Sessions stay with the server until it stops: the pointers are good.
  for (FrameSession* session : waiting) session->Send(k8::kK8HelloTag, "k8 stand-in server");
}

void K8Server::DropAll() {
  for (size_t i = 0; i < m_server.SessionCount(); ++i) {
    if (std::shared_ptr<FrameSession> session = m_server.WaitSession(i, 0)) session->Close();
  }
}

bool K8Server::WaitRequests(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  // The condition is checked before waiting, so requests that came earlier count too and count is
  // a total, not a number of new ones. Returns false if the time runs out first.
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return m_requests.size() >= count; });
}

std::vector<K8ServerRequest> K8Server::Requests() {
  std::lock_guard<std::mutex> guard(m_lock);
  // Returns a copy, which the caller can read while new requests keep coming in.
  return m_requests;
}

std::vector<std::string> K8Server::AccountLogins() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_accountLogins;
}

}  // namespace qx
