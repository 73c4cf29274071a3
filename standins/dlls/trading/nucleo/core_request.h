/*
 * Holds one trading request: the setters add to a text record of the calls, Execute takes a
 * scripted reply from the core, and the getters then report the outcome. Only the quantity is also
 * kept as a value, because Execute needs it for the filled amount. Reset starts the record again
 * and drops quantity, answer and error.
 */
#pragma once
// The trading core's own requests in the "Nucleo.dll" stand-in (ItemByID for
// ICoreTradingReq), answered as nucleo_control.h describes.

#include <string>

#include "libs/interfaces/trading_request.h"

namespace qx::nucleo {

// A request of the trading core: records its calls and answers from the
// core's script when executed.
class CCoreRequest final : public qx::InterfacedObject, public ICoreTradingReq {
 public:
  explicit CCoreRequest(int functionNo) : m_nFunctionNo(functionNo) {}
  QX_IMPLEMENT_INTERFACED

  void GetErrorMessage(std::string& text) override { text = m_sError; }
  // Tells only whether an answer arrived, and is -1 before the first Execute. A refused order also
  // gives 0 here; its error_no is in the data set.
  int GetErrorCode() override { return m_bSucceeded ? 0 : -1; }
  bool GetSucceeded() override { return m_bSucceeded; }
  bool GetAnswered() override { return static_cast<bool>(m_answer); }
  void ReadUnit(const std::string&, std::string& value) override { value.clear(); }
  void SetUnit(const std::string& name, const std::string& value) override { Call("Unit:" + name, value); }
  int GetFunctionNo() override { return m_nFunctionNo; }
  void Reset() override {
    // Assigned, not appended, so earlier calls vanish and the record starts as "fn=7002;Reset" for
    // function 7002.
    m_sCalls = "fn=" + std::to_string(m_nFunctionNo);
    Call("Reset");
    m_sQuantity.clear();
    m_answer.Reset();
    m_bSucceeded = false;
    m_sError.clear();
  }
  void AnswerUnit(const std::string&, std::string& value) override { value.clear(); }
  void SetSection3Param(const std::string& name, const std::string& value) override {
    Call("Section3:" + name, value);
  }
  bool TryGetUnit(const std::string&, std::string& value) override {
    value.clear();
    return false;
  }
  bool Execute(int timeOut) override;
  bool ExecuteAsync(const TReqCallback&) override { return false; }
  bool ExecuteNoReply() override { return false; }
  void SetAccount(IAccount*) override {}
  HWND GetReplyWindow() override { return nullptr; }
  int GetElapsed() override { return 0; }

  void SetParam(const std::string& name, const std::string& value) override { Call("Param:" + name, value); }
  void SetMarket(const std::string& value) override { Call("Market", value); }
  void SetCode(const std::string& value) override { Call("Code", value); }
  void SetDirection(const std::string& value) override { Call("Direction", value); }
  void SetQuantity(const std::string& value) override {
    Call("Quantity", value);
    m_sQuantity = value;
  }
  void SetPrice(const std::string& value) override { Call("Price", value); }
  void SetPriceKind(const std::string& value) override { Call("PriceKind", value); }
  void SetOpCode(const std::string& value) override { Call("OpCode", value); }
  void AnswerData(IDataListBase** out) override {
    if (out == nullptr) return;
    *out = m_answer.Get();
    // The caller gets a reference of its own, so the data set outlives a later Reset or Execute of
    // this request.
    if (*out != nullptr) (*out)->AddRef();
  }

 protected:
  void* GetInterface(const TGUID& iid) override {
    if (iid == IInterface::IID || iid == ITradingReq::IID || iid == ICoreTradingReq::IID)
      return static_cast<ICoreTradingReq*>(this);
    return nullptr;
  }

 private:
  void Call(const std::string& name, const std::string& value = std::string()) {
    m_sCalls += ";" + name;
    // Reset alone is written without '='; a setter given an empty value still leaves its mark, as
    // in ";Market=".
    if (!value.empty() || name != "Reset") m_sCalls += "=" + value;
  }

  int m_nFunctionNo;
  // Reads m_nFunctionNo, which must stay declared above it, since members are initialised in
  // declaration order.
  std::string m_sCalls = "fn=" + std::to_string(m_nFunctionNo);  // since it was made or reset
  std::string m_sQuantity;
  qx::IntfRef<IDataListBase> m_answer;
  bool m_bSucceeded = false;
  std::string m_sError;
};

}  // namespace qx::nucleo
