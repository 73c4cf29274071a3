/*
 * Passes the questions a caller asks about the account, its data and its connection on to the
 * shared core, so a value set in the core shows up on the next call. The path starts at
 * CAccountMng::CurrentAccount, leads from the account to its data and its connection, and from the
 * data to a dictionary chosen by name. The account, data and connection objects are each created
 * on first use in a function-local static and never deleted, so their AddRef and Release only
 * return 1. A dictionary is created anew for each request and is reference counted.
 */
#include "standins/dlls/trading/nucleo/account_objects.h"

#include <new>

#include "standins/dlls/trading/nucleo/trading_core.h"

namespace qx::nucleo {
namespace {

// Answers QueryInterface for one interface of a process-lifetime object.
template <typename I>
int32_t Answer(I* self, const TGUID& iid, void** out) {
  // The cast to I* must come before the pointer becomes a void*, because the caller will use the
  // void* as an I*. An unknown id still writes null to out, and with a null out the result code
  // alone tells whether the interface exists.
  void* p = (iid == IInterface::IID || iid == I::IID) ? static_cast<I*>(self) : nullptr;
  if (out != nullptr) *out = p;
  return p != nullptr ? qx::kIntfFound : qx::kIntfNotSupported;
}

class CConnection final : public ITradeConnection {
 public:
  int32_t QueryInterface(const TGUID& iid, void** out) override {
    return Answer<ITradeConnection>(this, iid, out);
  }
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 1; }
  bool SendAsync(const std::string& request, HWND replyWindow) override {
    // An exception ends here as false, so the caller sees it as a send that failed.
    try {
      return Core()->SendAsync(request, replyWindow);
    } catch (...) {
      return false;  // out of memory
    }
  }
  bool SendAndWait(const std::string& request, std::string& answer, int timeoutMs) override {
    try {
      return Core()->SendAndWait(request, answer, timeoutMs);
    } catch (...) {
      return false;
    }
  }
  bool IsConnected() override { return Core()->Connected(); }
  void ErrorText(std::string& text) override { text = Core()->LastError(); }
  bool GetAnswer(int number, std::string& answer) override { return Core()->TakeAnswer(number, answer); }
  int NextSerialNo(int step) override { return Core()->NextSerialNo(step); }
};

// A dictionary of the account's data: its entries are the core's texts
// "<name>/<key>".
class CDictionary final : public qx::InterfacedObject, public IValueDictionary {
 public:
  explicit CDictionary(std::string name) : m_sName(std::move(name)) {}
  QX_IMPLEMENT_INTERFACED
  void Value(const std::string& key, std::string& value) override {
    // Looked up on each call, so a dictionary handed out earlier also shows texts set in the core
    // later.
    value = Core()->Text(m_sName + "/" + key);
  }

 protected:
  void* GetInterface(const TGUID& iid) override {
    return iid == IInterface::IID || iid == IValueDictionary::IID ? static_cast<IValueDictionary*>(this)
                                                                  : nullptr;
  }

 private:
  std::string m_sName;
};

class CAccountData final : public IAccountData {
 public:
  int32_t QueryInterface(const TGUID& iid, void** out) override {
    return Answer<IAccountData>(this, iid, out);
  }
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 1; }
  bool GetSetting(const std::string& key, std::string& value) override { return Core()->Setting(key, value); }
  void Dictionary(const std::string& name, IValueDictionary** out) override {
    if (out == nullptr) return;
    *out = nullptr;
    // The nothrow form reports a failed allocation of the object as null; *out was cleared before,
    // so the caller then gets no dictionary.
    auto* dictionary = new (std::nothrow) CDictionary(name);
    if (dictionary == nullptr) return;
    // This reference belongs to the caller, who must Release it.
    dictionary->AddRef();
    *out = dictionary;
  }
  void FieldList(TNameValues& fields) override { Core()->ListOf(INucleoControl::kFields, fields); }
  void RiskRecordCode(std::string& text) override { text = Core()->Text("RiskRecordCode"); }
  int RiskLevel() override { return Core()->Number("RiskLevel"); }
  void RiskMessage(std::string& text) override { text = Core()->Text("RiskMessage"); }
  int RiskQueryFunction() override { return Core()->Number("RiskQueryFunction"); }
  void FundOpCode(std::string& text) override { text = Core()->Text("FundOpCode"); }
  void FundOpPage(std::string& text) override { text = Core()->Text("FundOpPage"); }
  // The core holds an int, and the cast keeps only its low 8 bits: 65 stays 65, while 257 becomes
  // 1.
  BYTE PrefixByte() override { return static_cast<BYTE>(Core()->Number("PrefixByte")); }
};

class CAccount final : public IAccount {
 public:
  int32_t QueryInterface(const TGUID& iid, void** out) override { return Answer<IAccount>(this, iid, out); }
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 1; }
  void AccountData(IAccountData** out) override {
    static CAccountData* data = new CAccountData;
    if (out != nullptr) *out = data;
  }
  void Connection(ITradeConnection** out) override {
    static CConnection* connection = new CConnection;
    if (out != nullptr) *out = connection;
  }
  void PrefixWord(std::string& text) override { text = Core()->Text("PrefixWord"); }
  void Header1(std::string& text) override { text = Core()->Text("Header1"); }
  int GetHeader2() override { return Core()->Number("Header2"); }
  void SetHeader2(int value) override { Core()->SetNumber("Header2", value); }
  int GetHeader3() override { return Core()->Number("Header3"); }
  // Stored under a key of its own, so a value written here does not change what GetHeader3
  // returns; a test reads it back as the number "Header3Sink". Header 2 and the session value use
  // one key for both directions.
  void SetHeader3(int value) override { Core()->SetNumber("Header3Sink", value); }
  int GetSessionValue() override { return Core()->Number("Session"); }
  void SetSessionValue(int value) override { Core()->SetNumber("Session", value); }
  void ParamList(TNameValues& params) override { Core()->ListOf(INucleoControl::kParams, params); }
  void GetRiskConfirmation(std::string& text) override { text = Core()->Text("RiskConfirmation"); }
  void SetRiskConfirmation(const std::string& text) override { Core()->SetText("RiskConfirmation", text); }
  bool Connect() override { return Core()->Connect(); }
  void Section1Units(TNameValues& units) override { Core()->ListOf(INucleoControl::kSection1Units, units); }
  void Section3Units(TNameValues& units) override { Core()->ListOf(INucleoControl::kSection3Units, units); }
};

}  // namespace

int32_t CAccountMng::QueryInterface(const TGUID& iid, void** out) {
  // The manager has two interface bases, which lie at different addresses in the object, so each
  // id needs the cast to its own base. A plain IInterface request is answered with the IAccountMng
  // side.
  void* p = nullptr;
  if (iid == IInterface::IID || iid == IAccountMng::IID) p = static_cast<IAccountMng*>(this);
  if (iid == IStandinProbe::IID) p = static_cast<IStandinProbe*>(this);
  if (out != nullptr) *out = p;
  return p != nullptr ? qx::kIntfFound : qx::kIntfNotSupported;
}

void CAccountMng::CurrentAccount(IAccount** out) {
  static CAccount* account = new CAccount;
  // The login state is read on each call, but the account object itself stays: a pointer obtained
  // while logged in remains valid after a logout, and the next login gives the same object.
  if (out != nullptr) *out = Core()->LoggedIn() ? account : nullptr;
}

}  // namespace qx::nucleo
