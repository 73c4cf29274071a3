/*
 * Accepts loopback TCP connections and gives each a reader thread that cuts the byte stream into
 * frames, records them and passes them to the handler. One mutex, m_lock, guards the sessions,
 * threads, frames and flags, and m_changed wakes the Wait methods when a session or frame is added
 * or a session ends. Handlers are copied under the lock but run outside it, so they may call back
 * into the server's locking methods. Stop must not run on an accept or reader thread, because it
 * joins them.
 */
#include "standins/dlls/sdk/frame_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "libs/common/loopback_socket.h"
#include "standins/dlls/sdk/frame_wire.h"

namespace qx {

// The peer's port is read once here, while the connection is fresh, because getpeername fails on a
// socket that is no longer connected. TCP_NODELAY sends small frames at once instead of holding
// them back to be merged.
FrameSession::FrameSession(int fd) : m_fd(fd), m_peerPort(framewire::PeerPort(fd)) {
  int one = 1;
  setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The descriptor is released only when the last shared_ptr holder lets go. Close merely shuts the
// connection down, so a reader still using the number cannot hit a reused descriptor.
FrameSession::~FrameSession() {
  close(m_fd);
}

bool FrameSession::Send(int32_t tag, const std::string& payload) {
  return SendBytes(framewire::Frame(tag, payload));
}

bool FrameSession::SendBytes(const std::string& bytes) {
  // Held across the whole SendAll, which may need several send calls for one frame.
  std::lock_guard<std::mutex> guard(m_writeLock);
  return framewire::SendAll(m_fd, bytes.data(), bytes.size());
}

bool FrameSession::SendHalfAndClose(int32_t tag, const std::string& payload) {
  const std::string frame = framewire::Frame(tag, payload);
  // A 5-byte payload makes a 13-byte frame, of which 6 bytes go out: not even a whole header.
  const bool sent = SendBytes(frame.substr(0, frame.size() / 2));
  Close();
  return sent;
}

void FrameSession::Close() {
  // Wakes a recv blocked on this socket, which lets ReadLoop finish.
  shutdown(m_fd, SHUT_RDWR);
}

FrameServer::FrameServer() = default;

FrameServer::~FrameServer() {
  Stop();
}

bool FrameServer::Start(uint16_t port) {
  m_listenFd = ListenLoopback(port, 64, &m_port);
  if (m_listenFd < 0) return false;
  m_acceptThread = std::thread([this] { AcceptLoop(); });
  return true;
}

// The order matters: the acceptor is joined before the readers are taken, so none can be added
// afterwards. The readers are joined without m_lock, since ReadLoop needs it to finish.
void FrameServer::Stop() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bStopping) return;
    m_bStopping = true;
    for (auto& session : m_sessions) session->Close();
  }
  if (m_listenFd >= 0) shutdown(m_listenFd, SHUT_RDWR);
  if (m_acceptThread.joinable()) m_acceptThread.join();
  if (m_listenFd >= 0) close(m_listenFd);
  m_listenFd = -1;
  std::vector<std::thread> readers;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    readers.swap(m_readers);
  }
  for (auto& reader : readers) reader.join();
  std::lock_guard<std::mutex> guard(m_lock);
  m_sessions.clear();
}

void FrameServer::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_handler = std::move(handler);
}

void FrameServer::SetAcceptHandler(AcceptHandler handler) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_acceptHandler = std::move(handler);
}

void FrameServer::SetPaused(bool paused) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_bPaused = paused;
}

void FrameServer::AcceptLoop() {
  for (;;) {
    const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // An interrupted call or a client that gave up while queued does not end the loop; other
      // errors do, including the one after Stop shuts the listening socket.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    auto session = std::make_shared<FrameSession>(fd);
    AcceptHandler onAccept;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_bStopping) {
        session->Close();
        return;
      }
      onAccept = m_acceptHandler;
    }
    // Before the reader starts, so that what it sends comes first.
    if (onAccept) onAccept(*session);
    std::lock_guard<std::mutex> guard(m_lock);
    // A stop that came meanwhile closed the sessions it knew, not this one.
    if (m_bStopping) {
      session->Close();
      return;
    }
    m_sessions.push_back(session);
    m_readers.emplace_back([this, session] { ReadLoop(session); });
    m_changed.notify_all();
  }
}

void FrameServer::ReadLoop(std::shared_ptr<FrameSession> session) {
  framewire::FrameReader reader;
  char chunk[65536];
  for (bool open = true; open;) {
    const ssize_t n = recv(session->fd(), chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reader.Append(chunk, static_cast<size_t>(n));
    // One recv may bring several frames or only part of one, so whole frames are drained before
    // reading again.
    for (;;) {
      ReceivedFrame frame;
      frame.peerPort = session->PeerPort();
      const framewire::FrameReader::Result r = reader.Next(frame.tag, frame.payload);
      if (r == framewire::FrameReader::NEED_MORE) break;
      if (r == framewire::FrameReader::BROKEN) {
        open = false;  // not our framing: the client is dropped
        break;
      }
      Handler handler;
      {
        std::lock_guard<std::mutex> guard(m_lock);
        // Recorded before the handler runs, so WaitFrames can return while that frame is still
        // being handled.
        m_frames.push_back(frame);
        if (!m_bPaused) handler = m_handler;
        m_changed.notify_all();
      }
      if (handler) handler(*session, frame.tag, frame.payload);
    }
  }
  session->Close();
  std::lock_guard<std::mutex> guard(m_lock);
  ++m_endedSessions;
  m_changed.notify_all();
}

std::shared_ptr<FrameSession> FrameServer::WaitSession(size_t index, int timeoutMs) {
  std::unique_lock<std::mutex> guard(m_lock);
  m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_sessions.size() > index; });
  // Ended sessions keep their place until Stop, so indexes stay stable; a timeout gives null.
  return m_sessions.size() > index ? m_sessions[index] : nullptr;
}

bool FrameServer::WaitFrames(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> guard(m_lock);
  return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                            [&] { return m_frames.size() >= count; });
}

bool FrameServer::WaitSessionsEnded(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> guard(m_lock);
  return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                            [&] { return m_endedSessions >= count; });
}

std::vector<ReceivedFrame> FrameServer::Frames() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_frames;
}

size_t FrameServer::SessionCount() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_sessions.size();
}

}  // namespace qx
