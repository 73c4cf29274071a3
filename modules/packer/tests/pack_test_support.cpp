/*
 * Binds the packer DLL at run time and wraps its function tables for tests. The exports are
 * resolved on first use and kept for the whole process; Service() draws on them, and packers and
 * unpackers are made through the service it returns. Input bytes, from a packer or a fixture, are
 * copied into private buffers and read back through Reader, whose row methods move the unpacker's
 * own cursor.
 */
#include "modules/packer/tests/pack_test_support.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "libs/platform/module.h"
#include "libs/test_support/build_paths.h"

namespace qx::test {

const PackExports& Exports() {
  // The result is kept even when loading fails: the failure is recorded once, in the test that
  // asked first, and later callers get the same null pointers, on which Service() throws.
  static const PackExports exports = [] {
    PackExports e{};
    HMODULE module = LoadLibraryA((std::string(QX_INSTALL_DIR) + "/vantok.dll").c_str());
    if (module == nullptr) {
      ADD_FAILURE() << "vantok.dll: " << qx::LastLoadError();
      return e;
    }
    e.PackServiceInit = reinterpret_cast<PFN_PackServiceInit>(GetProcAddress(module, "PackServiceInit"));
    e.getPackServiceInstance =
        reinterpret_cast<PFN_getPackServiceInstance>(GetProcAddress(module, "getPackServiceInstance"));
    e.getPackServiceInfo =
        reinterpret_cast<PFN_getPackServiceInfo>(GetProcAddress(module, "getPackServiceInfo"));
    return e;
  }();
  return exports;
}

IPackService* Service() {
  const PackExports& e = Exports();
  if (e.getPackServiceInstance == nullptr) throw std::runtime_error("vantok.dll is not bound");
  return e.getPackServiceInstance(nullptr);
}

std::string LoadFixture(const std::string& name) {
  const std::string path = std::string(QX_TEST_DATA_DIR) + "/" + name;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("no fixture " + path);
  std::string out;
  std::string line;
  while (std::getline(in, line)) {
    size_t i = 0;
    while (i < line.size()) {
      const char c = line[i];
      if (c == '#') break;
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
      } else if (c == '"') {
        const size_t end = line.find('"', i + 1);
        if (end == std::string::npos) throw std::runtime_error("unclosed text in " + path);
        out.append(line, i + 1, end - i - 1);
        i = end + 1;
      } else {
        // The two digits of a byte must touch: 0102 is two bytes, while 1 2 is an error.
        if (i + 1 >= line.size() || !std::isxdigit(static_cast<unsigned char>(line[i])) ||
            !std::isxdigit(static_cast<unsigned char>(line[i + 1]))) {
          throw std::runtime_error("bad byte in " + path + ": " + line);
        }
        out.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
        i += 2;
      }
    }
  }
  return out;
}

std::vector<std::string> Reader::Columns() const {
  std::vector<std::string> names;
  for (int i = 0; i < ColumnCount(); ++i) {
    const char* name = ColumnName(i);
    names.emplace_back(name != nullptr ? name : "<null>");
  }
  return names;
}

// Leaves the cursor at the end, so a second call right after it returns no rows.
std::vector<std::vector<std::string>> Reader::Rows() const {
  std::vector<std::vector<std::string>> rows;
  for (; !IsEof(); MoveNext()) {
    std::vector<std::string> row;
    for (int i = 0; i < ColumnCount(); ++i) {
      const char* v = String(i);
      row.emplace_back(v != nullptr ? v : "<null>");
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void Reader::Walk() const {
  const int datasets = DatasetCount();
  for (int d = 0; d < datasets; ++d) {
    SelectByIndex(d);
    const int columns = ColumnCount();
    // The guard stops at 100000 rows per data set, so damaged input that never reaches its end
    // cannot hang the test.
    for (int guard = 0; !IsEof() && guard < 100000; ++guard, MoveNext()) {
      // -1 and columns lie just outside the valid indexes, so the getters also meet a bad index on
      // either side.
      for (int i = -1; i <= columns; ++i) {
        int n = 0;
        const char* name = ColumnName(i);
        ColumnType(i);
        ColumnScale(i);
        ColumnWidth(i);
        if (const char* s = String(i)) (void)std::strlen(s);
        if (name != nullptr) {
          FindColumn(name);
          if (const char* s = String(name)) (void)std::strlen(s);
          Char(name);
          Double(name);
          Int(name);
          Raw(name, &n);
        }
        Char(i);
        Double(i);
        Int(i);
        if (const void* raw = Raw(i, &n); raw != nullptr && n > 0) {
          // Touches the last byte of the reported length; volatile keeps the compiler from
          // dropping the read.
          volatile unsigned char sink = static_cast<const unsigned char*>(raw)[n - 1];
          (void)sink;
        }
      }
    }
  }
}

Unpacked::Unpacked(const std::string& bytes) : m_buffer(new char[bytes.size()]) {
  std::memcpy(m_buffer.get(), bytes.data(), bytes.size());
  m_p = Service()->lpVtbl->GetUnPacker(Service(), bytes.empty() ? nullptr : m_buffer.get(),
                                       static_cast<int>(bytes.size()));
}

// m_buffer is released only after this body has run, so the bytes outlive the unpacker made over
// them.
Unpacked::~Unpacked() {
  Service()->lpVtbl->FreeUnPacker(Service(), m_p);
}

int OpenResult(int version, const std::string& bytes) {
  // An unpacker of the version, whatever the first byte says: made from a
  // tiny valid pack of that version, then opened again over the bytes.
  Packer packer(version);
  packer.StartPack();
  packer.FinishPack();
  std::string seed = packer.Bytes();
  IDataUnPacker* p = Service()->lpVtbl->GetUnPacker(Service(), seed.data(), static_cast<int>(seed.size()));
  if (p == nullptr) throw std::runtime_error("no unpacker of version " + std::to_string(version));
  std::unique_ptr<char[]> buffer(new char[bytes.size()]);
  std::memcpy(buffer.get(), bytes.data(), bytes.size());
  const int rc = p->lpVtbl->Open(p, bytes.empty() ? nullptr : buffer.get(), static_cast<int>(bytes.size()));
  p->lpVtbl->Destroy(p);
  return rc;
}

Packer::Packer(int version) : m_p(Service()->lpVtbl->GetPacker(Service(), version)) {
  if (m_p == nullptr) throw std::runtime_error("no packer");
}

Packer::~Packer() {
  // GetBuffer needs a live packer, so the pointer is fetched before the packer goes. It ends in
  // std::free, so it must be null or come from malloc.
  char* buffer = Buffer();
  Service()->lpVtbl->FreePacker(Service(), m_p);
  std::free(buffer);
}

std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    // A backslash is escaped too, as \x5c, so that it cannot be mistaken for the start of an
    // escape.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace qx::test
