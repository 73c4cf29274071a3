/*
 * Answers HTTP requests from a folder on disk and also builds the tree that the folder holds. A
 * request passes the hook first, then gets the reply set for its path, and failing that the file
 * at root plus path. Hook and replies are shared by the connection threads and the test under one
 * mutex, while the root is set before the server starts. StageUpdateFiles writes the XML list
 * last, because it needs the size of each packed file.
 */
#include "standins/servers/updateserver/update_server.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qx {

bool UpdateServerStandin::Start(const std::string& root, const HttpStandinServer::TlsFiles* tls) {
  m_strRoot = root;
  // Root and handler are in place before the server starts, so the first request already finds
  // both.
  m_http.SetDefault([this](const HttpStandinRequest& request) { return Answer(request); });
  return m_http.Start(tls);
}

void UpdateServerStandin::Override(const std::string& path, HttpStandinReply reply) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_overrides[path] = std::move(reply);
}

void UpdateServerStandin::ClearOverrides() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_overrides.clear();
}

void UpdateServerStandin::SetHook(std::function<void(const HttpStandinRequest&)> hook) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_hook = std::move(hook);
}

size_t UpdateServerStandin::Count(const std::string& path) {
  size_t n = 0;
  for (const HttpStandinRequest& r : m_http.Requests()) n += r.Path() == path;
  return n;
}

HttpStandinReply UpdateServerStandin::Answer(const HttpStandinRequest& request) {
  std::function<void(const HttpStandinRequest&)> hook;
  HttpStandinReply reply;
  bool overridden = false;
  {
    // Hook and reply are copied so that the hook runs without the lock: it may call Override
    // itself, and a slow one holds up no other request. An override set by the hook counts from
    // the next request on.
    std::lock_guard<std::mutex> lock(m_lock);
    hook = m_hook;
    auto it = m_overrides.find(request.Path());
    if (it != m_overrides.end()) {
      reply = it->second;
      overridden = true;
    }
  }
  if (hook) hook(request);
  if (overridden) return reply;
  const std::string path = request.Path();
  // The path is appended to the root as it stands, so it must bring its own slash: "/srv" and
  // "/a.xml" give "/srv/a.xml". Overrides are answered before this check.
  if (path.find("..") != std::string::npos || path.empty() || path[0] != '/')
    return HttpStandinReply::Text(400, "<html><body>bad request</body></html>", "text/html");
  std::ifstream in(m_strRoot + path, std::ios::binary);
  // Opening a folder for reading can succeed, hence the separate test.
  if (!in || std::filesystem::is_directory(m_strRoot + path))
    return HttpStandinReply::Text(404, "<html><body>404 Not Found</body></html>", "text/html");
  std::ostringstream body;
  body << in.rdbuf();
  return HttpStandinReply::Text(200, body.str(), "application/octet-stream");
}

// The text is padded to eight digits: "123456789" gives "CBF43926", no bytes give "00000000".
std::string Crc32Text(const std::string& bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
  char text[16];
  snprintf(text, sizeof text, "%08lX", crc);
  return text;
}

bool WriteTextFile(const std::string& path, const std::string& content) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Flushing here makes a failed write show in the result. A folder that could not be made shows
  // up as a failed open.
  return static_cast<bool>(out.flush());
}

namespace {

std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '"')
      out += "&quot;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

bool PackWithLzma(const std::string& in, const std::string& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = "lzma_alone", mode = "e", source = in, target = out;
  char* argv[] = {program.data(), mode.data(), source.data(), target.data(), nullptr};
  pid_t pid = -1;
  const int started = posix_spawnp(&pid, "lzma_alone", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return false;
  int status = 0;
  // A signal may interrupt the wait, which is then repeated; waiting also reaps the child.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// Each call works in a temporary folder of its own, removed on failure too. On failure packed
// keeps its old value.
bool PackLzma(const std::string& plain, std::string& packed) {
  char pattern[] = "/tmp/qxpackXXXXXX";
  if (!mkdtemp(pattern)) return false;
  const std::string folder = pattern;
  bool ok = WriteTextFile(folder + "/in", plain) && PackWithLzma(folder + "/in", folder + "/out");
  if (ok) {
    std::ifstream in(folder + "/out", std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    packed = out.str();
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return ok;
}

bool StageUpdateFiles(const std::string& root, const std::string& serverFolder, const std::string& listName,
                      const std::string& version, const std::vector<StagedUpdateFile>& files) {
  const std::string base = root + (serverFolder.empty() ? "" : "/" + serverFolder);
  std::ostringstream list;
  list << "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<update sysversion=\"" << version
       << "\" autorun=\"\">\n";
  int n = 0;
  for (const StagedUpdateFile& f : files) {
    // The served name comes from the position, so equal names do not collide: a compressed second
    // file becomes "f1.lzma".
    std::string served = std::to_string(n++);
    served.insert(served.begin(), 'f');
    served += f.compressed ? ".lzma" : ".bin";
    const std::string plainPath = base + "/files/" + served;
    std::string transferred = f.content;
    if (!WriteTextFile(plainPath, f.content)) return false;
    if (f.compressed) {
      // The plain bytes step aside so that the packed file can take the served name.
      const std::string raw = plainPath + ".raw";
      std::filesystem::rename(plainPath, raw);
      if (!PackWithLzma(raw, plainPath)) return false;
      std::filesystem::remove(raw);
      std::ifstream in(plainPath, std::ios::binary);
      std::ostringstream packed;
      packed << in.rdbuf();
      transferred = packed.str();
    }
    // The checksum covers the plain content, but the size is that of the bytes transferred, packed
    // or not.
    list << "  <file name=\"" << XmlEscape(f.name) << "\" path=\"" << XmlEscape(f.path) << "\" checksum=\""
         << (f.force ? "force" : Crc32Text(f.content)) << "\" size=\"" << transferred.size()
         << "\" servername=\"" << served << "\" serverpath=\"files/\" compressed=\"" << (f.compressed ? 1 : 0)
         << "\"/>\n";
  }
  list << "</update>\n";
  return WriteTextFile(base + "/" + listName, list.str());
}

}  // namespace qx
