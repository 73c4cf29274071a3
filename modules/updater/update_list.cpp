#include "modules/updater/update_list.h"

#include <cstdlib>

#include "libs/common/module_logger.h"
#include "libs/interfaces/update_obj.h"
#include "libs/platform/message.h"
#include "modules/updater/encrypt_xml_doc.h"
#include "modules/updater/file_crc32.h"
#include "modules/updater/server_tester.h"
#include "modules/updater/unpacker.h"
#include "modules/updater/update_helper.h"

namespace {

constexpr const char* kPackedSuffix = ".lzma.zip";
constexpr int kFileTimeoutSeconds = 86400;

bool IsForce(const UPDATE_FILE_ENTRY& entry) {
  return entry.strChecksum == "force";
}

std::string Relative(const UPDATE_FILE_ENTRY& entry) {
  return entry.strPath + entry.strName;
}

}  // namespace

CUpdateList::CUpdateList() = default;
CUpdateList::~CUpdateList() = default;

void CUpdateList::GetVersion(int& major, int& minor, int& build) const {
  major = m_nVersion[0];
  minor = m_nVersion[1];
  build = m_nVersion[2];
}

std::string CUpdateList::StagingFolder() const {
  return CUpdateHelper::GetCurrentDir() + (m_nConfig ? "/updateconfigtemp" : "/updatetemp");
}

int CUpdateList::ProgressPercent(int64_t done, int64_t total) {
  if (total <= 0) return 100;
  return static_cast<int>(static_cast<__int128>(done) * 100 / total);
}

int CUpdateList::LoadList(const char* path) {
  m_nLoaded = 0;
  m_nDownloaded = 0;
  m_vecEntries.clear();
  CEncryptXMLDoc doc;
  if (!doc.LoadDocument(path, 0)) return 0;
  pugi::xml_node root = doc.RootElement();
  if (!root) return 0;
  if (!m_nConfig) {
    m_strVersion = root.attribute("sysversion").value();
    std::vector<std::string> parts;
    if (CUpdateHelper::SplitParam(m_strVersion.c_str(), parts, '.') != 3) return 0;
    for (int i = 0; i < 3; ++i) m_nVersion[i] = atoi(parts[i].c_str());
    m_strAutorun = root.attribute("autorun").value();
  }
  std::vector<UPDATE_FILE_ENTRY> entries;
  for (pugi::xml_node file = root.child("file"); file; file = file.next_sibling("file")) {
    UPDATE_FILE_ENTRY entry;
    entry.strName = file.attribute("name").value();
    entry.strPath = file.attribute("path").value();
    entry.strChecksum = file.attribute("checksum").value();
    entry.nSize = file.attribute("size").as_llong(0);
    entry.strServerName = file.attribute("servername").value();
    entry.strServerPath = file.attribute("serverpath").value();
    entry.bCompressed = file.attribute("compressed").as_int(0) != 0;
    if (entry.strName.empty() || !qx::IsContainedRelativePath(Relative(entry))) {
      QXLOG(LOG_LEVEL_ERROR, "升级服务文件列表中的文件越出目录:%s%s", entry.strPath.c_str(),
            entry.strName.c_str());
      return 0;
    }
    entries.push_back(std::move(entry));
  }
  UP_SERVER_CFG best;
  if (m_pTester) best = m_pTester->GetBestServer();
  m_strServerAddress = best.strAddress;
  m_nServerPort = best.nPort;
  m_vecEntries = std::move(entries);
  m_nLoaded = 1;
  return 1;
}

bool CUpdateList::NeedUpdate(const UPDATE_FILE_ENTRY& entry, const std::string& folder) {
  const std::string file = qx::JoinPath(folder, Relative(entry));
  if (!qx::FileExists(file)) return true;
  if (IsForce(entry)) return true;
  return CFileCRC32::FileCrcText(file) != entry.strChecksum;
}

void CUpdateList::GetNeedList(std::vector<UPDATE_FILE_ENTRY>& out) {
  const std::string exeFolder = CUpdateHelper::GetCurrentDir();
  const std::string staging = StagingFolder();
  for (const UPDATE_FILE_ENTRY& entry : m_vecEntries) {
    if (NeedUpdate(entry, exeFolder) && NeedUpdate(entry, staging)) out.push_back(entry);
  }
}

bool CUpdateList::CheckSize(const std::string& file, const UPDATE_FILE_ENTRY& entry) {
  const int64_t size = qx::FileSize64(file);
  if (size == entry.nSize && size >= 0) return true;
  QXLOG(LOG_LEVEL_ERROR, "文件不匹配,size:%lld", static_cast<long long>(size < 0 ? 0 : size));
  return false;
}

bool CUpdateList::CheckCRC(const std::string& file, const UPDATE_FILE_ENTRY& entry) {
  const std::string crc = CFileCRC32::FileCrcText(file);
  if (!crc.empty() && crc == entry.strChecksum) return true;
  QXLOG(LOG_LEVEL_ERROR, "文件不匹配,crc:%s", crc.c_str());
  return false;
}

