#include "fuzz/pack_walk.h"

#include <cstring>

// The export of vantok.dll that hands out its service.
extern "C" IPackService* getPackServiceInstance(void* reserved);

namespace qx::fuzz {

namespace {

// Reads a text to its end and a block to its last byte.
void Touch(const char* text) {
  if (text) (void)strlen(text);
}
void Touch(const void* block, int length) {
  if (block && length > 0) {
    volatile unsigned char last = static_cast<const unsigned char*>(block)[length - 1];
    (void)last;
  }
}

// Every by-name getter with one name.
void ByName(IDataUnPacker* p, const IDataUnPackerVtbl& f, const char* name) {
  int length = 0;
  f.FindColumn(p, name);
  Touch(f.GetStringByName(p, name));
  f.GetCharByName(p, name);
  f.GetDoubleByName(p, name);
  f.GetIntByName(p, name);
  Touch(f.GetRawByName(p, name, &length), length);
}

}  // namespace

IPackService* PackService() {
  static IPackService* service = getPackServiceInstance(nullptr);
  return service;
}

void WalkUnpacker(IDataUnPacker* p, const std::string& name) {
  const IDataUnPackerVtbl& f = *p->lpVtbl;
  f.GetVersion(p);
  f.GetReserved(p);
  f.IsEmpty(p);
  Touch(f.GetBuffer(p), f.GetLength(p));
  f.SelectDatasetByName(p, name.c_str());
  const int datasets = f.GetDatasetCount(p);
  for (int d = -1; d <= datasets; ++d) {
    f.SelectDatasetByIndex(p, d);
    f.GetRowCount(p);
    const int columns = f.GetColumnCount(p);
    ByName(p, f, name.c_str());
    // Rows are bounded so that a count the pack merely claims cannot hold the run.
    for (int row = 0; row < 10000 && !f.IsEof(p); ++row, f.MoveNext(p)) {
      for (int i = -1; i <= columns; ++i) {
        const char* column = f.GetColumnName(p, i);
        Touch(column);
        f.GetColumnType(p, i);
        f.GetColumnScale(p, i);
        f.GetColumnWidth(p, i);
        Touch(f.GetStringAt(p, i));
        f.GetCharAt(p, i);
        f.GetDoubleAt(p, i);
        f.GetIntAt(p, i);
        int length = 0;
        Touch(f.GetRawAt(p, i, &length), length);
        if (column) ByName(p, f, column);
      }
    }
    f.MoveNext(p);
    f.IsEof(p);
  }
}

}  // namespace qx::fuzz
