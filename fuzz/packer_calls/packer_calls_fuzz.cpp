// Sequences of packer calls in any order, as a caller may make them: each
// step byte picks a call and the bytes after it give its arguments. After
// every call the pack the packer describes (GetBuffer, GetLength) lies in its
// buffer; at the end the finished pack is opened by the service's unpacker
// and walked through every getter.
//
// Input: a format byte (odd: text, even: binary), then the steps.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/pack_walk.h"

namespace {

constexpr int kMaxSteps = 256;
constexpr char kColumnTypes[] = {'C', 'S', 'I', 'D', 'R', 'N', 'F', 'X'};

// Reads the last byte of the pack the packer describes.
void TouchPack(IDataPacker* packer) {
  const char* buffer = packer->lpVtbl->GetBuffer(packer);
  const int length = packer->lpVtbl->GetLength(packer);
  QX_FUZZ_CHECK(length >= 0, "length " + std::to_string(length));
  if (length > 0) {
    QX_FUZZ_CHECK(buffer != nullptr, "a pack of " + std::to_string(length) + " bytes without a buffer");
    volatile char last = buffer[length - 1];
    (void)last;
  }
}

// Attaches a block of a capacity, a reserve ("extra") and a first content
// read from the input. The caller owns
// every buffer: the one the packer lets go, or the block when it is refused.
void Attach(IDataPacker* packer, qx::fuzz::FuzzInput& input) {
  const int capacity = input.Byte();
  const int extra = static_cast<int8_t>(input.Byte());
  const std::string fill = input.Bytes(std::min<size_t>(input.Byte(), static_cast<size_t>(capacity)));
  char* block = capacity ? static_cast<char*>(malloc(static_cast<size_t>(capacity))) : nullptr;
  if (block) {
    memset(block, 0, static_cast<size_t>(capacity));
    memcpy(block, fill.data(), fill.size());
  }
  char* old = packer->lpVtbl->GetBuffer(packer);
  packer->lpVtbl->AttachBuffer(packer, block, block ? capacity : 0, extra);
  if (packer->lpVtbl->GetBuffer(packer) == block) {
    if (old != block) free(old);
  } else {
    free(block);
  }
}

void Step(IDataPacker* packer, qx::fuzz::FuzzInput& input) {
  const IDataPackerVtbl& f = *packer->lpVtbl;
  switch (input.Byte() % 12) {
    case 0:
      Attach(packer, input);
      break;
    case 1:
      f.StartPack(packer);
      break;
    case 2: {
      const std::string name = input.ShortText();
      f.AddDataset(packer, name.c_str(), static_cast<int>(input.U32()));
      break;
    }
    case 3: {
      const std::string name = input.ShortText();
      const uint8_t type = input.Byte();
      const char column = type & 0x80 ? static_cast<char>(type) : kColumnTypes[type % sizeof kColumnTypes];
      const int width = static_cast<int16_t>(input.U32());
      const int scale = static_cast<int>(input.U32());
      f.AddColumn(packer, name.c_str(), column, width, scale);
      break;
    }
    case 4: {
      const std::string raw = input.ShortText();
      std::unique_ptr<char[]> block(new char[raw.size()]);
      memcpy(block.get(), raw.data(), raw.size());
      f.AddRawValue(packer, raw.empty() ? nullptr : block.get(), static_cast<int>(raw.size()));
      break;
    }
    case 5:
      f.AddCharValue(packer, static_cast<char>(input.Byte()));
      break;
    case 6:
      f.AddDoubleValue(packer, input.Double());
      break;
    case 7:
      f.AddIntValue(packer, static_cast<int>(input.U32()));
      break;
    case 8: {
      const std::string text = input.ShortText();
      f.AddStringValue(packer, text.c_str());
      break;
    }
    case 9:
      f.FinishPack(packer);
      break;
    case 10:
      f.SetDatasetCode(packer, static_cast<int>(input.U32()));
      break;
    case 11:
      // The unpacker belongs to the packer and is used before the next call.
      if (IDataUnPacker* unpacker = f.OpenUnpacker(packer)) qx::fuzz::WalkUnpacker(unpacker, "");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::fuzz::FuzzInput input(data, size);
  IPackService* service = qx::fuzz::PackService();
  const int version = input.Byte() & 1 ? PACK_VERSION_TEXT : PACK_VERSION_BINARY;
  IDataPacker* packer = service->lpVtbl->GetPacker(service, version);
  QX_FUZZ_CHECK(packer != nullptr, "no packer");
  for (int step = 0; step < kMaxSteps && !input.Empty(); ++step) {
    Step(packer, input);
    TouchPack(packer);
  }
  // The text packer answers with the pack's length, the binary one with its data set count.
  const int finished = packer->lpVtbl->FinishPack(packer);
  TouchPack(packer);
  if (finished > 0) {
    const int packLength = packer->lpVtbl->GetLength(packer);
    std::unique_ptr<char[]> copy(new char[static_cast<size_t>(packLength)]);
    memcpy(copy.get(), packer->lpVtbl->GetBuffer(packer), static_cast<size_t>(packLength));
    if (IDataUnPacker* unpacker = service->lpVtbl->GetUnPacker(service, copy.get(), packLength)) {
      qx::fuzz::WalkUnpacker(unpacker, "");
      service->lpVtbl->FreeUnPacker(service, unpacker);
    }
  }
  char* buffer = packer->lpVtbl->GetBuffer(packer);
  service->lpVtbl->FreePacker(service, packer);
  free(buffer);
  return 0;
}
