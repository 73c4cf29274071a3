#pragma once
// Trading requests (libs/interfaces/trading_request.h) over the current account's
// connection of the trading core (libs/interfaces/trading_account.h):
//
// - TTradingBase composes a protocol message (pack_entry.h) with headers
//   0-6 and the units the caller set, sends it and parses the answer's
//   headers: header 4 below 0 is a failure with the unit "ErrorMessage".
// - TTradingBin adds the parameters (Params), sent as a one-row text pack
//   behind a 19-byte prefix in the unit "data" of section 3, with the
//   request configuration's expressions evaluated (column_intf.h,
//   rm_parser.h), and turns the answer's text pack into data sets
//   (bin_objects.h).
//
// Sending: Execute waits for the answer (the time-out: its argument in
// seconds; else the function list's TimeOut, else the account's
// "QueryTimeOut", else 30 s). ExecuteAsync hands the request to the
// connection with the request's reply window, which receives
// WM_QX_TRADE_REPLY; the request keeps itself alive until then, or until the
// same time-out passes on the platform's tick source (the callback then runs
// with the failure "等待应答超时！"). A reply that nobody waits for (late, or
// for a request that did not ask for one) is taken and dropped. A request
// that is running (a pump inside Execute, or an awaited reply) refuses to be
// sent or reset again.
//
// Requests live on the thread that made them (their reply window belongs to
// it). Their allocater (the request factory) must outlive them.

#include <string>
#include <utility>
#include <vector>

#include "libs/interfaces/trading_request.h"
#include "libs/platform/thread_checker.h"
#include "libs/trading_framework/bin_objects.h"
#include "libs/trading_framework/pack_entry.h"
#include "libs/trading_framework/vcl/hidden_window.h"

// Makes and frees the hidden reply windows of requests.
class IHandleAllocater : public IInterface {
 public:
  static constexpr TGUID IID = {0xF022B4C9, 0x9453, 0x4156, {0xB6, 0x3D, 0xA7, 0xA0, 0x32, 0x22, 0xA3, 0xD3}};
  virtual HWND AllocateHWnd(qx::vcl::TWndMethod method) = 0;
  virtual void DeallocateHWnd(HWND hwnd) = 0;

 protected:
  ~IHandleAllocater() = default;
};

// The parameters of a request: names (ASCII case ignored) with their values,
// in order; the byte 0x01 stands for an empty value.
class TStringListEx {
 public:
  static constexpr char kEmpty = '\x01';

  int Count() const { return static_cast<int>(m_items.size()); }
  const std::pair<std::string, std::string>& Items(int index) const {
    return m_items[static_cast<size_t>(index)];
  }
  // The stored value, 0x01 included; false when the name is absent.
  bool Find(const std::string& name, std::string& value) const;
  bool Has(const std::string& name) const;
  // The value with 0x01 read as empty; "" when absent.
  std::string Value(const std::string& name) const;
  // Stores the value (an empty one as 0x01) under the name, in place when
  // the name is there, else at the end.
  void SetValue(const std::string& name, const std::string& value);
  void Insert(int index, const std::string& name, const std::string& value);
  void Clear() { m_items.clear(); }

 private:
  int IndexOf(const std::string& name) const;
  std::vector<std::pair<std::string, std::string>> m_items;
};

class TTradingBase;

// The class of a request: its name and its constructor.
struct TTradingClass {
  const char* name;
  TTradingBase* (*create)(IHandleAllocater* allocater, int functionNo);
};

// The registry of request classes, as an interface.
class ITradingFactory : public IInterface {
 public:
  static constexpr TGUID IID = {0xB04273C4, 0xCCBF, 0x4E96, {0x8B, 0x7E, 0x1B, 0x73, 0x75, 0x13, 0xFB, 0x7B}};
  virtual int Add(const TTradingClass* cls) = 0;
  virtual int Remove(const TTradingClass* cls) = 0;

 protected:
  ~ITradingFactory() = default;
};

class TTradingBase : public qx::InterfacedObject, public ITradingReq {
 public:
  static const TTradingClass& Class();
  ~TTradingBase() override;
  QX_IMPLEMENT_INTERFACED

  virtual const char* ClassName() const { return "TTradingBase"; }

  void GetErrorMessage(std::string& text) override { text = m_sErrorMessage; }
  int GetErrorCode() override { return m_nErrorCode; }
  bool GetSucceeded() override { return m_bSucceeded; }
  bool GetAnswered() override { return m_bAnswered; }
  void ReadUnit(const std::string& name, std::string& value) override;
  void SetUnit(const std::string& name, const std::string& value) override;
  int GetFunctionNo() override { return m_nFunctionNo; }
  void Reset() override;
  void AnswerUnit(const std::string& name, std::string& value) override;
  void SetSection3Param(const std::string& name, const std::string& value) override;
  bool TryGetUnit(const std::string& name, std::string& value) override;
  bool Execute(int timeOut) override;
  bool ExecuteAsync(const TReqCallback& callback) override;
  bool ExecuteNoReply() override;
  void SetAccount(IAccount* account) override;
  HWND GetReplyWindow() override { return m_hReplyWindow; }
  int GetElapsed() override { return m_nElapsed; }

  // The answer's header 5 last seen (module-wide; 0 at first).
  static int SessionValue();
  static void SetSessionValue(int value);

