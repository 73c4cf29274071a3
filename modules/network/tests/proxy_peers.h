#pragma once
// Peers of the proxy tests: a scripted loopback proxy of the test's own, the
// Debian proxies started in the foreground on a free loopback port with a
// configuration file of the test's own, and a temporary folder.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "standins/servers/quoteserver/quote_wire.h"

namespace nettest {

using qx::quotewire::Bytes;

Bytes ToBytes(const std::string& text);
// A port on 127.0.0.1 that was free a moment ago.
uint16_t FreeLoopbackPort();

// A proxy that plays a script on every connection it accepts: each step
// reads what the client sends (a number of bytes, or up to an empty line),
// then sends its segments, each with a send of its own. After the script it
// relays the connection to 127.0.0.1:relayPort, or, without one, keeps it
// open and reads until the client leaves.
class ScriptedProxy {
 public:
  static constexpr size_t kReadHead = SIZE_MAX;  // read up to "\r\n\r\n"
  struct Step {
    size_t read = 0;
    std::vector<Bytes> segments;
  };

  ScriptedProxy() = default;
  ~ScriptedProxy();
  ScriptedProxy(const ScriptedProxy&) = delete;
  ScriptedProxy& operator=(const ScriptedProxy&) = delete;

  bool Start(std::vector<Step> script, uint16_t relayPort = 0);
  uint16_t port() const { return port_; }
  // What the client sent during the script, per connection.
  std::vector<Bytes> Received();
  // Waits until `count` connections have read `bytes` bytes of the script in all.
  bool WaitReceived(size_t connections, size_t bytes, int timeoutMs);

 private:
  void AcceptLoop();
  void Serve(int fd, size_t index);

  int listenFd_ = -1;
  uint16_t port_ = 0;
  uint16_t relayPort_ = 0;
  std::vector<Step> script_;
  std::thread acceptThread_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Bytes> received_;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

// A program run in the foreground in a process group of its own; the whole
// group is stopped by Stop and the destructor.
class Daemon {
 public:
  Daemon() = default;
  ~Daemon() { Stop(); }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Starts argv (argv[0] a full path) and waits until 127.0.0.1:port accepts
  // connections; false when it did not start or ended first.
  bool Start(const std::vector<std::string>& argv, uint16_t port, int readyTimeoutMs);
  void Stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

class TempFolder {
 public:
  explicit TempFolder(const std::string& tag);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes a file in the folder and returns its path.
  std::string Write(const std::string& name, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

}  // namespace nettest
