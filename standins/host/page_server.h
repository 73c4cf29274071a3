#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for web pages of tests and of the
// host's run: each path answers with a status, a content type and a body;
// other paths get 404. One connection at a time, closed after each answer.

#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace qx {

class CPageServer {
 public:
  CPageServer();
  ~CPageServer();
  CPageServer(const CPageServer&) = delete;
  CPageServer& operator=(const CPageServer&) = delete;

  void AddPage(const std::string& path, const std::string& body, const std::string& contentType = "text/html",
               int status = 200);
  // Listens on a free port of 127.0.0.1; false when it cannot.
  bool Start();
  void Stop();
  int Port() const { return m_port; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string Url(const std::string& path) const;
  int RequestCount();

 private:
  struct Page {
    int status;
    std::string contentType;
    std::string body;
  };
  void Serve();
  void Answer(int fd);

  int m_listen = -1;
  int m_wake[2] = {-1, -1};
  int m_port = 0;
  std::thread m_thread;
  std::mutex m_lock;
  std::map<std::string, Page> m_pages;  // guarded by m_lock
  int m_requests = 0;                   // guarded by m_lock
};

}  // namespace qx
