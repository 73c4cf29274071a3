/*
 * Answers the modules' requests for texts, network settings, font sizes and colours from tables in
 * memory. Texts start with built-in defaults, which LoadOverrides replaces entry by entry from an
 * INI file. The text table and the network settings each have a lock, while the font sizes have
 * none and stay on the UI thread.
 */
#include "standins/host/host_config.h"

#include <cstring>
#include <vector>

#include "libs/platform/win32.h"

namespace qx {

CHostTextTable::CHostTextTable() {
  auto& system = texts_["system"];
  system = {
      {10001, "星期一"},
      {10002, "星期二"},
      {10003, "星期三"},
      {10004, "星期四"},
      {10005, "星期五"},
      {10006, "星期六"},
      {10023, "星期日"},
      {10012, "千"},
      {10013, "万"},
      {10014, "亿"},
      {10112, "通讯正常"},
      {10113, "连接服务器失败"},
      {10114, "与服务器的连接已断开"},
      {10115, "代理设置失败"},
      {10116, "启动通讯线程失败"},
      {10117, "通讯线程已在运行"},
      {10118, "尚未连接服务器"},
      {10119, "请求超时"},
      {10120, "数据包解压失败"},
      {10121, "测速应答错误"},
      {10122, "测速失败"},
  };
}

// Returns the full length in bytes, not the number copied, so a caller can notice a cut or pass a
// null buffer to learn the size. A 10-byte text with size 8 copies 7 bytes, adds the zero and
// returns 10. An unknown id or section gives an empty text and 0.
int CHostTextTable::GetText(int id, char* buffer, int size, const char* section) {
  std::string text;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto s = texts_.find(section ? section : "");
    if (s != texts_.end()) {
      auto t = s->second.find(id);
      if (t != s->second.end()) text = t->second;
    }
  }
  if (buffer && size > 0) {
    size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
    memcpy(buffer, text.data(), n);
    buffer[n] = 0;
  }
  return static_cast<int>(text.size());
}

void CHostTextTable::SetText(const std::string& section, int id, const std::string& text) {
  std::lock_guard<std::mutex> guard(lock_);
  texts_[section][id] = text;
}

void CHostTextTable::LoadOverrides(const std::string& iniPath) {
  std::vector<char> names(65536);
  // Without a section name the call lists all section names, each ended by a zero. For "a" and
  // "bc" i goes 0, 2, 5.
  DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", names.data(), static_cast<DWORD>(names.size()),
                                     iniPath.c_str());
  for (DWORD i = 0; i < n && names[i];) {
    std::string section(names.data() + i);
    i += static_cast<DWORD>(section.size()) + 1;
    std::vector<char> keys(65536);
    // Without a key name the call lists the section's keys in the same form.
    DWORD k = GetPrivateProfileStringA(section.c_str(), nullptr, "", keys.data(),
                                       static_cast<DWORD>(keys.size()), iniPath.c_str());
    for (DWORD j = 0; j < k && keys[j];) {
      std::string key(keys.data() + j);
      j += static_cast<DWORD>(key.size()) + 1;
      char* end = nullptr;
      long id = strtol(key.c_str(), &end, 10);
      // Keys that are not wholly a decimal number are skipped: "10112" is taken, "10112x" is not.
      if (end == key.c_str() || *end) continue;
      char value[4096];
      GetPrivateProfileStringA(section.c_str(), key.c_str(), "", value, sizeof value, iniPath.c_str());
      SetText(section, static_cast<int>(id), value);
    }
  }
}

std::string CHostNetConfig::GetK8AppKey() {
  std::lock_guard<std::mutex> guard(k8Lock_);
  return k8Key_;
}

std::string CHostNetConfig::GetK8AppSecret() {
  std::lock_guard<std::mutex> guard(k8Lock_);
  return k8Secret_;
}

void CHostNetConfig::SetK8App(const std::string& key, const std::string& secret) {
  std::lock_guard<std::mutex> guard(k8Lock_);
  k8Key_ = key;
  k8Secret_ = secret;
}

}  // namespace qx

namespace qx {

int CHostFontConfig::GetFontSize(int fontId) const {
  auto found = sizes_.find(fontId);
  // Looked up with find, so asking for an unknown font adds no entry.
  return found == sizes_.end() ? 0 : found->second;
}

DWORD CHostColorConfig::GetColorItem(int id) {
  // Item 0 is the background; every other item is a light grey text or line.
  return id == 0 ? 0x000000u : 0xC0C0C0u;
}

int CHostNetConfig::GetHeartbeatInterval(int kind) {
  // The intervals share the lock of the key and secret.
  std::lock_guard<std::mutex> guard(k8Lock_);
  auto it = heartbeatIntervals_.find(kind);
  return it != heartbeatIntervals_.end() ? it->second : 0;
}

void CHostNetConfig::SetHeartbeatInterval(int kind, int milliseconds) {
  std::lock_guard<std::mutex> guard(k8Lock_);
  heartbeatIntervals_[kind] = milliseconds;
}

}  // namespace qx
