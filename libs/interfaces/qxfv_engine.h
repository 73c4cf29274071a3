#pragma once
// The host's market-data engine "Folvane.QXFVEngine" and the sink interface
// through which it reports to its subscribers. Only the operations the system
// calls are declared, in slot order. The engine calls every sink on the UI
// thread (the thread that created it); sinks redraw from their calls.

#include <cstdint>
#include <vector>

#include "libs/platform/types.h"

struct CodeInfo;       // the 8-byte security code record
struct StockUserInfo;  // the security record of the views

#pragma pack(push, 1)
// A system notice, given by the engine for the length of the OnNotice call.
// Little-endian byte layout: server type at 0, notice type at 4, payload at 8.
struct FolvaneNotice {
  int32_t serverType;
  int32_t type;  // FOLVANE_NOTICE_*
  // FOLVANE_NOTICE_FILE: the file name, NUL-terminated within the field;
  // FOLVANE_NOTICE_MARKET: the market as a 32-bit value at its start.
  char payload[260];
};
#pragma pack(pop)
static_assert(sizeof(FolvaneNotice) == 268);

constexpr int32_t FOLVANE_NOTICE_RECONNECTED = 1;
constexpr int32_t FOLVANE_NOTICE_ENGINE_INIT = 2;
constexpr int32_t FOLVANE_NOTICE_FILE = 3;
constexpr int32_t FOLVANE_NOTICE_MARKET = 4;

// Flags of IQXFVEngine::SendRequest.
constexpr int FOLVANE_SEND_PACKET = 0x1000;  // a request packet
constexpr int FOLVANE_SEND_RESET = 0x200;    // empty: drop the subscription's requests

// A subscriber of the engine. Slots in order: OnNotice, OnData.
class IFolvaneSink {
 public:
  // A system notice (reconnection, engine start, file downloaded, market
  // notice); borrowed for the call. Returns whether the sink acted on it.
  virtual int OnNotice(const FolvaneNotice* notice) = 0;
  // Data of the subscription `handle`: `length` bytes at `data`, borrowed for
  // the call (the engine's answer format, libs/interfaces/qxfv_packets.h).
  virtual int OnData(const void* data, intptr_t handle, int length) = 0;

 protected:
  ~IFolvaneSink() = default;
};

class IQXFVEngine {
 public:
  // Registers `sink` (borrowed until RemoveSink) under `name`; `filter`
  // "NotNotify" keeps system notices from it, NULL lets them through. Returns
  // the subscription's handle, 0 when it was refused.
  virtual intptr_t AddSink(IFolvaneSink* sink, const char* filter, const char* name, int reserved) = 0;
  // Ends a subscription: its sink is not called any more, not even for
  // answers already on their way. FALSE for an unknown handle.
  virtual int RemoveSink(intptr_t handle) = 0;
  // Sends `length` bytes of a request packet on a subscription (flags
  // FOLVANE_SEND_PACKET), or drops its requests (NULL, 0, FOLVANE_SEND_RESET).
  // The bytes are copied; answers come later through the sink's OnData.
  virtual int SendRequest(intptr_t handle, const void* data, int length, int reserved, int flags) = 0;
  // Flags of a security (bit 0: a depositary receipt of the CDR kind).
  virtual int GetSecurityFlags(const CodeInfo* code) = 0;
  // Kind of a security (non-zero: a depositary receipt of the GDR kind).
  virtual int GetSecurityKind(const CodeInfo* code) = 0;
  // Runs the data engine's own hot-key action.
  virtual void RunHotKeyAction() = 0;
  // The securities of the market `codeType` (as the engine lists them; some
  // may have an empty name) into `out`, which is emptied first. Returns the
  // count.
  virtual int GetStockUserInfo(int codeType, std::vector<StockUserInfo>& out, int reserved1,
                               int reserved2) = 0;
  // The records of the codes the engine knows, in the order of `codes`, into
  // `out` (emptied first); unknown codes are left out. Returns the count.
  virtual int ResolveCodes(const std::vector<CodeInfo>& codes, std::vector<StockUserInfo>& out,
                           int reserved) = 0;
  // Fills `out` with the record of `code`; FALSE (with `out` untouched) when
  // the engine does not know it or an argument is NULL.
  virtual BOOL GetStockInfo(const CodeInfo* code, StockUserInfo* out) = 0;
  // The codes of the block `code` belongs to, the security itself among
  // them, into `out` (emptied first). Returns the count, 0 when none.
  virtual int GetBlockMembers(const CodeInfo* code, std::vector<CodeInfo>& out) = 0;

 protected:
  ~IQXFVEngine() = default;
};
