// File lists: which files are needed, the list and files steps against the
// loopback server (progress, unpacking, staging, the patcher and the
// marker), their failures, and server-named paths that leave the folders.

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "libs/platform/message.h"
#include "libs/platform/time.h"
#include "libs/platform/window.h"
#include "modules/updater/tests/test_support.h"
#include "modules/updater/update_list.h"
#include "modules/updater/update_obj.h"
#include "standins/servers/updateserver/update_server.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;

// One "file" element.
struct ListFile {
  // Besides CRC text, checksum may hold the word "force" or nothing, and the need check and the
  // list check treat those values differently.
  std::string name, path, checksum;
  // Counts the bytes as transferred. For a compressed entry that is the length of the archive,
  // while checksum belongs to the unpacked content.
  int64_t size = 0;
  // The name under files/ on the server. It is independent of name, so a GBK or quoted target name
  // does not enter the request path.
  std::string servername;
  bool compressed = false;
};

// Replaces just the two characters that would break a double-quoted attribute here. Working byte
// by byte is fine for GBK text, because trail bytes start at 0x40 and so cannot equal a quotation
// mark (0x22) or an ampersand (0x26).
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text)
    out += c == '"' ? std::string("&quot;") : c == '&' ? std::string("&amp;") : std::string(1, c);
  return out;
}

// Only name and path are escaped, so version, checksum and servername must be free of quotation
// marks and ampersands. The fixed serverpath "files/" has to match the folder that
// UpdateFixture::Serve writes to.
std::string ListXml(const std::string& version, const std::vector<ListFile>& files) {
  std::string xml = "<update sysversion=\"" + version + "\" autorun=\"Menderby.exe\">";
  for (const ListFile& f : files) {
    xml += "<file name=\"" + Escaped(f.name) + "\" path=\"" + Escaped(f.path) + "\" checksum=\"" +
           f.checksum + "\" size=\"" + std::to_string(f.size) + "\" servername=\"" + f.servername +
           "\" serverpath=\"files/\" compressed=\"" + (f.compressed ? "1" : "0") + "\"/>";
  }
  return xml + "</update>";
}

// Size and checksum come from the same content, so the entry is consistent as long as the server
// sends exactly that content. Tests that want a mismatch serve other bytes or overwrite a field
// afterwards.
ListFile Plain(const std::string& path, const std::string& name, const std::string& content) {
  return {name, path, Crc32Text(content), static_cast<int64_t>(content.size()), name + ".srv", false};
}

class FileListTest : public UpdaterTest {};

// Six entries go in and four come out, in list order. same.dll drops out because the installed
// bytes match, and sub\staged.dll because a matching copy already lies in updatetemp/sub.
TEST_F(FileListTest, NeedTable) {
  InstallFolder dir;
  const std::string same = "same", changed = "new";
  WriteText(dir / "same.dll", same);
  WriteText(dir / "changed.dll", "old");
  WriteText(dir / "lower.dll", "\xAB\xCD");
  WriteText(dir / "forced.dat", same);
  WriteText(dir / "staged.dll", "old");
  fs::create_directories(dir / "updatetemp/sub");
  WriteText(dir / "updatetemp/sub/staged.dll", changed);
  std::string lowerCrc = Crc32Text("\xAB\xCD");
  // The cast to unsigned char is required: tolower has undefined behaviour for negative char
  // values.
  for (char& c : lowerCrc) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  // If the CRC had digits only, lower-casing would change nothing and the lower.dll entry would no
  // longer differ from a normal one.
  ASSERT_NE(lowerCrc, Crc32Text("\xAB\xCD")) << "the fixture needs a CRC with letters";
  ListFile forced = Plain("", "forced.dat", same);
  // The installed forced.dat has the very content of the entry, so only the word "force" can make
  // it needed.
  forced.checksum = "force";
  ListFile lower = Plain("", "lower.dll", "\xAB\xCD");
  lower.checksum = lowerCrc;
  ListFile staged = Plain("sub\\", "staged.dll", changed);
  WriteText(dir / "list.xml", ListXml("5.4.1", {Plain("", "missing.dll", "x"), Plain("", "same.dll", same),
                                                Plain("", "changed.dll", changed), lower, forced, staged}));
  CUpdateList list;
  ASSERT_EQ(list.LoadList((dir / "list.xml").c_str()), 1);
  std::vector<UPDATE_FILE_ENTRY> needed;
  list.GetNeedList(needed);
  std::vector<std::string> names;
  for (const UPDATE_FILE_ENTRY& e : needed) names.push_back(e.strName);
  // lower.dll is in the result although its bytes are identical: checksums are compared with
  // regard to case, so a lower-case CRC counts as a difference.
  EXPECT_EQ(names, std::vector<std::string>({"missing.dll", "changed.dll", "lower.dll", "forced.dat"}));
}

