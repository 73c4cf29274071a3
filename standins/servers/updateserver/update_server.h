#pragma once
// A loopback update server for tests and the stand-in host's run: serves a
// staged update tree from a folder (the flag file, the server list, the
// update log, the file lists and the files, at their paths under the
// folder), and lets a path be answered otherwise: held at a gate, never
// answered, redirected, or with an error page. A hook sees every request
// before its answer (a test moves its clock there to give each server a
// delay of its own).

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "standins/servers/httpserver/http_server.h"

namespace qx {

class UpdateServerStandin {
 public:
  UpdateServerStandin() = default;
  ~UpdateServerStandin() { Stop(); }
  UpdateServerStandin(const UpdateServerStandin&) = delete;
  UpdateServerStandin& operator=(const UpdateServerStandin&) = delete;

  // Serves the folder `root` on 127.0.0.1 (over TLS when tls is given).
  bool Start(const std::string& root, const HttpStandinServer::TlsFiles* tls = nullptr);
  void Stop() { m_http.Stop(); }
  uint16_t Port() const { return m_http.Port(); }
  std::string BaseUrl() const { return m_http.BaseUrl(); }

  // The path (as requested, e.g. "/update_flag.xml") gets this reply instead of its file.
  void Override(const std::string& path, HttpStandinReply reply);
  void ClearOverrides();
  // Called on the connection's thread before each answer.
  void SetHook(std::function<void(const HttpStandinRequest&)> hook);

  // Requests of that path so far.
  size_t Count(const std::string& path);
  std::vector<HttpStandinRequest> Requests() { return m_http.Requests(); }
  HttpStandinServer& Http() { return m_http; }

 private:
  HttpStandinReply Answer(const HttpStandinRequest& request);

  HttpStandinServer m_http;
  std::string m_strRoot;
  std::mutex m_lock;
  std::map<std::string, HttpStandinReply> m_overrides;    // guarded by m_lock
  std::function<void(const HttpStandinRequest&)> m_hook;  // guarded by m_lock
};

// A file of a staged update.
struct StagedUpdateFile {
  std::string path;         // installation folder, e.g. "config\\" or "" (written as given)
  std::string name;         // e.g. "a.dll"
  std::string content;      // the file's bytes
  bool compressed = false;  // served packed as <name>.lzma (made with lzma_alone)
  bool force = false;       // checksum "force"
};

// Writes the files under root/<serverFolder>/files/ and their list
// root/<serverFolder>/<listName> (sysversion = version; serverpath "files/").
// Compressed files are packed with the program lzma_alone. False on failure.
bool StageUpdateFiles(const std::string& root, const std::string& serverFolder, const std::string& listName,
                      const std::string& version, const std::vector<StagedUpdateFile>& files);
// Packs bytes as an LZMA archive with the program lzma_alone. False on failure.
bool PackLzma(const std::string& plain, std::string& packed);
// "%08X" of zlib's CRC-32 of the bytes.
std::string Crc32Text(const std::string& bytes);
// Writes a whole file, making its folders.
bool WriteTextFile(const std::string& path, const std::string& content);

}  // namespace qx
