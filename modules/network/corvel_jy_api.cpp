/*
 * Resolves the trade library's exports into static function pointers as one all-or-nothing step.
 * LoadAPI looks every name up into locals, checks them, and only then fills the class's pointers
 * and raises the flag that IsLoaded reads. A failure leaves the pointers null and the flag down,
 * so a later call starts again from the module lookup. Once IsLoaded has returned true, a thread
 * can read the pointers without taking the lock.
 */
#include "modules/network/corvel_jy_api.h"

#include <atomic>
#include <mutex>

#include "libs/common/host_lookup.h"
#include "libs/common/module_logger.h"
#include "libs/platform/module.h"

namespace {

// Set (after the functions) once the binding is done.
std::atomic<bool> g_bLoaded{false};

// The cast is unchecked: F has to match the export's real signature and calling convention. A name
// the library does not export gives null.
template <class F>
F Find(HMODULE module, const char* name) {
  return reinterpret_cast<F>(GetProcAddress(module, name));
}

}  // namespace

PFN_twei_create_ei CorvelJYAPI::twei_create_ei = nullptr;
PFN_twei_set_proxy CorvelJYAPI::twei_set_proxy = nullptr;
PFN_twei_connect CorvelJYAPI::twei_connect = nullptr;
PFN_twei_write_mesg CorvelJYAPI::twei_write_mesg = nullptr;
PFN_twei_read_mesg CorvelJYAPI::twei_read_mesg = nullptr;
PFN_twei_destroy_ei CorvelJYAPI::twei_destroy_ei = nullptr;
PFN_twpm_create_pm CorvelJYAPI::twpm_create_pm = nullptr;
PFN_twpm_destroy_pm CorvelJYAPI::twpm_destroy_pm = nullptr;
PFN_twpm_parse_proto_mesg CorvelJYAPI::twpm_parse_proto_mesg = nullptr;
PFN_twpm_compose CorvelJYAPI::twpm_compose = nullptr;
PFN_twpm_get_header_value CorvelJYAPI::twpm_get_header_value = nullptr;
PFN_twpm_set_header_value CorvelJYAPI::twpm_set_header_value = nullptr;
PFN_twpm_get_proto_unit CorvelJYAPI::twpm_get_proto_unit = nullptr;
PFN_twpm_push_back_proto_unit CorvelJYAPI::twpm_push_back_proto_unit = nullptr;
PFN_QX_GetConnInfo CorvelJYAPI::QX_GetConnInfo = nullptr;

bool CorvelJYAPI::IsLoaded() {
  // The acquire pairs with the release in LoadAPI, so a thread that reads true here also sees
  // every pointer stored before it.
  return g_bLoaded.load(std::memory_order_acquire);
}

bool CorvelJYAPI::LoadAPI() {
  // Made before any thread can ask: two first connectors bind one after the other.
  static std::mutex s_lock;
  std::lock_guard<std::mutex> guard(s_lock);
  // Tested under the lock: a thread that waited while another one bound returns here and does not
  // rewrite pointers already in use.
  if (IsLoaded()) return true;
  QX_FUNC_TRACE("%s", "");
  HMODULE library = HostGetModuleHandle("Tradwire.dll");
  if (!library) {
    QXLOG(LOG_LEVEL_ERROR, "加载Tradwire.dll失败！");
    return false;
  }
  // The results stay in locals until all are checked, so a library lacking one required export
  // never leaves the class half bound.
  const auto createEi = Find<PFN_twei_create_ei>(library, "twei_create_ei");
  const auto setProxy = Find<PFN_twei_set_proxy>(library, "twei_set_proxy");
  const auto connect = Find<PFN_twei_connect>(library, "twei_connect");
  const auto writeMesg = Find<PFN_twei_write_mesg>(library, "twei_write_mesg");
  const auto readMesg = Find<PFN_twei_read_mesg>(library, "twei_read_mesg");
  const auto destroyEi = Find<PFN_twei_destroy_ei>(library, "twei_destroy_ei");
  const auto createPm = Find<PFN_twpm_create_pm>(library, "twpm_create_pm");
  const auto destroyPm = Find<PFN_twpm_destroy_pm>(library, "twpm_destroy_pm");
  const auto parse = Find<PFN_twpm_parse_proto_mesg>(library, "twpm_parse_proto_mesg");
  const auto compose = Find<PFN_twpm_compose>(library, "twpm_compose");
  const auto getHeader = Find<PFN_twpm_get_header_value>(library, "twpm_get_header_value");
  const auto setHeader = Find<PFN_twpm_set_header_value>(library, "twpm_set_header_value");
  const auto getUnit = Find<PFN_twpm_get_proto_unit>(library, "twpm_get_proto_unit");
  const auto pushBack = Find<PFN_twpm_push_back_proto_unit>(library, "twpm_push_back_proto_unit");
  const auto connInfo = Find<PFN_QX_GetConnInfo>(library, "QX_GetConnInfo");
  // 14 of the 15 lookups decide the outcome; pushBack alone is not tested.
  if (!createEi || !setProxy || !connect || !writeMesg || !readMesg || !destroyEi || !createPm ||
      !destroyPm || !parse || !compose || !getHeader || !setHeader || !getUnit || !connInfo) {
    QXLOG(LOG_LEVEL_ERROR, "加载Tradwire.dll导出函数失败！");
    return false;
  }
  twei_create_ei = createEi;
  twei_set_proxy = setProxy;
  twei_connect = connect;
  twei_write_mesg = writeMesg;
  twei_read_mesg = readMesg;
  twei_destroy_ei = destroyEi;
  twpm_create_pm = createPm;
  twpm_destroy_pm = destroyPm;
  twpm_parse_proto_mesg = parse;
  twpm_compose = compose;
  twpm_get_header_value = getHeader;
  twpm_set_header_value = setHeader;
  twpm_get_proto_unit = getUnit;
  twpm_push_back_proto_unit = pushBack;
  QX_GetConnInfo = connInfo;
  // Has to stay after the last pointer store: raised earlier, it would let another thread call
  // through a null pointer.
  g_bLoaded.store(true, std::memory_order_release);
  return true;
}
