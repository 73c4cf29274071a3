#pragma once
// The subscriptions of one quote-SDK subscription function, shared by every
// subscriber of the session: which securities each subscriber wants, so
// that what goes to the server is always the union of all wishes (a
// replace), and a cancel carries only the securities nobody wants any more.
//
// Securities are kept by the decimal value of their code ("00700" and "700"
// are one security); a code that is not a decimal number is kept by its
// text, so that two such codes never become one.
// The registry has no lock of its own: the session manager's lock guards it.

#include <map>
#include <string>
#include <vector>

#include "libs/interfaces/k8sdk.h"

class IK8DataSink;

// Body fields and groups of subscription requests and pushes.
constexpr int K8_FIELD_SUBSCRIBE_MODE = 13;  // 0 replace, 1 add, other cancel
constexpr int K8_FIELD_CODE = 48;
constexpr int K8_FIELD_CODE_EXTRA = 167;
constexpr int K8_GROUP_CODES = 20030;
constexpr int K8_GROUP_CODES_ALT = 55197;

constexpr int K8_SUBSCRIBE_REPLACE = 0;
constexpr int K8_SUBSCRIBE_ADD = 1;
constexpr int K8_SUBSCRIBE_CANCEL = 2;

// Whether requests of the function are subscriptions (4001, 4003, 4005).
bool IsK8SubscriptionFunction(int functionId);
// The subscription function of a pushed function (3001 -> 4001, 3003 ->
// 4002, 3004 -> 4003, 3006 -> 4005, others themselves); 20004 -> 0, which
// stands for "always subscribed".
int K8SubscriptionOfPush(int functionId);

// Writes the request id into the message's header as 4 raw bytes.
void SetK8RequestId(IK8Message* message, int requestId);
// The request id of a message's header; 0 when it has none.
int GetK8RequestId(IK8Message* message);

// The registry's key of a code text: a decimal number without its leading
// zeros, any other text as it is.
std::string K8CodeKey(const std::string& code);

class CK8SubscriptionRegistry {
 public:
  // Records what a subscription request of `sink` asks for and builds the
  // request to send in its place (one reference, made on `session`), with
  // the request id in its header. NULL: send the request unchanged.
  IK8Message* Apply(IK8Session* session, IK8Message* request, int functionId, int requestId,
                    IK8DataSink* sink);
  // A replace request carrying every code wanted now; NULL when none is.
  IK8Message* BuildReplace(IK8Session* session, int functionId, int requestId) const;
  bool IsSubscribed(const std::string& code, IK8DataSink* sink) const;
  // Forgets the sink everywhere; codes nobody wants any more go. Nothing is sent.
  void RemoveSubscriber(IK8DataSink* sink);
  // The keys of the codes wanted (K8CodeKey), in order of first subscription.
  const std::vector<std::string>& Codes() const { return m_codes; }

 private:
  struct Entry {
    std::vector<IK8DataSink*> sinks;  // borrowed, each once
    std::string codeText;             // field 48 as first given
    std::string extraText;            // field 167 as first given
  };
  void Add(const std::string& code, const std::string& extra, IK8DataSink* sink);
  // True when the code lost its last subscriber.
  bool Remove(const std::string& code, IK8DataSink* sink);

  std::vector<std::string> m_codes;        // keys
  std::map<std::string, Entry> m_entries;  // by key
};
