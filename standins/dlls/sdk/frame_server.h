#pragma once
// A loopback server of framed messages (frame_wire.h) for the SDK stand-ins'
// servers, tests, benchmarks and the run command. Each accepted connection
// has a reader thread that hands every frame to the handler; a test can make
// a session push frames, send bytes that break the framing, stop halfway
// through a frame, or close.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qx {

// One accepted connection. Sends are whole (never interleaved with another
// send) and fail once the peer is gone.
class FrameSession {
 public:
  explicit FrameSession(int fd);
  ~FrameSession();
  FrameSession(const FrameSession&) = delete;
  FrameSession& operator=(const FrameSession&) = delete;

  bool Send(int32_t tag, const std::string& payload);
  // Bytes as they are (a broken or partial frame).
  bool SendBytes(const std::string& bytes);
  // The first half of a frame, then the connection closes.
  bool SendHalfAndClose(int32_t tag, const std::string& payload);
  void Close();
  // The client's port, as its socket's local address shows it.
  uint16_t PeerPort() const { return m_peerPort; }
  int fd() const { return m_fd; }

 private:
  int m_fd;
  uint16_t m_peerPort;
  std::mutex m_writeLock;
};

// A frame as the server read it.
struct ReceivedFrame {
  int32_t tag = 0;
  std::string payload;
  uint16_t peerPort = 0;
};

class FrameServer {
 public:
  // Called on the session's reader thread for each frame, in order.
  using Handler = std::function<void(FrameSession& session, int32_t tag, const std::string& payload)>;
  // Called on the accepting thread for each new session.
  using AcceptHandler = std::function<void(FrameSession& session)>;

  FrameServer();
  ~FrameServer();
  FrameServer(const FrameServer&) = delete;
  FrameServer& operator=(const FrameServer&) = delete;

  // Listens on 127.0.0.1 (port 0: a free one).
  bool Start(uint16_t port = 0);
  uint16_t port() const { return m_port; }
  // Closes every session and waits for their threads.
  void Stop();
  void SetHandler(Handler handler);
  void SetAcceptHandler(AcceptHandler handler);
  // While set, frames are recorded but not handed to the handler.
  void SetPaused(bool paused);

  // The index-th accepted session, waiting up to timeoutMs for it.
  std::shared_ptr<FrameSession> WaitSession(size_t index, int timeoutMs);
  // Waits until `count` frames have been read in all.
  bool WaitFrames(size_t count, int timeoutMs);
  // Waits until `count` sessions have ended (their peer closed or failed).
  bool WaitSessionsEnded(size_t count, int timeoutMs);
  std::vector<ReceivedFrame> Frames();
  size_t SessionCount();

 private:
  void AcceptLoop();
  void ReadLoop(std::shared_ptr<FrameSession> session);

  int m_listenFd = -1;
  uint16_t m_port = 0;
  std::thread m_acceptThread;
  std::mutex m_lock;
  std::condition_variable m_changed;
  Handler m_handler;                                      // guarded by m_lock
  AcceptHandler m_acceptHandler;                          // guarded by m_lock
  std::vector<std::shared_ptr<FrameSession>> m_sessions;  // guarded by m_lock
  std::vector<std::thread> m_readers;                     // guarded by m_lock
  std::vector<ReceivedFrame> m_frames;                    // guarded by m_lock
  size_t m_endedSessions = 0;                             // guarded by m_lock
  bool m_bPaused = false;                                 // guarded by m_lock
  bool m_bStopping = false;                               // guarded by m_lock
};

}  // namespace qx
