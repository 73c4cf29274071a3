#pragma once
// Services the framework's units share: the message pump of loops that wait
// on the UI thread, message boxes in three flavours, the path of a protocol
// page and a millisecond clock; and the framework's constant tables.

#include <cstdint>
#include <string>

#include "libs/platform/message.h"
#include "libs/trading_framework/singleton.h"
#include "libs/trading_framework/vcl/lists.h"

// What ProcessMessages runs. The default pumps the calling thread's queue; a
// test installs its own to advance an injected clock or deliver scripted
// input on every pass of a waiting loop.
class IMessagePump {
 public:
  virtual void ProcessMessages(qx::vcl::TStrings* log) = 0;

 protected:
  ~IMessagePump() = default;
};

class TSystemFunc : public TSingleton {
  QX_SINGLETON_CLASS(TSystemFunc)

 public:
  // Takes the next waiting message of the filter range, translates and
  // dispatches it: true. False when none waits, or when it is WM_QUIT, which
  // is posted again so that the thread's message loop still ends.
  static bool PumpMessage(MSG& msg, UINT filterMin, UINT filterMax);
  // Runs the module's pump (the default: PumpMessage over 0..32511 until it
  // returns false, adding each dispatched message number to `log`).
  static void ProcessMessages(qx::vcl::TStrings* log = nullptr);
  // Replaces the module's pump (borrowed); NULL restores the default.
  static void SetMessagePump(IMessagePump* pump);
  // The default pump's work, for pumps that wrap it.
  static void PumpQueue(qx::vcl::TStrings* log);
  // The highest message number ProcessMessages takes.
  static constexpr UINT kPumpFilterMax = 32511;
  // ProcessMessages, then every message above its range too (WM_APP and
  // registered messages), for loops that wait for input between passes: a
  // message no pump takes would end every wait at once. WM_QUIT stays
  // queued (QuitPending).
  static void ProcessAllMessages(qx::vcl::TStrings* log = nullptr);
  // True when WM_QUIT waits in the calling thread's queue.
  static bool QuitPending();

  // Kind 0 information, 1 warning, 2 question (Yes/No), with the language
  // engine's caption; the button pressed. Thirteen blanks show nothing (0);
  // another kind shows nothing (-1).
  static int ShowMessageKind(int kind, const std::string& text, HWND owner);
  // Fixed captions, owner 0; true only for a question answered Yes.
  static bool ShowMessageFixed(const std::string& text, int kind);
  // The file or address of a protocol page: an address (any "scheme://")
  // comes back as it is; otherwise "<ExePath>" (any case) becomes AppPath,
  // a relative page goes under ParamPath, the page text is lower-cased (not
  // the folders) and the language suffix and ".htm" follow.
  static std::string ProtocolPagePath(const std::string& page);
  // Milliseconds of the framework's clock.
  static uint64_t GetTickCountMs();
};

// Proxy kinds, in order.
inline constexpr const char* kProxyKinds[7] = {"Socks4",        "Http",    "Socks5",  "Http Get Bin",
                                               "Http Get Text", "Socks4A", "No Proxy"};
// Business kinds (index 0 is none).
inline constexpr const char* kBusinessKinds[5] = {"", "Stock", "Fund", "Future", "RZRQ"};
// Market-order price types, one "name=code" line each.
inline constexpr const char* kMarketPriceTypes =
    "对手方最优价格=Q\r\n本方最优价格=S\r\n最优五档即时成交剩余撤销=U\r\n即时成交剩余撤销="
    "T\r\n全额成交或撤销委托=V";
inline constexpr const char* kMarketPriceTypes2 =
    "最优五档即时成交剩余撤销=U\r\n最优五档即时成交剩余转限价=R";
// Upper-case digits and money units (lowest first), two bytes each.
inline constexpr const char* kUpperDigits = "零壹贰叁肆伍陆柒捌玖";
inline constexpr const char* kMoneyUnits = "分角元拾佰仟万拾佰仟亿拾佰仟万";
