#pragma once
// The stand-in host's configuration object "Cantrel.QuoteConfig": a text
// table with the host's display texts, overridable from
// "config/TextTable.ini" ([<section>] <id>=<text>, GBK).

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "interfaces/quote_config.h"
#include "standins/host/hotkey_demo.h"

namespace qx {

class CHostTextTable : public ITextTable {
 public:
  CHostTextTable();
  int GetText(int id, char* buffer, int size, const char* section) override;
  void SetText(const std::string& section, int id, const std::string& text);
  // Reads every [section] id=text line of an INI file over the defaults.
  void LoadOverrides(const std::string& iniPath);

 private:
  std::mutex lock_;
  std::map<std::string, std::map<int, std::string>> texts_;
};

class CHostNetConfig : public INetConfig {
 public:
  int GetConnectTimeout() override { return connectTimeout_.load(); }
  void SetConnectTimeout(int milliseconds) { connectTimeout_.store(milliseconds); }
  BOOL IsCheckSessionAfterConnect() override { return checkSession_.load() ? TRUE : FALSE; }
  void SetCheckSessionAfterConnect(bool check) { checkSession_.store(check); }
  std::string GetK8AppKey() override;
  std::string GetK8AppSecret() override;
  void SetK8App(const std::string& key, const std::string& secret);

 private:
  std::mutex k8Lock_;
  std::string k8Key_;     // (k8Lock_)
  std::string k8Secret_;  // (k8Lock_)
  std::atomic<int> connectTimeout_{5000};
  std::atomic<bool> checkSession_{false};
};

class CHostQuoteConfig : public IQuoteConfig {
 public:
  INetConfig* GetNetConfig() override { return &netConfig_; }
  ITextTable* GetTextTable() override { return &textTable_; }
  IHotKeyConfig* GetHotKeyConfig() override { return &hotKeyTable_; }
  CHostNetConfig& netConfig() { return netConfig_; }
  CHostTextTable& textTable() { return textTable_; }

 private:
  CHostNetConfig netConfig_;
  CHostTextTable textTable_;
  CHostHotKeyTable hotKeyTable_;
};

}  // namespace qx
