// The middleware SDK stand-in "q9sdk.dll" through its exports, against its
// loopback server: messages and packed data sets, configuration checks,
// connects that succeed and fail, messages both ways, closes, the send
// queue's bound, and references; connections over TLS (a TLS front before
// the server) and through the Debian proxies.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/common/loopback_socket.h"
#include "libs/interfaces/q9sdk.h"
#include "libs/platform/module.h"
#include "libs/test_support/build_paths.h"
#include "libs/test_support/temp_folder.h"
#include "libs/test_support/wait_until.h"
#include "standins/dlls/sdk/frame_wire.h"
#include "standins/dlls/sdk/q9_server.h"
#include "standins/dlls/sdk/tls_tunnel.h"
#include "standins/servers/httpserver/peer_process.h"
#include "standins/servers/httpserver/test_certificates.h"

namespace {

using namespace std::chrono_literals;

// The library's entry points as plain function pointers. A pointer stays null when its export is
// absent, and a null module means that the load failed and nothing was bound.
struct Sdk {
  HMODULE module = nullptr;
  PFN_Q9NewConfig newConfig = nullptr;
  PFN_Q9NewConnection newConnection = nullptr;
  PFN_Q9NewESBMessage newMessage = nullptr;
  PFN_Q9NewPacker newPacker = nullptr;
  PFN_Q9NewUnPacker newUnPacker = nullptr;
  int (*liveObjects)() = nullptr;
  int (*lastConfig)(char*, int) = nullptr;
  void (*script)(const char*, int, int) = nullptr;
  void (*clearScripts)() = nullptr;
};

// F is deduced from the destination, so the cast takes its type from the pointer being filled.
// Nothing compares that type with the export's real signature: a change to an export has to be
// made in Sdk as well.
template <class F>
void Bind(HMODULE module, const char* name, F& out) {
  out = reinterpret_cast<F>(GetProcAddress(module, name));
}

// Loads the library on the first call and returns the same table afterwards. A failed load is kept
// too, with null pointers, so tests assert the module before they call through the table.
const Sdk& TheSdk() {
  static Sdk sdk = [] {
    Sdk s;
    s.module = LoadLibraryA((std::string(QX_TESTMOD_DIR) + "/q9sdk/q9sdk.dll").c_str());
    if (!s.module) return s;
    Bind(s.module, "NewConfig", s.newConfig);
    Bind(s.module, "NewConnection", s.newConnection);
    Bind(s.module, "NewESBMessage", s.newMessage);
    Bind(s.module, "NewPacker", s.newPacker);
    Bind(s.module, "NewUnPacker", s.newUnPacker);
    Bind(s.module, "QxQ9SdkLiveObjects", s.liveObjects);
    Bind(s.module, "QxQ9SdkLastConfig", s.lastConfig);
    Bind(s.module, "QxQ9SdkScript", s.script);
    Bind(s.module, "QxQ9SdkClearScripts", s.clearScripts);
    return s;
  }();
  return sdk;
}

// Holds one reference of an SDK object.
template <class T>
class Ref {
 public:
  // A factory hands out an object with zero references. Taking it here raises the count to 1, and
  // the destructor's Release brings it back to 0, which deletes it. A null object is accepted at
  // both ends.
  explicit Ref(T* object = nullptr) : m_p(object) {
    if (m_p) m_p->AddRef();
  }
  ~Ref() {
    if (m_p) m_p->Release();
  }
  // A copy would release a reference it never took, so copying is ruled out.
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* operator->() const { return m_p; }
  T* get() const { return m_p; }