TEST_F(FileListTest, ListsThatDoNotLoad) {
  InstallFolder dir;
  struct Case {
    const char* name;
    std::string xml;
    // Value passed to SetConfigFlag. With 1 a two-part version such as 5.2 is accepted; the bad
    // paths, the missing name and the unreadable files are refused with it as well.
    int config;
    int loads;
  } cases[] = {
      {"three-part version", ListXml("5.4.1", {Plain("a\\", "b.dll", "x")}), 0, 1},
      {"two-part version", ListXml("5.2", {Plain("", "b.dll", "x")}), 0, 0},
      {"two-part version, configuration list", ListXml("5.2", {Plain("config\\", "b.xml", "x")}), 1, 1},
      {"parent folder in the path", ListXml("5.4.1", {Plain("..\\..\\", "evil.dll", "x")}), 0, 0},
      {"parent folder in the name", ListXml("5.4.1", {Plain("", "../evil.dll", "x")}), 1, 0},
      {"absolute path", ListXml("5.4.1", {Plain("/tmp/", "evil.dll", "x")}), 1, 0},
      {"drive", ListXml("5.4.1", {Plain("C:\\", "evil.dll", "x")}), 1, 0},
      {"no name", ListXml("5.4.1", {Plain("a\\", "", "x")}), 1, 0},
      {"error page", "<html><body>404</body></html>", 0, 0},
      {"not XML", "garbage", 1, 0},
      {"empty", "", 1, 0},
  };
  for (const Case& c : cases) {
    WriteText(dir / "list.xml", c.xml);
    CUpdateList list;
    list.SetConfigFlag(c.config);
    // The file is rewritten and a new list object used for each row, so no row sees entries or
    // flags of the row before.
    EXPECT_EQ(list.LoadList((dir / "list.xml").c_str()), c.loads) << c.name;
    EXPECT_EQ(list.IsLoaded(), c.loads) << c.name;
    if (!c.loads) {
      // A refused list must not keep the entries parsed before the bad one, or a caller that goes
      // on to ask for needed files would get part of it.
      EXPECT_TRUE(list.Entries().empty()) << c.name;
    }
  }
  // Loading again replaces the entries, so that nothing is fetched twice.
  WriteText(dir / "list.xml", ListXml("5.4.1", {Plain("", "a.dll", "x"), Plain("", "a.dll", "x")}));
  CUpdateList list;
  ASSERT_EQ(list.LoadList((dir / "list.xml").c_str()), 1);
  ASSERT_EQ(list.LoadList((dir / "list.xml").c_str()), 1);
  // The list names a.dll twice with the same checksum, and both entries are kept. Appending on the
  // second load would give 4 instead of 2.
  EXPECT_EQ(list.Entries().size(), 2u);
}

// Percentages are cut, not rounded: 60000000 of 90000000 is 66.67 and gives 66. A total of 0
// counts as finished and must not divide. Already 30000000 * 100 is 3000000000, more than a signed
// 32-bit product holds, so the arithmetic has to be 64-bit.
TEST_F(FileListTest, ProgressPercentTable) {
  struct Case {
    int64_t done, total;
    int percent;
  } cases[] = {
      {100, 1000, 10},
      {400, 1000, 40},
      {1000, 1000, 100},
      {30000000, 90000000, 33},
      {60000000, 90000000, 66},
      {0, 0, 100},
      {3000000000LL, 6000000000LL, 50},  // beyond 32 bits
  };
  for (const Case& c : cases) EXPECT_EQ(CUpdateList::ProgressPercent(c.done, c.total), c.percent) << c.done;
}

// Progress messages received by a window of the test's thread.
std::mutex g_progressLock;
std::vector<int> g_progress;  // guarded by g_progressLock

