#pragma once
// The host's configuration object "Cantrel.QuoteConfig" and the sub-objects
// the system reads through it. Only the operations the system calls are
// declared, in slot order; later subsystems add theirs.

#include <string>
#include <vector>

#include "libs/interfaces/http_message.h"
#include "libs/interfaces/net_records.h"
#include "libs/interfaces/system_config.h"
#include "libs/platform/types.h"

// Display texts by id and section.
class ITextTable {
 public:
  // Copies the text into buffer (at most size bytes, NUL-terminated) and
  // returns the length the whole text needs.
  virtual int GetText(int id, char* buffer, int size, const char* section) = 0;

 protected:
  ~ITextTable() = default;
};

// Network settings.
class INetConfig {
 public:
  // Copies the host's proxy and gateway settings; FALSE when it has none.
  // Not pure, so that doubles without a proxy need not answer it.
  virtual BOOL GetProxy(ProxyInfo* proxy) { return FALSE; }
  // Milliseconds between two heartbeats of a kind: 1 quote, 1000 trade,
  // 10000 middleware (below 1: the engine's default). Not pure, like the
  // check below.
  virtual int GetHeartbeatInterval(int kind) { return 0; }
  // Time-out of a connect in milliseconds (below 1: the engine's default).
  virtual int GetConnectTimeout() = 0;
  // Whether a new connection must pass the session-token check. Not pure,
  // so that doubles which only answer the time-out need not answer it.
  virtual BOOL IsCheckSessionAfterConnect() { return FALSE; }
  // Fills the configured HTTP servers and may change the default server id
  // (given as the caller's current one). Not pure, so that doubles without
  // HTTP servers need not answer it.
  virtual void GetHttpServers(std::vector<HttpServerInfo>& servers, int& defaultServerId) {}
  // The middleware SDK's safe level ("SSL" for certificates; empty: none).
  // Not pure, like the check above.
  virtual std::string GetQ9SafeLevel() { return std::string(); }
  // The middleware SDK's certificate settings: the certificate's file name
  // (in the installation folder), its password, whether the server's
  // certificate is checked, and the protocol version.
  virtual void GetQ9Certificate(std::string& file, std::string& password, std::string& checkServerCert,
                                std::string& version) {}
  // The quote SDK's application key and secret (empty: not configured).
  // Secrets: never written to a log. Not pure, like the check above.
  virtual std::string GetK8AppKey() { return std::string(); }
  virtual std::string GetK8AppSecret() { return std::string(); }
  // The server type of the quote servers the terminal uses (compared with
  // the server type of the market-data engine's notices). Not pure, like the
  // check above.
  virtual int GetQuoteServerType() { return 0; }
  // The account number and the byte addend of the session-token check,
  // which the servers share with this module (empty, or outside 0..255: the
  // engine's own). Not pure, like the check above.
  virtual std::string GetSessionCheckAccount() { return std::string(); }
  virtual int GetSessionCheckAddend() { return -1; }

 protected:
  ~INetConfig() = default;
};

class IHotKeyConfig;

// The colours of the terminal's items.
class IColorConfig {
 public:
  // The colour (0x00BBGGRR) of an item by id.
  virtual DWORD GetColorItem(int id) = 0;
  // The pen an item draws lines with: its style (0 solid, 1 dash, 2 dot, -1
  // none) and width in pixels. A configuration without pens: solid, 1 pixel.
  virtual void GetColorItemPen(int id, int* style, int* width) {
    *style = 0;
    *width = 1;
  }

 protected:
  ~IColorConfig() = default;
};

// The terminal's fonts by id.
class IFontConfig {
 public:
  // Sets the size in points of the font with the id.
  virtual void SetFontSize(int fontId, int size) = 0;

 protected:
  ~IFontConfig() = default;
};

// The user's accounts.
class IAccountConfig {
 public:
  // Copies the login text of a kind into buffer (at most size bytes,
  // NUL-terminated); FALSE when there is none.
  virtual BOOL GetLoginAccount(int kind, char* buffer, int size) = 0;

 protected:
  ~IAccountConfig() = default;
};

// The host's link groups: the activation group a window chose, stored
// under the owner id of its page.
class ILinkGroupConfig {
 public:
  // The group index last stored for the owner (`extra` further names the
  // window; "" for none).
  virtual int GetGroup(int* ownerId, const std::string& extra) = 0;
  virtual void SetGroup(int* ownerId, int* group, const std::string& extra) = 0;

 protected:
  ~ILinkGroupConfig() = default;
};

class IQuoteConfig {
 public:
  // The network settings; NULL turns them off (the engine's defaults apply).
  // Not pure, so that doubles which only serve texts need not answer it.
  virtual INetConfig* GetNetConfig() { return nullptr; }
  virtual ITextTable* GetTextTable() = 0;
  // The system configuration; NULL turns the features it drives off. Not
  // pure, so that doubles which do not serve it need not answer it.
  virtual ISystemConfig* GetSystemConfig() { return nullptr; }
  // The hot-key table (libs/interfaces/hotkey_service.h); NULL when there is none.
  virtual IHotKeyConfig* GetHotKeyConfig() { return nullptr; }
  // The colours and the fonts; NULL when the host has none. Not pure, like
  // the system configuration.
  virtual IColorConfig* GetColorConfig() { return nullptr; }
  virtual IFontConfig* GetFontConfig() { return nullptr; }
  // The accounts; NULL when the host keeps none. Not pure, like the above.
  virtual IAccountConfig* GetAccountConfig() { return nullptr; }
  // The link groups; NULL when the host keeps none. Not pure, like the above.
  virtual ILinkGroupConfig* GetLinkGroupConfig() { return nullptr; }

 protected:
  ~IQuoteConfig() = default;
};
