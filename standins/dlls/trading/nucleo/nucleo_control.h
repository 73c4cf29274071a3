#pragma once
// Test control of the "Nucleo.dll" stand-in, from its export
// "QxNucleoControl" (PFN_QxNucleoControl): the account the account manager
// gives, and the trading server behind the account's connection, which
// answers each request from the answers scripted for its function number
// (read from the prefix of the request's unit "data"), in order.
//
// An answer is given at once, held until Deliver, or never; or the send
// itself fails. A request without a scripted answer fails to send. A held
// answer whose synchronous request has stopped waiting, and every answer to
// an asynchronous request, is posted to the request's reply window (the
// one given to SendAsync, or the request's header 6) as WM_QX_TRADE_REPLY.
//
// Synchronous sends wait on an event with the platform's time-out, so a test
// that replaces the tick source drives them. Deliver may be called from any
// thread.

#include <string>

#include "libs/interfaces/trading_account.h"

class INucleoControl {
 public:
  enum Reply { kReplyNow, kReplyHeld, kReplyNever, kSendFails };
  enum List { kParams, kFields, kSection1Units, kSection3Units };

  // Back to the start: an account logged in and connected, its texts and
  // numbers 0 or empty, no settings, lists, answers or requests.
  virtual void Reset() = 0;
  virtual void SetLoggedIn(bool loggedIn) = 0;
  virtual void SetConnected(bool connected) = 0;
  // Whether a connect succeeds (it then leaves the connection up).
  virtual void SetConnectable(bool connectable) = 0;
  // "PrefixWord" (slot 8), "Header1" (slot 10), "SendError" (the text of a
  // failing send).
  virtual void SetText(const std::string& key, const std::string& value) = 0;
  // "PrefixByte", "Header2", "Header3", "Session".
  virtual void SetNumber(const std::string& key, int value) = 0;
  // The same, and "Header3Sink" (what answers gave slot 15), "Connects"
  // (connect calls), "SerialNo" (the last serial number given) and
  // "TimeOut" (the time-out of the last synchronous send, in ms).
  virtual int Number(const std::string& key) = 0;
  virtual void SetSetting(const std::string& key, const std::string& value) = 0;
  virtual void AddToList(List list, const std::string& name, const std::string& value) = 0;

  virtual void Script(int functionNo, Reply reply, const std::string& answer) = 0;
  // Hands out (or posts) every held answer; how many.
  virtual int Deliver() = 0;
  // The requests sent, in order: their bytes, and "wait", "async" or "noreply".
  virtual int RequestCount() = 0;
  virtual std::string Request(int index) = 0;
  virtual std::string RequestKind(int index) = 0;

  // The trading core's own requests (ItemByID for ICoreTradingReq) answer
  // from what is scripted for their function number, in order: an order
  // filled (a success row whose "business_amount" is the order's quantity),
  // partly filled (half of it, rounded down to 100 shares when there are
  // that many), refused (error_no -1, `row` the error_info), no answer
  // (Execute fails as on a time-out: the order may have reached the market),
  // a failing send, or one row of "name=value" pairs separated by ';'.
  // Without a scripted answer the send fails.
  enum ItemReply { kItemFilled, kItemPartlyFilled, kItemRefused, kItemNoAnswer, kItemSendFails, kItemRow };
  virtual void ScriptItem(int functionNo, ItemReply reply, const std::string& row) = 0;
  // The core's requests executed, in order, each as its calls since it
  // was made or last reset: "fn=7002;Reset;Market=1;...;Execute=-1".
  virtual int ItemCount() = 0;
  virtual std::string Item(int index) = 0;
  // A text as set, or as the account set it: "RiskConfirmation" (the
  // account's slots 48 and 49); the account data's "RiskRecordCode",
  // "RiskMessage", "FundOpCode", "FundOpPage"; a dictionary entry
  // "<dictionary>/<key>" ("FundOpHint/0"). Numbers "RiskLevel" and
  // "RiskQueryFunction" are SetNumber's.
  virtual std::string Text(const std::string& key) = 0;

 protected:
  ~INucleoControl() = default;
};

using PFN_QxNucleoControl = INucleoControl* (*)();