 private:
  T* m_p;
};

// What a connection called back.
class Recorder : public IQ9CallbackInterface {
 public:
  // The recorder is owned by the test, as a fixture member or a local, and its lifetime does not
  // follow these counts. It therefore has to outlive the callbacks of the connection it is given
  // to.
  int AddRef() override { return 0; }
  int Release() override { return 0; }
  void OnClose(IQ9Connection*) override {
    std::lock_guard<std::mutex> guard(m_lock);
    ++closes;
    m_changed.notify_all();
  }
  void OnReceived(IQ9Connection*, int packetId, const void* data, int length) override {
    std::lock_guard<std::mutex> guard(m_lock);
    // Copying by length keeps zero bytes inside the message and leaves the record independent of
    // the caller's buffer.
    received.emplace_back(packetId, std::string(static_cast<const char*>(data), static_cast<size_t>(length)));
    m_changed.notify_all();
  }
  // The count is a total since the recorder was made, not a number of new messages. It returns at
  // once when that many have already come, and false after ten seconds.
  bool WaitReceived(size_t count) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, 10s, [&] { return received.size() >= count; });
  }
  bool WaitClosed() {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, 10s, [&] { return closes > 0; });
  }
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::pair<int, std::string>> received;  // guarded by m_lock
  int closes = 0;                                     // guarded by m_lock
};

// Gives each test a running server, a recorder and the number of SDK objects alive before it
// began. A test has to drop its references inside its body, because TearDown compares that number
// again.
class Q9StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(TheSdk().module, nullptr) << qx::LastLoadError();
    // Scripts live in the library and not in a connection, so one left unused by an earlier test
    // would strike here. The baseline is read instead of assumed to be 0, so that an object leaked
    // earlier fails only its own test.
    TheSdk().clearScripts();
    baseline_ = TheSdk().liveObjects();
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override {
    server_.Stop();
    EXPECT_EQ(TheSdk().liveObjects(), baseline_) << "objects left alive";
  }
  // A configured connection (not yet created).
  IQ9Connection* Configure(const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    // This reference ends when the function returns, so the connection cannot rely on the caller
    // to keep the configuration. The connection itself is returned without a reference, and the
    // caller must wrap it in a Ref.
    Ref<IQ9Config> config(TheSdk().newConfig());
    config->SetValue("q9sdk", "servers", ("127.0.0.1:" + std::to_string(server_.port())).c_str());
    for (const auto& [key, value] : extra) {
      // For "safe.safe_level" the dot is at 4, which gives section "safe" and key "safe_level". A
      // name without a dot would become both section and key, since npos + 1 wraps to 0.
      const size_t dot = key.find('.');
      config->SetValue(key.substr(0, dot).c_str(), key.substr(dot + 1).c_str(), value.c_str());
    }
    return TheSdk().newConnection(config.get());
  }

  qx::Q9Server server_;
  Recorder recorder_;
  int baseline_ = 0;
};

TEST(Q9StandinModel, MessagesKeepTheirFieldsThroughTheirBytes) {
  ASSERT_NE(TheSdk().module, nullptr);
  Ref<IQ9Message> message(TheSdk().newMessage(1));
  message->PrepareRequest(0, 64001);
  // The three kinds of field are set out of tag order, while the byte format stores them in
  // ascending order. The negative number checks the sign, and the leading zero byte of the raw
  // value would be lost by code that treats it as a C string.
  message->GetItem(11)->SetInt(-7);
  message->GetItem(6)->SetString("text");
  message->GetItem(8)->SetRawData("\x00\x01\x02", 3);
  int length = 0;
  // The pointer leads into the message's own buffer, so the message stays referenced, and GetBuff
  // is not called on it again, while these bytes are in use.
  const void* bytes = message->GetBuff(&length);
  ASSERT_GT(length, 0);

  Ref<IQ9Message> copy(TheSdk().newMessage(1));
  ASSERT_EQ(copy->SetBuff(bytes, length), 0);
  EXPECT_EQ(copy->GetItem(Q9_TAG_FUNCTION_ID)->GetInt(0), 64001);
  EXPECT_EQ(copy->GetItem(11)->GetInt(0), -7);
  // A field holds one value, so an index past it reads as 0.
  EXPECT_EQ(copy->GetItem(11)->GetInt(1), 0);
  int rawLength = 0;
  const void* raw = copy->GetItem(8)->GetRawData(&rawLength, 0);
  ASSERT_EQ(rawLength, 3);
  EXPECT_EQ(memcmp(raw, "\x00\x01\x02", 3), 0);
  EXPECT_EQ(copy->GetItem(99)->GetInt(0), 0);  // absent: empty
  EXPECT_EQ(copy->GetItem(99)->GetRawData(&rawLength, 0), nullptr);

  // Bytes that are not a whole message leave the message as it was.
  const std::string good(static_cast<const char*>(bytes), static_cast<size_t>(length));
  // One byte short, one byte over, the magic alone, foreign text, and a version byte of 2. The
  // last replaces the first four bytes only, so the version alone can be what is refused.
  for (const std::string& bad : {good.substr(0, good.size() - 1), good + "x", std::string("Q9M"),
                                 std::string("junk junk junk"), "Q9M\x02" + good.substr(4)}) {
    EXPECT_NE(copy->SetBuff(bad.data(), static_cast<int>(bad.size())), 0) << bad.size();
    // Reading a field after each refusal shows that no half-parsed state replaced the earlier
    // content.
    EXPECT_EQ(copy->GetItem(Q9_TAG_FUNCTION_ID)->GetInt(0), 64001);
  }
  EXPECT_NE(copy->SetBuff(nullptr, 5), 0);
}