void CUpdateList::SendProgress(int percent) {
  HWND window = m_hProgress.load();
  if (window) SendMessageW(window, WM_UPDATE_PROGRESS, static_cast<WPARAM>(percent), 0);
}

void CUpdateList::OnDownloadProgress(CConnection* connection, double now, double total) {
  SendProgress(ProgressPercent(m_nDoneBytes + static_cast<int64_t>(now), m_nTotalBytes));
}

int CUpdateList::DownloadFiles() {
  m_nDownloaded = 0;
  const std::string exeFolder = CUpdateHelper::GetCurrentDir();
  // A marker of an earlier run must not stand beside the files of this one.
  if (!m_nConfig) qx::RemoveFile(exeFolder + "/updatetemp/config/ready4copy");
  if (m_strServerAddress.empty()) {
    QXLOG(LOG_LEVEL_ERROR, "升级服务地址为空");
    return 0;
  }
  std::vector<UPDATE_FILE_ENTRY> needed;
  GetNeedList(needed);
  CConnection connection;
  connection.SetProxy(m_proxy);
  m_nTotalBytes = 0;
  m_nDoneBytes = 0;
  m_nDoneFiles = 0;
  QXLOG(LOG_LEVEL_INFO, "升级服务共下载%d个文件", static_cast<int>(needed.size()));
  for (const UPDATE_FILE_ENTRY& entry : needed) m_nTotalBytes += entry.nSize > 0 ? entry.nSize : 0;
  for (const UPDATE_FILE_ENTRY& entry : needed) {
    if (!DownloadOne(connection, entry, exeFolder)) return 0;
    m_nDoneBytes += entry.nSize > 0 ? entry.nSize : 0;
    ++m_nDoneFiles;
    SendProgress(ProgressPercent(m_nDoneBytes, m_nTotalBytes));
  }
  if (!m_nConfig && !PreparePatcher(exeFolder)) return 0;
  m_nDownloaded = 1;
  return 1;
}

bool CUpdateList::DownloadOne(CConnection& connection, const UPDATE_FILE_ENTRY& entry,
                              const std::string& exeFolder) {
  const std::string url = m_strServerAddress + (m_nConfig ? "/config_update" : "") + "/" +
                          entry.strServerPath + entry.strServerName;
  const std::string staging = StagingFolder();
  const std::string relative = Relative(entry);
  const std::string target = qx::JoinPath(staging, relative);
  const std::string transfer = entry.bCompressed ? target + kPackedSuffix : target;
  if (!qx::IsContainedRelativePath(relative) || !qx::HasNoLinksBelow(staging, relative + kPackedSuffix)) {
    QXLOG(LOG_LEVEL_ERROR, "升级服务下载文件%s出错", transfer.c_str());
    return false;
  }
  CUpdateHelper::CheckPath(qx::JoinPath(staging, entry.strPath).c_str());
  QXLOG(LOG_LEVEL_DEBUG, "RequestSize:%lld", static_cast<long long>(entry.nSize));
  if (!connection.Request(url.c_str(), m_nServerPort, transfer.c_str(), kFileTimeoutSeconds, 0)) {
    QXLOG(LOG_LEVEL_ERROR, "升级服务下载文件%s出错", transfer.c_str());
    qx::RemoveFile(transfer);
    return false;
  }
  if (!CheckSize(transfer, entry)) {
    qx::RemoveFile(transfer);
    return false;
  }
  if (entry.bCompressed) {
    // The unpacked file counts only when the unpacker succeeded: on a
    // damaged archive it exits with an error and may leave a partial file.
    qx::RemoveFile(target);
    const int code = qx::RunUnpacker(exeFolder, transfer, target);
    qx::RemoveFile(transfer);
    if (code != 0 || !qx::FileExists(target)) {
      QXLOG(LOG_LEVEL_ERROR, "升级服务解压下载的文件%s出错", target.c_str());
      qx::RemoveFile(target);
      return false;
    }
  }
  // "force" names no checksum: such a file is taken as its size allows.
  if (!IsForce(entry) && !CheckCRC(target, entry)) {
    qx::RemoveFile(target);
    return false;
  }
  return true;
}

bool CUpdateList::PreparePatcher(const std::string& exeFolder) {
  const std::string staged = exeFolder + "/updatetemp/Menderby.exe";
  if (qx::FileExists(staged)) {
    if (!qx::ReplaceFileWithCopy(staged, exeFolder + "/Menderby.exe")) {
      QXLOG(LOG_LEVEL_ERROR, "升级服务下载并复制Menderby.exe出错");
      return false;
    }
    qx::RemoveFile(staged);
  }
  const std::string folder = exeFolder + "/updatetemp/config";
  CUpdateHelper::CheckPath(folder.c_str());
  const std::string marker = folder + "/ready4copy";
  if (!qx::HasNoLinksBelow(exeFolder, "updatetemp/config/ready4copy") ||
      !qx::WriteEmptyFileAtomically(marker)) {
    QXLOG(LOG_LEVEL_ERROR, "升级服务下载文件失败%s", marker.c_str());
    return false;
  }
  return true;
}
