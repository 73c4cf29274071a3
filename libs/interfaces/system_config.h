#pragma once
// The host's system configuration, reached through
// IQuoteConfig::GetSystemConfig. Only the operations the system calls are
// declared; later subsystems add theirs.

#include <string>
#include <vector>

#include "libs/platform/types.h"

struct KeyValue;

class ISystemConfig {
 public:
  virtual BOOL IsHighDpi() = 0;
  virtual BOOL IsRemoteDebugging() = 0;
  // The hot-key lists and their states (KeyValue: libs/interfaces/hotkey_service.h).
  // Not pure, so that doubles without hot keys need not answer them. The
  // lists are copied into the caller's vector, which it owns.
  virtual void GetGlobalHotKeys(std::vector<KeyValue>& keys) {}
  virtual void GetLocalHotKeys(std::vector<KeyValue>& keys) {}
  // Records a global key's state (1 refused by the system, else 0).
  virtual void SetHotKeyState(const KeyValue& key) {}
  // Reads the configuration again; FALSE when that failed.
  virtual BOOL Reload() { return FALSE; }
  virtual std::string GetTradePageName() { return std::string(); }
  // Web pages: whether addresses open inside the terminal (TRUE) or in the
  // user's browser; the assistant window's address; the host object name
  // of the trade object. Not pure, like the hot-key lists.
  virtual BOOL UseInternalBrowser() { return TRUE; }
  virtual std::string GetSeavoToolUrl() { return std::string(); }
  virtual std::string GetTradeObjectName() { return std::string(); }
  // Font sizes in points of the three font size modes, and the mode in use
  // (0 normal, 1 big, 2 large). Not pure, like the hot-key lists.
  virtual int GetNormalFontSize() { return 0; }
  virtual int GetBigFontSize() { return 0; }
  virtual int GetLargeFontSize() { return 0; }
  virtual void SetFontSizeMode(int mode) {}
  // What the main quote view opens after its first layout: 1 the
  // comprehensive page, 2 the self-selected list, 3 the option list; any
  // other value nothing.
  virtual int GetViewOption() { return 0; }
  // 1: a quote view that went back to its first layout tells the frame.
  virtual int GetLayoutNotifyMode() { return 0; }
  // Configured addresses with the keys a caller replaces in them; FALSE
  // when there is none.
  virtual BOOL GetProductInfo(std::string& url, std::string& key) { return FALSE; }
  virtual BOOL GetHelpOnlineUrl(std::string& url, std::string& key1, std::string& key2) { return FALSE; }
  virtual BOOL GetHeadlinesUrl(std::string& url) { return FALSE; }

 protected:
  ~ISystemConfig() = default;
};
