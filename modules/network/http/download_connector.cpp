#include "modules/network/http/download_connector.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

#include "libs/common/module_logger.h"
#include "libs/platform/file.h"
#include "libs/platform/thread.h"
#include "libs/platform/time.h"
#include "modules/network/http/http_engine.h"
#include "modules/network/http/url_encode.h"
#include "modules/network/module_pin.h"

namespace {

// Connect time-outs: FTP's is the download's own, HTTP's that of the
// system's URL functions.
constexpr long kFtpConnectTimeoutMs = 10000;
constexpr long kHttpConnectTimeoutMs = 60000;
// A transfer that moves nothing for this long fails.
constexpr long kStallSeconds = 30;
constexpr long kMaxRedirects = 10;

std::atomic<unsigned> g_tempCounter{0};

}  // namespace

// The cancel event: manual-reset, with a descriptor that is readable while
// it is set, so a worker waiting on its transfer wakes at once.
class CDownloadConnector::CancelSignal {
 public:
  CancelSignal() : m_nFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~CancelSignal() {
    if (m_nFd >= 0) close(m_nFd);
  }
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  void Set() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bSet.exchange(true)) return;
    const uint64_t one = 1;
    if (m_nFd >= 0 && write(m_nFd, &one, sizeof one) < 0) {
      // The flag alone still stops the workers at their next check.
    }
  }
  void Reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_bSet.exchange(false)) return;
    uint64_t value = 0;
    if (m_nFd >= 0 && read(m_nFd, &value, sizeof value) < 0) {
      // Nothing was pending.
    }
  }
  bool IsSet() const { return m_bSet.load(); }
  int Fd() const { return m_nFd; }

 private:
  std::mutex m_lock;  // orders Set and Reset
  const int m_nFd;
  std::atomic<bool> m_bSet{false};
};

struct CDownloadConnector::Shared {
  CancelSignal cancel;

  qx::CriticalSection csSession;
  int nSessionBase = 0;  // guarded by csSession: worker numbers below it belong to earlier runs

  qx::CriticalSection csReport;
  PFN_DownloadCallback pCallback = nullptr;  // guarded by csReport

  qx::CriticalSection csWon;  // guards the won state of each Run

  bool IsCurrent(int number) {
    {
      qx::CsLock lock(csSession);
      if (number < nSessionBase) return false;
    }
    return !cancel.IsSet();
  }
};

// What one run's workers share.
struct CDownloadConnector::Run {
  int nReportStatus = 0;  // guarded by Shared::csReport: the first non-zero status reported
  bool bWon = false;      // guarded by Shared::csWon: a worker's URL opened
  int nPending = 0;       // guarded by Shared::csWon: workers that have neither opened nor failed to
  int nOpenFailure = 0;   // guarded by Shared::csWon: the first failure to open, held back
};

struct CDownloadConnector::ThreadParam {
  std::shared_ptr<Shared> shared;
  std::shared_ptr<Run> run;
  int nIndex = 0;   // of the URL
  int nNumber = 0;  // session base + URL index
  std::string strUrl;
  std::string strTarget;
  HANDLE hThread = nullptr;  // owned by the download
};

// One worker's transfer.
class CDownloadConnector::Transfer {
 public:
  Transfer(const ThreadParam& param, bool ftp);
  ~Transfer();
  void Perform();
  // The URL failed to open: reported when no other URL of the run can open
  // (status 0: gone without a report of its own).
  void OpenFailed(int status);

 private:
  static size_t WriteProc(char* data, size_t size, size_t count, void* self);
  size_t Write(const char* data, size_t size);
  bool IsCurrent();
  void Report(int percent, double speed, int status);
  // The URL opened: claims the run, checks the length, creates the file.
  bool Open();
  int Percent() const;
  double Speed() const;
  void DeleteTemp();