TEST(Q9StandinModel, PackedDataSetsReadBackAndRefuseOtherBytes) {
  ASSERT_NE(TheSdk().module, nullptr);
  Ref<IQ9Packer> packer(TheSdk().newPacker(2));
  packer->BeginPack();
  // The width of 4 cuts "abcdefgh" to "abcd", while "12345" fits its 255 and stays whole.
  EXPECT_EQ(packer->AddField("cookie", 'S', 4, 0), 0);
  EXPECT_EQ(packer->AddField("account", 'S', 255, 0), 0);
  EXPECT_EQ(packer->AddStr("abcdefgh"), 0);
  EXPECT_EQ(packer->AddStr("12345"), 0);
  EXPECT_NE(packer->AddField("late", 'S', 1, 0), 0);  // columns come before values
  packer->EndPack();
  // The length is passed because the packed integers contain zero bytes. By the format in
  // q9_model.h the header takes 6 bytes, the columns 16 and 17, the value count 4 and the values 8
  // and 9, 60 in total.
  const std::string packed(static_cast<const char*>(packer->GetPackBuf()),
                           static_cast<size_t>(packer->GetPackLen()));
  EXPECT_NE(packed.find("abcd"), std::string::npos);
  EXPECT_EQ(packed.find("abcde"), std::string::npos);  // cut to the column's width

  // The export takes a pointer to non-const data, so it gets a writable copy.
  std::string copy = packed;
  IQ9UnPacker* unpacker = TheSdk().newUnPacker(copy.data(), static_cast<unsigned>(copy.size()));
  ASSERT_NE(unpacker, nullptr);
  // The unpacker comes without a reference. Taking one and dropping it is what deletes the object.
  unpacker->AddRef();
  unpacker->Release();
  for (std::string bad : {packed.substr(0, packed.size() - 2), packed + "z", std::string("Q9P")}) {
    // On refused bytes the export disposes of its own object, so the null result leaves nothing to
    // release.
    EXPECT_EQ(TheSdk().newUnPacker(bad.data(), static_cast<unsigned>(bad.size())), nullptr);
  }
}

