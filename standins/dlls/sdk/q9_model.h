#pragma once
// The middleware SDK stand-in's objects that hold data: configurations,
// messages with their fields, packers and unpackers, each counting its
// references (libs/interfaces/q9sdk.h), and the byte formats of messages and
// packed data sets.
//
// Message (integers little-endian):
//   "Q9M", version byte 1, i32 packet type, u16 field count, then per field
//   in ascending tag order: u16 tag, u8 kind (1 int, 2 text, 3 raw),
//   u32 value length, the value (an int is 4 bytes).
// Packed data set:
//   "Q9P", version byte 2, u16 column count, per column: u8 name length,
//   the name, u8 type, i32 width, i32 scale; u32 value count, per value:
//   u32 length, the bytes. Values fill the rows in column order.
// Parsing refuses anything else, including bytes after the end.

#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "libs/interfaces/q9sdk.h"

namespace qx::q9 {

// Objects of the SDK alive now (made and not yet gone with their last reference).
int LiveObjects();
void CountLiveObject(int delta);

// The reference counting every object shares; objects come without a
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
  std::atomic<int> m_nRefs{0};
};

class Config final : public Counted<IQ9Config> {
 public:
  int SetValue(const char* section, const char* key, const char* value) override;
  // The value of a setting; empty when it was not set.
  std::string Get(const std::string& section, const std::string& key) const;
  bool Has(const std::string& section, const std::string& key) const;
  // Every SetValue in order, one "section.key=value" line each.
  std::string Rows() const;

 private:
  std::map<std::pair<std::string, std::string>, std::string> m_values;
  std::string m_rows;
};

class Field final : public IQ9Field {
 public:
  enum Kind { NONE = 0, INT = 1, TEXT = 2, RAW = 3 };
  int GetInt(int index) override;
  const void* GetRawData(int* length, int index) override;
  int SetString(const char* text) override;
  int SetInt(int value) override;
  int SetRawData(const void* data, int length) override;

  Kind kind = NONE;
  int value = 0;
  std::string bytes;
};

class Message final : public Counted<IQ9Message> {
 public:
  IQ9Field* GetItem(int tag) override;
  int SetBuff(const void* buffer, int length) override;
  const void* GetBuff(int* length) override;
  void PrepareRequest(int packetType, int functionId) override;

  std::string Serialize() const;
  // False (and the message unchanged) when the bytes are not a message.
  bool Parse(const void* data, size_t length);

 private:
  int m_nPacketType = 0;
  std::map<int, Field> m_fields;
  std::string m_serialized;  // what GetBuff returned last
};

class Packer final : public Counted<IQ9Packer> {
 public:
  void BeginPack() override;
  int AddField(const char* name, char type, int width, int scale) override;
  int AddStr(const char* value) override;
  void EndPack() override;
  const void* GetPackBuf() override;
  int GetPackLen() override;

 private:
  struct Column {
    std::string name;
    char type;
    int width;
    int scale;
  };
  std::vector<Column> m_columns;
  std::vector<std::string> m_values;
  std::string m_packed;
  bool m_bEnded = false;
};

class UnPacker final : public Counted<IQ9UnPacker> {
 public:
  // False when the bytes are not a packed data set.
  bool Parse(const void* data, size_t length);
  size_t ColumnCount() const { return m_columns.size(); }
  const std::vector<std::string>& Columns() const { return m_columns; }
  const std::vector<std::string>& Values() const { return m_values; }

 private:
  std::vector<std::string> m_columns;
  std::vector<std::string> m_values;
};

}  // namespace qx::q9
