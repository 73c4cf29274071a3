/*
 * Runs an update as background steps that a caller starts and then polls through GetUpdateState
 * and the result getters. A starter sets the busy state, StartStep runs the step's body on a
 * worker under m_stepLock, and the body reports its outcome through EndStep. The version check has
 * to come first, because it creates m_pTester, from which the log, list and configuration steps
 * take their server. DownloadList then loads m_pFileList, on which DownloadFiles works. The
 * configuration update has its own list, serial number and finished flag, and leaves the step
 * state alone.
 */
#include "modules/updater/update_obj.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>

#include "libs/common/module_logger.h"
#include "libs/platform/msgbox.h"
#include "libs/platform/path.h"
#include "modules/updater/ask_user_dlg.h"
#include "modules/updater/connection.h"
#include "modules/updater/encrypt_xml_doc.h"
#include "modules/updater/server_tester.h"
#include "modules/updater/update_helper.h"
#include "modules/updater/update_log.h"
#include "modules/updater/worker_registry.h"

// Holds the serial number per thread, so EndStep can tell which step is calling without every step
// body passing the number along.
const qx::CThreadSlot<unsigned> CUpdateObj::s_serial;

namespace {

constexpr int kTesterTimeoutSeconds = 5;
constexpr int kFlagTimeoutSeconds = 5;
constexpr int kLogTimeoutSeconds = 10;
constexpr int kListTimeoutSeconds = 60;
constexpr int kConfigListTimeoutSeconds = 5;

bool SplitVersion(const char* text, int out[3]) {
  std::vector<std::string> parts;
  if (CUpdateHelper::SplitParam(text, parts, '.') != 3) return false;
  for (int i = 0; i < 3; ++i) out[i] = atoi(parts[i].c_str());
  return true;
}

}  // namespace

// ---- life cycle and states ----

CUpdateObj::CUpdateObj() : m_pFileList(new CUpdateList), m_pConfigList(new CUpdateList) {
  // Both lists are of one class. The flag switches this one to the rules and the staging folder of
  // configuration files.
  m_pConfigList->SetConfigFlag(1);
  // Gives GetSilentUpdateTime a defined answer before a check has computed one.
  m_tSilentUpdate = time(nullptr);
}

CUpdateObj::~CUpdateObj() {
  if (m_nLockFd >= 0) close(m_nLockFd);  // releases the lock
}

// The steps call this before they touch the installation. The first success keeps the descriptor,
// and later calls return at once. The callers run under m_stepLock, so m_nLockFd needs no lock of
// its own.
bool CUpdateObj::HoldInstallation() {
  if (m_nLockFd >= 0) return true;
  const std::string path = CUpdateHelper::GetCurrentDir() + "/update.lock";
  std::string native;
  int fd = -1;
  // O_NOFOLLOW refuses a symbolic link in the place of the lock file, and O_CLOEXEC keeps a
  // started program from inheriting the descriptor and the lock with it. The file itself stays on
  // disk; only the flock on it counts, so a file left by an earlier run blocks nobody.
  if (qx::ToNativePath(path.c_str(), native) == ERROR_SUCCESS)
    fd = open(native.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    QXLOG(LOG_LEVEL_ERROR, "升级服务无法打开升级锁文件%s", path.c_str());
    return false;
  }
  // LOCK_NB makes a second update fail at once instead of waiting. The lock belongs to the opened
  // file, not to the process, so another object in this process that opens the file again is
  // refused too.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    QXLOG(LOG_LEVEL_ERROR, "升级服务正在进行升级:另一个升级占用着安装目录");
    return false;
  }
  m_nLockFd = fd;
  return true;
}

void CUpdateObj::Release() {
  // fetch_sub returns the count before the subtraction, so 1 means that the last reference has
  // just been given back.
  if (m_nRef.fetch_sub(1) == 1) delete this;
}

eUpdateState CUpdateObj::GetUpdateState() {
  qx::CsLock lock(m_csState);
  return m_eState;
}

void CUpdateObj::SetUpdateState(eUpdateState state) {
  qx::CsLock lock(m_csState);
  m_eState = state;
}

