#pragma once
// Trading from a quote diagram: the diagram foundation library "Quillon"
// that the diagram holder links. It opens the trade ticket of the host's
// trading client for a security; what follows (confirmation, order) is the
// trading client's.

#include <string>

#include "libs/platform/types.h"

class CQXBizDialog;
struct CodeInfo;

class QX_API CDiagramToTrade {
 public:
  // A quick trade: buy 1 buys, 0 sells; `price` is the limit price text,
  // empty for the ticket's own price. `owner` and `code` are borrowed for
  // the call; `owner` may be NULL.
  static void QuoteQuickTrade(CQXBizDialog* owner, int buy, const std::string& price, const CodeInfo* code);
  // Cancels the open orders through the trading client.
  static void CancelTradeOrder(CQXBizDialog* owner);
};