TEST_F(Q9StandinTest, CreateChecksTheConfiguration) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> rows;
    bool servers;
    int result;
  };
  // Among these rows -7 goes with settings that Create does not accept, such as an unknown level
  // or version or a proxy address without a type. -1 goes with an address it cannot use: proxy
  // port 0, or no servers.
  const Case cases[] = {
      {{}, true, 0},
      {{{"safe.safe_level", "none"}}, true, 0},
      {{{"safe.safe_level", "SSL"}}, true, 0},
      {{{"safe.safe_level", "ssl"}, {"safe.version", "TLSv0.9"}}, true, -7},
      {{{"safe.safe_level", "pgp"}}, true, -7},
      {{{"proxy.ip", "127.0.0.1"}, {"proxy.port", "1080"}}, true, -7},  // no proxy type
      {{{"proxy.proxy_type", "socks5"}, {"proxy.ip", "127.0.0.1"}, {"proxy.port", "0"}}, true, -1},
      {{}, false, -1},
  };
  for (const Case& c : cases) {
    IQ9Connection* raw;
    if (c.servers) {
      raw = Configure(c.rows);
    } else {
      Ref<IQ9Config> config(TheSdk().newConfig());
      raw = TheSdk().newConnection(config.get());
    }
    Ref<IQ9Connection> connection(raw);
    EXPECT_EQ(connection->Create(&recorder_), c.result);
    if (c.result != 0) {
      EXPECT_STRNE(connection->GetErrorMsg(c.result), "");
    }
  }
  Ref<IQ9Connection> connection(Configure());
  // Create without a callback fails and leaves the connection uncreated, which the Connect below
  // depends on.
  EXPECT_NE(connection->Create(nullptr), 0);
  EXPECT_NE(connection->Connect(1000), 0);  // not created
  char rows[256];
  TheSdk().lastConfig(rows, sizeof rows);
  // The last connection was made without extra rows, so the text is this one line with its
  // newline. It needs at most 30 bytes with a five-digit port and fits the buffer uncut.
  EXPECT_EQ(std::string(rows), "q9sdk.servers=127.0.0.1:" + std::to_string(server_.port()) + "\n");
}

TEST_F(Q9StandinTest, MessagesGoBothWaysUnderTheirPacketIds) {
  server_.SetLoginText("welcome");
  Ref<IQ9Connection> connection(Configure());
  ASSERT_EQ(connection->Create(&recorder_), 0);
  EXPECT_STREQ(connection->GetLoginInfo(), "");
  ASSERT_EQ(connection->Connect(5000), 0);
  EXPECT_STREQ(connection->GetLoginInfo(), "welcome");
  auto session = server_.frames().WaitSession(0, 5000);
  ASSERT_NE(session, nullptr);
  // Whatever its name says, the call returns the client's own end of the socket, so its port must
  // equal the peer port the server sees.
  EXPECT_EQ(std::string(connection->GetMacAddress()), "127.0.0.1:" + std::to_string(session->PeerPort()));

  const int first = connection->Send("one", 3, 1);
  const int second = connection->Send("two", 3, 1);
  EXPECT_GT(first, 0);
  EXPECT_GT(second, first);
  // Both echoes are awaited before the push. They are sent from the session's thread and the push
  // from this one, so without the wait the push could come between them and break the expected
  // order.
  ASSERT_TRUE(recorder_.WaitReceived(2));
  ASSERT_TRUE(qx::Q9Server::Push(*session, "pushed"));
  ASSERT_TRUE(recorder_.WaitReceived(3));
  {
    std::lock_guard<std::mutex> guard(recorder_.m_lock);
    const std::vector<std::pair<int, std::string>> expected = {
        {first, "one"}, {second, "two"}, {0, "pushed"}};
    EXPECT_EQ(recorder_.received, expected);
  }
  // Missing data and a closed connection have separate codes, -6 here and -5 after the Close.
  EXPECT_EQ(connection->Send(nullptr, 3, 1), -6);
  connection->Close();
  EXPECT_EQ(connection->Send("x", 1, 1), -5);
}