  const ThreadParam& m_param;
  const bool m_bFtp;
  CURL* m_pEasy = nullptr;
  CURLM* m_pMulti = nullptr;
  curl_slist* m_pHeaders = nullptr;
  bool m_bOpened = false;  // the first data (or the end) arrived
  bool m_bDone = false;    // no further report: gave up, cancelled or already reported
  bool m_bWriteFailed = false;
  long long m_nLength = 0;  // 0: unknown
  long long m_nTotal = 0;
  std::string m_strTemp;  // the file being written, until renamed
  HANDLE m_hFile = INVALID_HANDLE_VALUE;
  ULONGLONG m_nStart = 0;
};

CDownloadConnector::Transfer::Transfer(const ThreadParam& param, bool ftp) : m_param(param), m_bFtp(ftp) {}

CDownloadConnector::Transfer::~Transfer() {
  if (m_pMulti && m_pEasy) curl_multi_remove_handle(m_pMulti, m_pEasy);
  if (m_pEasy) curl_easy_cleanup(m_pEasy);
  if (m_pMulti) curl_multi_cleanup(m_pMulti);
  if (m_pHeaders) curl_slist_free_all(m_pHeaders);
  DeleteTemp();
}

bool CDownloadConnector::Transfer::IsCurrent() {
  return m_param.shared->IsCurrent(m_param.nNumber);
}

void CDownloadConnector::Transfer::Report(int percent, double speed, int status) {
  auto& shared = *m_param.shared;
  if (!IsCurrent()) return;
  // The callback runs under the report lock, so dropping it waits for a
  // report in progress and none follows.
  qx::CsLock lock(shared.csReport);
  if (m_param.run->nReportStatus != 0 || !IsCurrent()) return;
  if (status != 0) m_param.run->nReportStatus = status;
  if (shared.pCallback) shared.pCallback(percent, speed, status);
}

void CDownloadConnector::Transfer::OpenFailed(int status) {
  int report = 0;
  {
    qx::CsLock lock(m_param.shared->csWon);
    auto& run = *m_param.run;
    --run.nPending;
    if (status != 0 && run.nOpenFailure == 0) run.nOpenFailure = status;
    if (run.nPending <= 0 && !run.bWon) report = run.nOpenFailure;
  }
  if (report != 0) Report(0, 0.0, report);
}

bool CDownloadConnector::Transfer::Open() {
  m_bOpened = true;
  {
    qx::CsLock lock(m_param.shared->csWon);
    auto& run = *m_param.run;
    if (run.bWon || !IsCurrent()) {
      m_bDone = true;  // another URL won, or the run is over
      return false;
    }
    run.bWon = true;
    --run.nPending;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(m_pEasy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  m_nLength = length > 0 ? length : 0;
  if (!m_bFtp && m_nLength >= 1 && m_nLength < CDownloadConnector::kMinHttpLength) {
    Report(0, 0.0, DOWNLOAD_STATUS_REFUSED);
    m_bDone = true;
    return false;
  }
  if (m_bFtp && m_nLength == 0) {
    Report(0, 0.0, DOWNLOAD_STATUS_OPEN_FAILED);
    m_bDone = true;
    return false;
  }
  // A name of our own beside the target: runs and downloads never share one.
  for (int attempt = 0; attempt < 100 && m_hFile == INVALID_HANDLE_VALUE; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%u.%u.part", static_cast<unsigned>(getpid()),
                  g_tempCounter.fetch_add(1));
    const std::string temp = m_param.strTarget + suffix;
    m_hFile =
        CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile != INVALID_HANDLE_VALUE) {
      m_strTemp = temp;
    } else if (GetLastError() != ERROR_FILE_EXISTS) {
      break;
    }
  }
  if (m_hFile == INVALID_HANDLE_VALUE) {
    Report(0, 0.0, DOWNLOAD_STATUS_REFUSED);
    m_bDone = true;
    return false;
  }
  m_nStart = GetTickCount64();
  return true;
}

int CDownloadConnector::Transfer::Percent() const {
  return m_nLength > 0 ? static_cast<int>(m_nTotal * 100 / m_nLength) : 0;
}

double CDownloadConnector::Transfer::Speed() const {
  const ULONGLONG elapsed = std::max<ULONGLONG>(GetTickCount64() - m_nStart, 1);
  return static_cast<double>(m_nTotal) / (static_cast<double>(elapsed) / 1000.0);
}

