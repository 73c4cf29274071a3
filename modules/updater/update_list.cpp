/*
 * Loads a server's file list, finds out which files are out of date, fetches them into a staging
 * folder and marks that folder ready. LoadList must succeed before DownloadFiles will fetch
 * anything, and one bad entry refuses the whole list. DownloadOne takes each needed file through
 * transfer, size check, unpacking if compressed, checksum and rename. An entry's size describes
 * the file as transferred, its checksum the file after unpacking. With m_nConfig set, another
 * staging folder and stricter entry rules apply, and the version and the patcher step are left
 * out.
 */
#include "modules/updater/update_list.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "libs/common/module_logger.h"
#include "libs/interfaces/update_obj.h"
#include "libs/platform/message.h"
#include "libs/platform/path.h"
#include "modules/updater/encrypt_xml_doc.h"
#include "modules/updater/file_crc32.h"
#include "modules/updater/server_tester.h"
#include "modules/updater/unpacker.h"
#include "modules/updater/update_helper.h"

namespace {

constexpr int kFileTimeoutSeconds = 86400;

// The match is exact. Since "force" is not a CRC text, RefuseEntry turns away program files that
// carry it.
bool IsForce(const UPDATE_FILE_ENTRY& entry) {
  return entry.strChecksum == "force";
}

// No separator is added, so the path must bring its own: "data/" and "a.txt" give "data/a.txt",
// but "data" would give "dataa.txt".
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

// The 128-bit product keeps done * 100 from overflowing. A total of zero counts as finished, which
// also avoids the division. The result is cut, not rounded: 199 of 200 gives 99.
int CUpdateList::ProgressPercent(int64_t done, int64_t total) {
  if (total <= 0) return 100;
  return static_cast<int>(static_cast<__int128>(done) * 100 / total);
}

// Returns the reason for the log, or nullptr for an acceptable entry. Containment is tested first
// because the comparisons after it use the normalized name, in which ".." pieces would still
// stand.
const char* CUpdateList::RefuseEntry(const UPDATE_FILE_ENTRY& entry) const {
  const std::string relative = Relative(entry);
  if (entry.strName.empty() || !qx::IsContainedRelativePath(relative)) return "越出目录";
  const std::string normalized = qx::NormalizedRelative(relative);
  // The staging's control files, in either staging folder, and the flag files.
  static const char* const kControl[] = {"config/ready4copy", "config/update.xml", "config_update.xml",
                                         "temp_update_flag.xml", "update_flag.xml"};
  // Comparing the normalized name also catches other spellings, such as "Config\Update.XML".
  for (const char* control : kControl) {
    if (normalized == control) return "是升级控制文件";
  }
  for (const char* suffix : {kPartSuffix, kUnpackSuffix}) {
    const std::string s = suffix;
    // RemoveLeftovers deletes files with these endings from the staging folder, so a listed file
    // of such a name would be lost.
    if (normalized.size() >= s.size() && normalized.compare(normalized.size() - s.size(), s.size(), s) == 0)
      return "是下载临时文件";
  }
  if (entry.nSize < 0 || entry.nSize > kMaxEntryBytes) return "大小不合理";
  const bool code = qx::IsCodeFileName(entry.strName);
  if (code && !qx::IsCrcText(entry.strChecksum)) return "是程序文件却无校验值";
  if (m_nConfig) {
    // A configuration update installs configuration files, nothing else.
    static const char* const kSettings[] = {"config/update_server.xml", "config/serveruser.xml",
                                            "config/mendrix.ini", "config/update.xml"};
    // rfind with position 0 tests only the start of the name, so "data/config/a.xml" does not
    // pass.
    if (normalized.rfind("config/", 0) != 0 || code) return "不是配置文件";
    for (const char* setting : kSettings) {
      if (normalized == setting) return "是升级设置文件";
    }
  }
  return nullptr;
}

// The old list is dropped first, so every return of 0 leaves nothing loaded and DownloadFiles
// refuses to run.
int CUpdateList::LoadList(const char* path) {
  m_nLoaded = 0;
  m_nDownloaded = 0;
  m_vecEntries.clear();
  m_strListPath.clear();
  m_strListBytes.clear();
  m_strServerAddress.clear();
  m_nServerPort = 80;
  if (!path) return 0;
  // The size is checked before reading so that an oversized list is never brought into memory.
  const int64_t bytes = qx::FileSize64(path);
  std::string text;
  if (bytes < 0 || bytes > kMaxListBytes || !qx::ReadWholeFile(path, text)) return 0;
  CEncryptXMLDoc doc;
  if (!doc.ParseText(text.data(), text.size())) return 0;
  pugi::xml_node root = doc.RootElement();
  if (!root) return 0;
  if (!m_nConfig) {
    m_strVersion = root.attribute("sysversion").value();
    std::vector<std::string> parts;
    // Exactly three non-empty parts are needed: "1.2.3" passes, "1.2" refuses the list.
    if (CUpdateHelper::SplitParam(m_strVersion.c_str(), parts, '.') != 3) return 0;
    for (int i = 0; i < 3; ++i) m_nVersion[i] = atoi(parts[i].c_str());
    m_strAutorun = root.attribute("autorun").value();
  }
  std::vector<UPDATE_FILE_ENTRY> entries;
  std::map<std::string, size_t> targets;  // normalized target -> entry
  for (pugi::xml_node file = root.child("file"); file; file = file.next_sibling("file")) {
    UPDATE_FILE_ENTRY entry;
    entry.strName = file.attribute("name").value();
    entry.strPath = file.attribute("path").value();
    entry.strChecksum = file.attribute("checksum").value();
    entry.nSize = file.attribute("size").as_llong(0);
    entry.strServerName = file.attribute("servername").value();
    entry.strServerPath = file.attribute("serverpath").value();
    entry.bCompressed = file.attribute("compressed").as_int(0) != 0;
    if (const char* why = RefuseEntry(entry)) {
      QXLOG(LOG_LEVEL_ERROR, "升级服务文件列表中的文件%s:%s%s", why, entry.strPath.c_str(),
            entry.strName.c_str());
      return 0;
    }
    // One target, one content: a second entry must agree with the first.
    auto [it, added] = targets.emplace(qx::NormalizedRelative(Relative(entry)), entries.size());
    if (!added) {
      const UPDATE_FILE_ENTRY& first = entries[it->second];
      if (first.strChecksum != entry.strChecksum || first.nSize != entry.nSize ||
          first.bCompressed != entry.bCompressed) {
        QXLOG(LOG_LEVEL_ERROR, "升级服务文件列表中的文件重复且不一致:%s%s", entry.strPath.c_str(),
              entry.strName.c_str());
        return 0;
      }
    }
    // A second entry that agrees with the first is kept as well, so it counts again in the totals
    // and may be fetched again.
    entries.push_back(std::move(entry));
  }
  // If the address is still empty after this, loading succeeds but DownloadFiles returns 0.
  UP_SERVER_CFG best;
  if (m_pTester) best = m_pTester->GetBestServer();
  m_strServerAddress = best.strAddress;
  m_nServerPort = best.nPort;
  // The entries are published only now that all have passed, and m_nLoaded is set last. The
  // version and autorun values were already stored above.
  m_vecEntries = std::move(entries);
  m_strListPath = path;
  m_strListBytes = std::move(text);
  m_nLoaded = 1;
  return 1;
}

// True when the file is missing from the folder, is marked "force" or has another checksum. A
// "force" entry is therefore needed on every run, even if it has just been staged.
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
    // A good copy in either place is enough. Files that an interrupted run had already staged are
    // thus not fetched again, unless they are marked "force".
    if (NeedUpdate(entry, exeFolder) && NeedUpdate(entry, staging)) out.push_back(entry);
  }
}