TEST_F(Q9StandinTest, ConnectFailuresHaveTheirCodesAndTexts) {
  {
    // Nothing listens.
    Ref<IQ9Config> config(TheSdk().newConfig());
    // Listening briefly yields a port number, and closing the listener at once leaves nothing
    // there to accept the connect.
    const uint16_t closed = [] {
      uint16_t port = 0;
      const int fd = qx::ListenLoopback(0, 1, &port);
      close(fd);
      return port;
    }();
    config->SetValue("q9sdk", "servers", ("127.0.0.1:" + std::to_string(closed)).c_str());
    Ref<IQ9Connection> connection(TheSdk().newConnection(config.get()));
    ASSERT_EQ(connection->Create(&recorder_), 0);
    EXPECT_EQ(connection->Connect(5000), -2);
    EXPECT_NE(std::string(connection->GetErrorMsg(-2)).find("cannot connect"), std::string::npos);
  }
  {
    // The server reads this text when it accepts, so it has to be set before Connect. The reason
    // then travels to the client and must appear in its error text.
    server_.SetRefusal("no seats");
    Ref<IQ9Connection> connection(Configure());
    ASSERT_EQ(connection->Create(&recorder_), 0);
    EXPECT_EQ(connection->Connect(5000), -4);
    EXPECT_NE(std::string(connection->GetErrorMsg(-4)).find("no seats"), std::string::npos);
  }
  {
    // A listener that never greets.
    uint16_t port = 0;
    // Nobody calls accept here. The system still completes the TCP connect from the backlog, so it
    // is the wait for a greeting that runs out after 100 ms and gives -3.
    const int fd = qx::ListenLoopback(0, 4, &port);
    ASSERT_GE(fd, 0);
    Ref<IQ9Config> config(TheSdk().newConfig());
    config->SetValue("q9sdk", "servers", ("127.0.0.1:" + std::to_string(port)).c_str());
    Ref<IQ9Connection> connection(TheSdk().newConnection(config.get()));
    ASSERT_EQ(connection->Create(&recorder_), 0);
    EXPECT_EQ(connection->Connect(100), -3);
    close(fd);
  }
  EXPECT_EQ(recorder_.closes, 0);  // never connected: no close
}

TEST_F(Q9StandinTest, ThePeerClosingOrBreakingTheFramingEndsTheConnectionOnce) {
  // The server stays up for the three turns, so the variant is also the index of the session that
  // its turn opens.
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    // A recorder for each turn starts the close count at 0. It is declared before the connection
    // and therefore destroyed after it.
    Recorder recorder;
    Ref<IQ9Connection> connection(Configure());
    ASSERT_EQ(connection->Create(&recorder), 0);
    ASSERT_EQ(connection->Connect(5000), 0);
    auto session = server_.frames().WaitSession(static_cast<size_t>(variant), 5000);
    ASSERT_NE(session, nullptr);
    if (variant == 0) session->Close();
    if (variant == 1) session->SendHalfAndClose(0, std::string(100, 'h'));
    // The explicit length of 8 keeps the four zero bytes; a string built from the literal alone
    // would stop after the first four.
    if (variant == 2) session->SendBytes(std::string("\xff\xff\xff\x7f\x00\x00\x00\x00", 8));
    ASSERT_TRUE(recorder.WaitClosed());
    EXPECT_EQ(connection->Send("x", 1, 1), -5);
    // The connection has already reported its end, so this Close must not call OnClose a second
    // time.
    connection->Close();
    std::lock_guard<std::mutex> guard(recorder.m_lock);
    EXPECT_EQ(recorder.closes, 1);
    EXPECT_TRUE(recorder.received.empty());
  }
}

TEST_F(Q9StandinTest, CloseEndsTheCallbacksBeforeItReturns) {
  Ref<IQ9Connection> connection(Configure());
  ASSERT_EQ(connection->Create(&recorder_), 0);
  ASSERT_EQ(connection->Connect(5000), 0);
  auto session = server_.frames().WaitSession(0, 5000);
  ASSERT_NE(session, nullptr);
  // The close count is read straight after this call, without a wait, because OnClose must have
  // run by the time Close returns.
  connection->Close();
  {
    std::lock_guard<std::mutex> guard(recorder_.m_lock);
    EXPECT_EQ(recorder_.closes, 1);
  }
  qx::Q9Server::Push(*session, "late");
  // Waiting until the server has seen the session end gives the late push its chance to arrive
  // before the recorder is checked. The push's own result does not matter, as the session may
  // already be gone.
  EXPECT_TRUE(server_.frames().WaitSessionsEnded(1, 5000));
  std::lock_guard<std::mutex> guard(recorder_.m_lock);
  EXPECT_TRUE(recorder_.received.empty());
}

