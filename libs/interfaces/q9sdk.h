#pragma once
// The middleware SDK "q9sdk.dll": its six exports and the objects they make,
// as the network engine calls them. Only the operations the system calls are
// declared, in slot order.
//
// Ownership: every object the exports make comes without a reference; the
// caller adds one (AddRef) and gives it up with Release, and the object goes
// with its last reference. A field belongs to its message and lives as long
// as the message. Texts and buffers that objects return stay valid until the
// object's next call or its end.
//
// Threads: a connection calls its callback interface on a thread of the SDK
// (the connection's callback thread). Close ends that thread's calls: once it
// returns, the callback interface is called no more, except that Close made
// on the callback thread itself returns at once and the current call is the
// last.

// Reference counting of the SDK's objects.
class IQ9Known {
 public:
  // Each returns the number of references left.
  virtual int AddRef() = 0;
  virtual int Release() = 0;

 protected:
  ~IQ9Known() = default;
};

// A connection's settings, by section and key; texts only.
class IQ9Config : public IQ9Known {
 public:
  // 0 when stored.
  virtual int SetValue(const char* section, const char* key, const char* value) = 0;

 protected:
  ~IQ9Config() = default;
};

class IQ9Connection;

// What a connection calls back. The SDK does not count references on it
// (its AddRef and Release answer 0); it must outlive the connection's use.
class IQ9CallbackInterface : public IQ9Known {
 public:
  // The connection has closed (by the peer, a fault, or Close).
  virtual void OnClose(IQ9Connection* connection) = 0;
  // A message has arrived: the packet id of the request it answers, or an
  // id no request has (a push). The data are valid during the call only.
  virtual void OnReceived(IQ9Connection* connection, int packetId, const void* data, int length) = 0;

 protected:
  ~IQ9CallbackInterface() = default;
};

// Error codes of a connection (GetErrorMsg gives their texts).
constexpr int Q9_ERR_SEND_QUEUE_FULL = -19;

// One session with a middleware server, made from a configuration.
class IQ9Connection : public IQ9Known {
 public:
  // Checks the configuration and registers the callback interface: 0 ready,
  // else an error code.
  virtual int Create(IQ9CallbackInterface* callback) = 0;
  // Connects within timeoutMs: 0 connected, else an error code.
  virtual int Connect(int timeoutMs) = 0;
  virtual void Close() = 0;
  // Queues a message: its packet id (above 0), or an error code (0 or below;
  // Q9_ERR_SEND_QUEUE_FULL leaves the connection working). flags: 1.
  virtual int Send(const void* data, int length, int flags) = 0;
  // The text of an error code; never NULL. It stays valid while the
  // connection lives, until the next call for the same code.
  virtual const char* GetErrorMsg(int code) = 0;
  // The server's login text of this session; empty before connecting.
  virtual const char* GetLoginInfo() = 0;
  // The session's local address as the SDK names it; empty before connecting.
  virtual const char* GetMacAddress() = 0;

 protected:
  ~IQ9Connection() = default;
};

// A message field; belongs to its message.
class IQ9Field {
 public:
  // The value as an int (0 when it has none); index 0 is the only element.
  virtual int GetInt(int index) = 0;
  // The raw bytes (NULL and *length 0 when it has none).
  virtual const void* GetRawData(int* length, int index) = 0;
  virtual int SetString(const char* text) = 0;
  virtual int SetInt(int value) = 0;
  virtual int SetRawData(const void* data, int length) = 0;

 protected:
  ~IQ9Field() = default;
};

// Field tags the system reads or writes.
constexpr int Q9_TAG_FUNCTION_ID = 5;

// A middleware message: a packet type and tagged fields.
class IQ9Message : public IQ9Known {
 public:
  // The field of the tag, made empty when the message has none.
  virtual IQ9Field* GetItem(int tag) = 0;
  // Loads serialised bytes: 0 when they are a message (the message then
  // holds what they carry), else an error code and the message unchanged.
  virtual int SetBuff(const void* buffer, int length) = 0;
  // The message serialised.
  virtual const void* GetBuff(int* length) = 0;
  // Empties the message and makes it a request of the function.
  virtual void PrepareRequest(int packetType, int functionId) = 0;

 protected:
  ~IQ9Message() = default;
};

// Packs a data set: columns, then values row by row.
class IQ9Packer : public IQ9Known {
 public:
  virtual void BeginPack() = 0;
  // type 'S' (text); a value longer than width is cut to it.
  virtual int AddField(const char* name, char type, int width, int scale) = 0;
  virtual int AddStr(const char* value) = 0;
  virtual void EndPack() = 0;
  virtual const void* GetPackBuf() = 0;
  virtual int GetPackLen() = 0;

 protected:
  ~IQ9Packer() = default;
};

// A packed data set read back.
class IQ9UnPacker : public IQ9Known {
 protected:
  ~IQ9UnPacker() = default;
};

// The exports of q9sdk.dll. A NULL result: the object could not be made (for
// an unpacker: the bytes are not a packed data set).
extern "C" {

int GetVersionInfo();
IQ9Config* NewConfig();
IQ9Connection* NewConnection(IQ9Config* config);
IQ9Message* NewESBMessage(int version);
IQ9Packer* NewPacker(int version);
IQ9UnPacker* NewUnPacker(void* data, unsigned length);

}  // extern "C"

// Their types for GetProcAddress.
using PFN_Q9GetVersionInfo = decltype(&GetVersionInfo);
using PFN_Q9NewConfig = decltype(&NewConfig);
using PFN_Q9NewConnection = decltype(&NewConnection);
using PFN_Q9NewESBMessage = decltype(&NewESBMessage);
using PFN_Q9NewPacker = decltype(&NewPacker);
using PFN_Q9NewUnPacker = decltype(&NewUnPacker);
