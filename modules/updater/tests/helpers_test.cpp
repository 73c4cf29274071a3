// Building blocks: CRC-32, path helpers, the file operations that keep
// server-named files inside their folders, enciphered XML documents and the
// transfer connection.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "libs/platform/module.h"
#include "modules/updater/connection.h"
#include "modules/updater/encrypt_xml_doc.h"
#include "modules/updater/file_crc32.h"
#include "modules/updater/tests/test_support.h"
#include "modules/updater/update_helper.h"
#include "standins/servers/httpserver/http_server.h"
#include "standins/servers/httpserver/test_certificates.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;

// Makes the parent folders first. The temporary stream is closed at the end of the statement, so
// the file is complete when the function returns, and binary mode keeps line ends as given.
void Write(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

class HelpersTest : public UpdaterTest {};

TEST_F(HelpersTest, Crc32MatchesZlibAndTellsMissingFromEmpty) {
  InstallFolder dir;
  Write(dir / "check.txt", "123456789");
  // The well-known check value of CRC-32 for the digits 1 to 9. It pins polynomial, bit order and
  // final inversion at once.
  EXPECT_EQ(CFileCRC32().GetFileCRC32((dir / "check.txt").c_str()), 0xCBF43926u);

  // 786509 bytes: three times 2^18 plus 77, so the last read is a short one.
  std::string data(3 * (1 << 18) + 77, '\0');  // over several read blocks
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (char& c : data) c = static_cast<char>(rng());
  Write(dir / "random.bin", data);
  const uLong expected =
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), data.size());
  EXPECT_EQ(CFileCRC32().GetFileCRC32((dir / "random.bin").c_str()), static_cast<unsigned>(expected));

  // Starts at 1, so the 0 expected for the empty file further down must have been written by the
  // call.
  unsigned crc = 1;
  // GetFileCRC32 returns 0 both for a missing file and for an empty one. Callers that must tell
  // them apart need the bool of FileCrc32, or FileCrcText, which gives empty text for a missing
  // file.
  EXPECT_EQ(CFileCRC32().GetFileCRC32((dir / "missing").c_str()), 0u);
  EXPECT_FALSE(CFileCRC32::FileCrc32(dir / "missing", crc));
  Write(dir / "empty", "");
  EXPECT_TRUE(CFileCRC32::FileCrc32(dir / "empty", crc));
  EXPECT_EQ(crc, 0u);
  EXPECT_EQ(CFileCRC32::FileCrcText(dir / "check.txt"), "CBF43926");
  EXPECT_EQ(CFileCRC32::FileCrcText(dir / "missing"), "");
}

// The executable's folder; a GBK character whose trail byte is '\' (0x95 0x5C)
// is part of a name, not a separator.
TEST_F(HelpersTest, CurrentDirKeepsGbkNamesWhole) {
  struct Case {
    // Cutting at the last 0x5C byte would go wrong when the program's name is the character 0x95
    // 0x5C: the folder would keep the slash and a lone 0x95. The scan must step over both bytes of
    // a character. A program directly under the root gives an empty folder, not "/".
    const char* exe;
    const char* folder;
  };
  const Case cases[] = {
      {"/opt/app/qxhost", "/opt/app"},
      {"/opt/\x95\x5C/qxhost", "/opt/\x95\x5C"},
      {"/opt/app/\x95\x5C"
       "host",
       "/opt/app"},
      {"/opt/\x95\x5C/\x95\x5C", "/opt/\x95\x5C"},
      {"/qxhost", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe);
    qx::SetExecutablePath(c.exe);
    EXPECT_EQ(CUpdateHelper::GetCurrentDir(), c.folder);
  }
  // The path is set for the whole process, so the last row must not stay in force for later tests.
  qx::SetExecutablePath("");
}

