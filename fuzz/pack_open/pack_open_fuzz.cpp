// Text and binary packs from outside: the service's unpacker over the bytes,
// and an unpacker of each format opened again over them (whatever their
// first byte says), each walked through every getter whether Open took the
// bytes or not.
//
// Input: a name byte count and that many bytes (a column and data set name
// to look up), then the pack.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/pack_walk.h"

namespace {

// A private copy of the pack in a block of its exact size; the text unpacker
// writes over its buffer, and a read past the pack is caught.
std::unique_ptr<char[]> Copy(const std::string& pack) {
  std::unique_ptr<char[]> copy(new char[pack.size()]);
  memcpy(copy.get(), pack.data(), pack.size());
  return copy;
}

// An empty pack of the format, as the service's packer makes it.
std::string EmptyPack(IPackService* service, int version) {
  IDataPacker* packer = service->lpVtbl->GetPacker(service, version);
  if (!packer) return std::string();
  packer->lpVtbl->StartPack(packer);
  packer->lpVtbl->FinishPack(packer);
  const int length = packer->lpVtbl->GetLength(packer);
  char* buffer = packer->lpVtbl->GetBuffer(packer);
  std::string pack = buffer && length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
  service->lpVtbl->FreePacker(service, packer);
  free(buffer);
  return pack;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::fuzz::FuzzInput input(data, size);
  const std::string name = input.ShortText().c_str();
  const std::string pack = input.Rest();
  IPackService* service = qx::fuzz::PackService();
  const int length = static_cast<int>(pack.size());

  auto bytes = Copy(pack);
  if (IDataUnPacker* unpacker =
          service->lpVtbl->GetUnPacker(service, length ? bytes.get() : nullptr, length)) {
    qx::fuzz::WalkUnpacker(unpacker, name);
    service->lpVtbl->FreeUnPacker(service, unpacker);
  }

  for (int version : {PACK_VERSION_TEXT, PACK_VERSION_BINARY}) {
    const std::string empty = EmptyPack(service, version);
    auto emptyBytes = Copy(empty);
    IDataUnPacker* unpacker =
        service->lpVtbl->GetUnPacker(service, emptyBytes.get(), static_cast<int>(empty.size()));
    QX_FUZZ_CHECK(unpacker && unpacker->lpVtbl->GetVersion(unpacker) == version,
                  "no unpacker of version " + std::to_string(version));
    auto again = Copy(pack);
    unpacker->lpVtbl->Open(unpacker, length ? again.get() : nullptr, length);
    qx::fuzz::WalkUnpacker(unpacker, name);
    service->lpVtbl->FreeUnPacker(service, unpacker);
  }
  return 0;
}
