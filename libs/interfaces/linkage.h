#pragma once
// Parameters that travel between the terminal's windows, the host and the
// diagram modules:
//   ILinkageParam  a linkage message: message id, posted flag, sender name
//                  and a map from key to typed value;
//   IQXParam       the read-only texts a business window is initialised with;
//   IDrawBaseParam a string map with typed getters and setters, the layout
//                  parameters of a diagram and the parameter of diagram
//                  messages.
// Texts are GBK. Keys compare exactly, byte by byte.
//
// Ownership of linkage parameters: a sender keeps and destroys its own
// parameter, sent or posted, and often builds it on its stack. A posted
// delivery carries a copy the dispatcher makes with Clone (posted flag 1),
// which the receiving business dialog releases after handling it; a sent
// parameter is never released by a receiver and is read only during the
// call.

#include <cstdint>
#include <string>

#include "libs/platform/types.h"

// Posted flag values of a linkage parameter.
constexpr int LINKAGE_SENT = 0;
constexpr int LINKAGE_POSTED = 1;

class ILinkageParam {
 public:
  // A heap copy (same id, flag, reserved words and sender, every entry with
  // a non-empty key); the caller releases it.
  virtual ILinkageParam* Clone() = 0;
  virtual std::string GetSender() = 0;
  virtual int GetReserved() = 0;
  // The text of a string value; empty for a missing key or another kind.
  virtual std::string GetString(const std::string& key) = 0;
  // A long value, or a string value's leading decimal number (0 when none,
  // clamped to 32 bits); 0 for a missing key or another kind.
  virtual LONG GetLong(const std::string& key) = 0;
  // A double value, or a string value's leading number; 0.0 otherwise.
  virtual double GetDouble(const std::string& key) = 0;
  // Always -1.
  virtual int Reserved() = 0;
  // Enumeration in key order. *position -1 or 1 starts at the first entry,
  // n > 1 gives the n-th; afterwards it holds the next position, or 0 after
  // the last entry. Position 0 or one past the end gives nothing (key and
  // value emptied when the map is empty) and sets 0. `value` is the entry's
  // text for a string value, else empty.
  virtual void GetNextItem(int* position, std::string* key, std::string* value) = 0;
  // Deletes the object; it is not used afterwards.
  virtual void Release() = 0;
  // Stores a copy of the bytes as a binary value (replacing what the key
  // held) and returns the entry count; -1, with nothing changed, for NULL
  // data with a positive length or a negative length.
  virtual int SetBinary(const std::string& key, const void* data, int length) = 0;
  // Stores the text as a string value, replacing what the key held.
  virtual void SetValue(const std::string& key, const std::string& text) = 0;
  // A binary value's bytes and count (*length), or NULL with *length
  // untouched. The bytes are the parameter's and live until the key is set
  // again or the parameter is released.
  virtual const void* GetBinary(const std::string& key, int* length) = 0;
  virtual int GetMsgId() = 0;

  // What a dispatcher stamps into the parameter before delivering it, and
  // the flag a receiver reads to know whether the object is its to release.
  virtual int GetPostFlag() = 0;
  virtual void Stamp(int msgId, int postFlag, const std::string& sender) = 0;

 protected:
  virtual ~ILinkageParam() = default;
};

// Initialisation texts of a business window. Borrowed by the window from
// whoever initialises it, for the window's life.
class IQXParam {
 public:
  // The stored text when the key exists (also an empty one), else the default.
  virtual std::string GetString(const std::string& key, const std::string& defaultText) = 0;
  // The stored text as a decimal integer when the key exists and its text
  // is not empty (a text without a leading number gives 0), else the default.
  virtual int GetInt(const std::string& key, int defaultValue) = 0;
  virtual double GetDouble(const std::string& key, double defaultValue) = 0;
  // The text under "QXPARAM_XMLDATA" (empty when none), and its setter.
  virtual std::string GetXmlData() = 0;
  virtual void SetXmlData(const std::string& text) = 0;

 protected:
  ~IQXParam() = default;
};

// Key of the XML text an IQXParam may carry.
inline constexpr char QXPARAM_XMLDATA[] = "QXPARAM_XMLDATA";

// A position of an IDrawBaseParam enumeration; NULL when it ended.
struct QxParamPosition;
using POSITION = QxParamPosition*;

// Layout parameters of a diagram and parameters of diagram messages.
// Borrowed for the call that gives it (or, for a region's parameters, for
// the region's life).
class IDrawBaseParam {
 public:
  virtual std::string GetString(const std::string& key, const std::string& defaultText) = 0;
  virtual BOOL SetString(const std::string& key, const std::string& text) = 0;
  // As IQXParam::GetInt.
  virtual int GetInt(const std::string& key, int defaultValue) = 0;
  // Stores the value as "%d".
  virtual BOOL SetInt(const std::string& key, int value) = 0;
  virtual double GetDouble(const std::string& key, double defaultValue) = 0;
  // Stores the value as "%f" (six decimals, always a '.').
  virtual BOOL SetDouble(const std::string& key, double value) = 0;
  // NULL when the map is empty, else the position of the first entry. The
  // order is the object's own; positions are invalid once the map changes.
  virtual POSITION GetStartPosition() = 0;
  // The entry at the position, which then moves on (NULL after the last).
  virtual void GetNextAssoc(POSITION& position, std::string& key, std::string& value) = 0;

 protected:
  ~IDrawBaseParam() = default;
};
