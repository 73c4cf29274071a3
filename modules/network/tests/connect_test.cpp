// Connecting: time-outs, refused and unknown addresses, the IPv6 connect
// library, proxy settings, and the local MAC address.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "libs/platform/module.h"
#include "libs/platform/thread.h"
#include "libs/platform/time.h"
#include "libs/test_support/build_paths.h"
#include "libs/test_support/temp_folder.h"
#include "modules/network/tests/test_support.h"

namespace nettest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ConnectTest : public NetworkTest {
 protected:
  // Opens a fresh connector to address:port; returns whether it connected
  // and how long it took.
  bool OpenTimed(const char* address, uint16_t port, Clock::duration* took, QuotePtr* keep = nullptr) {
    QuotePtr connector(new CQuoteConnector(&OnNotice));
    ConnectInfo site = Site("s", address, port);
    auto start = Clock::now();
    const bool ok = connector->Open(1, &site, nullptr, 0) == 1;
    *took = Clock::now() - start;
    connector->GetLastErrorText(lastError_);
    if (keep) *keep = std::move(connector);
    return ok;
  }
  std::string lastError_;
};

// The connect time-out runs on the tick source. This clock moves on by a
// step each time the connecting thread (the one that set it) reads it, and
// stands still for every other thread.
std::atomic<uint64_t> g_ticks{5000000};
std::atomic<uint64_t> g_tickStep{0};
std::atomic<DWORD> g_clockThread{0};
uint64_t SteppingClock() {
  if (GetCurrentThreadId() == g_clockThread.load()) return g_ticks += g_tickStep.load();
  return g_ticks.load();
}

class ConnectClockTest : public ConnectTest {
 protected:
  void SetUp() override {
    ConnectTest::SetUp();
    g_clockThread.store(GetCurrentThreadId());
    qx::SetTickSource(&SteppingClock);
  }
  void TearDown() override {
    qx::SetTickSource(nullptr);
    ConnectTest::TearDown();
  }
  // Opens a connector to address:port on the calling thread; returns
  // whether it connected and how far the clock moved meanwhile.
  bool OpenTicked(const char* address, uint16_t port, uint64_t step, uint64_t* ticks) {
    g_tickStep.store(step);
    const uint64_t before = g_ticks.load();
    Clock::duration took;
    const bool ok = OpenTimed(address, port, &took);
    *ticks = g_ticks.load() - before;
    return ok;
  }
};

TEST_F(ConnectClockTest, ListenerThatNeverAcceptsTimesOutInWholeSeconds) {
  qx::StalledListener listener;
  ASSERT_TRUE(listener.Start());
  uint64_t ticks = 0;
  Config().net.connectTimeout.store(2900);  // waits two whole seconds
  EXPECT_FALSE(OpenTicked("127.0.0.1", listener.port(), 100, &ticks));
  EXPECT_GE(ticks, 2000u);
  EXPECT_LT(ticks, 2900u);
  EXPECT_EQ(lastError_, "T10113");
  EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, "通讯库错误！类型：行情，T10113"), 1);

  Config().net.connectTimeout.store(999);  // less than a second: no wait at all
  EXPECT_FALSE(OpenTicked("127.0.0.1", listener.port(), 100, &ticks));
  EXPECT_LT(ticks, 1000u);
  EXPECT_EQ(lastError_, "T10113");
}

TEST_F(ConnectClockTest, RefusedAndUnknownAddressesFailAtOnce) {
  // The clock stands still: a connect that waited for its time-out would
  // never end, so failing at all shows that it did not wait.
  g_clockThread.store(0);
  for (const char* address : {"127.0.0.1", ""}) {
    auto opened = std::async(std::launch::async, [this, address] {
      Clock::duration took;
      return OpenTimed(address, qx::ClosedLoopbackPort(), &took);
    });
    ASSERT_EQ(opened.wait_for(30s), std::future_status::ready) << address;
    EXPECT_FALSE(opened.get()) << address;
    EXPECT_EQ(lastError_, "T10113");
  }
  EXPECT_EQ(Notices().CountOf(CONNECT_EVENT_LOST), 0);
}

TEST_F(ConnectTest, HostNamesAreResolved) {
  qx::QuoteServer server;
  ASSERT_TRUE(server.Start());
  Clock::duration took;
  QuotePtr connector;
  ASSERT_TRUE(OpenTimed("localhost", server.port(), &took, &connector));
  Bytes request = Request(100, 1);
  EXPECT_EQ(Call(*connector, request, 5000), request);
  EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, "LoadDualnet.dll fail"), 1);
  EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, "connectRet=2"), 1);
}

TEST_F(ConnectTest, OpenWithoutSiteChangesNothing) {
  QuotePtr connector(new CQuoteConnector(&OnNotice));
  EXPECT_EQ(connector->Open(5, nullptr, nullptr, 0), 0);
  EXPECT_EQ(connector->GetServerType(), -1);
  EXPECT_FALSE(connector->IsConnected());
}

