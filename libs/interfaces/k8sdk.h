#pragma once
// The quote SDK "k8sdk.dll": its thirteen exports and the objects they make,
// as the network engine calls them. Only the operations the system calls
// are declared, in slot order.
//
// Ownership: an object an export or a Create... operation returns comes
// with one reference, which the caller gives up with Release; the object
// goes with its last reference. Records, groups and fields belong to their
// message and live as long as it. Texts that objects return stay valid until
// the object's next call or its end.
//
// Threads: a session calls its callback object on a thread of the SDK (the
// session's thread), one call at a time. StopAllSessions ends every
// session's calls: once it returns, no callback object is called again.
// Connect, Login and CloseConnection only start their work; what comes of it
// arrives through the callback.

#include <cstdint>

// Reference counting of the SDK's objects.
class IK8Known {
 public:
  // Each returns the number of references left.
  virtual int AddRef() = 0;
  virtual int Release() = 0;

 protected:
  ~IK8Known() = default;
};

// A value of a record; belongs to its record.
class IK8Field {
 public:
  // The value as an int (a text is read as a decimal number; 0 when none).
  virtual int GetInt() = 0;
  // The raw bytes (NULL and *length 0 when the field has none).
  virtual const void* GetRaw(int* length) = 0;
  // The value as a zero-terminated text; never NULL.
  virtual const char* GetString() = 0;
  virtual void SetInt(int value) = 0;
  virtual void SetRaw(const void* data, int length) = 0;
  virtual void SetString(const char* text) = 0;

 protected:
  ~IK8Field() = default;
};

class IK8Group;

// Fields and groups by tag: a message's header or body, or an entry of a group.
class IK8Record {
 public:
  // The field of the tag, made empty when the record has none.
  virtual IK8Field* Field(int tag) = 0;
  // Whether the record holds a field of the tag.
  virtual bool HasField(int tag) = 0;
  // The group of the tag, NULL when the record has none.
  virtual IK8Group* Group(int tag) = 0;
  // The group of the tag, made empty when the record has none.
  virtual IK8Group* AddGroup(int tag) = 0;

 protected:
  ~IK8Record() = default;
};

// A list of records under one tag.
class IK8Group {
 public:
  virtual int Count() = 0;
  // The index-th entry, NULL outside 0 .. Count() - 1.
  virtual IK8Record* Entry(int index) = 0;
  // Appends an empty entry.
  virtual IK8Record* AddEntry() = 0;

 protected:
  ~IK8Group() = default;
};

// Header fields the system reads or writes.
constexpr int K8_HEADER_REQUEST_ID = 7;  // 4 raw bytes, little-endian
constexpr int K8_HEADER_ERROR_NO = 19;
constexpr int K8_HEADER_ERROR_TEXT = 20;

// A request or an answer: a function id, a header and a body.
class IK8Message : public IK8Known {
 public:
  virtual IK8Record* Header() = 0;
  // NULL when the message carries no body.
  virtual IK8Record* Body() = 0;
  virtual int FunctionId() = 0;

 protected:
  ~IK8Message() = default;
};

// What an account login answered.
class IK8LoginResult : public IK8Known {
 public:
  // "suc" when the account was accepted, else the reason; never NULL.
  virtual const char* Text() = 0;
  // The server's code of the answer.
  virtual int Code() = 0;

 protected:
  ~IK8LoginResult() = default;
};

// How a session is made: its servers and its connect policy.
class IK8SessionOptions : public IK8Known {
 public:
  // Connect attempts over the server list before the session gives up (OnCore).
  virtual void SetConnectAttempts(int attempts) = 0;
  // The index-th server's address and port (indexes from 0, in order).
  virtual void SetServerAddress(const char* address, int index) = 0;
  virtual void SetServerPort(int port, int index) = 0;
  // Nonzero: the session connects and logs in again by itself after a loss.
  virtual void SetAutoReconnect(int on) = 0;

 protected:
  ~IK8SessionOptions() = default;
};

class K8SdkCallback;