TEST_F(Q9StandinTest, AFullSendQueueRefusesWithoutEndingTheConnection) {
  // A server that greets and then never reads.
  uint16_t port = 0;
  const int listenFd = qx::ListenLoopback(0, 4, &port);
  ASSERT_GE(listenFd, 0);
  Ref<IQ9Config> config(TheSdk().newConfig());
  config->SetValue("q9sdk", "servers", ("127.0.0.1:" + std::to_string(port)).c_str());
  config->SetValue("q9sdk", "send_queue_size", "2");
  Ref<IQ9Connection> connection(TheSdk().newConnection(config.get()));
  ASSERT_EQ(connection->Create(&recorder_), 0);
  // Connect blocks until it is greeted, so the accept and the greeting need their own thread. The
  // thread then holds the socket open without reading, which keeps the connection up while its
  // data backs up.
  std::thread greeter([&] {
    const int fd = accept(listenFd, nullptr, nullptr);
    const std::string hello = qx::framewire::Frame(-1, std::string("hi"));
    qx::framewire::SendAll(fd, hello.data(), hello.size());
    recorder_.WaitClosed();
    close(fd);
  });
  ASSERT_EQ(connection->Connect(5000), 0);
  const std::string big(1 << 20, 'b');
  int result = 0;
  int sends = 0;
  // Each message is 1048576 bytes, so the unread socket soon takes no more and the queue of two
  // fills. The loop stops at the first negative result, and the limit of 1000 ends it if no
  // refusal comes.
  for (; sends < 1000 && result >= 0; ++sends)
    result = connection->Send(big.data(), static_cast<int>(big.size()), 1);
  EXPECT_EQ(result, Q9_ERR_SEND_QUEUE_FULL);
  EXPECT_STRNE(connection->GetErrorMsg(result), "");
  // A second refusal with the same code shows that the connection is still up; an ended one would
  // answer -5.
  EXPECT_EQ(connection->Send(big.data(), static_cast<int>(big.size()), 1), Q9_ERR_SEND_QUEUE_FULL);
  // OnClose from this call releases the greeter from its wait, so Close has to come before the
  // join.
  connection->Close();
  greeter.join();
  close(listenFd);
}

TEST_F(Q9StandinTest, ScriptsFailTheNamedCallOnce) {
  // With a skip of 1 the first Send passes, the second returns -19 without sending, and the third
  // passes again because the script is used up. It can be set before the connection exists, as it
  // names only the operation.
  TheSdk().script("Send", 1, -19);
  Ref<IQ9Connection> connection(Configure());
  ASSERT_EQ(connection->Create(&recorder_), 0);
  ASSERT_EQ(connection->Connect(5000), 0);
  EXPECT_GT(connection->Send("a", 1, 1), 0);
  EXPECT_EQ(connection->Send("b", 1, 1), -19);
  EXPECT_GT(connection->Send("c", 1, 1), 0);
  connection->Close();
}

}  // namespace

