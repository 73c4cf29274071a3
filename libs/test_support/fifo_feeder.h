#pragma once
// A FIFO at a path where code under test expects a file, with a writer that
// hands its bytes to whoever opens the FIFO for reading. Code that opens
// the FIFO (a blocking open waits for the writer) reads the bytes; code that
// refuses it leaves them, and Finish takes them itself, so the test never
// waits on a reader that does not come. No sleeps: the writer's open blocks
// until some reader opens.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

namespace qx::test {

class FifoFeeder {
 public:
  FifoFeeder(const std::string& path, std::string bytes) : m_path(path), m_bytes(std::move(bytes)) {
    m_made = mkfifo(path.c_str(), 0600) == 0;
    if (m_made) m_writer = std::thread([this] { Feed(); });
  }
  ~FifoFeeder() { Finish(); }
  FifoFeeder(const FifoFeeder&) = delete;
  FifoFeeder& operator=(const FifoFeeder&) = delete;

  bool made() const { return m_made; }

  // Opens the FIFO for reading itself and drains it, which ends the writer;
  // true when the bytes were still there (nobody else had read them).
  bool Finish() {
    if (!m_writer.joinable()) return m_leftFound;
    const int fd = open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // With a reader there, the writer's open returns; only then does an
    // empty read mean that the bytes are gone.
    m_opened.get_future().wait();
    std::string left;
    if (fd >= 0) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      char buffer[4096];
      ssize_t n;
      while ((n = read(fd, buffer, sizeof buffer)) > 0) left.append(buffer, static_cast<size_t>(n));
    }
    m_writer.join();
    if (fd >= 0) close(fd);
    m_leftFound = !left.empty();
    return m_leftFound;
  }

 private:
  void Feed() {
    const int fd = open(m_path.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
    m_opened.set_value();
    if (fd < 0) return;
    size_t done = 0;
    while (done < m_bytes.size()) {
      const ssize_t n = write(fd, m_bytes.data() + done, m_bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  }

  std::string m_path;
  std::string m_bytes;
  bool m_made = false;
  bool m_leftFound = false;
  std::promise<void> m_opened;
  std::thread m_writer;
};

}  // namespace qx::test