void CUpdateObj::StartStep(UINT (*proc)(void*)) {
  unsigned serial;
  {
    qx::CsLock lock(m_csState);
    // The configuration update counts on its own serial, so it does not make a running step look
    // overtaken, nor the other way round. For the other steps the starter has already raised the
    // number.
    serial = proc == &ThreadUpdateConfig ? ++m_nConfigSerial : m_nStepSerial;
  }
  // The reference is taken before the worker exists. If the worker took it itself, a Release by
  // the caller could free the object first.
  AddRef();
  bool started = qx::CWorkerRegistry::Instance().Start([this, proc, serial] {
    s_serial.Set(serial);
    {
      // The inner block gives up the lock before Release is called. Release may delete the object
      // together with m_stepLock, and unlocking after that would touch freed memory.
      std::lock_guard<std::mutex> step(m_stepLock);
      proc(this);
    }
    Release();
  });
  if (started) return;
  // No thread: the step ends at once, as a failed one.
  s_serial.Set(serial);
  // EndStep compares the serial number of the calling thread, which is why it was set on this
  // thread just above. Without these calls a caller polling for the end state would wait forever.
  if (proc == &ThreadCheckVersion) EndCheck(0);
  if (proc == &ThreadLoadLog) EndStep(nullptr, 0, UPDATE_STATE_LOG_LOADED);
  if (proc == &ThreadDownloadList) EndStep(&m_nListResult, 0, UPDATE_STATE_LIST_DOWNLOADED);
  if (proc == &ThreadDownloadFiles) EndStep(&m_nFilesResult, 0, UPDATE_STATE_FILES_DOWNLOADED);
  if (proc == &ThreadUpdateConfig) m_nConfigFinished.store(1);
  // Gives back the reference meant for the worker that never ran.
  Release();
}

void CUpdateObj::EndStep(std::atomic<int>* result, int value, eUpdateState state) {
  qx::CsLock lock(m_csState);
  // If a list download runs as step 3 and a version check is then started as step 4, the worker of
  // step 3 finds 3 against 4 and leaves without writing.
  if (s_serial.Get() != m_nStepSerial) return;
  // The result is stored before the state and under the same lock, so a caller that sees the end
  // state finds the result in place. A null result is for a step that has only a state to report.
  if (result) result->store(value);
  m_eState = state;
}

void CUpdateObj::EndCheck(int result) {
  EndStep(&m_nCheckResult, result, UPDATE_STATE_CHECKED);
}

void CUpdateObj::CheckVersion() {
  {
    qx::CsLock lock(m_csState);
    ++m_nStepSerial;
    // The busy state is set before the worker starts, so a caller that polls right away does not
    // take the end state of an earlier step for this one. The other step starters keep the same
    // order.
    m_eState = UPDATE_STATE_CHECKING;
  }
  StartStep(&ThreadCheckVersion);
}

void CUpdateObj::LoadLog() {
  {
    qx::CsLock lock(m_csState);
    ++m_nStepSerial;
    m_eState = UPDATE_STATE_LOG_LOADING;
  }
  StartStep(&ThreadLoadLog);
}

void CUpdateObj::DownloadList() {
  {
    qx::CsLock lock(m_csState);
    ++m_nStepSerial;
    m_eState = UPDATE_STATE_LIST_DOWNLOADING;
  }
  StartStep(&ThreadDownloadList);
}

void CUpdateObj::DownloadFiles(HWND hwnd) {
  // A null window keeps the one set by an earlier call. It is stored before the step starts, so
  // the first progress message already has its target.
  if (hwnd) m_pFileList->SetProgressWindow(hwnd);
  {
    qx::CsLock lock(m_csState);
    ++m_nStepSerial;
    m_eState = UPDATE_STATE_FILES_DOWNLOADING;
  }
  StartStep(&ThreadDownloadFiles);
}

void CUpdateObj::DownloadFilesTerminate() {
  qx::CsLock lock(m_csState);
  m_nFilesResult.store(0);
  m_eState = UPDATE_STATE_FILES_DOWNLOADED;
}

