#pragma once
// The quote SDK stand-in's objects that hold data: messages with their
// header, body, groups and fields, login results and session options, each
// counting its references (libs/interfaces/k8sdk.h), and the byte format of a
// message on the wire.
//
// Message (integers little-endian):
//   "K8M", version byte 1, i32 function id, the header record, u8 1 when a
//   body record follows (else 0), the body record.
// Record: u16 field count, per field in ascending tag order: i32 tag, u8 kind
//   (1 int, 2 text, 3 raw), u32 length, the bytes (an int is 4 bytes); then
//   u16 group count, per group in ascending tag order: i32 tag, u32 entry
//   count, the entries as records. Records nest at most kMaxDepth deep.
// Parsing refuses anything else, including bytes after the end.

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libs/interfaces/k8sdk.h"

namespace qx::k8 {

// Objects of the SDK alive now (made and not yet gone with their last reference).
int LiveObjects();
void CountLiveObject(int delta);

// The reference counting every object shares; objects come with one
// reference and go with the last Release.
template <class Interface>
class Counted : public Interface {
 public:
  Counted() { CountLiveObject(+1); }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  int AddRef() override { return m_nRefs.fetch_add(1) + 1; }
  int Release() override {
    const int left = m_nRefs.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Counted() { CountLiveObject(-1); }

 private:
  std::atomic<int> m_nRefs{1};
};

constexpr int kMaxDepth = 4;

class Field final : public IK8Field {
 public:
  enum Kind : uint8_t { NONE = 0, INT = 1, TEXT = 2, RAW = 3 };
  int GetInt() override;
  const void* GetRaw(int* length) override;
  const char* GetString() override;
  void SetInt(int value) override;
  void SetRaw(const void* data, int length) override;
  void SetString(const char* text) override;

  Kind kind = NONE;
  std::string bytes;  // an int as 4 bytes

 private:
  std::string m_shown;  // what GetString returned last
};

class Group;

class Record final : public IK8Record {
 public:
  Record();
  ~Record();
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  IK8Field* Field(int tag) override;
  bool HasField(int tag) override { return m_fields.count(tag) != 0; }
  IK8Group* Group(int tag) override;
  IK8Group* AddGroup(int tag) override;

  void Serialize(std::string& out) const;
  // Reads a record at data[pos]; false when the bytes are not one.
  bool Parse(const std::string& data, size_t& pos, int depth);

 private:
  std::map<int, k8::Field> m_fields;
  std::map<int, std::unique_ptr<k8::Group>> m_groups;
};

class Group final : public IK8Group {
 public:
  int Count() override { return static_cast<int>(m_entries.size()); }
  IK8Record* Entry(int index) override;
  IK8Record* AddEntry() override;

  std::vector<std::unique_ptr<Record>> m_entries;
};

class Message final : public Counted<IK8Message> {
 public:
  explicit Message(int functionId = 0, bool withBody = true);
  IK8Record* Header() override { return &m_header; }
  IK8Record* Body() override { return m_body.get(); }
  int FunctionId() override { return m_nFunctionId; }

  std::string Serialize() const;
  // NULL when the bytes are not a message.
  static Message* Parse(const std::string& data);

 private:
  int m_nFunctionId;
  Record m_header;
  std::unique_ptr<Record> m_body;
};

class LoginResult final : public Counted<IK8LoginResult> {
 public:
  LoginResult(std::string text, int code) : m_strText(std::move(text)), m_nCode(code) {}
  const char* Text() override { return m_strText.c_str(); }
  int Code() override { return m_nCode; }

 private:
  std::string m_strText;
  int m_nCode;
};

struct ServerAddress {
  std::string host;
  int port = 0;
};

class SessionOptions final : public Counted<IK8SessionOptions> {
 public:
  void SetConnectAttempts(int attempts) override;
  void SetServerAddress(const char* address, int index) override;
  void SetServerPort(int port, int index) override;
  void SetAutoReconnect(int on) override;

  int attempts = 1;
  bool autoReconnect = false;
  std::vector<ServerAddress> servers;
  // Every call in order, one "name(arguments)" line each.
  std::string calls;
};

}  // namespace qx::k8
