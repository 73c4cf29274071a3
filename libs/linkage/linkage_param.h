#pragma once
// CLinkageParam: the one implementation of ILinkageParam
// (libs/interfaces/linkage.h says who owns what). A plain value: built on the
// stack or with new by its sender; a heap object made by Clone is freed
// through Release.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "libs/interfaces/linkage.h"

// Kinds of a linkage value.
enum LinkageValueKind : int32_t {
  LINKAGE_VALUE_EMPTY = 0,
  LINKAGE_VALUE_LONG = 1,
  LINKAGE_VALUE_DOUBLE = 2,
  LINKAGE_VALUE_STRING = 3,
  LINKAGE_VALUE_BINARY = 4,
};

class CLinkageParam : public ILinkageParam {
 public:
  CLinkageParam() = default;
  ~CLinkageParam() override = default;
  CLinkageParam(const CLinkageParam&) = delete;
  CLinkageParam& operator=(const CLinkageParam&) = delete;

  ILinkageParam* Clone() override;
  std::string GetSender() override { return m_strSender; }
  int GetReserved() override { return m_nReserved; }
  std::string GetString(const std::string& key) override;
  LONG GetLong(const std::string& key) override;
  double GetDouble(const std::string& key) override;
  int Reserved() override { return -1; }
  void GetNextItem(int* position, std::string* key, std::string* value) override;
  void Release() override { delete this; }
  int SetBinary(const std::string& key, const void* data, int length) override;
  void SetValue(const std::string& key, const std::string& text) override;
  const void* GetBinary(const std::string& key, int* length) override;
  int GetMsgId() override { return m_nMsgId; }
  int GetPostFlag() override { return m_nPostFlag; }
  void Stamp(int msgId, int postFlag, const std::string& sender) override;

  // The module's own code sets these directly.
  void SetMsgId(int msgId) { m_nMsgId = msgId; }
  void SetPostFlag(int postFlag) { m_nPostFlag = postFlag; }
  // Numeric values, which the interface only reads.
  void SetLongValue(const std::string& key, LONG value);
  void SetDoubleValue(const std::string& key, double value);
  // The kind a key holds; LINKAGE_VALUE_EMPTY for a missing key.
  LinkageValueKind GetKind(const std::string& key) const;
  size_t GetCount() const { return m_values.size(); }

 protected:
  // Copies the id, flag, reserved words, sender and every entry with a
  // non-empty key into `target` (Clone into an object of a derived class).
  void CopyTo(CLinkageParam* target) const;

 private:
  struct Value {
    LinkageValueKind kind = LINKAGE_VALUE_EMPTY;
    LONG longValue = 0;          // kind 1
    double doubleValue = 0.0;    // kind 2
    std::string text;            // kind 3
    std::vector<uint8_t> bytes;  // kind 4; its size is the value's length
  };
  const Value* Find(const std::string& key) const;

  int m_nMsgId = 0;
  int m_nPostFlag = LINKAGE_SENT;
  int m_nReserved = 0;  // copied by Clone
  std::string m_strSender;
  int m_nReserved2 = 0;                   // copied by Clone
  std::map<std::string, Value> m_values;  // byte-wise key order
};