void CUpdateObj::UpdateConfig() {
  // Cleared before the worker starts, so a poll in between does not see the 1 of an earlier run.
  m_nConfigFinished.store(0);
  StartStep(&ThreadUpdateConfig);
}

eUpdateType CUpdateObj::CheckVersionResult() {
  return static_cast<eUpdateType>(m_nCheckResult.load());
}
int CUpdateObj::DownloadListResult() {
  return m_nListResult.load();
}
int CUpdateObj::DownloadFilesResult() {
  return m_nFilesResult.load();
}
int CUpdateObj::IsUpdateConfigFinished() {
  return m_nConfigFinished.load();
}
int CUpdateObj::GetUpdateConfigCount() {
  return m_nConfigCount.load();
}
int CUpdateObj::IsUseConfigUpdate() {
  return m_nUseConfigUpdate.load();
}
int CUpdateObj::AskUserUpdateResult() {
  return m_nUserAnswer.load();
}
void CUpdateObj::EnableAskUserDialog(int enable) {
  m_nAskDialog.store(enable);
}

time_t CUpdateObj::GetSilentUpdateTime() {
  qx::CsLock lock(m_csData);
  return m_tSilentUpdate;
}

std::vector<LOGITEM> CUpdateObj::GetLogItems() {
  qx::CsLock lock(m_csData);
  // The caller gets a copy, because a worker may add to the vector as soon as the lock is gone.
  return m_vecLogItems;
}

void CUpdateObj::GetVersions(int installed[3], int offered[3]) {
  // One hold covers both copies, so no version is read while a check has written only some of its
  // numbers.
  qx::CsLock lock(m_csData);
  for (int i = 0; i < 3; ++i) {
    installed[i] = m_nInstalled[i];
    offered[i] = m_nOffered[i];
  }
}

// StartStep recognises a step by the address of its function, so each step needs a separate one
// even though they differ only in the body they call.
UINT CUpdateObj::ThreadCheckVersion(void* object) {
  QX_FUNC_TRACE("%s", "");
  static_cast<CUpdateObj*>(object)->CheckVersionImpl(0);
  return 0;
}

UINT CUpdateObj::ThreadLoadLog(void* object) {
  QX_FUNC_TRACE("%s", "");
  static_cast<CUpdateObj*>(object)->LoadLogImpl();
  return 0;
}

UINT CUpdateObj::ThreadDownloadList(void* object) {
  QX_FUNC_TRACE("%s", "");
  static_cast<CUpdateObj*>(object)->DownloadListImpl();
  return 0;
}

UINT CUpdateObj::ThreadDownloadFiles(void* object) {
  QX_FUNC_TRACE("%s", "");
  static_cast<CUpdateObj*>(object)->DownloadFilesImpl();
  return 0;
}

UINT CUpdateObj::ThreadUpdateConfig(void* object) {
  QX_FUNC_TRACE("%s", "");
  static_cast<CUpdateObj*>(object)->UpdateConfigImpl();
  return 0;
}

int CUpdateObj::RandomDelay(int delayTime) {
  // Also keeps zero and negative values from the modulus below. A DelayTime of 30 gives 0 to 29.
  if (delayTime < 2) return 0;
  // Seeded per process, so that clients with one DelayTime spread their load.
  static std::mutex lock;
  static std::mt19937 engine{std::random_device{}()};
  // The engine is shared by all objects of the process and changes with each draw, so draws must
  // not overlap.
  std::lock_guard<std::mutex> hold(lock);
  return static_cast<int>(engine() % static_cast<unsigned>(delayTime));
}

time_t CUpdateObj::Now() {
  return time(nullptr);
}

// ---- version check ----

void CUpdateObj::LoadServerConfig() {
  CEncryptXMLDoc doc;
  const std::string path = CUpdateHelper::GetCurrentDir() + "/config/update_server.xml";
  // A file that does not load adds nothing. The function only appends, so the caller empties
  // m_vecServers first.
  if (!doc.LoadDocument(path.c_str(), 1)) return;
  for (pugi::xml_node server = doc.RootElement().first_child(); server; server = server.next_sibling()) {
    // Skips comments and text between the elements. The element's name is not looked at.
    if (server.type() != pugi::node_element) continue;
    UP_SERVER_CFG cfg;
    cfg.strAddress = server.attribute("address").value();
    cfg.nPort = server.attribute("port").as_int(80);
    m_vecServers.push_back(cfg);
  }
}

