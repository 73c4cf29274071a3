#pragma once
// The stand-in host's configuration object "Cantrel.QuoteConfig": a text
// table with the host's display texts, overridable from
// "config/TextTable.ini" ([<section>] <id>=<text>, GBK).

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "libs/interfaces/quote_config.h"
#include "standins/host/hotkey_table.h"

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
  // 0 (the engine's default) until set.
  int GetHeartbeatInterval(int kind) override;
  void SetHeartbeatInterval(int kind, int milliseconds);
  int GetConnectTimeout() override { return connectTimeout_.load(); }
  void SetConnectTimeout(int milliseconds) { connectTimeout_.store(milliseconds); }
  BOOL IsCheckSessionAfterConnect() override { return checkSession_.load() ? TRUE : FALSE; }
  void SetCheckSessionAfterConnect(bool check) { checkSession_.store(check); }
  std::string GetK8AppKey() override;
  std::string GetK8AppSecret() override;
  void SetK8App(const std::string& key, const std::string& secret);

 private:
  std::mutex k8Lock_;
  std::string k8Key_;                      // (k8Lock_)
  std::string k8Secret_;                   // (k8Lock_)
  std::map<int, int> heartbeatIntervals_;  // by kind (k8Lock_)
  std::atomic<int> connectTimeout_{5000};
  std::atomic<bool> checkSession_{false};
};

// Display settings: the font sizes of the three font size modes (9, 12 and
// 16 points) and the mode in use.
class CHostSystemConfig : public ISystemConfig {
 public:
  BOOL IsHighDpi() override { return FALSE; }
  BOOL IsRemoteDebugging() override { return FALSE; }
  // The assistant window's address (UI thread).
  std::string GetSeavoToolUrl() override { return seavoToolUrl_; }
  void SetSeavoToolUrl(const std::string& url) { seavoToolUrl_ = url; }
  int GetNormalFontSize() override { return 9; }
  int GetBigFontSize() override { return 12; }
  int GetLargeFontSize() override { return 16; }
  void SetFontSizeMode(int mode) override { fontSizeMode_.store(mode); }
  int fontSizeMode() const { return fontSizeMode_.load(); }

 private:
  std::atomic<int> fontSizeMode_{0};
  std::string seavoToolUrl_;
};

// Font sizes by font id (UI thread).
class CHostFontConfig : public IFontConfig {
 public:
  void SetFontSize(int fontId, int size) override { sizes_[fontId] = size; }
  // 0 for a font never set.
  int GetFontSize(int fontId) const;

 private:
  std::map<int, int> sizes_;
};

// The terminal's dark quote colours: black background, light text.
class CHostColorConfig : public IColorConfig {
 public:
  DWORD GetColorItem(int id) override;
};

class CHostQuoteConfig : public IQuoteConfig {
 public:
  INetConfig* GetNetConfig() override { return &netConfig_; }
  ITextTable* GetTextTable() override { return &textTable_; }
  ISystemConfig* GetSystemConfig() override { return &systemConfig_; }
  IHotKeyConfig* GetHotKeyConfig() override { return &hotKeyTable_; }
  IColorConfig* GetColorConfig() override { return &colorConfig_; }
  IFontConfig* GetFontConfig() override { return &fontConfig_; }
  CHostNetConfig& netConfig() { return netConfig_; }
  CHostTextTable& textTable() { return textTable_; }
  CHostSystemConfig& systemConfig() { return systemConfig_; }
  CHostFontConfig& fontConfig() { return fontConfig_; }

 private:
  CHostNetConfig netConfig_;
  CHostTextTable textTable_;
  CHostSystemConfig systemConfig_;
  CHostHotKeyTable hotKeyTable_;
  CHostColorConfig colorConfig_;
  CHostFontConfig fontConfig_;
};

}  // namespace qx
