// vantok.dll: the pack service object and the exports that hand it out.
//
// The module is built without exceptions (a throw or try does not compile)
// and calls nothing that throws: allocation is malloc/realloc and nothrow
// new. So no exception can reach an export or a table slot, and none needs
// the guard that the other modules' exports use.

#include <new>

#include "libs/interfaces/pack_service.h"
#include "libs/pack_formats/binary_packer.h"
#include "libs/pack_formats/pack_v1.h"
#include "libs/pack_formats/slot_thunk.h"

namespace {

class CPackService : public IPackService {
 public:
  using Interface = IPackService;

  constexpr CPackService() : IPackService{&s_vtbl} {}

  int QueryInterface(const int* iid, void** out) {
    if (iid != nullptr && *iid == PACK_SERVICE_ID) {
      if (out != nullptr) *out = static_cast<IPackService*>(this);
      return 1;
    }
    if (out != nullptr) *out = nullptr;
    return 0;
  }

  // The service lives as long as the module: it counts no references.
  int AddRef() { return 0; }
  int Release() { return 0; }

  int GetVersion(const char* buffer) {
    if (buffer == nullptr) return 0;
    const unsigned char first = static_cast<unsigned char>(buffer[0]);
    return first >= '0' || first == ' ' ? PACK_VERSION_TEXT : first;
  }

  IDataPacker* GetPacker(int version) {
    if (version == PACK_VERSION_TEXT) return new (std::nothrow) CPackerV1();
    return new (std::nothrow) CPackerV2();
  }

  void FreePacker(IDataPacker* packer) {
    if (packer == nullptr) return;
    if (packer->lpVtbl->GetVersion(packer) == PACK_VERSION_TEXT) {
      delete static_cast<CPackerV1*>(packer);
    } else {
      delete static_cast<CPackerV2*>(packer);
    }
  }

  IDataUnPacker* GetUnPacker(char* buffer, int length) {
    IDataUnPacker* unpacker = nullptr;
    // An empty buffer has no first byte to probe; the binary unpacker refuses it.
    const int version = length > 0 ? GetVersion(buffer) : 0;
    if (version == PACK_VERSION_TEXT) {
      unpacker = new (std::nothrow) CUnPackerV1();
    } else {
      unpacker = new (std::nothrow) CUnPackerV2();
    }
    if (unpacker == nullptr) return nullptr;
    if (unpacker->lpVtbl->Open(unpacker, buffer, length) == 0) return unpacker;
    FreeUnPacker(unpacker);
    return nullptr;
  }

  void FreeUnPacker(IDataUnPacker* unpacker) {
    if (unpacker == nullptr) return;
    if (unpacker->lpVtbl->GetVersion(unpacker) == PACK_VERSION_TEXT) {
      delete static_cast<CUnPackerV1*>(unpacker);
    } else {
      delete static_cast<CUnPackerV2*>(unpacker);
    }
  }

  static const IPackServiceVtbl s_vtbl;
};

constexpr IPackServiceVtbl CPackService::s_vtbl = {
    &qx::SlotThunk<&CPackService::QueryInterface>::Call, &qx::SlotThunk<&CPackService::AddRef>::Call,
    &qx::SlotThunk<&CPackService::Release>::Call,        &qx::SlotThunk<&CPackService::GetVersion>::Call,
    &qx::SlotThunk<&CPackService::GetPacker>::Call,      &qx::SlotThunk<&CPackService::FreePacker>::Call,
    &qx::SlotThunk<&CPackService::GetUnPacker>::Call,    &qx::SlotThunk<&CPackService::FreeUnPacker>::Call,
};

// Constant-initialised: the one service exists before any thread can ask for it.
constinit CPackService g_service;

}  // namespace

QX_EXPORT int PackServiceInit(void*) {
  return 0;
}

QX_EXPORT IPackService* getPackServiceInstance(void*) {
  return &g_service;
}

QX_EXPORT int getPackServiceInfo(int index, PackServiceInfo* info) {
  if (index != 0) return 0;
  if (info == nullptr) return 1;
  info->nServiceId = PACK_SERVICE_ID;
  info->nVersion = PACK_SERVICE_VERSION;
  info->pfnInit = &PackServiceInit;
  info->pfnGetInstance = &getPackServiceInstance;
  info->nReserved = 0;
  info->pszInterfaceName = "IPackService";
  return 1;
}