int CUpdateObj::SaveServerConfig(std::vector<UP_SERVER_CFG>& list) {
  CEncryptXMLDoc doc;
  pugi::xml_node root = doc.append_child("root");
  for (const UP_SERVER_CFG& cfg : list) {
    pugi::xml_node server = root.append_child("server");
    // LoadServerConfig reads back only the address and the port; this attribute plays no part
    // there.
    server.append_attribute("type") = "http";
    server.append_attribute("address") = cfg.strAddress.c_str();
    server.append_attribute("port") = cfg.nPort;
  }
  const std::string path = CUpdateHelper::GetCurrentDir() + "/config/update_server.xml";
  return doc.SaveDocument(path.c_str(), 1);
}

void CUpdateObj::LoadProxyInfo() {
  CEncryptXMLDoc doc;
  const std::string path = CUpdateHelper::GetCurrentDir() + "/config/ServerUser.xml";
  if (!doc.LoadDocument(path.c_str(), 1)) return;
  pugi::xml_node proxy = doc.RootElement().child("Proxy");
  if (!proxy || proxy.attribute("enable").as_int(0) == 0) return;
  pugi::xml_node addr = proxy.child("addr");
  if (!addr) return;
  const int type = addr.attribute("type").as_int(1);
  // Type 0 is SOCKS4 and 2 is SOCKS5. Any other number, and a missing attribute through its
  // default of 1, means HTTP.
  m_proxy.nType = type == 0 ? UP_PROXY_SOCKS4 : type == 2 ? UP_PROXY_SOCKS5 : UP_PROXY_HTTP;
  m_proxy.strAddress = addr.attribute("IP").value();
  m_proxy.nPort = addr.attribute("port").as_int(0);
  m_proxy.strUser = addr.attribute("username").value();
  m_proxy.strPassword = addr.attribute("userpwd").value();
  // This address stands for no proxy. The whole record is reset, so the user name and password
  // read just above go as well.
  if (m_proxy.strAddress == "0.0.0.0") m_proxy = UP_PROXY_CFG();
}

int CUpdateObj::IsServerListUpdated(std::vector<UP_SERVER_CFG>& current,
                                    std::vector<UP_SERVER_CFG>& received) {
  // A flag file that names no servers is no reason to drop the saved list.
  if (received.empty()) return 0;
  std::vector<bool> taken(received.size(), false);
  bool unmatched = false;
  for (const UP_SERVER_CFG& cfg : current) {
    bool found = false;
    for (size_t i = 0; i < received.size() && !found; ++i) {
      // Each received server can be matched only once, so order does not matter but duplicates do.
      // A, B against B, A is unchanged. A, A against A, B is a change: the first A takes the only
      // match and the second finds none.
      if (!taken[i] && received[i] == cfg) found = taken[i] = true;
    }
    if (!found) unmatched = true;
  }
  // A received server that nothing took is a new one.
  for (bool t : taken) unmatched = unmatched || !t;
  return unmatched ? 1 : 0;
}