namespace {

// Whether a connect to the loopback port is refused (nothing listens).
bool ConnectRefused(uint16_t port) {
  const int fd = qx::ConnectLoopback(port, 10000);
  // errno is read before another call can change it. A failure of a different kind, such as a
  // timeout, does not count as refused.
  if (fd < 0) return errno == ECONNREFUSED;
  close(fd);
  return false;
}

TEST(FrameServerStop, EndsASessionItsAcceptWasStillSettingUp) {
  qx::FrameServer server;
  ASSERT_TRUE(server.Start());
  const uint16_t port = server.port();
  std::promise<void> accepted;
  // The session's set-up goes on until the stop has begun (it no longer
  // listens), so that the stop cannot know the session yet.
  server.SetAcceptHandler([&](qx::FrameSession&) {
    accepted.set_value();
    qx::test::WaitUntil([&] { return ConnectRefused(port); }, 10000);
  });
  std::string error;
  const int fd = qx::framewire::ConnectWithin("127.0.0.1", port, 5000, &error);
  ASSERT_GE(fd, 0) << error;
  ASSERT_EQ(accepted.get_future().wait_for(10s), std::future_status::ready);
  // Stop runs on its own thread so that a stop which hangs shows as a timeout here instead of
  // blocking the test.
  auto stopped = std::async(std::launch::async, [&] { server.Stop(); });
  // The client keeps its end open: only the server can end the session.
  const bool ended = stopped.wait_for(10s) == std::future_status::ready;
  // The outcome is already stored in ended. Closing the client's end now lets a stop that still
  // waits for the session finish, so a failure is reported and the wait below can return.
  close(fd);
  stopped.wait();
  EXPECT_TRUE(ended);
}

// ---- TLS and proxies ----

class Q9SecureTest : public Q9StandinTest {
 protected:
  void SetUp() override {
    Q9StandinTest::SetUp();
    ASSERT_TRUE(qx::MakeTestCertificates(folder_.Path(), certs_));
  }
  // A connection to `port` with the rows, created and connected; the
  // connect's result, and on success one message echoed (else -100).
  int ConnectAndAsk(uint16_t port, const std::vector<std::pair<std::string, std::string>>& rows,
                    std::string* error = nullptr) {
    Ref<IQ9Config> config(TheSdk().newConfig());
    config->SetValue("q9sdk", "servers", ("127.0.0.1:" + std::to_string(port)).c_str());
    for (const auto& [key, value] : rows) {
      const size_t dot = key.find('.');
      config->SetValue(key.substr(0, dot).c_str(), key.substr(dot + 1).c_str(), value.c_str());
    }
    Ref<IQ9Connection> connection(TheSdk().newConnection(config.get()));
    int r = connection->Create(&recorder_);
    if (r == 0) r = connection->Connect(10000);
    if (r != 0) {
      // The text is copied while the connection still exists, since the Ref releases it on return.
      if (error) *error = connection->GetErrorMsg(r);
      return r;
    }
    // One test calls this several times with the same recorder, so the wait is for one message
    // more than it already holds.
    size_t before;
    {
      std::lock_guard<std::mutex> guard(recorder_.m_lock);
      before = recorder_.received.size();
    }
    // A TLS record carries at most 16384 bytes of content, so 70000 bytes need at least five.
    const std::string body(70000, 'q');  // more than one TLS record
    const int id = connection->Send(body.data(), static_cast<int>(body.size()), 1);
    // A failed send gives no positive id and skips the ten-second wait.
    bool echoed = id > 0 && recorder_.WaitReceived(before + 1);
    if (echoed) {
      std::lock_guard<std::mutex> guard(recorder_.m_lock);
      echoed = recorder_.received.back() == std::make_pair(id, body);
    }
    // A connected connection's callback thread holds its own reference
    // until the connection closes; close it here so that the object count
    // at the end of the test does not race with the server's close.
    connection->Close();
    return echoed ? 0 : -100;
  }
  std::vector<std::pair<std::string, std::string>> Ssl(const std::string& trust, const char* check = "1") {
    // The version row has to stay last, because the TLS test replaces it through rows.back().
    return {{"safe.safe_level", "SSL"},
            {"safe.cert_file", trust},
            {"safe.cert_pwd", ""},
            {"safe.check_server_cert", check},
            {"safe.version", ""}};
  }
  qx::test::TempFolder folder_;
  qx::TestCertificates certs_;
};

TEST_F(Q9SecureTest, AnsweredOverTlsAndRefusedWhenTheCertificateIsNotTrusted) {
  // The front ends TLS and passes the plain bytes on to the server, which needs no TLS of its own.
  qx::framewire::TlsFront front;
  ASSERT_TRUE(front.Start(certs_.serverCert, certs_.serverKey, server_.port()));
  EXPECT_EQ(ConnectAndAsk(front.port(), Ssl(certs_.caFile)), 0);
  for (const char* version : {"1.2", "TLSv1.3"}) {
    auto rows = Ssl(certs_.caFile);
    rows.back().second = version;
    EXPECT_EQ(ConnectAndAsk(front.port(), rows), 0) << version;
  }

  struct Refused {
    const char* what;
    std::string cert, key, trust;
  };
  // Each row spoils one thing: a certificate the authority did not issue, one issued for another
  // host, and a good one checked against a trust file that is not there.
  const Refused refused[] = {
      {"self-signed", certs_.selfSignedCert, certs_.selfSignedKey, certs_.caFile},
      {"for another host", certs_.otherHostCert, certs_.otherHostKey, certs_.caFile},
      {"nothing trusted", certs_.serverCert, certs_.serverKey, folder_.Path() + "/missing.pem"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    qx::framewire::TlsFront other;
    ASSERT_TRUE(other.Start(r.cert, r.key, server_.port()));
    std::string error;
    EXPECT_EQ(ConnectAndAsk(other.port(), Ssl(r.trust), &error), -2);
    // Connect returns -2 for these cases and for a plain refused connect alike, so only the text
    // tells a missing trust file from a rejected certificate.
    EXPECT_NE(
        error.find(r.trust.find("missing") != std::string::npos ? "certificates to trust" : "not trusted"),
        std::string::npos)
        << error;
  }
  // Without the check the self-signed server is taken.
  qx::framewire::TlsFront selfSigned;
  ASSERT_TRUE(selfSigned.Start(certs_.selfSignedCert, certs_.selfSignedKey, server_.port()));
  EXPECT_EQ(ConnectAndAsk(selfSigned.port(), Ssl("", "0")), 0);
}

TEST_F(Q9SecureTest, AnsweredThroughProxiesWithTheirCredentials) {
  qx::ProxyDaemon socks;
  ASSERT_TRUE(socks.StartMicrosocks("qxuser", "qxpass"));
  auto proxy = [](const char* type, uint16_t port, const char* user, const char* password) {
    return std::vector<std::pair<std::string, std::string>>{{"proxy.proxy_type", type},
                                                            {"proxy.ip", "127.0.0.1"},
                                                            {"proxy.port", std::to_string(port)},
                                                            {"proxy.user_name", user},
                                                            {"proxy.password", password}};
  };
  EXPECT_EQ(ConnectAndAsk(server_.port(), proxy("socks5", socks.Port(), "qxuser", "qxpass")), 0);
  std::string error;
  EXPECT_EQ(ConnectAndAsk(server_.port(), proxy("socks5", socks.Port(), "qxuser", "wrong"), &error), -2);
  // The code -2 alone would also fit an unreachable proxy; the text shows that the login was what
  // failed.
  EXPECT_NE(error.find("credentials"), std::string::npos) << error;

  qx::ProxyDaemon http;
  ASSERT_TRUE(http.StartTinyproxy(folder_.Path(), "qxuser", "qxpass"));
  EXPECT_EQ(ConnectAndAsk(server_.port(), proxy("http", http.Port(), "qxuser", "qxpass")), 0);
  // The proxy's own record proves that the connection went through it, since a direct connect to
  // the server would have been echoed just as well.
  EXPECT_TRUE(http.WaitForRecord("CONNECT 127.0.0.1:" + std::to_string(server_.port()), 10000))
      << http.Output();
  EXPECT_EQ(ConnectAndAsk(server_.port(), proxy("http", http.Port(), "qxuser", "wrong"), &error), -2);
  EXPECT_NE(error.find("401"), std::string::npos) << error;

  // TLS inside the proxy's tunnel.
  qx::framewire::TlsFront front;
  ASSERT_TRUE(front.Start(certs_.serverCert, certs_.serverKey, server_.port()));
  auto rows = proxy("socks5", socks.Port(), "qxuser", "qxpass");
  // Proxy and TLS settings sit in different sections, so the rows can be joined without one
  // replacing another. The target is the front's port: the proxy only relays, and TLS runs through
  // it to the front.
  for (const auto& row : Ssl(certs_.caFile)) rows.push_back(row);
  EXPECT_EQ(ConnectAndAsk(front.port(), rows), 0);
}

}  // namespace
