// Connections through the Debian proxies (tinyproxy, dante, microsocks),
// each started in the foreground on a free loopback port with a
// configuration of the test's own, and through the stand-in gateway program
// started by the connector itself; each carries quote requests to the
// quote-server stand-in.

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>

#include "libs/common/process_utils.h"
#include "libs/platform/module.h"
#include "libs/platform/process.h"
#include "libs/test_support/build_paths.h"
#include "libs/test_support/wait_until.h"
#include "modules/network/tests/proxy_peers.h"
#include "modules/network/tests/test_support.h"

namespace nettest {
namespace {

namespace fs = std::filesystem;

constexpr int kDaemonStartMs = 15000;
// The system user of dante's username method.
constexpr const char* kDanteUser = "qxproxy";
constexpr const char* kDantePassword = "qx-secret";

ProxyInfo Proxy(int kind, uint16_t port, const char* user, const char* password) {
  ProxyInfo proxy{};
  snprintf(proxy.szUserName, sizeof proxy.szUserName, "%s", user);
  snprintf(proxy.szPassword, sizeof proxy.szPassword, "%s", password);
  snprintf(proxy.szProxyHost, sizeof proxy.szProxyHost, "127.0.0.1");
  proxy.nProxyPort = port;
  proxy.nProxyKind = kind;
  proxy.bUseProxy = 1;
  return proxy;
}

class InteropTest : public NetworkTest {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    ASSERT_TRUE(server_.Start());
  }
  // Connects through the proxy and exchanges requests; false when the
  // connect failed. `error` gets the connector's last error text.
  bool Exchange(const ProxyInfo& proxy, std::string* error = nullptr) {
    const ConnectInfo site = Site("s", "127.0.0.1", server_.port());
    QuotePtr connector(new CQuoteConnector(&OnNotice));
    const bool connected = connector->Open(1, &site, &proxy, 0) == 1;
    if (error) connector->GetLastErrorText(*error);
    if (!connected) return false;
    for (int key = 1; key <= 3; ++key) {
      const Bytes request = Request(1001, key, 64 * key);
      EXPECT_EQ(Call(*connector, request, 5000), std::optional<Bytes>(request)) << key;
    }
    return true;
  }
  int TestProxy(const ProxyInfo& proxy) {
    QuotePtr tester(new CQuoteConnector(nullptr));
    return tester->TestProxy(&proxy);
  }
  qx::QuoteServer server_;
};

TEST_F(InteropTest, TinyproxyConnectWithAndWithoutBasicAuthorization) {
  for (bool auth : {false, true}) {
    SCOPED_TRACE(auth);
    TempFolder folder("tinyproxy");
    const uint16_t port = FreeLoopbackPort();
    const std::string conf = folder.Write(
        "tinyproxy.conf", "Port " + std::to_string(port) +
                              "\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nLogLevel Critical\n" +
                              (auth ? "BasicAuth qxuser qxpass\n" : ""));
    Daemon tinyproxy;
    ASSERT_TRUE(tinyproxy.Start({"/usr/bin/tinyproxy", "-d", "-c", conf}, port, kDaemonStartMs));
    EXPECT_TRUE(Exchange(Proxy(PROXY_KIND_HTTP, port, "qxuser", auth ? "qxpass" : "")));
    EXPECT_EQ(TestProxy(Proxy(PROXY_KIND_HTTP, port, "qxuser", auth ? "qxpass" : "")), 1);
    if (auth) {
      std::string error;
      EXPECT_FALSE(Exchange(Proxy(PROXY_KIND_HTTP, port, "qxuser", "wrong"), &error));
      EXPECT_EQ(error.rfind("HTTP/1.0 401 Unauthorized\r\n", 0), 0u) << error;
      EXPECT_EQ(TestProxy(Proxy(PROXY_KIND_HTTP, port, "qxuser", "")), 0);
    }
  }
}

// Dante's username method checks the system's users: the test makes its own
// (it runs as root, as CI does).
bool EnsureDanteUser() {
  if (!getpwnam(kDanteUser)) {
    const std::string add = std::string("/usr/sbin/useradd -M -s /usr/sbin/nologin ") + kDanteUser;
    if (system(add.c_str()) != 0 && !getpwnam(kDanteUser)) return false;
  }
  const std::string password =
      std::string("echo '") + kDanteUser + ":" + kDantePassword + "' | /usr/sbin/chpasswd";
  return system(password.c_str()) == 0;
}

TEST_F(InteropTest, DanteSocks4AndSocks5WithAndWithoutTheUsernameMethod) {
  if (geteuid() != 0) GTEST_SKIP() << "dante's username method needs a system user made as root";
  ASSERT_TRUE(EnsureDanteUser());
  TempFolder folder("dante");
  const uint16_t port = FreeLoopbackPort();
  const std::string conf = folder.Write("danted.conf",
                                        "logoutput: stderr\n"
                                        "internal: 127.0.0.1 port = " +
                                            std::to_string(port) +
                                            "\n"
                                            "external: 127.0.0.1\n"
                                            "clientmethod: none\n"
                                            "socksmethod: username none\n"
                                            "user.privileged: root\n"
                                            "user.unprivileged: nobody\n"
                                            "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                            "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8\n"
                                            "  command: connect\n  protocol: tcp }\n");
  Daemon dante;
  ASSERT_TRUE(dante.Start({"/usr/sbin/danted", "-f", conf, "-p", (folder.path() / "danted.pid").string()},
                          port, kDaemonStartMs));
  EXPECT_TRUE(Exchange(Proxy(PROXY_KIND_SOCKS4, port, "u", "")));
  EXPECT_TRUE(Exchange(Proxy(PROXY_KIND_SOCKS5, port, "u", "")));
  EXPECT_TRUE(Exchange(Proxy(PROXY_KIND_SOCKS5, port, kDanteUser, kDantePassword)));
  EXPECT_FALSE(Exchange(Proxy(PROXY_KIND_SOCKS5, port, kDanteUser, "wrong")));
}

TEST_F(InteropTest, MicrosocksSocks5WithCredentials) {
  const uint16_t port = FreeLoopbackPort();
  Daemon microsocks;
  ASSERT_TRUE(microsocks.Start(
      {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", "qxuser", "-P", "qxpass"},
      port, kDaemonStartMs));
  EXPECT_TRUE(Exchange(Proxy(PROXY_KIND_SOCKS5, port, "qxuser", "qxpass")));
  EXPECT_FALSE(Exchange(Proxy(PROXY_KIND_SOCKS5, port, "qxuser", "wrong")));
  EXPECT_FALSE(Exchange(Proxy(PROXY_KIND_SOCKS5, port, "qxuser", "")));  // it offers no method without one
  EXPECT_EQ(TestProxy(Proxy(PROXY_KIND_SOCKS5, port, "qxuser", "qxpass")), 1);
}

// ---- the gateway program ----

std::vector<qx::ProcessEntry> GatewaysIn(const fs::path& folder) {
  std::vector<qx::ProcessEntry> found;
  for (const qx::ProcessEntry& process : qx::ListProcesses()) {
    if (process.exeFile == "Ferrypass.exe" && process.imagePath.rfind(folder.string(), 0) == 0) {
      found.push_back(process);
    }
  }
  return found;
}

// The connector takes any gateway program of the user, by name, for its
// own. Another test process (a second run of this one, from this build or
// another) starts one too: while the story runs it must be the only one.
// The lock is held for the user by every such process of the machine.
class GatewayNameLock {
 public:
  GatewayNameLock() {
    const std::string path = "/tmp/qx-gateway-test-" + std::to_string(getuid()) + ".lock";
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        close(fd_);
        fd_ = -1;
      }
    }
  }
  ~GatewayNameLock() {
    if (fd_ >= 0) close(fd_);
  }
  GatewayNameLock(const GatewayNameLock&) = delete;
  GatewayNameLock& operator=(const GatewayNameLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// One story, so that no other test of this program meets a gateway program
// of its own: the program missing, then started once (the first connect
// comes while it does not listen yet), then found running.
TEST_F(InteropTest, TheGatewayProgramIsStartedOnceAndConnectedWhenItListens) {
  GatewayNameLock only;
  ASSERT_TRUE(only.held());
  // The program of the story before ends when its test process has ended.
  ASSERT_TRUE(qx::test::WaitUntil([] { return !IsProcessRunning(kGatewayProgramName); }, 10000))
      << "another " << kGatewayProgramName << " of this user runs";
  TempFolder install("gateway");
  const fs::path programs = install.path() / "attachmodules";
  fs::create_directories(programs);
  const fs::path go = install.path() / "go";
  const uint16_t port = FreeLoopbackPort();
  std::ofstream(programs / "Ferrypass.ini")
      << "[Gateway]\nPort=" << port << "\nListenAfterFile=" << go.string() << "\n";
  qx::SetExecutablePath((install.path() / "qxhost").string());
  ProxyInfo proxy = Proxy(PROXY_KIND_SOCKS5, 1, "", "");
  proxy.bUseGateway = 1;
  snprintf(proxy.szGatewayHost, sizeof proxy.szGatewayHost, "127.0.0.1");
  proxy.nGatewayPort = port;

  EXPECT_FALSE(Exchange(proxy));
  EXPECT_EQ(Logger().Count(LOG_LEVEL_DEBUG, "绿色通道启动失败"), 1);
  EXPECT_EQ(Logger().Count(LOG_LEVEL_DEBUG, "绿色通道启动结束"), 0);

  // The program finds its libraries beside the installation's modules, as
  // in a real installation folder.
  fs::copy_file(fs::path(QX_INSTALL_DIR) / "attachmodules" / "Ferrypass.exe", programs / "Ferrypass.exe");
  fs::copy_file(fs::path(QX_INSTALL_DIR) / "libqxplatform.so", programs.parent_path() / "libqxplatform.so");
  const int triesBefore = Logger().Count(LOG_LEVEL_INFO, "connectRet=");
  auto first = std::async(std::launch::async, [&] { return Exchange(proxy); });
  // The program runs but does not listen: a connect has been refused.
  ASSERT_TRUE(Logger().WaitCount(LOG_LEVEL_INFO, "connectRet=", triesBefore + 1, 10000));
  ASSERT_TRUE(Logger().WaitCount(LOG_LEVEL_INFO, "通讯库错误", 1, 10000));
  std::ofstream(go) << "listen";
  ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(first.get());
  std::vector<qx::ProcessEntry> gateways = GatewaysIn(install.path());
  ASSERT_EQ(gateways.size(), 1u);
  const DWORD pid = gateways[0].pid;
  std::error_code ignored;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ignored), programs);

  EXPECT_TRUE(Exchange(proxy));
  gateways = GatewaysIn(install.path());
  ASSERT_EQ(gateways.size(), 1u);
  EXPECT_EQ(gateways[0].pid, pid);
  EXPECT_EQ(Logger().Count(LOG_LEVEL_DEBUG, "绿色通道启动开始"), 3);

  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
  ASSERT_NE(process, nullptr);
  TerminateProcess(process, 0);
  CloseHandle(process);
  qx::SetExecutablePath("");
}

}  // namespace
}  // namespace nettest