// Empty pieces are dropped, so "5..2." gives two pieces and "..." none. A tab separates as well as
// the given character: "a", tab, "b.c" split at '.' gives three pieces.
TEST_F(HelpersTest, SplitParamTable) {
  struct Case {
    const char* text;
    char separator;
    std::vector<std::string> pieces;
  } cases[] = {
      {"5..2.", '.', {"5", "2"}},
      {"5.4.1", '.', {"5", "4", "1"}},
      {"a\tb.c", '.', {"a", "b", "c"}},
      {"", '.', {}},
      {"...", '.', {}},
      {"09:30", ':', {"09", "30"}},
  };
  for (const Case& c : cases) {
    // Filled beforehand to show that the output is replaced and not appended to. The null text
    // below must clear it too.
    std::vector<std::string> out = {"stale"};
    EXPECT_EQ(CUpdateHelper::SplitParam(c.text, out, c.separator), static_cast<int>(c.pieces.size()))
        << c.text;
    EXPECT_EQ(out, c.pieces) << c.text;
  }
  std::vector<std::string> out = {"stale"};
  EXPECT_EQ(CUpdateHelper::SplitParam(nullptr, out, '.'), 0);
  EXPECT_TRUE(out.empty());
}

TEST_F(HelpersTest, CheckPathCreatesEveryPrefixOfAbsoluteAndBackslashPaths) {
  InstallFolder dir;
  // The last part is created as well although no separator follows it, so the argument must be a
  // folder and not the path of a file.
  CUpdateHelper::CheckPath((dir.Path() + "\\a\\b\\c").c_str());
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  CUpdateHelper::CheckPath((dir.Path() + "//x///y").c_str());
  EXPECT_TRUE(fs::is_directory(dir / "x/y"));
  // A name without a separator creates nothing, so the working folder stays as it was.
  CUpdateHelper::CheckPath("single");
  EXPECT_FALSE(Exists("single"));
}

TEST_F(HelpersTest, RemoveDirDeletesNestedFoldersAndNeverFollowsLinks) {
  InstallFolder dir;
  TempFolder outsideFolder;
  const std::string outside = outsideFolder.Path();
  Write(outside + "/keep.txt", "keep");
  Write(dir / "gone/a/b/file.txt", "x");
  // The link lies two levels down, so the rule has to hold in the recursion and not only for the
  // folder passed in.
  fs::create_directory_symlink(outside, dir / "gone/a/link");
  CUpdateHelper::RemoveDir((dir / "gone").c_str());
  // The tree can only vanish if the link itself is deleted, since a folder that still holds it
  // would not be empty.
  EXPECT_FALSE(Exists(dir / "gone"));
  EXPECT_EQ(ReadAll(outside + "/keep.txt"), "keep");
}