void CDownloadConnector::Transfer::DeleteTemp() {
  if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(std::exchange(m_hFile, INVALID_HANDLE_VALUE));
  if (!m_strTemp.empty()) DeleteFileA(std::exchange(m_strTemp, std::string()).c_str());
}

size_t CDownloadConnector::Transfer::WriteProc(char* data, size_t size, size_t count, void* self) {
  return static_cast<Transfer*>(self)->Write(data, size * count);
}

size_t CDownloadConnector::Transfer::Write(const char* data, size_t size) {
  if (!m_bOpened && !Open()) return 0;
  if (m_bDone) return 0;
  if (!IsCurrent()) {
    m_bDone = true;
    return 0;
  }
  DWORD written = 0;
  if (!WriteFile(m_hFile, data, static_cast<DWORD>(size), &written, nullptr) || written != size) {
    m_bWriteFailed = true;
    return 0;
  }
  m_nTotal += static_cast<long long>(size);
  // The chunk that completes a file of known length is reported as the end.
  if (m_nLength > 0 && m_nTotal == m_nLength) return size;
  Report(Percent(), Speed(), DOWNLOAD_STATUS_PROGRESS);
  return size;
}

void CDownloadConnector::Transfer::Perform() {
  const std::string& url = m_param.strUrl;
  m_pEasy = curl_easy_init();
  m_pMulti = curl_multi_init();
  if (!m_pEasy || !m_pMulti) {
    OpenFailed(DOWNLOAD_STATUS_OFFLINE);
    return;
  }
  char agent[32];
  std::snprintf(agent, sizeof agent, "Agent%ld", static_cast<long>(GetTickCount()));
  CURL* easy = m_pEasy;
  // The URL's bytes go out as they are, escaped where they are not visible ASCII.
  const std::string escaped = EscapeUrlBytes(url);
  curl_easy_setopt(easy, CURLOPT_URL, escaped.c_str());
  curl_easy_setopt(easy, CURLOPT_USERAGENT, agent);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, CDownloadConnector::kChunkSize);
  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, m_bFtp ? "ftp,ftps" : "http,https,ftp,ftps");
  // A download begun over https never goes on over plain http.
  const bool secure = strncasecmp(url.c_str(), "https:", 6) == 0;
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, m_bFtp ? kFtpConnectTimeoutMs : kHttpConnectTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string caFile = qx::HttpEngine::CaFile();
  if (!caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
  if (!m_bFtp) {
    for (const char* line : {"Accept: */*", "Pragma: no-cache", "Cache-Control: no-cache"}) {
      if (curl_slist* list = curl_slist_append(m_pHeaders, line)) m_pHeaders = list;
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, m_pHeaders);
  }
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteProc);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  if (curl_multi_add_handle(m_pMulti, easy) != CURLM_OK) {
    OpenFailed(DOWNLOAD_STATUS_OFFLINE);
    return;
  }

  CURLcode result = CURLE_OK;
  bool ended = false;
  while (!ended) {
    int running = 0;
    curl_multi_perform(m_pMulti, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m_pMulti, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        ended = true;
      }
    }
    if (ended || !running) break;
    if (!IsCurrent()) {
      // Stopped or superseded: nothing more is written or reported.
      m_bDone = true;
      return;
    }
    curl_waitfd cancel{m_param.shared->cancel.Fd(), CURL_WAIT_POLLIN, 0};
    curl_multi_poll(m_pMulti, cancel.fd >= 0 ? &cancel : nullptr, cancel.fd >= 0 ? 1 : 0, 1000, nullptr);
  }

  if (m_bDone) return;
  if (m_bWriteFailed) {
    DeleteTemp();
    Report(Percent(), Speed(), DOWNLOAD_STATUS_REFUSED);
    return;
  }
  if (result != CURLE_OK) {
    if (!m_bOpened) {
      OpenFailed(DOWNLOAD_STATUS_OPEN_FAILED);
    } else {
      DeleteTemp();
      Report(Percent(), Speed(), DOWNLOAD_STATUS_READ_FAILED);
    }
    return;
  }
  // An empty file opens only now.
  if (!m_bOpened && !Open()) return;
  if (!IsCurrent()) return;
  if (m_nLength > 0 && m_nTotal != m_nLength) {
    DeleteTemp();
    Report(Percent(), Speed(), DOWNLOAD_STATUS_READ_FAILED);
    return;
  }
  CloseHandle(std::exchange(m_hFile, INVALID_HANDLE_VALUE));
  const double speed = Speed();
  if (!MoveFileExA(m_strTemp.c_str(), m_param.strTarget.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteTemp();
    Report(0, speed, DOWNLOAD_STATUS_REFUSED);
    return;
  }
  m_strTemp.clear();
  Report(100, speed, DOWNLOAD_STATUS_PROGRESS);
}

