#pragma once
// Trading requests: one function number of the trading server, its
// parameters, its sending (waiting for the answer, with the answer coming
// later to a callback, or without an answer) and its answer. Methods are
// listed in slot order (the trading core's slot numbers, counted with
// IInterface's three, in the comments); "out" parameters follow
// trading_interface.h. No method raises: failures end in GetErrorMessage.

#include <string>

#include "libs/interfaces/trading_account.h"
#include "libs/interfaces/trading_data.h"

class ITradingReq;

// Called once when an asynchronous request's answer has been parsed (or it
// failed, or its time ran out), with `data` and the request.
struct TReqCallback {
  void (*code)(void* data, ITradingReq* request) = nullptr;
  void* data = nullptr;
};

class ITradingReq : public IInterface {
 public:
  static constexpr TGUID IID = {0xE1CC7BDA, 0x85E2, 0x4A7C, {0xAF, 0x46, 0x2D, 0x99, 0x4A, 0xF3, 0x3B, 0xC2}};

  virtual void GetErrorMessage(std::string& text) = 0;  // slot 3
  virtual int GetErrorCode() = 0;                       // slot 4: the answer's header 4
  virtual bool GetSucceeded() = 0;                      // slot 5
  virtual bool GetAnswered() = 0;                       // slot 6
  // Slot 7: the answer's unit of that name; "" when absent.
  virtual void ReadUnit(const std::string& name, std::string& value) = 0;
  // Slot 8: a unit of the request's section 1.
  virtual void SetUnit(const std::string& name, const std::string& value) = 0;
  virtual int GetFunctionNo() = 0;  // slot 9
  // Slot 10: the request starts again (parameters, units and answer gone).
  virtual void Reset() = 0;
  // Slot 11: as ReadUnit, "" on any failure.
  virtual void AnswerUnit(const std::string& name, std::string& value) = 0;
  // Slot 12: a unit of the request's section 3.
  virtual void SetSection3Param(const std::string& name, const std::string& value) = 0;
  // Slot 13: false when the unit cannot be read.
  virtual bool TryGetUnit(const std::string& name, std::string& value) = 0;
  // Slot 14: sends and waits for the answer (seconds; below 1: the
  // configured time-out). True when the answer says it succeeded.
  virtual bool Execute(int timeOut) = 0;
  // Slot 15: sends; the answer comes later to the callback (through the
  // request's reply window, on the thread that made the request). True when
  // sent; the request stays alive until its callback has run.
  virtual bool ExecuteAsync(const TReqCallback& callback) = 0;
  // Slot 16: sends, and no answer is waited for.
  virtual bool ExecuteNoReply() = 0;
  // Slot 17: the account to send over (the current one otherwise).
  virtual void SetAccount(IAccount* account) = 0;
  virtual HWND GetReplyWindow() = 0;  // slot 18
  // Slot 19: milliseconds of the last exchange that waited for its answer.
  virtual int GetElapsed() = 0;

 protected:
  ~ITradingReq() = default;
};

// The answer side of a request: the answer's text parsed into the request's
// state, and that state read back.
class ITradingAnswer : public IInterface {
 public:
  static constexpr TGUID IID = {0xB81E7884, 0x464B, 0x4211, {0xB8, 0x8E, 0xE9, 0x55, 0x94, 0x79, 0xC9, 0x0D}};

  // Never raises: a failure ends in GetErrorMessage with GetSucceeded false.
  virtual void ParseAnswer(const std::string& text) = 0;
  virtual void ReadUnit(const std::string& name, std::string& value) = 0;
  virtual bool GetAnswered() = 0;
  virtual void GetErrorMessage(std::string& text) = 0;
  virtual bool GetSucceeded() = 0;

 protected:
  ~ITradingAnswer() = default;
};

// Offered by requests whose parameters travel as a text pack, beside
// ITradingBinReq; as IPropAccess, offered to be found.
class ITradingBinObject : public IInterface {
 public:
  static constexpr TGUID IID = {0x08D46C96, 0x0EF3, 0x430B, {0x9B, 0x70, 0xE4, 0x9E, 0xE9, 0xE7, 0x41, 0xAE}};

 protected:
  ~ITradingBinObject() = default;
};

// Requests whose parameters travel as a one-row text pack, and whose answer
// becomes data sets (slots 20 to 25 of such requests).
class ITradingBinReq : public IInterface {
 public:
  static constexpr TGUID IID = {0x6E033D31, 0x35EA, 0x4ABA, {0xBE, 0x4F, 0xCA, 0x5D, 0x96, 0xEB, 0xD1, 0x69}};

  // "" when absent (or set empty).
  virtual std::string GetParam(const std::string& name) = 0;
  virtual void SetParam(const std::string& name, const std::string& value) = 0;
  virtual int AnswerCount() = 0;
  virtual void FirstAnswer(IDataList** out) = 0;
  // The first data set's interface `iid` (a new reference), or NULL.
  virtual void AnswerAs(const TGUID& iid, void** out) = 0;
  virtual void Answer(int index, IDataList** out) = 0;

 protected:
  ~ITradingBinReq() = default;
};

// Requests whose data sets offer IDataListBase (slot 26).
class IReqBase : public IInterface {
 public:
  static constexpr TGUID IID = {0xE4EDC562, 0xB8DF, 0x4DD6, {0xA4, 0xF5, 0x59, 0xA5, 0x50, 0xBF, 0xEB, 0xCF}};
  virtual void ResultList(IDataListBase** out) = 0;

 protected:
  ~IReqBase() = default;
};

// The trading core's own request objects ("ItemByID" of Nucleo.dll for this
// interface and a function number): ITradingReq's slots, then the fields of
// an order and the parameters of other functions, and the answer as a data
// set. Execute (and GetSucceeded) is true when the answer came, whether or
// not the function succeeded: its data set tells (IsSuccess, GetError).
// Execute's time-out -1 means the core's configured one.
class ICoreTradingReq : public ITradingReq {
 public:
  static constexpr TGUID IID = {0x87765373, 0x8DAB, 0x4B44, {0x8F, 0xE4, 0xAE, 0x00, 0xAF, 0x53, 0x30, 0xF5}};

  virtual void SetParam(const std::string& name, const std::string& value) = 0;  // slot 21
  virtual void SetMarket(const std::string& value) = 0;                          // slot 26
  virtual void SetCode(const std::string& value) = 0;                            // slot 28
  virtual void SetDirection(const std::string& value) = 0;                       // slot 29: "1" buys
  virtual void SetQuantity(const std::string& value) = 0;                        // slot 30
  virtual void SetPrice(const std::string& value) = 0;                           // slot 31
  virtual void SetPriceKind(const std::string& value) = 0;                       // slot 33: "0" a limit order
  virtual void SetOpCode(const std::string& value) = 0;  // slot 76: a fund operation's code
  // Slot 81: the answer's first data set (a new reference), NULL before an
  // answer.
  virtual void AnswerData(IDataListBase** out) = 0;

 protected:
  ~ICoreTradingReq() = default;
};