void CUpdateObj::CheckVersionImpl(int rerun) {
  QX_FUNC_TRACE("%s", "");
  const std::string exeFolder = CUpdateHelper::GetCurrentDir();
  const std::string temp = exeFolder + "/temp_update_flag.xml";
  if (!HoldInstallation()) {
    EndCheck(0);
    return;
  }
  // Each run measures the servers of the file as it stands (a re-run reads
  // the list it has just saved, without the first run's entries).
  m_vecServers.clear();
  LoadServerConfig();
  LoadProxyInfo();

  // The file lists hold a borrowed pointer to the tester destroyed here. The steps that use a list
  // therefore hand it the current tester again before they work with it.
  m_pTester.reset();
  if (m_proxy.nType != UP_PROXY_HTTP) {
    m_pTester = std::make_unique<CServerTester>();
  } else {
    m_pTester = std::make_unique<CWinINetSvrTester>();
  }
  m_pTester->SetProxy(m_proxy);
  m_pTester->SetServers(m_vecServers);
  m_pTester->TestServers(kTesterTimeoutSeconds);
  const UP_SERVER_CFG best = m_pTester->GetBestServer();
  QXLOG(LOG_LEVEL_INFO, "GetBestServer：%s", qx::RedactUrl(best.strAddress).c_str());
  if (best.strAddress.empty()) {
    EndCheck(0);
    return;
  }

  CConnection connection;
  connection.SetProxy(m_proxy);
  // The result of the request is not looked at; the load below decides. A file left by an earlier
  // run would otherwise pass for a fresh answer.
  qx::RemoveFile(temp);
  const std::string url = best.strAddress + "/update_flag.xml";
  connection.Request(url.c_str(), best.nPort, temp.c_str(), kFlagTimeoutSeconds, 0);
  CEncryptXMLDoc flag;
  if (!flag.LoadDocument(temp.c_str(), 1)) {
    QXLOG(LOG_LEVEL_ERROR, "升级服务未获得到旗标文件");
    qx::RemoveFile(temp);
    EndCheck(0);
    return;
  }
  pugi::xml_node root = flag.RootElement();
  if (!root) {
    QXLOG(LOG_LEVEL_ERROR, "旗标文件错误");
    qx::RemoveFile(temp);
    EndCheck(0);
    return;
  }
  const std::string version = root.attribute("ver").value();
  // A flag file without this attribute leaves the earlier setting as it is.
  if (pugi::xml_attribute use = root.attribute("UseConfigUpdate")) m_nUseConfigUpdate.store(use.as_int(0));
  const int delayTime = root.attribute("DelayTime").as_int(0);
  std::vector<UP_SERVER_CFG> received;
  for (pugi::xml_node server = root.child("server"); server; server = server.next_sibling("server")) {
    UP_SERVER_CFG cfg;
    cfg.strAddress = server.attribute("address").value();
    cfg.nPort = server.attribute("port").as_int(80);
    received.push_back(cfg);
  }
  std::vector<qx::SilentWindow> windows;
  for (pugi::xml_node w = root.child("forbidden_time"); w; w = w.next_sibling("forbidden_time"))
    windows.push_back({w.attribute("start").value(), w.attribute("end").value()});

  if (IsServerListUpdated(m_vecServers, received)) {
    // Only a server reached over https may change the list, and only to
    // servers reached over https.
    bool trusted = qx::UrlScheme(best.strAddress) == "https";
    for (const UP_SERVER_CFG& cfg : received) trusted = trusted && qx::UrlScheme(cfg.strAddress) == "https";
    // A refused list does not fail the check: the versions are still compared below, with the
    // saved servers unchanged.
    if (!trusted) {
      QXLOG(LOG_LEVEL_ERROR, "升级服务不接受非https的服务器列表");
    } else if (SaveServerConfig(received) && !rerun) {
      qx::RemoveFile(temp);
      // The check starts over so that the best server is chosen from the list just saved. The
      // argument limits this to one repeat; servers whose flag files name different lists could
      // otherwise send the check round without end. It is a direct call, because this worker
      // already holds the step lock.
      CheckVersionImpl(1);
      return;
    }
  }

  int result = 0;
  int offered[3] = {0, 0, 0};
  int installed[3] = {0, 0, 0};
  bool haveInstalled = false;
  if (SplitVersion(version.c_str(), offered)) {
    CEncryptXMLDoc list;
    const std::string installedList = exeFolder + "/config/update.xml";
    if (!list.LoadDocument(installedList.c_str(), 1)) {
      // Without a readable installed list there is nothing to compare, and the offer counts as
      // result 1. A list that loads but has no usable version leaves 0, which means no update.
      result = 1;
    } else if (list.RootElement() &&
               SplitVersion(list.RootElement().attribute("sysversion").value(), installed)) {
      haveInstalled = true;
      result = qx::CompareUpdateVersions(installed, offered);
    }
    // This hold ends with the block, before EndCheck takes m_csState, so the two locks are never
    // held together.
    qx::CsLock lock(m_csData);
    for (int i = 0; i < 3; ++i) m_nOffered[i] = offered[i];
    if (haveInstalled) {
      for (int i = 0; i < 3; ++i) m_nInstalled[i] = installed[i];
    }
  }
  if (result == 1 || result == 2) {
    // Computed before the lock is taken, to keep the hold short. The other results leave the
    // earlier time in place.
    const time_t silent = qx::ComputeSilentUpdateTime(Now(), RandomDelay(delayTime), windows);
    qx::CsLock lock(m_csData);
    m_tSilentUpdate = silent;
  }
  qx::RemoveFile(temp);
  // Comes last, because a caller that sees the checked state may read the versions and the silent
  // time at once.
  EndCheck(result);
}