// Runs on the thread that created the window, while that thread dispatches messages. Nothing is
// recorded unless the test pumps, which PumpUntilState does. wParam carries the percentage.
LRESULT CALLBACK ProgressProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_UPDATE_PROGRESS) {
    std::lock_guard<std::mutex> lock(g_progressLock);
    g_progress.push_back(static_cast<int>(wParam));
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// The record of percentages is shared by all windows of this class, and the constructor empties
// it. Create the window right before the run to be measured, and do not use two at a time.
class ProgressWindow {
 public:
  ProgressWindow() {
    // The static initialiser registers the class once per process. A second registration under the
    // same name would fail and return 0, which the check below would report.
    static const ATOM atom = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = &ProgressProc;
      wc.lpszClassName = "QxUpdateProgress";
      return RegisterClassA(&wc);
    }();
    EXPECT_NE(atom, 0);
    // The window belongs to the calling thread, so it must be created on the thread that later
    // calls PumpUntilState.
    m_hwnd = CreateWindowExA(0, "QxUpdateProgress", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    std::lock_guard<std::mutex> lock(g_progressLock);
    g_progress.clear();
  }
  ~ProgressWindow() { DestroyWindow(m_hwnd); }
  HWND Get() const { return m_hwnd; }
  static std::vector<int> Received() {
    std::lock_guard<std::mutex> lock(g_progressLock);
    // Returns a copy made under the lock, so the caller can compare it without holding the lock.
    return g_progress;
  }

 private:
  HWND m_hwnd = nullptr;
};

// Handles messages sent to this thread until the state is reached (bounded).
bool PumpUntilState(IUpdateObj* obj, eUpdateState state) {
  // A limit of 60 seconds by the real clock: a step that never reaches its state turns into a
  // false result instead of a hanging test run.
  const uint64_t end = RealTickCount() + 60000;
  for (;;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    // The queue is emptied before the state is read, so messages already waiting have been handled
    // when the function returns.
    if (obj->GetUpdateState() == state) return true;
    if (RealTickCount() > end) return false;
    // Sleeps until a message arrives, but for 20 ms at most, so a state change that sends no
    // message to this thread is still noticed soon.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

// An installation at version 5.4.0 and an update server offering 5.4.1.
class UpdateFixture {
 public:
  // Keeps a reference to the folder, so the InstallFolder must be declared before the fixture and
  // outlive it. The server has to be started first because its port is written into the
  // configuration file.
  explicit UpdateFixture(const InstallFolder& dir) : m_dir(dir) {
    EXPECT_TRUE(server.Start(root.Path()));
    WriteText(dir / "config/update_server.xml", "<root><server address=\"http://127.0.0.1\" port=\"" +
                                                    std::to_string(server.Port()) + "\"/></root>");
    // 5.4.0 installed against 5.4.1 offered differ in the third part alone, which is why
    // CheckAndList expects UPDATE_TYPE_BUILD.
    WriteText(dir / "config/update.xml", "<update sysversion=\"5.4.0\"/>");
    root.Write("update_flag.xml", "<last_version ver=\"5.4.1\"/>");
    obj = new CUpdateObj;
  }
  // The object is released in the destructor body, before the members are destroyed, so the server
  // and its root folder still exist while the object finishes.
  ~UpdateFixture() { ReleaseAndWait(obj); }
  // Serves the files (their bytes as transferred) and their list.
  void Serve(const std::vector<ListFile>& files, const std::vector<std::string>& bytes) {
    // bytes[i] belongs to files[i], and bytes needs at least as many elements. Since the bytes are
    // given apart from the list, a test can serve content that contradicts the list's size or
    // checksum.
    for (size_t i = 0; i < files.size(); ++i) root.Write("files/" + files[i].servername, bytes[i]);
    root.Write("update.xml", ListXml("5.4.1", files));
  }
  // A failed ASSERT leaves only this helper, and the test goes on. The result of the list step is
  // deliberately left to the caller, since several tests expect it to be 0.
  void CheckAndList() {
    obj->CheckVersion();
    ASSERT_TRUE(PumpUntilState(obj, UPDATE_STATE_CHECKED));
    ASSERT_EQ(obj->CheckVersionResult(), UPDATE_TYPE_BUILD);
    obj->DownloadList();
    ASSERT_TRUE(PumpUntilState(obj, UPDATE_STATE_LIST_DOWNLOADED));
  }
  // Runs the files step to its end and returns its result, 1 or 0. It uses EXPECT because ASSERT
  // needs a function returning void. Do not call it while a reply is held back, as it would wait
  // for the whole time limit.
  int Files(HWND window) {
    obj->DownloadFiles(window);
    EXPECT_TRUE(PumpUntilState(obj, UPDATE_STATE_FILES_DOWNLOADED));
    return obj->DownloadFilesResult();
  }
  // What the staging folder holds, relative paths with '/'.
  std::vector<std::string> Staged() {
    std::vector<std::string> out;
    const fs::path base = m_dir / "updatetemp";
    // The iterator would throw on a folder that does not exist, and a run may end before the
    // staging folder is made.
    if (!fs::exists(base)) return out;
    for (const auto& e : fs::recursive_directory_iterator(base)) {
      if (!e.is_directory()) out.push_back(fs::relative(e.path(), base).string());
    }
    // Directory iteration has no defined order, so the result is sorted to compare with a fixed
    // list. Folders are left out, and an empty folder therefore goes unnoticed.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Declared before the server, so it is destroyed after it: the folder being served stays in
  // place as long as the server does.
  TempFolder root;
  UpdateServerStandin server;
  // Owned by the fixture. A test may release it and store a new object here, and the destructor
  // then frees the replacement.
  CUpdateObj* obj;

 private:
  // Only a reference, which must stay valid until the fixture is gone.
  const InstallFolder& m_dir;
};

TEST_F(FileListTest, FilesAreFetchedCheckedUnpackedAndStagedForThePatcher) {
  InstallFolder dir;
  UpdateFixture fx(dir);
  const std::string a(100, 'a'), b(300, 'b'), packedPlain(20000, 'z');
  const std::string gbkName = "\xD6\xD0\xCE\xC4 \"q\".dll";  // GBK, a blank and quotation marks
  std::string packed;
  ASSERT_TRUE(PackLzma(packedPlain, packed));
  // The two checks concern different bytes: the CRC is that of the 20000 unpacked bytes, the size
  // that of the archive.
  ListFile compressed = {gbkName,  "face\\", Crc32Text(packedPlain), static_cast<int64_t>(packed.size()),
                         "c.lzma", true};
  ListFile menderby = Plain("", "Menderby.exe", std::string(1000, 'm'));
  fx.Serve({Plain("", "a.dll", a), Plain("config\\", "b.xml", b), compressed, menderby},
           {a, b, packed, std::string(1000, 'm')});
  fs::create_directories(dir / "updatetemp/config");
  WriteText(dir / "updatetemp/config/ready4copy", "");  // stale, from an earlier run
  fx.CheckAndList();
  EXPECT_EQ(fx.obj->DownloadListResult(), 1);
  EXPECT_FALSE(Exists(dir / "updatetemp/config/ready4copy")) << "the list step removes a stale marker";

  ProgressWindow window;
  ASSERT_EQ(fx.Files(window.Get()), 1);
  // Progress is measured in transferred bytes, so the archive counts with its packed size and not
  // with 20000.
  const int64_t total = 100 + 300 + static_cast<int64_t>(packed.size()) + 1000;
  // One message per finished file, each the running sum times 100 divided by the total. Were the
  // archive 100 bytes long, the total would be 1500 and the values 6, 26, 33 and 100.
  EXPECT_EQ(
      ProgressWindow::Received(),
      std::vector<int>({static_cast<int>(100 * 100 / total), static_cast<int>(400 * 100 / total),
                        static_cast<int>((400 + static_cast<int64_t>(packed.size())) * 100 / total), 100}));
  EXPECT_EQ(ReadText(dir / "updatetemp/a.dll"), a);
  EXPECT_EQ(ReadText(dir / "updatetemp/config/b.xml"), b);
  // Names on disk are UTF-8.
  const std::string diskName = "\xE4\xB8\xAD\xE6\x96\x87 \"q\".dll";
  // Compared through EXPECT_TRUE, so a failure does not print two strings of 20000 characters.
  EXPECT_TRUE(ReadText(dir / ("updatetemp/face/" + diskName)) == packedPlain);
  // The patcher ends up next to the executable, and the list below shows that no copy of it
  // remains in the staging folder.
  EXPECT_EQ(ReadText(dir / "Menderby.exe"), std::string(1000, 'm'));
  EXPECT_EQ(fx.Staged(), std::vector<std::string>({"a.dll", "config/b.xml", "config/ready4copy",
                                                   "config/update.xml", "face/" + diskName}));
  // The number in the log line includes the patcher: four entries needed, four files downloaded.
  EXPECT_EQ(Logger().Count(20000, "升级服务共下载4个文件"), 1);

  // Everything staged: a second run fetches nothing and still succeeds.
  fx.server.Http().ClearRequests();
  // Nothing is needed now: the patcher in the installation folder matches its entry, and the other
  // three files match in the staging folder. The marker must still be there afterwards.
  ASSERT_EQ(fx.Files(nullptr), 1);
  EXPECT_EQ(fx.server.Count("/files/a.dll.srv"), 0u);
  EXPECT_TRUE(Exists(dir / "updatetemp/config/ready4copy"));
  EXPECT_EQ(ProgressWindow::Received().back(), 100) << "a NULL window keeps the earlier one";
}

TEST_F(FileListTest, FailuresStopTheRunWithoutMarkerOrPartialFile) {
  const std::string good(1000, 'g'), plain(50000, 'p');
  std::string packed;
  ASSERT_TRUE(PackLzma(plain, packed));
  // As long as the real archive, but no LZMA data, so its length cannot give it away.
  const std::string garbage(packed.size(), '\x5A');
  struct Case {
    const char* name;
    std::string served;  // the bytes the server sends for the file
    bool compressed;
    bool lzma;  // lzma.exe present
    const char* log;
  } cases[] = {
      {"error page: size", "<html>404</html>", false, true, "文件不匹配,size:"},
      {"wrong bytes: CRC", std::string(1000, 'x'), false, true, "文件不匹配,crc:"},
      // The list names the size served: the unpacker must fail on it.
      {"truncated archive", packed.substr(0, packed.size() / 2), true, true, "升级服务解压下载的文件"},
      {"garbage archive", garbage, true, true, "升级服务解压下载的文件"},
      {"no unpacker", packed, true, false, "升级服务解压下载的文件"},
  };
  for (const Case& c : cases) {
    // Folder, server and object are new for each row, so that files staged by one row do not
    // satisfy the next one.
    InstallFolder dir(/*squashel=*/false, c.lzma);
    UpdateFixture fx(dir);
    ListFile first = Plain("", "first.dll", good);
    // For the compressed rows the listed size is that of the bytes served, so the size check
    // passes and the unpacker has to fail. The plain rows list the 1000 good bytes: the short
    // error page fails on size, while 1000 times 'x' passes it and fails on the CRC.
    ListFile bad =
        c.compressed ? ListFile{"bad.dll",  "sub\\", Crc32Text(plain), static_cast<int64_t>(c.served.size()),
                                "bad.lzma", true}
                     : Plain("sub\\", "bad.dll", good);
    fx.Serve({first, bad}, {good, c.served});
    fx.CheckAndList();
    // Drops what the version and list steps logged, so the count covers the files step alone.
    Logger().Clear();
    EXPECT_EQ(fx.Files(nullptr), 0) << c.name;
    EXPECT_EQ(Logger().Count(40000, c.log), 1) << c.name;
    // first.dll was complete before the failure and stays. The failed file leaves neither a target
    // nor a temporary name, and there is no marker.
    EXPECT_EQ(fx.Staged(), std::vector<std::string>({"config/update.xml", "first.dll"})) << c.name;
  }
}

TEST_F(FileListTest, AServerThatStopsMidFile) {
  InstallFolder dir;
  UpdateFixture fx(dir);
  const std::string big(100000, 'b');
  fx.Serve({Plain("", "big.dll", big)}, {big});
  HttpStandinReply cut = HttpStandinReply::Text(200, big);
  // The connection closes long before the 100000 bytes are out, so the client sees a broken
  // transfer and not a short but complete file.
  cut.closeAfter = 5000;
  fx.server.Override("/files/big.dll.srv", cut);
  fx.CheckAndList();
  EXPECT_EQ(fx.Files(nullptr), 0);
  EXPECT_EQ(Logger().Count(40000, "升级服务下载文件"), 1);
  // Only the list from the step before remains; the part already received is gone under every
  // name.
  EXPECT_EQ(fx.Staged(), std::vector<std::string>({"config/update.xml"}));
}

TEST_F(FileListTest, PatcherAndMarker) {
  {
    // Nothing needed and no patcher staged: success and the marker.
    InstallFolder dir;
    UpdateFixture fx(dir);
    // The installed file matches the entry, so the list of needed files is empty and the step has
    // nothing to fetch.
    WriteText(dir / "a.dll", "same");
    fx.Serve({Plain("", "a.dll", "same")}, {"same"});
    fx.CheckAndList();
    ASSERT_EQ(fx.Files(nullptr), 1);
    EXPECT_TRUE(Exists(dir / "updatetemp/config/ready4copy"));
    EXPECT_FALSE(Exists(dir / "Menderby.exe"));
  }
  {
    // The patcher cannot be copied next to the executable.
    InstallFolder dir;
    UpdateFixture fx(dir);
    // A folder with the patcher's name occupies the place of the copy. The download itself
    // succeeds, and only the final copy can fail.
    fs::create_directories(dir / "Menderby.exe");
    fx.Serve({Plain("", "Menderby.exe", "patcher")}, {"patcher"});
    fx.CheckAndList();
    EXPECT_EQ(fx.Files(nullptr), 0);
    EXPECT_EQ(Logger().Count(40000, "升级服务下载并复制Menderby.exe出错"), 1);
    // The marker depends on the patcher being in place: a complete staging folder alone is not
    // enough.
    EXPECT_FALSE(Exists(dir / "updatetemp/config/ready4copy"));
  }
  {
    // A failed list step leaves no marker of an earlier run and fails.
    InstallFolder dir;
    UpdateFixture fx(dir);
    fs::create_directories(dir / "updatetemp/config");
    WriteText(dir / "updatetemp/config/ready4copy", "");
    fx.CheckAndList();  // the server has no list: an error page
    EXPECT_EQ(fx.obj->DownloadListResult(), 0);
    EXPECT_FALSE(Exists(dir / "updatetemp/config/ready4copy"));
    // The files step can be called after a failed list step. It ends in its normal state with 0
    // and logs that no list is loaded.
    EXPECT_EQ(fx.Files(nullptr), 0);
    EXPECT_EQ(Logger().Count(40000, "升级服务文件列表未加载"), 1);
  }
}

TEST_F(FileListTest, ForceEntriesAreFetchedAndTakenBySize) {
  InstallFolder dir;
  UpdateFixture fx(dir);
  // The installed file already has the listed content, so finding it in the staging folder later
  // proves that "force" made it needed.
  WriteText(dir / "f.dat", "forced");
  ListFile forced = Plain("", "f.dat", "forced");
  // With no CRC to compare, the 6 bytes of "forced" are checked by size only. The entry is a .dat
  // file; HostileListsStageNothingAndLeaveNoMarker shows that modules without a checksum are
  // refused.
  forced.checksum = "force";
  fx.Serve({forced}, {"forced"});
  fx.CheckAndList();
  ASSERT_EQ(fx.Files(nullptr), 1);
  EXPECT_EQ(ReadText(dir / "updatetemp/f.dat"), "forced");
}

TEST_F(FileListTest, NothingIsWrittenThroughALinkInTheStagingFolder) {
  InstallFolder dir;
  TempFolder outside;
  UpdateFixture fx(dir);
  fx.Serve({Plain("sub\\", "x.dll", "payload")}, {"payload"});
  fx.CheckAndList();
  // Planted after the list step, which has created updatetemp for its own file. Without that
  // parent folder the link could not be made.
  fs::create_directory_symlink(outside.Path(), dir / "updatetemp/sub");
  EXPECT_EQ(fx.Files(nullptr), 0);
  EXPECT_FALSE(Exists(outside / "x.dll"));
  EXPECT_FALSE(Exists(dir / "updatetemp/config/ready4copy"));
}

// Lists a hostile server may send: each is refused by the list step, so the
// files step stages nothing, copies no patcher and writes no marker.
TEST_F(FileListTest, HostileListsStageNothingAndLeaveNoMarker) {
  const std::string good = "good", patcher = "patcher";
  // Takes a copy of the entry and replaces checksum and size, so the list contradicts the content
  // or gives no checksum at all.
  auto with = [](ListFile f, const std::string& checksum, int64_t size) {
    f.checksum = checksum;
    f.size = size;
    return f;
  };
  // Twice this value does not fit in a signed 64-bit total, so sizes must be checked before they
  // are added up.
  const int64_t huge = INT64_MAX;
  // Several rows name one target in two ways. Config\.\READY4COPY is the marker once case and the
  // "." part are disregarded, a.dat and A.dat are the same file, and so are sub\a.dat and
  // sub//a.dat. Comparing the listed text alone would miss all three.
  struct Case {
    const char* name;
    std::vector<ListFile> files;
  } cases[] = {
      {"an entry naming the marker",
       {Plain("config\\", "ready4copy", ""), with(Plain("", "bad.dat", good), "00000000", 4)}},
      {"an entry naming the staged list",
       {Plain("config\\", "update.xml", "<update sysversion=\"9.9.9\"/>")}},
      {"the marker spelled otherwise", {Plain("Config\\.\\", "READY4COPY", "")}},
      {"a download's temporary name", {Plain("", "a.dll.qxpart", good)}},
      {"two sizes of 2^63-1",
       {with(Plain("", "a.dat", good), "force", huge), with(Plain("", "b.dat", good), "force", huge)}},
      {"a size of 5 GiB", {with(Plain("", "a.dat", good), "force", 5LL << 30)}},
      {"a negative size", {with(Plain("", "a.dat", good), "force", -1)}},
      {"one target, two checksums", {Plain("", "a.dat", good), Plain("", "A.dat", "other")}},
      {"one target, two paths' spellings", {Plain("sub\\", "a.dat", good), Plain("sub//", "a.dat", "other")}},
      {"the patcher without a checksum", {with(Plain("", "Menderby.exe", patcher), "force", 7)}},
      {"a module with no checksum", {with(Plain("", "Corvel.dll", good), "", 4)}},
      {"a shared object with a word for a checksum", {with(Plain("lib\\", "x.so.1", good), "whatever", 4)}},
  };
  for (const Case& c : cases) {
    InstallFolder dir;
    UpdateFixture fx(dir);
    std::vector<std::string> bytes;
    // The bytes need not fit entries whose content is listed as empty or "other", because the list
    // is refused before any file is requested.
    for (const ListFile& f : c.files) bytes.push_back(f.name == "Menderby.exe" ? patcher : good);
    fx.Serve(c.files, bytes);
    // Cleared before the list step, because that step logs the refusal. The count below then shows
    // exactly one such line for the list and files steps together.
    Logger().Clear();
    fx.CheckAndList();
    EXPECT_EQ(fx.obj->DownloadListResult(), 0) << c.name;
    EXPECT_EQ(fx.Files(nullptr), 0) << c.name;
    // The refused list itself stays in the staging folder. What matters is that none of its
    // entries, and no marker, lies beside it.
    EXPECT_EQ(fx.Staged(), std::vector<std::string>({"config/update.xml"})) << c.name;
    EXPECT_FALSE(Exists(dir / "Menderby.exe")) << c.name;
    EXPECT_EQ(Logger().Count(40000, "升级服务文件列表中的文件"), 1) << c.name;
  }
}

// A list that loaded once and then failed to load on the same object: the
// files step must not stage the earlier list's files beside the refused one.
TEST_F(FileListTest, AListThatFailedToLoadGetsNoMarker) {
  const std::string good(100, 'g');
  struct Case {
    const char* name;
    std::string list;
  } cases[] = {
      {"a parent-folder entry", ListXml("5.4.1", {Plain("..\\..\\", "evil.dat", good)})},
      {"an error page", "<html><body>500 Internal Server Error</body></html>"},
  };
  for (const Case& c : cases) {
    InstallFolder dir;
    UpdateFixture fx(dir);
    fx.Serve({Plain("", "a.dat", good)}, {good});
    fx.CheckAndList();
    ASSERT_EQ(fx.obj->DownloadListResult(), 1) << c.name;
    fx.root.Write("update.xml", c.list);
    // The installed version and the server's flag are unchanged, so the same object finds an
    // update again and repeats the list step, this time with the bad reply.
    fx.CheckAndList();
    EXPECT_EQ(fx.obj->DownloadListResult(), 0) << c.name;
    EXPECT_EQ(fx.Files(nullptr), 0) << c.name;
    EXPECT_FALSE(Exists(dir / "updatetemp/config/ready4copy")) << c.name;
    // a.dat is still available on the server, so its absence shows that the entries of the first
    // list were dropped and not merely out of reach.
    EXPECT_FALSE(Exists(dir / "updatetemp/a.dat")) << c.name;
  }
}

// The patcher gets the staged list: one changed after the list step (here
// by another hand) is not the list that was checked.
TEST_F(FileListTest, TheStagedListIsReadAgainBeforeTheMarker) {
  InstallFolder dir;
  UpdateFixture fx(dir);
  fx.Serve({Plain("", "a.dat", "aaa")}, {"aaa"});
  fx.CheckAndList();
  ASSERT_EQ(fx.obj->DownloadListResult(), 1);
  // The object still holds the checked entry for a.dat in memory, so only reading the file on disk
  // again can reveal the change.
  WriteText(dir / "updatetemp/config/update.xml", ListXml("5.4.1", {Plain("..\\", "evil.dat", "e")}));
  EXPECT_EQ(fx.Files(nullptr), 0);
  EXPECT_FALSE(Exists(dir / "updatetemp/config/ready4copy"));
  EXPECT_EQ(Logger().Count(40000, "升级服务暂存的文件列表不是检查过的列表"), 1);
}

// Links at the staging folder, at its config folder, or on the way to an
// installation path that lead outside: nothing is written or deleted
// outside, and no marker is written.
TEST_F(FileListTest, LinksOnTheWayAreNotFollowed) {
  enum When { kBeforeList, kAfterList };
  struct Case {
    const char* name;
    const char* link;  // relative to the installation, pointing at `outside`
    When when;
    // 1 for the "plug" row too: the list step does not write to installation folders, so that link
    // matters only in the files step.
    int listResult;
  } cases[] = {
      {"staging folder before the list", "updatetemp", kBeforeList, 0},
      {"staging config folder before the list", "updatetemp/config", kBeforeList, 0},
      {"staging folder before the files", "updatetemp", kAfterList, 1},
      {"staging config folder before the files", "updatetemp/config", kAfterList, 1},
      {"installation folder leading outside", "plug", kBeforeList, 1},
  };
  for (const Case& c : cases) {
    InstallFolder dir;
    TempFolder outside;
    UpdateFixture fx(dir);
    fx.Serve({Plain("plug\\", "x.dat", "payload")}, {"payload"});
    // A stale marker and a list outside, as if an earlier run had put them there.
    WriteText(outside / "ready4copy", "");
    // Removes whatever is at the place, which after the list step is a real folder, and puts the
    // link there. remove_all deletes a link itself and not its target, and the error code keeps a
    // missing path from throwing.
    auto plant = [&] {
      std::error_code ec;
      fs::remove_all(dir / c.link, ec);
      fs::create_directories(fs::path(dir / c.link).parent_path());
      fs::create_directory_symlink(outside.Path(), dir / c.link);
    };
    if (c.when == kBeforeList) plant();
    fx.CheckAndList();
    EXPECT_EQ(fx.obj->DownloadListResult(), c.listResult) << c.name;
    EXPECT_FALSE(Exists(outside / "update.xml")) << c.name << ": no list written outside";
    EXPECT_FALSE(Exists(outside / "config/update.xml")) << c.name;
    if (c.when == kAfterList) {
      // The outside holds the very list that was checked, so only the link decides.
      outside.Write("update.xml", ReadText(dir / "updatetemp/config/update.xml"));
      // Two copies are needed because the links differ in depth: through updatetemp the list is
      // found at outside/config/update.xml, through updatetemp/config at outside/update.xml. Both
      // must be read before plant() deletes the original.
      outside.Write("config/update.xml", ReadText(dir / "updatetemp/config/update.xml"));
      plant();
    }
    EXPECT_EQ(fx.Files(nullptr), 0) << c.name;
    // With updatetemp/config as the link, this file is what the marker's path leads to, so
    // removing a stale marker through the link would delete it.
    EXPECT_TRUE(Exists(outside / "ready4copy")) << c.name;
    EXPECT_FALSE(Exists(outside / "x.dat")) << c.name;
    // x.dat would land here if updatetemp were followed, and directly in the outside folder if
    // plug were.
    EXPECT_FALSE(Exists(outside / "plug/x.dat")) << c.name;
    EXPECT_FALSE(Exists(outside / "config/ready4copy")) << c.name;
    // Only this row has a real staging folder in which to look for the marker. With
    // updatetemp/config as the link the same path resolves to the stale marker outside, which has
    // to exist.
    if (std::string(c.link) == "plug") {
      EXPECT_FALSE(Exists(dir / "updatetemp/config/ready4copy")) << c.name;
    }
  }
  // A link inside the installation that stays inside is no obstacle.
  InstallFolder dir;
  UpdateFixture fx(dir);
  fs::create_directories(dir / "real");
  // The same entry path as in the rows above, but the link's target lies inside the installation,
  // and the step succeeds.
  fs::create_directory_symlink(dir / "real", dir / "plug");
  fx.Serve({Plain("plug\\", "x.dat", "payload")}, {"payload"});
  fx.CheckAndList();
  EXPECT_EQ(fx.Files(nullptr), 1);
  EXPECT_TRUE(Exists(dir / "updatetemp/config/ready4copy"));
}

// A download is written under a temporary name and renamed onto its target
// only when verified: a held (or killed) transfer leaves no target, and a
// later run removes what a stopped one left.
TEST_F(FileListTest, DownloadsGoToATemporaryNameUntilVerified) {
  InstallFolder dir;
  UpdateFixture fx(dir);
  const std::string big(50000, 'b');
  fx.Serve({Plain("", "a.dat", "aaa"), Plain("", "big.dat", big)}, {"aaa", big});
  // Shared, because the reply held by the server and the test both use the gate.
  auto gate = std::make_shared<HttpStandinGate>();
  HttpStandinReply held = HttpStandinReply::Text(200, big);
  held.gate = gate;
  // Holds the reply back after 1000 of the 50000 bytes, so the transfer is certain to be
  // unfinished during the checks below.
  held.gateAfter = 1000;
  fx.server.Override("/files/big.dat.srv", held);
  fx.CheckAndList();
  // Called directly and not through Files(), which would wait for an end that the closed gate
  // prevents.
  fx.obj->DownloadFiles(nullptr);
  ASSERT_TRUE(gate->WaitReached(30000));
  // Files are fetched in list order, so a.dat is complete by the time the second transfer reaches
  // the gate.
  EXPECT_TRUE(Exists(dir / "updatetemp/a.dat"));
  EXPECT_FALSE(Exists(dir / "updatetemp/big.dat")) << "no partial target while the transfer runs";
  EXPECT_TRUE(Exists(dir / "updatetemp/big.dat.qxpart"));
  gate->Open();
  ASSERT_TRUE(PumpUntilState(fx.obj, UPDATE_STATE_FILES_DOWNLOADED));
  ASSERT_EQ(fx.obj->DownloadFilesResult(), 1);
  EXPECT_EQ(ReadText(dir / "updatetemp/big.dat"), big);
  EXPECT_FALSE(Exists(dir / "updatetemp/big.dat.qxpart"));

  // What a killed run left is removed before the next run stages its files.
  fs::remove(dir / "updatetemp/big.dat");
  // The staged big.dat was removed above, so it is needed again and this leftover lies exactly
  // where the new download goes.
  WriteText(dir / "updatetemp/big.dat.qxpart", "partial");
  fs::create_directories(dir / "updatetemp/sub");
  // No entry of the list lies in sub, so the cleanup cannot go by the listed paths alone; it has
  // to search the staging folder.
  WriteText(dir / "updatetemp/sub/c.dat.qxunpack", "partial");
  // Serves big.dat normally again instead of through the reply with the gate.
  fx.server.ClearOverrides();
  ASSERT_EQ(fx.Files(nullptr), 1);
  EXPECT_EQ(fx.Staged(),
            std::vector<std::string>({"a.dat", "big.dat", "config/ready4copy", "config/update.xml"}));
}

// Two update objects on one installation: the first holds it until it is
// freed; the second reports an update in progress and touches nothing.
TEST_F(FileListTest, OneUpdateAtATimeHoldsTheInstallation) {
  InstallFolder dir;
  UpdateFixture fx(dir);
  fx.Serve({Plain("", "a.dat", "aaa")}, {"aaa"});
  fx.CheckAndList();
  ASSERT_EQ(fx.obj->DownloadListResult(), 1);

  Logger().Clear();
  // The first object is idle from here until its files step, so any increase would come from the
  // second one.
  const size_t asked = fx.server.Http().Requests().size();
  CUpdateObj* second = new CUpdateObj;
  // Each step of the second object still reaches its end state, with UPDATE_TYPE_NONE or 0 as the
  // result, so a caller waiting for the state is not left hanging. The three log lines are one per
  // step.
  second->CheckVersion();
  ASSERT_TRUE(PumpUntilState(second, UPDATE_STATE_CHECKED));
  EXPECT_EQ(second->CheckVersionResult(), UPDATE_TYPE_NONE);
  second->DownloadList();
  ASSERT_TRUE(PumpUntilState(second, UPDATE_STATE_LIST_DOWNLOADED));
  EXPECT_EQ(second->DownloadListResult(), 0);
  second->DownloadFiles(nullptr);
  ASSERT_TRUE(PumpUntilState(second, UPDATE_STATE_FILES_DOWNLOADED));
  EXPECT_EQ(second->DownloadFilesResult(), 0);
  EXPECT_EQ(Logger().Count(40000, "升级服务正在进行升级"), 3);
  EXPECT_EQ(fx.server.Http().Requests().size(), asked) << "the second object asked the server nothing";

  // The first object's run is whole.
  ASSERT_EQ(fx.Files(nullptr), 1);
  EXPECT_TRUE(Exists(dir / "updatetemp/config/ready4copy"));
  EXPECT_EQ(ReadText(dir / "updatetemp/a.dat"), "aaa");
  // The second object lived through the whole run of the first, which shows that its refused steps
  // did not disturb the files or the marker.
  ReleaseAndWait(second);

  // Once the first object is freed, another may update.
  ReleaseAndWait(fx.obj);
  // Stored in the fixture so that its destructor frees this object; the old pointer must not be
  // released a second time.
  fx.obj = new CUpdateObj;
  fx.CheckAndList();
  EXPECT_EQ(fx.obj->DownloadListResult(), 1);
}

}  // namespace
}  // namespace qx::test