CDownloadConnector::CDownloadConnector() : m_pShared(std::make_shared<Shared>()) {
  qx::EnsureCurlGlobalInit();
}

CDownloadConnector::~CDownloadConnector() {
  StopWorkers(true);
}

void CDownloadConnector::Start(const std::vector<std::string>& urls, const std::string& target,
                               PFN_DownloadCallback callback) {
  {
    qx::CsLock lock(m_pShared->csReport);
    m_pShared->pCallback = callback;
  }
  qx::CsLock lock(m_csWorkers);
  m_urls = urls;
  m_strTarget = target;
  StartRun();
}

void CDownloadConnector::Cancel() {
  m_pShared->cancel.Set();
}

void CDownloadConnector::DropCallback() {
  {
    qx::CsLock lock(m_pShared->csReport);
    m_pShared->pCallback = nullptr;
  }
  m_pShared->cancel.Set();
}

void CDownloadConnector::StartRun() {
  qx::CsLock lock(m_csWorkers);
  m_pShared->cancel.Set();
  {
    qx::CsLock session(m_pShared->csSession);
    m_pShared->nSessionBase += static_cast<int>(m_workers.size());
  }
  StopWorkers(false);
  int base;
  {
    qx::CsLock session(m_pShared->csSession);
    base = m_pShared->nSessionBase;
  }
  auto run = std::make_shared<Run>();
  run->nPending = static_cast<int>(m_urls.size());
  for (size_t i = 0; i < m_urls.size(); ++i) {
    auto param = std::make_shared<ThreadParam>();
    param->shared = m_pShared;
    param->run = run;
    param->nIndex = static_cast<int>(i);
    param->nNumber = base + static_cast<int>(i);
    param->strUrl = m_urls[i];
    param->strTarget = m_strTarget;
    auto* handoff = new std::shared_ptr<ThreadParam>(param);
    unsigned id = 0;
    const uintptr_t thread = _beginthreadex(nullptr, 0, &WorkerProc, handoff, CREATE_SUSPENDED, &id);
    if (!thread) {
      delete handoff;
      QXLOG(LOG_LEVEL_ERROR, "下载线程创建失败！");
      qx::CsLock won(m_pShared->csWon);
      --run->nPending;
      continue;
    }
    param->hThread = reinterpret_cast<HANDLE>(thread);
    m_workers.push_back(param);
  }
  m_pShared->cancel.Reset();
  for (const auto& worker : m_workers) ResumeThread(worker->hThread);
}

void CDownloadConnector::StopWorkers(bool teardown) {
  qx::CsLock lock(m_csWorkers);
  m_pShared->cancel.Set();
  for (const auto& worker : m_workers) {
    if (WaitForSingleObject(worker->hThread, kStopWaitMs) == WAIT_OBJECT_0) {
      CloseHandle(worker->hThread);
    } else {
      m_parked.push_back(worker);
    }
  }
  m_workers.clear();
  for (auto it = m_parked.begin(); it != m_parked.end();) {
    const DWORD wait = teardown ? kTeardownWaitMs : 0;
    if (WaitForSingleObject((*it)->hThread, wait) == WAIT_OBJECT_0) {
      CloseHandle((*it)->hThread);
      it = m_parked.erase(it);
    } else if (teardown) {
      // It keeps the shared state alive and ends on its own.
      QXLOG(LOG_LEVEL_ERROR, "下载线程%u毫秒内未退出，不再等待！", kTeardownWaitMs);
      PinModule();
      CloseHandle((*it)->hThread);
      it = m_parked.erase(it);
    } else {
      ++it;
    }
  }
}

