// Configuration files read through the document class: enciphered files of
// the stand-in library and plain XML, the server list and the proxy
// settings. Nothing is read out of bounds, a damaged enciphered file is
// refused, and a file that reads is left readable.
//
// Input: a selector byte (0: enciphered reader of the stand-in library,
// 1: server list, 2: proxy settings), then the file.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "libs/interfaces/squashel.h"
#include "libs/platform/module.h"
#include "modules/updater/encrypt_xml_doc.h"
#include "modules/updater/update_obj.h"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/qx-fuzz-update-xml-XXXXXX";
    if (!mkdtemp(pattern)) abort();
    static std::string made = pattern;
    atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    std::filesystem::create_directories(made + "/config");
    qx::SetExecutablePath(made + "/qxhost");
    return made;
  }();
  return folder;
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class OpenUpdateObj : public CUpdateObj {
 public:
  using CUpdateObj::LoadProxyInfo;
  using CUpdateObj::LoadServerConfig;
  using CUpdateObj::m_proxy;
  using CUpdateObj::m_vecServers;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::fuzz::FuzzInput input(data, size);
  const int selector = input.Byte() % 3;
  const std::string bytes = input.Rest();
  if (selector == 0) {
    const std::string path = Folder() + "/enciphered.bin";
    Write(path, bytes);
    int length = 0;
    if (FileDecompressToStrEx(path.c_str(), nullptr, &length) != 0) return 0;
    QX_FUZZ_CHECK(length >= 0, "a negative length");
    std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
    int capacity = length;
    const int r = FileDecompressToStrEx(path.c_str(), buffer.data(), &capacity);
    QX_FUZZ_CHECK(r == 0 && capacity == length, "the length query and the read disagree");
    CEncryptXMLDoc doc;
    doc.ParseText(buffer.data(), static_cast<size_t>(capacity));
    return 0;
  }
  const std::string path =
      Folder() + (selector == 1 ? "/config/update_server.xml" : "/config/ServerUser.xml");
  Write(path, bytes);
  auto* obj = new OpenUpdateObj;
  if (selector == 1) {
    obj->LoadServerConfig();
    CEncryptXMLDoc again;
    QX_FUZZ_CHECK(obj->m_vecServers.empty() || again.LoadDocument(path.c_str(), 1) == 1,
                  "a server list that read once does not read again");
  } else {
    obj->LoadProxyInfo();
    const UP_PROXY_CFG& p = obj->m_proxy;
    QX_FUZZ_CHECK(p.nType == UP_PROXY_HTTP || p.nType == UP_PROXY_SOCKS4 || p.nType == UP_PROXY_SOCKS5,
                  "proxy type " + std::to_string(p.nType));
  }
  obj->Release();
  return 0;
}