bool CUpdateList::CheckSize(const std::string& file, const UPDATE_FILE_ENTRY& entry) {
  const int64_t size = qx::FileSize64(file);
  // FileSize64 gives -1 for a missing file, which must never match; the log then shows 0.
  if (size == entry.nSize && size >= 0) return true;
  QXLOG(LOG_LEVEL_ERROR, "文件不匹配,size:%lld", static_cast<long long>(size < 0 ? 0 : size));
  return false;
}

bool CUpdateList::CheckCRC(const std::string& file, const UPDATE_FILE_ENTRY& entry) {
  const std::string crc = CFileCRC32::FileCrcText(file);
  // The test for empty text keeps a checksum that could not be computed from matching an entry
  // without one. Such an entry never passes here.
  if (!crc.empty() && crc == entry.strChecksum) return true;
  QXLOG(LOG_LEVEL_ERROR, "文件不匹配,crc:%s", crc.c_str());
  return false;
}

void CUpdateList::SendProgress(int percent) {
  // The handle is loaded once so that the test and the call use the same value, even if another
  // thread changes it meanwhile.
  HWND window = m_hProgress.load();
  if (window) SendMessageW(window, WM_UPDATE_PROGRESS, static_cast<WPARAM>(percent), 0);
}

void CUpdateList::OnDownloadProgress(CConnection* connection, double now, double total) {
  // The running file is added to the finished ones: with 200 bytes done, 50 of the current file
  // and 1000 in total, the result is 25. The file's own total is not needed.
  SendProgress(ProgressPercent(m_nDoneBytes + static_cast<int64_t>(now), m_nTotalBytes));
}