unsigned __stdcall CDownloadConnector::WorkerProc(void* param) {
  std::shared_ptr<ThreadParam> self = std::move(*static_cast<std::shared_ptr<ThreadParam>*>(param));
  delete static_cast<std::shared_ptr<ThreadParam>*>(param);
  RunWorker(*self);
  // TLS left per-thread state behind; free it before the handle signals.
  OPENSSL_thread_stop();
  return 0;
}

void CDownloadConnector::RunWorker(const ThreadParam& param) {
  if (param.strUrl.empty()) {
    Transfer(param, false).OpenFailed(0);
    return;
  }
  const bool ftp = param.strUrl.compare(0, 3, "ftp") == 0;
  Transfer(param, ftp).Perform();
}

CDownloadConnectorManager::~CDownloadConnectorManager() {
  std::vector<std::unique_ptr<CDownloadConnector>> downloads;
  {
    qx::CsLock lock(m_cs);
    downloads.swap(m_downloads);
    for (auto& released : m_released) downloads.push_back(std::move(released));
    m_released.clear();
  }
  for (auto& download : downloads) download->Cancel();
  downloads.clear();  // each waits for its workers
}

CDownloadConnector* CDownloadConnectorManager::CreateDownload() {
  auto download = std::make_unique<CDownloadConnector>();
  CDownloadConnector* raw = download.get();
  qx::CsLock lock(m_cs);
  m_downloads.push_back(std::move(download));
  return raw;
}

CDownloadConnector* CDownloadConnectorManager::Find(CDownloadConnector* download) {
  qx::CsLock lock(m_cs);
  auto it = std::find_if(m_downloads.begin(), m_downloads.end(),
                         [&](const std::unique_ptr<CDownloadConnector>& d) { return d.get() == download; });
  return it != m_downloads.end() ? it->get() : nullptr;
}

int CDownloadConnectorManager::ReleaseDownload(CDownloadConnector* download) {
  std::unique_ptr<CDownloadConnector> released;
  {
    qx::CsLock lock(m_cs);
    auto it = std::find_if(m_downloads.begin(), m_downloads.end(),
                           [&](const std::unique_ptr<CDownloadConnector>& d) { return d.get() == download; });
    if (it == m_downloads.end()) return 0;
    released = std::move(*it);
    m_downloads.erase(it);
  }
  released->DropCallback();
  qx::CsLock lock(m_cs);
  m_released.push_back(std::move(released));
  return 1;
}

int CDownloadConnectorManager::StartDownload(CDownloadConnector* download,
                                             const std::vector<std::string>& urls, const std::string& target,
                                             PFN_DownloadCallback callback) {
  CDownloadConnector* known = Find(download);
  if (!known) return 0;
  known->Start(urls, target, callback);
  return 1;
}

int CDownloadConnectorManager::StopDownload(CDownloadConnector* download) {
  CDownloadConnector* known = Find(download);
  if (!known) return 0;
  known->Cancel();
  return 1;
}

void CDownloadConnectorManager::Teardown() {
  std::vector<std::unique_ptr<CDownloadConnector>> released;
  std::vector<CDownloadConnector*> held;
  {
    qx::CsLock lock(m_cs);
    released.swap(m_released);
    for (auto& download : m_downloads) held.push_back(download.get());
  }
  // Every download is cancelled first, so their workers end together.
  for (auto& download : released) download->Cancel();
  for (CDownloadConnector* download : held) download->Cancel();
  for (auto& download : released) download->StopWorkers(true);
  for (CDownloadConnector* download : held) download->StopWorkers(true);
  released.clear();
}
