#pragma once
// The trading core "Nucleo.dll" as trading requests use it: the account
// manager ("AccountMngIntf"), its accounts, an account's data and its
// connection to the trading server. Methods are listed in slot order (the
// trading core's slot numbers, counted with IInterface's three, in the
// comments); slots no caller uses are left out. "out" parameters follow
// trading_interface.h. No method raises.

#include <string>
#include <utility>
#include <vector>

#include "libs/interfaces/trading_interface.h"
#include "libs/platform/types.h"

// Posted to a request's reply window when its answer has come: lParam is the
// answer's number (ITradeConnection::GetAnswer), wParam 0.
inline constexpr UINT WM_QX_TRADE_REPLY = 0x7E00;

// Names with their values, in order.
using TNameValues = std::vector<std::pair<std::string, std::string>>;

// An account's connection to the trading server.
class ITradeConnection : public IInterface {
 public:
  static constexpr TGUID IID = {0x5A0C7E31, 0x94B2, 0x4D6F, {0xA8, 0x13, 0x6E, 0x2B, 0xC4, 0x90, 0x57, 0xD1}};

  // Slot 5: sends a composed request. With a reply window, its answer is
  // posted there as WM_QX_TRADE_REPLY; without, no answer is kept. False
  // when it cannot be sent (ErrorText says why).
  virtual bool SendAsync(const std::string& request, HWND replyWindow) = 0;
  // Slot 7: sends a composed request and waits at most timeoutMs for its
  // answer. False when it cannot be sent or no answer came in time.
  virtual bool SendAndWait(const std::string& request, std::string& answer, int timeoutMs) = 0;
  // Slot 9.
  virtual bool IsConnected() = 0;
  // Slot 14: why the last send failed.
  virtual void ErrorText(std::string& text) = 0;
  // Slot 23: the answer of that number, handed out once; false when there
  // is none (any more).
  virtual bool GetAnswer(int number, std::string& answer) = 0;
  // Slot 25: the next serial number of requests (advanced by `step`).
  virtual int NextSerialNo(int step) = 0;

 protected:
  ~ITradeConnection() = default;
};

// Values by key.
class IValueDictionary : public IInterface {
 public:
  static constexpr TGUID IID = {0x4B1F7D20, 0x93A6, 0x4E8C, {0xB5, 0x2D, 0x70, 0xE1, 0x3C, 0x96, 0xA4, 0x5F}};

  // Slot 25: "" when the key is absent.
  virtual void Value(const std::string& key, std::string& value) = 0;

 protected:
  ~IValueDictionary() = default;
};

// What the trading core knows of an account.
class IAccountData : public IInterface {
 public:
  static constexpr TGUID IID = {0xC3E81F06, 0x2B7D, 0x4A95, {0x8F, 0x40, 0x1D, 0x5C, 0x73, 0xA2, 0xE9, 0x6B}};

  // Slot 14: a setting by key ("QueryTimeOut", "ErrorNoIsZero"); false when
  // the account has none.
  virtual bool GetSetting(const std::string& key, std::string& value) = 0;
  // Slot 16: the dictionary of that name ("FundOpHint": the hints of fund
  // operations by status); NULL when the account has none.
  virtual void Dictionary(const std::string& name, IValueDictionary** out) = 0;
  // Slot 29: the fields every request of the account carries.
  virtual void FieldList(TNameValues& fields) = 0;
  // Slot 72: the code a risk confirmation of the account already has, as
  // text (a positive number when there is one).
  virtual void RiskRecordCode(std::string& text) = 0;
  // Slot 78: the account's risk level (1: the questionnaire must be done
  // first; 2: the user may choose to do it).
  virtual int RiskLevel() = 0;
  // Slot 79: the message that goes with the risk level.
  virtual void RiskMessage(std::string& text) = 0;
  // Slot 82: the function number of the risk-grade query.
  virtual int RiskQueryFunction() = 0;
  // Slot 85: the code of the fund operation the risk check offers.
  virtual void FundOpCode(std::string& text) = 0;
  // Slot 86: the address of the web page of fund operations.
  virtual void FundOpPage(std::string& text) = 0;
  // Slot 97: the first byte of a request's prefix.
  virtual BYTE PrefixByte() = 0;

 protected:
  ~IAccountData() = default;
};

class IAccount : public IInterface {
 public:
  static constexpr TGUID IID = {0x39E329E7, 0x7C4D, 0x4508, {0x9E, 0xC0, 0xC0, 0xC6, 0x7A, 0x5F, 0x64, 0xC7}};

  virtual void AccountData(IAccountData** out) = 0;     // slot 4
  virtual void Connection(ITradeConnection** out) = 0;  // slot 6
  virtual void PrefixWord(std::string& text) = 0;       // slot 8: a number as text
  virtual void Header1(std::string& text) = 0;          // slot 10: a number as text
  virtual int GetHeader2() = 0;                         // slot 12
  virtual void SetHeader2(int value) = 0;               // slot 13
  virtual int GetHeader3() = 0;                         // slot 14
  virtual void SetHeader3(int value) = 0;               // slot 15: where answers' header 3 goes
  virtual int GetSessionValue() = 0;                    // slot 16
  virtual void SetSessionValue(int value) = 0;          // slot 17
  virtual void ParamList(TNameValues& params) = 0;      // slot 26: parameters of every request
  // Slot 48: the account's risk confirmation ("" while it has none).
  virtual void GetRiskConfirmation(std::string& text) = 0;
  // Slot 49: records a risk confirmation (the code that confirmed it).
  virtual void SetRiskConfirmation(const std::string& text) = 0;
  virtual bool Connect() = 0;                          // slot 52
  virtual void Section1Units(TNameValues& units) = 0;  // slot 62: units of every request
  virtual void Section3Units(TNameValues& units) = 0;  // slot 63

 protected:
  ~IAccount() = default;
};

// The account manager of "AccountMngIntf".
class IAccountMng : public IInterface {
 public:
  static constexpr TGUID IID = {0x9D47B2E8, 0x6F15, 0x4C3A, {0xB0, 0x9E, 0x52, 0x7A, 0x1C, 0xD8, 0x34, 0xF0}};

  // Slot 9: the account the user works with; NULL when none is logged in.
  virtual void CurrentAccount(IAccount** out) = 0;

 protected:
  ~IAccountMng() = default;
};