// ---- update log and question ----

void CUpdateObj::LoadLogImpl() {
  QX_FUNC_TRACE("%s", "");
  // There is no tester until a version check has run. The step has no result of its own, so a
  // failure shows only in that no log items are added.
  if (!m_pTester || !HoldInstallation()) {
    EndStep(nullptr, 0, UPDATE_STATE_LOG_LOADED);
    return;
  }
  const UP_SERVER_CFG best = m_pTester->GetBestServer();
  if (best.strAddress.empty()) {
    EndStep(nullptr, 0, UPDATE_STATE_LOG_LOADED);
    return;
  }
  const std::string temp = CUpdateHelper::GetCurrentDir() + "/temp_log_file.txt";
  CConnection connection;
  connection.SetProxy(m_proxy);
  qx::RemoveFile(temp);
  const std::string url = best.strAddress + "/update_log.txt";
  if (connection.Request(url.c_str(), best.nPort, temp.c_str(), kLogTimeoutSeconds, 0)) {
    std::string bytes;
    if (qx::ReadWholeFile(temp, bytes)) {
      std::vector<LOGITEM> items = qx::ParseUpdateLog(bytes);
      qx::CsLock lock(m_csData);
      m_vecLogItems.insert(m_vecLogItems.end(), items.begin(), items.end());
    }
    qx::RemoveFile(temp);
  }
  EndStep(nullptr, 0, UPDATE_STATE_LOG_LOADED);
}

int CUpdateObj::AskUserUpdate(HWND parent, int mode) {
  int installed[3], offered[3];
  std::vector<LOGITEM> items;
  {
    // Everything is copied under a short hold. The dialog below stays open as long as the user
    // likes, and a worker would wait on m_csData all that time.
    qx::CsLock lock(m_csData);
    for (int i = 0; i < 3; ++i) {
      installed[i] = m_nInstalled[i];
      offered[i] = m_nOffered[i];
    }
    items = m_vecLogItems;
  }
  const int checkResult = m_nCheckResult.load();
  const std::string text = qx::BuildUpdateText(items, installed, offered);
  const std::string question = qx::BuildUpdateQuestion(mode, checkResult, installed, offered);
  int answer;
  // With a mode other than 0, results 2 and 3 ask the user, result 1 is accepted without a dialog
  // and anything else is answered 0. Mode 0 ignores the result: it asks when the dialog is enabled
  // and otherwise answers 1. An ending of the dialog other than IDYES counts as no.
  if (mode != 0 && (checkResult == 3 || checkResult == 2)) {
    answer = CAskUserDlg(parent, text, question).DoModal() == IDYES ? 1 : 0;
  } else if (mode != 0) {
    answer = checkResult == 1 ? 1 : 0;
  } else if (m_nAskDialog.load()) {
    answer = CAskUserDlg(parent, text, question).DoModal() == IDYES ? 1 : 0;
  } else {
    answer = 1;
  }
  m_nUserAnswer.store(answer);
  return answer;
}

// ---- file list and files ----