TEST_F(ConnectTest, SiteRecordIsCopiedWithItsTextsTerminated) {
  qx::QuoteServer server;
  ASSERT_TRUE(server.Start());
  ConnectInfo site = Site("", "127.0.0.1", server.port());
  memset(site.szSiteName, 'n', sizeof site.szSiteName);  // no terminator of its own
  QuotePtr connector(new CQuoteConnector(&OnNotice));
  ASSERT_EQ(connector->Open(3, &site, nullptr, 0), 1);
  std::string name;
  EXPECT_EQ(connector->GetSiteName(name), std::string(127, 'n'));
  EXPECT_EQ(connector->GetServerType(), 3);
  EXPECT_EQ(+connector->GetSiteRecord()->wPort, server.port());
}

// A connector whose socket a test can look at.
class SocketConnector : public CQuoteConnector {
 public:
  SocketConnector() : CQuoteConnector(&OnNotice) {}
  using CConnector::CurrentSocket;
};

TEST_F(ConnectTest, SmallWritesGoOutWithoutWaitingForAnAcknowledgement) {
  qx::QuoteServer server;
  ASSERT_TRUE(server.Start());
  std::unique_ptr<SocketConnector, DestroyConnector> connector(new SocketConnector);
  ConnectInfo site = Site("s", "127.0.0.1", server.port());
  ASSERT_EQ(connector->Open(1, &site, nullptr, 0), 1);
  int noDelay = 0;
  socklen_t length = sizeof noDelay;
  ASSERT_EQ(getsockopt(connector->CurrentSocket(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
  EXPECT_NE(noDelay, 0);
  Bytes request = Request(100, 1);
  EXPECT_EQ(Call(*connector, request, 5000), request);
}

TEST_F(ConnectTest, LocalMacIsTwelveHexDigits) {
  qx::QuoteServer server;
  ASSERT_TRUE(server.Start());
  QuotePtr connector = OpenQuote(server.port());
  ASSERT_TRUE(connector);
  std::string mac;
  connector->GetLocalMac(mac);
  ASSERT_EQ(mac.size(), 12u);
  EXPECT_EQ(mac.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // A loopback connection has no adapter address of its own: some adapter's,
  // or the fixed fallback.
  bool known = mac == "005056C00008";
  for (const auto& entry : fs::directory_iterator("/sys/class/net")) {
    std::ifstream file(entry.path() / "address");
    std::string text;
    file >> text;
    std::string digits;
    for (char c : text) {
      if (c != ':') digits += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    known = known || digits == mac;
  }
  EXPECT_TRUE(known) << mac;
}

// ---- the IPv6 connect library ----

class DualnetTest : public ConnectTest {
 protected:
  void SetUp() override {
    ConnectTest::SetUp();
    qx::SetExecutablePath(folder_ / "qxhost");
  }
  void TearDown() override {
    if (setAnswer_) setAnswer_(2);
    qx::SetExecutablePath("");
    ConnectTest::TearDown();
  }
  void Install() {
    fs::copy_file(fs::path(QX_TESTMOD_DIR) / "dualnet" / "Dualnet.dll", folder_ / "Dualnet.dll",
                  fs::copy_options::overwrite_existing);
  }
  // Binds the stub's controls once the connector has loaded it.
  bool BindStub() {
    HMODULE module = GetModuleHandleA("Dualnet.dll");
    if (!module) return false;
    setAnswer_ = reinterpret_cast<void (*)(int)>(GetProcAddress(module, "DualnetStubSetAnswer"));
    calls_ = reinterpret_cast<int (*)()>(GetProcAddress(module, "DualnetStubCalls"));
    return setAnswer_ && calls_;
  }
  qx::test::TempFolder folder_;
  void (*setAnswer_)(int) = nullptr;
  int (*calls_)() = nullptr;
};

TEST_F(DualnetTest, AnswersOfTheLibraryDecideTheConnect) {
  qx::QuoteServer server;
  ASSERT_TRUE(server.Start());
  Clock::duration took;
  Install();
  // The stub answers 2 (not available) at first: IPv4 is used.
  QuotePtr connector;
  ASSERT_TRUE(OpenTimed("127.0.0.1", server.port(), &took, &connector));
  ASSERT_TRUE(BindStub());
  EXPECT_EQ(calls_(), 1);
  EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, "connectRet=2"), 1);
  EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, "LoadDualnet.dll fail"), 0);
  ASSERT_TRUE(server.WaitSession(0, 5000));

  // 1: the library's socket is the connection.
  setAnswer_(1);
  ASSERT_TRUE(OpenTimed("127.0.0.1", server.port(), &took, &connector));
  Bytes request = Request(100, 1);
  EXPECT_EQ(Call(*connector, request, 5000), request);
  EXPECT_EQ(Logger().Count(LOG_LEVEL_INFO, "connectRet=1"), 1);
  ASSERT_TRUE(server.WaitSession(1, 5000));

  // 0: failed, without an IPv4 attempt.
  setAnswer_(0);
  EXPECT_FALSE(OpenTimed("127.0.0.1", server.port(), &took));
  EXPECT_EQ(lastError_, "T10113");
  EXPECT_FALSE(server.WaitSession(2, 300));

  // An answer the library does not define counts as "not available".
  setAnswer_(-1);
  ASSERT_TRUE(OpenTimed("127.0.0.1", server.port(), &took, &connector));
  EXPECT_EQ(Call(*connector, request, 5000), request);
  EXPECT_EQ(calls_(), 4);
}

}  // namespace
}  // namespace nettest
