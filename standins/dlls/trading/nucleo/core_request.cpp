/*
 * Executes a request by taking the next scripted reply from the core and turning it into a one-row
 * data set, or into an error text when no answer is to arrive.
 */
#include "standins/dlls/trading/nucleo/core_request.h"

#include <cstdlib>

#include "standins/dlls/trading/nucleo/answer_data.h"
#include "standins/dlls/trading/nucleo/trading_core.h"

namespace qx::nucleo {

bool CCoreRequest::Execute(int timeOut) {
  Call("Execute", std::to_string(timeOut));
  // The last outcome is dropped first, so a failed repeat cannot show the earlier answer.
  m_answer.Reset();
  m_bSucceeded = false;
  INucleoControl::ItemReply reply{};
  std::string row;
  if (!Core()->TakeItemScript(m_nFunctionNo, m_sCalls, reply, row)) {
    m_sError = "no answer scripted for function " + std::to_string(m_nFunctionNo);
    return false;
  }
  switch (reply) {
    case INucleoControl::kItemSendFails:
      m_sError = "通讯连接失败！";
      return false;
    case INucleoControl::kItemNoAnswer:
      m_sError = "等待应答超时！";
      return false;
    case INucleoControl::kItemRefused:
      row = "error_no=-1;error_info=" + row;
      break;
    case INucleoControl::kItemFilled:
    case INucleoControl::kItemPartlyFilled: {
      long long amount = std::atoll(m_sQuantity.c_str());
      // From 200 up, half is cut down to whole hundreds: 500 gives 250, then 200. Below that it is
      // plain integer half: 150 gives 75. An empty quantity counts as 0.
      if (reply == INucleoControl::kItemPartlyFilled)
        amount = amount >= 200 ? amount / 2 / 100 * 100 : amount / 2;
      row = "error_no=0;entrust_no=" + std::to_string(Core()->NextEntrustNo()) +
            ";business_amount=" + std::to_string(amount);
      break;
    }
    case INucleoControl::kItemRow:
      break;
  }
  m_answer = AnswerDataOf(row);
  m_bSucceeded = true;  // answered: the data set tells whether the function succeeded
  return true;
}

}  // namespace qx::nucleo