  // ParseAnswer with its exceptions caught: one sets GetSucceeded false and
  // GetErrorMessage to its message.
  void ParseAnswerCaught(const std::string& text);

 protected:
  // Raises EAssertionFailed without an allocater.
  TTradingBase(IHandleAllocater* allocater, int functionNo);
  void* GetInterface(const TGUID& iid) override;
  // Reset once the object is complete; run by Create.
  void Init();
  template <typename T>
  static TTradingBase* CreateOf(IHandleAllocater* allocater, int functionNo) {
    auto* request = new T(allocater, functionNo);
    try {
      request->Init();
    } catch (...) {
      delete request;
      throw;
    }
    return request;
  }

  // The account's connection (connected when it was not); NULL without an
  // account. Raises "通讯连接失败！" when it cannot be connected.
  virtual void GetConnection(qx::IntfRef<ITradeConnection>& out);
  virtual void InitRequest() {}
  // The function list's Action of the function number.
  virtual int GetAction();
  virtual void SetHeaders();
  virtual void BuildRequest(std::string& text);
  virtual void ParseAnswer(const std::string& text);
  virtual bool CheckAnswer();
  // The packer anew, the state cleared; raises when there is no packer.
  virtual void DoReset();

  IPacker* Packer() const { return m_packer.Get(); }
  IAccount* Account() const { return m_account.Get(); }
  int FunctionNo() const { return m_nFunctionNo; }
  // The time-out of a synchronous exchange, in milliseconds.
  int TimeOutMs(int timeOut);
  void SetErrorMessage(const std::string& text) { m_sErrorMessage = text; }

 private:
  void ClearState();
  // The current account, fetched once.
  void FetchAccount();
  bool Send(const TReqCallback* callback);
  void ReplyWndProc(qx::vcl::TMessage& message);
  // Parses the reply (or the time-out), runs the callback and drops the
  // reference that kept the request alive: the object may be gone after.
  void FinishReply(const std::string* answer);

  // ITradingAnswer of the request: its references are the request's, and
  // its ParseAnswer raises nothing.
  class TAnswerIntf final : public ITradingAnswer {
   public:
    explicit TAnswerIntf(TTradingBase& owner) : m_owner(owner) {}
    int32_t QueryInterface(const TGUID& iid, void** out) override { return m_owner.QueryInterface(iid, out); }
    int32_t AddRef() override { return m_owner.AddRef(); }
    int32_t Release() override { return m_owner.Release(); }
    void ParseAnswer(const std::string& text) override { m_owner.ParseAnswerCaught(text); }
    void ReadUnit(const std::string& name, std::string& value) override { m_owner.ReadUnit(name, value); }
    bool GetAnswered() override { return m_owner.GetAnswered(); }
    void GetErrorMessage(std::string& text) override { m_owner.GetErrorMessage(text); }
    bool GetSucceeded() override { return m_owner.GetSucceeded(); }

   private:
    TTradingBase& m_owner;
  };

  TAnswerIntf m_answerIntf{*this};
  IHandleAllocater* m_pAllocater;  // not owned; outlives the request
  int m_nFunctionNo;
  qx::IntfRef<IPacker> m_packer;
  TReqCallback m_callback;
  bool m_bSucceeded = false;
  bool m_bAnswered = false;
  int m_nErrorCode = 0;
  std::string m_sErrorMessage;
  qx::IntfRef<IAccount> m_account;
  int m_nElapsed = 0;
  HWND m_hReplyWindow = nullptr;               // owned, through the allocater
  qx::IntfRef<ITradeConnection> m_connection;  // of the exchange in progress
  bool m_bRunning = false;                     // inside Execute
  bool m_bAwaitingReply = false;               // a reference held until the reply
  qx::ThreadChecker m_thread;
};

class TTradingBin : public TTradingBase, public ITradingBinReq, public ITradingBinObject {
 public:
  static const TTradingClass& Class();
  QX_IMPLEMENT_INTERFACED
  const char* ClassName() const override { return "TTradingBin"; }

  std::string GetParam(const std::string& name) override { return m_params.Value(name); }
  void SetParam(const std::string& name, const std::string& value) override {
    m_params.SetValue(name, value);
  }
  int AnswerCount() override { return static_cast<int>(m_answers.size()); }
  void FirstAnswer(IDataList** out) override { Answer(0, out); }
  void AnswerAs(const TGUID& iid, void** out) override;
  void Answer(int index, IDataList** out) override;

  const TStringListEx& Params() const { return m_params; }

 protected:
  friend class TTradingBase;
  using TTradingBase::TTradingBase;
  void* GetInterface(const TGUID& iid) override;
  void InitRequest() override;
  void BuildRequest(std::string& text) override;
  void ParseAnswer(const std::string& text) override;
  void DoReset() override;

  // The 19 bytes before a body of `length` bytes.
  virtual std::string BuildPrefix(int length);
  virtual std::string BuildBody();
  // The answer's text pack ("" when it has none); raises "服务器错误：" + the
  // text when the prefix marks a server error the text does not explain,
  // and when the answer's data are shorter than they say.
  virtual std::string GetAnswerText();
  virtual const TDataListClass& DataListClass() const { return TDataList::Class(); }

 private:
  TStringListEx m_params;
  std::vector<qx::IntfRef<IDataList>> m_answers;
};
