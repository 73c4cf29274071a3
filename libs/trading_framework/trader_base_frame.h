#pragma once
// The base of the trading frames the business container shows
// (ITraderFrame): the identity the container gives the frame, its
// registration with the container while it is shown, the protocol
// confirmation, and the fund risk-grade check run before the frame is used
// (InitFrame).
//
// The risk check, when the frame's parameter "InquireFundRiskGrade" is "1"
// and the account has no risk confirmation yet, queries the trading core
// (the account data's risk-query function) and then, by the answer:
// - a pending fund operation (the row's "op_status"): asks the user with the
//   hint of "FundOpHint"; status "0" runs the operation (function 3029,
//   op_flag "2"), "2" records the offered code, "3" runs the operation with
//   the account's recorded code (op_flag "1"); declining opens the fund
//   operations' web page (http and https only) and fails;
// - a record code above 0: recorded, passed;
// - else, or a failed query answer, the account's risk level: 1 informs and
//   opens the questionnaire (function 3028), failing; 2 asks, and opening the
//   questionnaire fails while declining passes; any other level passes.
//
// Frames live on the UI thread and count no references (AddRef and Release
// answer -1): the container frees them through their class, with
// qx::vcl::FreeObject, so that FinalizeFrame (a descendant's override
// included) runs while the whole frame still exists.

#include <string>

#include "libs/interfaces/trading_account.h"
#include "libs/interfaces/trading_request.h"
#include "libs/platform/thread_checker.h"
#include "libs/trading_framework/multi_lang_frame.h"

// The identifier of the trading core's request objects the frames use.
inline constexpr const TGUID& kCoreRequestIID = ICoreTradingReq::IID;

class TfrmTraderBaseFrame : public TfrmMultiLangFrame, public ITraderFrame {
  QX_VCL_PUBLISHED(TfrmTraderBaseFrame)

 public:
  explicit TfrmTraderBaseFrame(qx::vcl::TComponent* owner);
  ~TfrmTraderBaseFrame() override;
  // Runs FinalizeFrame.
  void BeforeDestruction() override;

  int32_t QueryInterface(const TGUID& iid, void** out) override {
    return TComponent::QueryInterface(iid, out);
  }
  int32_t AddRef() override { return -1; }
  int32_t Release() override { return -1; }

  // ITraderFrame; the getters and setters read and write the fields.
  int GetFunctionID() override { return m_nFunctionID; }
  void SetFunctionID(int value) override { m_nFunctionID = value; }
  void GetFrameName(std::string& value) override { value = m_sFrameName; }
  void SetFrameName(const std::string& value) override { m_sFrameName = value; }
  // Without the parameter "PTC": true at once. Otherwise the user is asked
  // to accept the protocol page it names (its path as the system makes it).
  bool ConfirmProtocol() override;
  void FrameHook1() override {}
  // Registers the frame with the container (unless SkipRegister).
  void Activate() override;
  bool IsReady() override { return true; }
  // Unregisters the frame (unless SkipRegister).
  void Deactivate() override;
  void FrameHook2() override {}
  // The fund risk-grade check.
  bool InitFrame() override;
  void FinalizeFrame() override {}
  void FrameHook3(intptr_t, intptr_t) override {}
  int GetFrameID() override { return m_nFrameID; }
  void SetFrameID(int value) override { m_nFrameID = value; }
  void FrameHook4(intptr_t) override {}
  void SetParamIntf(IFrameParams* params) override { m_paramIntf = qx::IntfRef<IFrameParams>::Share(params); }
  bool GetSkipRegister() override { return m_bSkipRegister; }
  void SetSkipRegister(bool value) override { m_bSkipRegister = value; }
  HWND GetOwnerHandle() override { return m_hOwnerHandle; }
  void SetOwnerHandle(HWND value) override { m_hOwnerHandle = value; }

  bool Inactive() const { return m_bInactive; }
  // Set when the last risk check performed a fund operation.
  bool FundOpDone() const { return m_bFundOpDone; }

  // The current account (fetched once, then kept); empty without one.
  void GetAccount(qx::IntfRef<IAccount>& out);
  // The current account's data; empty without an account.
  void GetAccountData(qx::IntfRef<IAccountData>& out);
  // The frame's parameter of that key; "" without parameters.
  std::string Param(const std::string& key);

 protected:
  void* GetInterface(const TGUID& iid) override;
  bool FundRiskCheck();

  qx::ThreadChecker m_thread;  // the frame's public calls

 private:
  bool RiskLevelStep();
  bool FundOpStep(const std::string& status);
  // Runs the fund operation of code `code` with that op_flag; records the
  // code with the account when it succeeds.
  bool RunFundOperation(const std::string& code, const std::string& flag);
  void OpenRiskQuestionnaire();
  void OpenFundOpPage();

  int m_nFunctionID = 0;
  std::string m_sFrameName;
  bool m_bInactive = true;
  int m_nFrameID = 0;
  qx::IntfRef<IFrameParams> m_paramIntf;
  qx::IntfRef<IAccount> m_account;
  bool m_bSkipRegister = false;
  qx::IntfRef<IAmbrel> m_ambrelIntf;  // kept by the risk check
  HWND m_hOwnerHandle = nullptr;
  bool m_bFundOpDone = false;
};

// Function numbers of the risk questionnaire and of fund operations.
inline constexpr int kRiskQuestionnaireFunction = 3028;
inline constexpr int kFundOperationFunction = 3029;
