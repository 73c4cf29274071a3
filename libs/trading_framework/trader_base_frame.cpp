/*
 * Decides whether a trading frame may be used and tells the container when it is shown. InitFrame
 * hands over to FundRiskCheck, which passes early or queries the trading core and continues in
 * FundOpStep or RiskLevelStep; FundOpStep may go on to RunFundOperation. In these steps true lets
 * the frame go on and false refuses it. Each step fetches the account data again through
 * GetAccountData, which builds on the account kept by GetAccount. Parameters have to be set before
 * the checks run, because without them both ConfirmProtocol and InitFrame pass.
 */
#include "libs/trading_framework/trader_base_frame.h"

#include <cstdlib>

#include "libs/trading_framework/ambrel_entry.h"
#include "libs/trading_framework/nucleo_entry.h"
#include "libs/trading_framework/platix_entry.h"
#include "libs/trading_framework/system_func.h"
#include "libs/trading_framework/url_opener.h"

QX_VCL_NO_PUBLISHED(TfrmTraderBaseFrame, TfrmMultiLangFrame);

namespace {

// A trading core request for the function, reset; empty when none is made.
qx::IntfRef<ICoreTradingReq> CoreRequest(int functionNo) {
  qx::IntfRef<IInterface> item;
  if (!GetTradingItem(kCoreRequestIID, functionNo, item)) return {};
  // Detach gives up the item's reference and Adopt takes it over, so the count stays balanced. The
  // cast relies on the item being of the interface asked for by kCoreRequestIID.
  auto request = qx::IntfRef<ICoreTradingReq>::Adopt(reinterpret_cast<ICoreTradingReq*>(item.Detach()));
  request->Reset();
  return request;
}

std::string ErrorOf(ITradingReq* request) {
  std::string text;
  request->GetErrorMessage(text);
  return text;
}

// The whole text as a decimal integer; 0 when it is not one.
long long IntegerOf(const std::string& text) {
  if (text.empty()) return 0;
  char* end = nullptr;
  // Leading blanks are skipped but trailing characters are not: " 5" gives 5, while "5 " and "5a"
  // give 0. A number too large is clamped to the largest value and so still counts as above 0.
  const long long value = std::strtoll(text.c_str(), &end, 10);
  return end != nullptr && *end == '\0' ? value : 0;
}

}  // namespace

TfrmTraderBaseFrame::TfrmTraderBaseFrame(qx::vcl::TComponent* owner) : TfrmMultiLangFrame(owner) {}

TfrmTraderBaseFrame::~TfrmTraderBaseFrame() = default;

void TfrmTraderBaseFrame::BeforeDestruction() {
  // Called before the base's own step, so a descendant's override runs ahead of any work done
  // there.
  FinalizeFrame();
  TfrmMultiLangFrame::BeforeDestruction();
}

void* TfrmTraderBaseFrame::GetInterface(const TGUID& iid) {
  // The cast matters: ITraderFrame is a second base with an address of its own, which a void
  // pointer could not be adjusted to later.
  if (iid == ITraderFrame::IID) return static_cast<ITraderFrame*>(this);
  return TfrmMultiLangFrame::GetInterface(iid);
}

std::string TfrmTraderBaseFrame::Param(const std::string& key) {
  QX_CHECK_THREAD(m_thread);
  std::string value;
  if (m_paramIntf) m_paramIntf->GetValue(key, value);
  return value;
}

void TfrmTraderBaseFrame::GetAccount(qx::IntfRef<IAccount>& out) {
  QX_CHECK_THREAD(m_thread);
  // Only a success is kept. While no account is found each call asks again; once there is one, a
  // later change of the current account is not seen by this frame.
  if (!m_account) {
    qx::IntfRef<IInterface> manager;
    NucleonEntry()->AccountMngIntf(manager);
    if (auto accounts = qx::QueryIntf<IAccountMng>(manager.Get())) accounts->CurrentAccount(m_account.Out());
  }
  out = m_account;
}

void TfrmTraderBaseFrame::GetAccountData(qx::IntfRef<IAccountData>& out) {
  QX_CHECK_THREAD(m_thread);
  // Cleared first, so that a caller's earlier data does not survive when there is no account.
  out.Reset();
  qx::IntfRef<IAccount> account;
  GetAccount(account);
  if (account) account->AccountData(out.Out());
}

bool TfrmTraderBaseFrame::ConfirmProtocol() {
  QX_CHECK_THREAD(m_thread);
  const std::string page = Param("PTC");
  if (page.empty()) return true;
  // No window holds an update lock on this platform, so there is none to
  // release before the dialogue.
  return PlatixEntry()->ProtocolConfirm(TSystemFunc::ProtocolPagePath(page), nullptr);
}

void TfrmTraderBaseFrame::Activate() {
  QX_CHECK_THREAD(m_thread);
  // Set before the SkipRegister test, so a frame that does not register still counts as active.
  m_bInactive = false;
  if (m_bSkipRegister) return;
  qx::IntfRef<IAmbrel> ambrel;
  AmbrelEntry()->AmbrelIntf(ambrel);
  if (ambrel) ambrel->RegisterFrame(m_sFrameName.c_str(), m_nFrameID);
}

void TfrmTraderBaseFrame::Deactivate() {
  QX_CHECK_THREAD(m_thread);
  if (!m_bSkipRegister) {
    qx::IntfRef<IAmbrel> ambrel;
    AmbrelEntry()->AmbrelIntf(ambrel);
    // A null name with the frame's number takes the registration back.
    if (ambrel) ambrel->RegisterFrame(nullptr, m_nFrameID);
  }
  m_bInactive = true;
}

