/*
 * Serves registered pages over loopback from one background thread. Start opens the listening
 * socket and a wake pipe before it launches Serve, which accepts a connection, lets Answer read
 * the request and send the page, and closes it. Stop writes a byte to the pipe to interrupt either
 * wait, joins the thread and closes the descriptors. Pages and the request count are shared with
 * callers under m_lock, so pages can be added while the server runs.
 */
#include "standins/host/page_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "libs/common/loopback_socket.h"

namespace qx {

namespace {
const size_t kMaxRequest = 16384;

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}
}  // namespace

CPageServer::CPageServer() = default;

CPageServer::~CPageServer() {
  Stop();
}

void CPageServer::AddPage(const std::string& path, const std::string& body, const std::string& contentType,
                          int status) {
  std::lock_guard<std::mutex> lock(m_lock);
  // A second page for the same path replaces the first.
  m_pages[path] = Page{status, contentType, body};
}

bool CPageServer::Start() {
  if (m_listen >= 0) return true;
  uint16_t port = 0;
  // Port 0 lets the system choose a free port, which comes back through `port`.
  m_listen = ListenLoopback(0, 16, &port);
  if (m_listen < 0) return false;
  if (pipe2(m_wake, O_CLOEXEC) != 0) {
    Stop();
    return false;
  }
  m_port = port;
  m_thread = std::thread([this] { Serve(); });
  return true;
}

void CPageServer::Stop() {
  if (m_thread.joinable()) {
    const char byte = 1;
    (void)!write(m_wake[1], &byte, 1);
    // The join comes before the closing below, because the thread still polls these descriptors.
    // Resetting them to -1 makes a second Stop harmless and lets Start run again.
    m_thread.join();
  }
  for (int* fd : {&m_listen, &m_wake[0], &m_wake[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

std::string CPageServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

int CPageServer::RequestCount() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_requests;
}

void CPageServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Answer(fd);
    close(fd);
  }
}

void CPageServer::Answer(int fd) {
  std::string request;
  char buf[4096];
  // A client that sends nothing for a while is dropped, so a stuck peer
  // cannot hold the server.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequest) {
    pollfd p{fd, POLLIN, 0};
    pollfd w{m_wake[0], POLLIN, 0};
    pollfd both[2] = {p, w};
    // The limit of 5000 ms counts for each read, not for the whole request. The wake byte is left
    // unread, so Serve sees it too and returns.
    if (poll(both, 2, 5000) <= 0 || both[1].revents) return;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    request.append(buf, static_cast<size_t>(n));
  }
  std::string path = "/";
  // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, which gives "/a?x=1", and cutting at the
  // '?' leaves "/a". Without two spaces the path stays "/".
  const size_t sp1 = request.find(' ');
  const size_t sp2 = sp1 == std::string::npos ? std::string::npos : request.find(' ', sp1 + 1);
  if (sp2 != std::string::npos) path = request.substr(sp1 + 1, sp2 - sp1 - 1);
  const size_t query = path.find('?');
  if (query != std::string::npos) path.resize(query);
  Page page{404, "text/html", "<html><body>not found</body></html>"};
  {
    // The page is copied under the lock, so a slow client does not block AddPage during the
    // sending.
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_requests;
    auto it = m_pages.find(path);
    if (it != m_pages.end()) page = it->second;
  }
  std::string head = "HTTP/1.1 " + std::to_string(page.status) + " " + Reason(page.status) +
                     "\r\nContent-Type: " + page.contentType +
                     "; charset=utf-8\r\nContent-Length: " + std::to_string(page.body.size()) +
                     "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  const std::string out = head + page.body;
  size_t sent = 0;
  while (sent < out.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that has
    // gone away into an error return instead of a SIGPIPE that would end the process.
    const ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace qx