// A ".." counts only as a whole part, so "a..b/c" is allowed, while "a/../../b" goes down one
// level and up two. Backslashes separate like slashes, and drive forms are refused even without a
// separator, as in "c:x".
TEST_F(HelpersTest, ContainedRelativePathTable) {
  struct Case {
    const char* path;
    bool contained;
  } cases[] = {
      {"a.dll", true},
      {"config\\a.xml", true},
      {"face/sub/b.bmp", true},
      {"..\\..\\evil.dll", false},
      {"a/../../b", false},
      {"/etc/passwd", false},
      {"\\\\server\\share", false},
      {"C:\\Windows\\x.dll", false},
      {"c:x", false},
      {"", false},
      {"..", false},
      {"a..b/c", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsContainedRelativePath(c.path), c.contained) << c.path;
}

TEST_F(HelpersTest, FilesAreNeverWrittenThroughLinks) {
  InstallFolder dir;
  TempFolder outsideFolder;
  const std::string outside = outsideFolder.Path();
  Write(outside + "/victim.txt", "original");
  fs::create_directories(dir / "stage");
  fs::create_symlink(outside + "/victim.txt", dir / "stage/file.txt");
  fs::create_directory_symlink(outside, dir / "stage/folder");

  // A link is found both on the way (folder) and as the last part (file.txt). Parts that do not
  // exist yet are no obstacle, otherwise no new file could be staged.
  EXPECT_FALSE(HasNoLinksBelow(dir / "stage", "folder/victim.txt"));
  EXPECT_FALSE(HasNoLinksBelow(dir / "stage", "file.txt"));
  EXPECT_TRUE(HasNoLinksBelow(dir / "stage", "new/sub/file.txt"));

  // The link is replaced by a new regular file. Opening the existing name for writing would have
  // emptied the file outside.
  FILE* f = CreateFileForWrite(dir / "stage/file.txt");
  ASSERT_NE(f, nullptr);
  fputs("new", f);
  fclose(f);
  EXPECT_EQ(ReadAll(outside + "/victim.txt"), "original");
  EXPECT_FALSE(fs::is_symlink(dir / "stage/file.txt"));

  Write(dir / "source.txt", "copied");
  fs::create_symlink(outside + "/victim.txt", dir / "stage/target.txt");
  EXPECT_TRUE(ReplaceFileWithCopy(dir / "source.txt", dir / "stage/target.txt"));
  EXPECT_EQ(ReadAll(dir / "stage/target.txt"), "copied");
  EXPECT_EQ(ReadAll(outside + "/victim.txt"), "original");
  fs::create_directories(dir / "stage/adir");
  // A folder is not replaced by a file, so the caller gets false.
  EXPECT_FALSE(ReplaceFileWithCopy(dir / "source.txt", dir / "stage/adir"));
  EXPECT_FALSE(ReplaceFileWithCopy(dir / "missing", dir / "stage/new.txt"));
  // A missing source must be noticed before the target is made; an empty new.txt would look like a
  // finished copy.
  EXPECT_FALSE(Exists(dir / "stage/new.txt"));
}

// Reads the start of a file: whether it is plain XML or enciphered.
bool LooksPlain(const std::string& path) {
  // rfind with position 0 is a prefix test, so only the very first byte decides. Leading blanks
  // would count as not plain.
  return ReadAll(path).rfind("<", 0) == 0;
}

TEST_F(HelpersTest, EncipheredDocumentWithTheLibrary) {
  InstallFolder dir(/*squashel=*/true);
  const std::string path = dir / "config/list.xml";
  Write(path, "<root><server address=\"\xD6\xD0\" port=\"81\"/></root>");
  CEncryptXMLDoc doc;
  // The flag 1 asks for an enciphered document, yet a plain file is accepted and rewritten on the
  // spot. Loading can therefore change the file on disk.
  ASSERT_EQ(doc.LoadDocument(path.c_str(), 1), 1);
  EXPECT_STREQ(doc.RootElement().child("server").attribute("address").value(), "\xD6\xD0");
  EXPECT_EQ(doc.Value(), path);
  EXPECT_FALSE(LooksPlain(path)) << "a plain file read enciphered is stored enciphered";

  CEncryptXMLDoc again;
  ASSERT_EQ(again.LoadDocument(path.c_str(), 1), 1);
  EXPECT_EQ(again.RootElement().child("server").attribute("port").as_int(), 81);
  EXPECT_EQ(CEncryptXMLDoc().LoadDocument(path.c_str(), 0), 0) << "enciphered bytes are no plain XML";

  again.RootElement().child("server").attribute("port") = 82;
  ASSERT_EQ(again.SaveDocument(path.c_str(), 1), 1);
  CEncryptXMLDoc saved;
  ASSERT_EQ(saved.LoadDocument(path.c_str(), 1), 1);
  EXPECT_EQ(saved.RootElement().child("server").attribute("port").as_int(), 82);

  // A damaged enciphered file does not read, and is left as it was.
  std::string bytes = ReadAll(path);
  // XOR with a value other than 0 changes the byte whatever it was, so the damage does not depend
  // on the cipher's output.
  bytes[bytes.size() / 2] ^= 0x55;
  Write(path, bytes);
  EXPECT_EQ(CEncryptXMLDoc().LoadDocument(path.c_str(), 1), 0);
  // A file that cannot be read must not be rewritten, or the conversion of plain files would
  // destroy it for good.
  EXPECT_EQ(ReadAll(path), bytes);
  // A save that cannot be written reports 0.
  EXPECT_EQ(saved.SaveDocument((dir / "no/such/folder/x.xml").c_str(), 1), 0);
}

TEST_F(HelpersTest, DocumentWithoutTheLibraryStaysPlain) {
  InstallFolder dir(/*squashel=*/false);
  const std::string path = dir / "config/list.xml";
  Write(path, "<root><server address=\"a\" port=\"81\"/></root>");
  CEncryptXMLDoc doc;
  // Without the library the flag 1 still succeeds, for loading and for saving, and the file stays
  // readable with the flag 0.
  ASSERT_EQ(doc.LoadDocument(path.c_str(), 1), 1);
  EXPECT_TRUE(LooksPlain(path));
  ASSERT_EQ(doc.SaveDocument(path.c_str(), 1), 1);
  EXPECT_TRUE(LooksPlain(path));
  CEncryptXMLDoc back;
  ASSERT_EQ(back.LoadDocument(path.c_str(), 0), 1);
  EXPECT_EQ(back.RootElement().child("server").attribute("port").as_int(), 81);

  struct Case {
    const char* text;
    int loads;
    // Success does not promise a root element: a document with nothing but a comment loads with 1
    // and has none. Callers have to test RootElement() before using it.
    bool root;
  } cases[] = {
      {"", 0, false},
      {"   \r\n", 0, false},
      {"<a><b></a>", 0, false},
      {"<!-- only a comment -->", 1, false},
      {"<last_version ver=\"5.4.1\"/>", 1, true},
  };
  for (const Case& c : cases) {
    Write(path, c.text);
    CEncryptXMLDoc d;
    EXPECT_EQ(d.LoadDocument(path.c_str(), 1), c.loads) << c.text;
    EXPECT_EQ(static_cast<bool>(d.RootElement()), c.root) << c.text;
  }
  EXPECT_EQ(CEncryptXMLDoc().LoadDocument((dir / "missing.xml").c_str(), 1), 0);
  EXPECT_EQ(CEncryptXMLDoc().LoadDocument(nullptr, 1), 0);
}

class ConnectionTest : public UpdaterTest {
 protected:
  // The base set-up comes first. If the server does not start, the ASSERT ends the set-up and the
  // test body is not run.
  void SetUp() override {
    UpdaterTest::SetUp();
    ASSERT_TRUE(server.Start());
    server.Handle("/file.bin",
                  [](const HttpStandinRequest&) { return HttpStandinReply::Text(200, "payload"); });
    server.Handle("/moved",
                  [](const HttpStandinRequest&) { return HttpStandinReply::Redirect(302, "/file.bin"); });
  }
  // Carries no port, because Request takes the port as an argument of its own.
  std::string Url(const std::string& path) { return "http://127.0.0.1" + path; }
  HttpStandinServer server;
};

TEST_F(ConnectionTest, RequestsWriteCountAndFollowRedirects) {
  InstallFolder dir;
  CConnection c;
  EXPECT_EQ(c.Request(Url("/file.bin").c_str(), server.Port(), (dir / "f").c_str(), 10, 0), 1);
  EXPECT_EQ(ReadAll(dir / "f"), "payload");
  EXPECT_EQ(c.Request(Url("/moved").c_str(), server.Port(), (dir / "g").c_str(), 10, 0), 1);
  EXPECT_EQ(ReadAll(dir / "g"), "payload");
  // An error page is a reply like any other: written, and a success.
  EXPECT_EQ(c.Request(Url("/nothing").c_str(), server.Port(), (dir / "h").c_str(), 10, 0), 1);
  EXPECT_EQ(ReadAll(dir / "h"), "not found");
  // A null path is allowed: the reply is received and counts as a success without a file.
  EXPECT_EQ(c.Request(Url("/file.bin").c_str(), server.Port(), nullptr, 10, 1), 1);
  EXPECT_EQ(c.Request(Url("/file.bin").c_str(), server.Port(), (dir / "no/folder/f").c_str(), 10, 0), 0);
  // Three requests named this URL so far: the first, the one without a file and the one whose
  // folder is missing. The redirected request appears under /moved.
  EXPECT_EQ(Logger().Count(10000, "URL:http://127.0.0.1/file.bin "), 3);
  EXPECT_GE(Logger().Count(10000, "writeHead:"), 1);
  std::string text;
  // The limit of 3 cuts "payload" to "pay", and the request still succeeds, so the result does not
  // tell that text was dropped.
  EXPECT_EQ(c.RequestText(Url("/file.bin").c_str(), server.Port(), 10, text, 3), 1);
  EXPECT_EQ(text, "pay");
}

TEST_F(ConnectionTest, FailuresAreReportedAndBounded) {
  InstallFolder dir;
  server.Handle("/silent", [](const HttpStandinRequest&) {
    HttpStandinReply r;
    r.noAnswer = true;
    return r;
  });
  server.Handle("/cut", [](const HttpStandinRequest&) {
    HttpStandinReply r = HttpStandinReply::Text(200, std::string(10000, 'x'));
    r.closeAfter = 100;
    return r;
  });
  CConnection c;
  // The server accepts the request and stays silent, so only the timeout of 1 second ends the
  // call.
  EXPECT_EQ(c.Request(Url("/silent").c_str(), server.Port(), (dir / "s").c_str(), 1, 0), 0);
  EXPECT_EQ(c.LastResult(), CURLE_OPERATION_TIMEDOUT);
  // A body that ends after 100 of 10000 bytes is a failure, unlike the complete error page in the
  // test above.
  EXPECT_EQ(c.Request(Url("/cut").c_str(), server.Port(), (dir / "c").c_str(), 10, 0), 0);
  // Read before the server stops, so the request goes to a port on which nothing listens any more.
  const uint16_t closed = server.Port();
  server.Stop();
  EXPECT_EQ(c.Request(Url("/file.bin").c_str(), closed, (dir / "r").c_str(), 10, 0), 0);
}

TEST_F(ConnectionTest, HttpsIsValidated) {
  InstallFolder dir;
  TestCertificates certs;
  fs::create_directories(dir / "certs");
  ASSERT_TRUE(MakeTestCertificates(dir / "certs", certs));
  HttpStandinServer secure, selfSigned;
  HttpStandinServer::TlsFiles good{certs.serverCert, certs.serverKey};
  HttpStandinServer::TlsFiles bad{certs.selfSignedCert, certs.selfSignedKey};
  ASSERT_TRUE(secure.Start(&good));
  ASSERT_TRUE(selfSigned.Start(&bad));
  // Both servers give the same reply at the same address, so the certificate alone decides between
  // success and failure.
  for (HttpStandinServer* s : {&secure, &selfSigned})
    s->Handle("/file.bin", [](const HttpStandinRequest&) { return HttpStandinReply::Text(200, "secret"); });
  CConnection::SetCaFile(certs.caFile);
  CConnection c;
  EXPECT_EQ(c.Request("https://127.0.0.1/file.bin", secure.Port(), (dir / "ok").c_str(), 10, 0), 1);
  EXPECT_EQ(ReadAll(dir / "ok"), "secret");
  EXPECT_EQ(c.Request("https://127.0.0.1/file.bin", selfSigned.Port(), (dir / "bad").c_str(), 10, 0), 0);
  // The CA file applies to all connections of the process, so it is reset for later tests. The
  // checks since it was set are EXPECTs, so this line is reached even when one of them fails.
  CConnection::SetCaFile("");
}

}  // namespace
}  // namespace qx::test