void CUpdateObj::DownloadListImpl() {
  QX_FUNC_TRACE("%s", "");
  const std::string exeFolder = CUpdateHelper::GetCurrentDir();
  if (!HoldInstallation()) {
    EndStep(&m_nListResult, 0, UPDATE_STATE_LIST_DOWNLOADED);
    return;
  }
  // Nothing is written or deleted through a link at the staging folder or
  // its config folder.
  if (!qx::HasNoLinksBelow(exeFolder, "updatetemp/config/update.xml")) {
    QXLOG(LOG_LEVEL_ERROR, "升级服务暂存目录是链接:%s", (exeFolder + "/updatetemp").c_str());
    EndStep(&m_nListResult, 0, UPDATE_STATE_LIST_DOWNLOADED);
    return;
  }
  // The list about to be fetched must never stand beside an old marker.
  qx::RemoveFile(exeFolder + "/updatetemp/config/ready4copy");
  // Tested only after the marker is gone, so a step that fails here leaves no marker behind
  // either.
  if (!m_pTester) {
    EndStep(&m_nListResult, 0, UPDATE_STATE_LIST_DOWNLOADED);
    return;
  }
  m_pFileList->SetTester(m_pTester.get());
  m_pFileList->SetProxy(m_proxy);
  const UP_SERVER_CFG best = m_pTester->GetBestServer();
  if (best.strAddress.empty()) {
    EndStep(&m_nListResult, 0, UPDATE_STATE_LIST_DOWNLOADED);
    return;
  }
  // Under the staging folder the list has the same relative path, "config/update.xml", at which
  // CheckVersionImpl reads the installed one.
  std::string target = exeFolder + "/updatetemp/config";
  CUpdateHelper::CheckPath(target.c_str());
  target += "/update.xml";
  CConnection connection;
  connection.SetProxy(m_proxy);
  const std::string url = best.strAddress + "/update.xml";
  // Stays 0 when the request fails, and the list is then not loaded.
  int result = 0;
  // The step succeeds only with a list that loads: an error page or a
  // damaged list is a failure here, not later.
  if (connection.Request(url.c_str(), best.nPort, target.c_str(), kListTimeoutSeconds, 0))
    result = m_pFileList->LoadList(target.c_str());
  EndStep(&m_nListResult, result, UPDATE_STATE_LIST_DOWNLOADED);
}

void CUpdateObj::DownloadFilesImpl() {
  QX_FUNC_TRACE("%s", "");
  // A version check made since the list was loaded has replaced the tester, so the list's borrowed
  // pointer is renewed before it is used.
  if (m_pTester) m_pFileList->SetTester(m_pTester.get());
  const int result = HoldInstallation() ? m_pFileList->DownloadFiles() : 0;
  EndStep(&m_nFilesResult, result, UPDATE_STATE_FILES_DOWNLOADED);
}

// ---- configuration update ----

void CUpdateObj::UpdateConfigImpl() {
  QX_FUNC_TRACE("%s", "");
  const unsigned serial = s_serial.Get();
  // EndStep knows only the serial of the steps, so this body makes the same test on its own
  // counter before it writes the count or the flag.
  auto current = [this, serial] {
    qx::CsLock lock(m_csState);
    return serial == m_nConfigSerial;
  };
  if (current()) m_nConfigCount.store(0);
  const std::string exeFolder = CUpdateHelper::GetCurrentDir();
  const std::string staging = exeFolder + "/updateconfigtemp";
  int count = 0;
  if (m_pTester && HoldInstallation()) {
    m_pConfigList->SetTester(m_pTester.get());
    m_pConfigList->SetProxy(m_proxy);
    const UP_SERVER_CFG best = m_pTester->GetBestServer();
    // Starts from an empty folder. The loop below installs whatever it finds there under an
    // entry's name, so a file left by a stopped run could otherwise be copied.
    CUpdateHelper::RemoveDir(staging.c_str());
    CUpdateHelper::CheckPath(staging.c_str());
    const std::string listFile = staging + "/config_update.xml";
    CConnection connection;
    connection.SetProxy(m_proxy);
    const std::string url = best.strAddress + "/config_update/config_update.xml";
    if (connection.Request(url.c_str(), best.nPort, listFile.c_str(), kConfigListTimeoutSeconds, 0) &&
        m_pConfigList->LoadList(listFile.c_str()) && m_pConfigList->DownloadFiles()) {
      // The files installed are those of the list as it was loaded and
      // checked (only configuration files under "config/").
      for (const UPDATE_FILE_ENTRY& entry : m_pConfigList->Entries()) {
        const std::string relative = entry.strPath + entry.strName;
        // The target lies in the installation and not in the staging folder, so its own path is
        // tested just before it is written. A refused entry is logged and skipped, and the others
        // still go through.
        if (!qx::IsContainedRelativePath(relative) || !qx::HasNoLinksBelow(exeFolder, relative)) {
          QXLOG(LOG_LEVEL_ERROR, "升级服务文件列表中的文件越出目录:%s", relative.c_str());
          continue;
        }
        const std::string source = qx::JoinPath(staging, relative);
        // An entry without a staged file is passed over without an error and is not counted.
        if (!qx::FileExists(source)) continue;
        CUpdateHelper::CheckPath(qx::JoinPath(exeFolder, entry.strPath).c_str());
        if (qx::ReplaceFileWithCopy(source, qx::JoinPath(exeFolder, relative))) {
          ++count;
        } else {
          QXLOG(LOG_LEVEL_ERROR, "升级服务复制配置文件%s出错", relative.c_str());
        }
      }
    }
  }
  CUpdateHelper::RemoveDir(staging.c_str());
  if (current()) {
    // The count is stored before the flag, because a caller that sees the flag reads the count
    // next.
    m_nConfigCount.store(count);
    m_nConfigFinished.store(1);
  }
}