// Reasons of K8SdkCallback::OnClose.
constexpr int K8_CLOSE_REQUESTED = 1;  // CloseConnection was called
constexpr int K8_CLOSE_LOST = 2;       // the peer closed or the connection failed

// One session with the quote service.
class IK8Session : public IK8Known {
 public:
  // A new request of the function (kind 3: a request); one reference.
  virtual IK8Message* CreateMessage(int kind, int functionId, int reserved) = 0;
  // A synchronous call of the SDK; -1 when it fails.
  virtual int CallSync(int a, int b, int c) = 0;
  // Sends a message asynchronously (timeout -1: none; flags 1); 0 when queued.
  virtual int Send(IK8Message* message, int timeoutMs, int flags) = 0;
  // The callback object; borrowed until StopAllSessions.
  virtual void SetCallback(K8SdkCallback* callback) = 0;
  // Starts connecting: 0 when started (OnConnect or, having given up, OnCore follows).
  virtual int Connect() = 0;
  // Starts the application login within timeoutMs: 0 when started
  // (OnSdkLogin or OnError follows).
  virtual int Login(int timeoutMs) = 0;
  // The application's key and secret, sent with Login.
  virtual void SetAppInfo(const char* key, const char* secret) = 0;
  // Logs an account in (after OnSdkLogin); the result with one reference,
  // or NULL when no answer came. Variant 2 is the second login form.
  virtual IK8LoginResult* LoginAccount(const char* account, const char* password, int reserved) = 0;
  virtual IK8LoginResult* LoginAccount2(const char* account, const char* password, int reserved) = 0;
  // Closes the current connection (OnClose with K8_CLOSE_REQUESTED follows
  // when one was open).
  virtual void CloseConnection() = 0;

 protected:
  ~IK8Session() = default;
};

// The engine's callback object. The SDK never counts references on it.
class K8SdkCallback {
 public:
  // Answers the SDK's question for another interface of the object.
  virtual int QueryInterface(const char* name, void** object) = 0;
  virtual int AddRef() = 0;
  virtual int Release() = 0;
  virtual void OnConnect(IK8Session* session, const char* address, int port, int reserved1,
                         int reserved2) = 0;
  virtual void OnSdkLogin(IK8Session* session) = 0;
  // The message is valid during the call; keep it with AddRef.
  virtual void OnReceived(IK8Session* session, IK8Message* message) = 0;
  virtual void OnClose(IK8Session* session, int reason) = 0;
  virtual void OnError(IK8Session* session, int errorNo) = 0;
  // The session gave up after its connect attempts.
  virtual void OnCore(IK8Session* session) = 0;

 protected:
  ~K8SdkCallback() = default;
};

// Result of QueryInterface for an interface the object does not offer.
constexpr int K8_E_NOINTERFACE = -2147467262;

// Proxy types of SetProxyOptions.
constexpr int K8_PROXY_HTTP = 1;
constexpr int K8_PROXY_SOCKS4 = 2;
constexpr int K8_PROXY_SOCKS5 = 3;

// The exports of k8sdk.dll, in the order the engine binds them.
extern "C" {
using PFN_K8GetSdkVersion = const char* (*)();
using PFN_K8CreateSessionOptions = IK8SessionOptions* (*)();
using PFN_K8CreateSession = IK8Session* (*)(IK8SessionOptions* options);
using PFN_K8CreateVelocimetry = void* (*)();
using PFN_K8GetErrorStringByErrorNo = const char* (*)(int errorNo);
using PFN_K8StartSetCallback = void (*)();
using PFN_K8StartAllSessions = void (*)();
using PFN_K8StopAllSessions = void (*)();
using PFN_K8SetK8DataPath = void (*)(const char* path);
using PFN_K8SetK8LogPath = void (*)(const char* path);
using PFN_K8SetSdkParamPath = void (*)(const char* path);
using PFN_K8SetInitAutoConnectFlag = void (*)(int flag);
using PFN_K8SetProxyOptions = void (*)(int type, const char* address, int port, const char* user,
                                       const char* password);
}