bool TfrmTraderBaseFrame::InitFrame() {
  QX_CHECK_THREAD(m_thread);
  // Cleared on each run, so that FundOpDone does not report an earlier check when this one returns
  // early.
  m_bFundOpDone = false;
  return FundRiskCheck();
}

bool TfrmTraderBaseFrame::FundRiskCheck() {
  if (Param("InquireFundRiskGrade") != "1") return true;
  qx::IntfRef<IAccount> account;
  GetAccount(account);
  qx::IntfRef<IAccountData> data;
  GetAccountData(data);
  // Without an account there is nothing to check against, and nothing may
  // be traded either.
  if (!account || !data) return false;
  std::string confirmation;
  account->GetRiskConfirmation(confirmation);
  // Any confirmation text will do, whatever its value; the trading core is then not asked.
  if (!confirmation.empty()) return true;

  qx::IntfRef<ICoreTradingReq> request = CoreRequest(data->RiskQueryFunction());
  if (!request) return false;
  // A request that cannot be carried out refuses the frame with its error text. One that runs but
  // brings no successful answer falls back to the account's risk level below.
  if (!request->Execute(-1)) {
    TSystemFunc::ShowMessageFixed(ErrorOf(request.Get()), 1);
    return false;
  }
  qx::IntfRef<IDataListBase> answer;
  request->AnswerData(answer.Out());
  if (!answer || !answer->IsSuccess()) return RiskLevelStep();
  qx::IntfRef<IDataItemBase> row;
  answer->ItemBase(0, row.Out());
  // A missing first row is treated like an empty status and leads on to the record code.
  const std::string status = row ? row->ReadAttr("op_status") : std::string();
  if (!status.empty()) return FundOpStep(status);
  std::string code;
  data->RiskRecordCode(code);
  // A code of "25" is recorded and passes; "0", an empty code or "A12" gives 0 and leaves the
  // decision to the risk level.
  if (IntegerOf(code) > 0) {
    account->SetRiskConfirmation(code);
    return true;
  }
  return RiskLevelStep();
}

bool TfrmTraderBaseFrame::RiskLevelStep() {
  qx::IntfRef<IAccountData> data;
  GetAccountData(data);
  if (!data) return false;
  const int level = data->RiskLevel();
  std::string message;
  data->RiskMessage(message);
  // Fetched before the switch because OpenRiskQuestionnaire uses the field. Without a container it
  // opens nothing, and the result stays false all the same.
  AmbrelEntry()->AmbrelIntf(m_ambrelIntf);
  switch (level) {
    case 1:
      if (!message.empty()) TSystemFunc::ShowMessageFixed(message, 0);
      OpenRiskQuestionnaire();
      return false;
    case 2:
      // A true answer means the user agreed to the questionnaire, so the frame is refused for now.
      if (TSystemFunc::ShowMessageFixed(message, 2)) {
        OpenRiskQuestionnaire();
        return false;
      }
      return true;
    default:
      return true;
  }
}

void TfrmTraderBaseFrame::OpenRiskQuestionnaire() {
  if (m_ambrelIntf) m_ambrelIntf->OpenFunction(kRiskQuestionnaireFunction, 1, 1, 0);
}

void TfrmTraderBaseFrame::OpenFundOpPage() {
  qx::IntfRef<IAccountData> data;
  GetAccountData(data);
  std::string page;
  if (data) data->FundOpPage(page);
  OpenWebPage(page);
}

bool TfrmTraderBaseFrame::FundOpStep(const std::string& status) {
  qx::IntfRef<IAccountData> data;
  GetAccountData(data);
  if (!data) return false;
  std::string hint;
  qx::IntfRef<IValueDictionary> hints;
  data->Dictionary("FundOpHint", hints.Out());
  // hint stays empty when there is no dictionary; the question is asked in that case too.
  if (hints) hints->Value(status, hint);
  std::string code;
  data->FundOpCode(code);

  if (status == "0") {
    if (TSystemFunc::ShowMessageFixed(hint, 2)) {
      const bool done = RunFundOperation(code, "2");
      m_bFundOpDone = true;
      return done;
    }
    OpenFundOpPage();
    return false;
  }
  if (status == "2") {
    if (TSystemFunc::ShowMessageFixed(hint, 2)) {
      qx::IntfRef<IAccount> account;
      GetAccount(account);
      if (account) account->SetRiskConfirmation(code);
      m_bFundOpDone = true;
      return true;
    }
    OpenFundOpPage();
    return false;
  }
  if (status == "3") {
    if (TSystemFunc::ShowMessageFixed(hint, 2)) {
      // Status "3" uses the code already recorded, read only after the user agrees, and not the
      // offered one fetched above.
      std::string recorded;
      data->RiskRecordCode(recorded);
      return RunFundOperation(recorded, "1");
    }
    OpenFundOpPage();
    return false;
  }
  // Any other status refuses the frame without a dialogue.
  return false;
}

bool TfrmTraderBaseFrame::RunFundOperation(const std::string& code, const std::string& flag) {
  qx::IntfRef<ICoreTradingReq> request = CoreRequest(kFundOperationFunction);
  if (!request) return false;
  request->SetOpCode(code);
  request->SetParam("op_flag", flag);
  if (!request->Execute(-1)) {
    TSystemFunc::ShowMessageKind(0, ErrorOf(request.Get()), m_hOwnerHandle);
    return false;
  }
  qx::IntfRef<IDataListBase> answer;
  request->AnswerData(answer.Out());
  std::string error;
  if (answer && answer->GetError(error)) {
    TSystemFunc::ShowMessageKind(0, error, m_hOwnerHandle);
    return false;
  }
  qx::IntfRef<IAccount> account;
  GetAccount(account);
  // With a code stored, the next FundRiskCheck passes at its confirmation test and sends no new
  // query.
  if (account) account->SetRiskConfirmation(code);
  return true;
}