// ---- version arithmetic ----

namespace qx {

// The equality tests keep a lower part from counting when a higher one is already newer. From
// 2.5.0, an offer of 3.0.0 is mandatory, 2.6.0 is minor and 2.5.1 is a build. An offer of 1.6.0 is
// none, although its second number is larger.
eUpdateType CompareUpdateVersions(const int installed[3], const int offered[3]) {
  if (installed[0] < offered[0]) return UPDATE_TYPE_MANDATORY;
  if (installed[0] == offered[0] && installed[1] < offered[1]) return UPDATE_TYPE_MINOR;
  if (installed[0] == offered[0] && installed[1] == offered[1] && installed[2] < offered[2])
    return UPDATE_TYPE_BUILD;
  return UPDATE_TYPE_NONE;
}

time_t ComputeSilentUpdateTime(time_t now, int delay, const std::vector<SilentWindow>& windows) {
  struct tm local {};
  localtime_r(&now, &local);
  // Minutes after today's midnight, on 64 bits: a flag file's hours and
  // minutes can be any numbers.
  int64_t m = int64_t{local.tm_hour} * 60 + local.tm_min + delay;
  for (const SilentWindow& w : windows) {
    std::vector<std::string> start, end;
    if (CUpdateHelper::SplitParam(w.start.c_str(), start, ':') != 2 ||
        CUpdateHelper::SplitParam(w.end.c_str(), end, ':') != 2)
      continue;
    const int64_t s = int64_t{atoi(start[0].c_str())} * 60 + atoi(start[1].c_str());
    const int64_t e = int64_t{atoi(end[0].c_str())} * 60 + atoi(end[1].c_str());
    // At 22:50 with a delay of 20, m is 1390. A window from 23:00 to 23:30 spans 1380 to 1410, so
    // m becomes 1430, which is 23:50. The loop makes one pass, so a moved time is tested only
    // against the windows that follow.
    if (s <= m && m <= e) m = e + delay;
  }
  // No silent time lies more than a year ahead (or before today).
  constexpr int64_t kYearMinutes = 366 * 24 * 60;
  // The upper bound is 527040 minutes, so the cast to int below cannot overflow.
  m = std::clamp<int64_t>(m, 0, kYearMinutes);
  struct tm at = local;
  at.tm_hour = 0;
  // mktime carries minutes above 59 into hours and days: 1430 becomes 23:50 and 1500 becomes 01:00
  // on the next day.
  at.tm_min = static_cast<int>(m);
  // Lets mktime work out whether daylight saving time holds at the target time, which may differ
  // from now.
  at.tm_isdst = -1;
  return mktime(&at);
}

}  // namespace qx