void CUpdateList::RemoveLeftovers() {
  std::string native;
  if (qx::ToNativePath(StagingFolder().c_str(), native) != ERROR_SUCCESS) return;
  std::error_code ec;
  // Paths are collected first and removed after the walk, so that the folder does not change under
  // the iterator. A missing staging folder sets ec and the loop does not run.
  std::vector<std::filesystem::path> leftovers;
  // Links are not followed: only what stands in the staging folder is seen.
  for (auto it = std::filesystem::recursive_directory_iterator(native, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    for (const std::string suffix : {kPartSuffix, kUnpackSuffix}) {
      if (name.size() > suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        leftovers.push_back(it->path());
    }
  }
  for (const auto& path : leftovers) std::filesystem::remove(path, ec);
}

// Returns 1 only when all needed files are staged and, outside a configuration update, the marker
// is written. The link check comes before any removal, because the old marker and the leftovers
// are deleted through those same folders.
int CUpdateList::DownloadFiles() {
  m_nDownloaded = 0;
  const std::string exeFolder = CUpdateHelper::GetCurrentDir();
  const std::string stagingName = StagingName();
  // Nothing is written or deleted through a link at the staging folder or
  // its config folder.
  if (!qx::HasNoLinksBelow(exeFolder, stagingName + "/config/ready4copy")) {
    QXLOG(LOG_LEVEL_ERROR, "升级服务暂存目录是链接:%s", StagingFolder().c_str());
    return 0;
  }
  // A marker of an earlier run must not stand beside the files of this one.
  if (!m_nConfig) qx::RemoveFile(exeFolder + "/updatetemp/config/ready4copy");
  if (!m_nLoaded) {
    QXLOG(LOG_LEVEL_ERROR, "升级服务文件列表未加载");
    return 0;
  }
  if (m_strServerAddress.empty()) {
    QXLOG(LOG_LEVEL_ERROR, "升级服务地址为空");
    return 0;
  }
  // All entries are checked before the first transfer, so a link found at the last one stops the
  // run before anything is fetched.
  for (const UPDATE_FILE_ENTRY& entry : m_vecEntries) {
    const std::string relative = Relative(entry);
    // The patcher writes each file at its installation path: a link there
    // that leads outside the installation would take the write with it.
    if (!qx::HasNoLinksBelow(exeFolder, stagingName + "/" + relative + kPartSuffix) ||
        (!m_nConfig && !qx::StaysInsideThroughLinks(exeFolder, relative))) {
      QXLOG(LOG_LEVEL_ERROR, "升级服务文件路径中有链接:%s", relative.c_str());
      return 0;
    }
  }
  RemoveLeftovers();
  std::vector<UPDATE_FILE_ENTRY> needed;
  GetNeedList(needed);
  CConnection connection;
  connection.SetProxy(m_proxy);
  m_nTotalBytes = 0;
  m_nDoneBytes = 0;
  m_nDoneFiles = 0;
  QXLOG(LOG_LEVEL_INFO, "升级服务共下载%d个文件", static_cast<int>(needed.size()));
  // Each size is at most kMaxEntryBytes (LoadList): the sum cannot overflow.
  for (const UPDATE_FILE_ENTRY& entry : needed) m_nTotalBytes += entry.nSize;
  for (const UPDATE_FILE_ENTRY& entry : needed) {
    // Files staged before a failure stay in place, and GetNeedList lets the next run skip those
    // whose checksum matches.
    if (!DownloadOne(connection, entry, exeFolder)) return 0;
    // The size is added only once the file is complete; OnDownloadProgress adds the part of a
    // running one itself.
    m_nDoneBytes += entry.nSize;
    ++m_nDoneFiles;
    SendProgress(ProgressPercent(m_nDoneBytes, m_nTotalBytes));
  }
  // This also runs when no file was needed, since the marker was removed above and has to be
  // written again.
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
  // The transfer and the unpacked file have temporary names; only a file
  // that passed its checks is renamed onto the target.
  const std::string transfer = target + kPartSuffix;
  const std::string unpacked = target + kUnpackSuffix;
  // DownloadFiles checked the name with kPartSuffix; this checks the one with kUnpackSuffix, and
  // looks at the folders again just before they are used.
  if (!qx::IsContainedRelativePath(relative) ||
      !qx::HasNoLinksBelow(exeFolder, std::string(StagingName()) + "/" + relative + kUnpackSuffix)) {
    QXLOG(LOG_LEVEL_ERROR, "升级服务下载文件%s出错", transfer.c_str());
    return false;
  }
  CUpdateHelper::CheckPath(qx::JoinPath(staging, entry.strPath).c_str());
  QXLOG(LOG_LEVEL_DEBUG, "RequestSize:%lld", static_cast<long long>(entry.nSize));
  // A failed request may leave part of the file behind, so the transfer is removed here.
  if (!connection.Request(url.c_str(), m_nServerPort, transfer.c_str(), kFileTimeoutSeconds, 0)) {
    QXLOG(LOG_LEVEL_ERROR, "升级服务下载文件%s出错", transfer.c_str());
    qx::RemoveFile(transfer);
    return false;
  }
  // The size is compared before unpacking, because it is that of the archive when the entry is
  // compressed.
  if (!CheckSize(transfer, entry)) {
    qx::RemoveFile(transfer);
    return false;
  }
  // From here on, verified names the file that holds the final content: the transfer itself, or
  // the unpacked file. The checksum, the rename and the clean-up all use it.
  std::string verified = transfer;
  if (entry.bCompressed) {
    // The unpacked file counts only when the unpacker succeeded: on a
    // damaged archive it exits with an error and may leave a partial file.
    qx::RemoveFile(unpacked);
    // Any code but 0 is a failure: the unpacker's own error, -1 when it did not start, or 128 plus
    // the signal when it was killed, as by KillUnpackers.
    const int code = qx::RunUnpacker(exeFolder, transfer, unpacked);
    qx::RemoveFile(transfer);
    if (code != 0 || !qx::FileExists(unpacked)) {
      QXLOG(LOG_LEVEL_ERROR, "升级服务解压下载的文件%s出错", target.c_str());
      qx::RemoveFile(unpacked);
      return false;
    }
    verified = unpacked;
  }
  // "force" names no checksum: such a file (never code, see LoadList) is
  // taken as its size allows.
  if (!IsForce(entry) && !CheckCRC(verified, entry)) {
    qx::RemoveFile(verified);
    return false;
  }
  std::string nativeFrom, nativeTo;
  if (qx::ToNativePath(verified.c_str(), nativeFrom) != ERROR_SUCCESS ||
      qx::ToNativePath(target.c_str(), nativeTo) != ERROR_SUCCESS ||
      rename(nativeFrom.c_str(), nativeTo.c_str()) != 0) {
    QXLOG(LOG_LEVEL_ERROR, "升级服务下载文件%s出错", target.c_str());
    qx::RemoveFile(verified);
    return false;
  }
  return true;
}

bool CUpdateList::PreparePatcher(const std::string& exeFolder) {
  const std::string folder = exeFolder + "/updatetemp/config";
  // The patcher reads the staged list: it must be the list that was checked.
  std::string stagedList;
  // The bytes must equal those LoadList parsed. RefuseEntry does not let a list name
  // config/update.xml, so no download of this class puts the file there.
  if (!qx::ReadWholeFile(folder + "/update.xml", stagedList) || stagedList != m_strListBytes) {
    QXLOG(LOG_LEVEL_ERROR, "升级服务暂存的文件列表不是检查过的列表");
    return false;
  }
  const std::string staged = exeFolder + "/updatetemp/Menderby.exe";
  if (qx::FileExists(staged)) {
    // The patcher is code: it is taken only as this list names it, checked;
    // one that an earlier run left and this list does not name goes.
    const UPDATE_FILE_ENTRY* listed = nullptr;
    // The last match wins; which one does not matter, as LoadList accepts entries for one target
    // only if their checksums agree.
    for (const UPDATE_FILE_ENTRY& entry : m_vecEntries) {
      if (qx::NormalizedRelative(Relative(entry)) == "menderby.exe") listed = &entry;
    }
    // The staged file may come from an earlier run, so its checksum is taken again here. CheckCRC
    // makes no exception for "force".
    if (listed &&
        (!CheckCRC(staged, *listed) || !qx::ReplaceFileWithCopy(staged, exeFolder + "/Menderby.exe"))) {
      QXLOG(LOG_LEVEL_ERROR, "升级服务下载并复制Menderby.exe出错");
      return false;
    }
    // The staged patcher goes in both cases: it was either copied into the installation just now
    // or is not in the list.
    qx::RemoveFile(staged);
  }
  CUpdateHelper::CheckPath(folder.c_str());
  // The marker is written last. Every failure above returns before it, so it does not appear
  // beside an incomplete staging folder.
  const std::string marker = folder + "/ready4copy";
  if (!qx::HasNoLinksBelow(exeFolder, "updatetemp/config/ready4copy") ||
      !qx::WriteEmptyFileAtomically(marker)) {
    QXLOG(LOG_LEVEL_ERROR, "升级服务下载文件失败%s", marker.c_str());
    return false;
  }
  return true;
}
