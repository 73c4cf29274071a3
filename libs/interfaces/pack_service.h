#pragma once
// Data-set pack service (vantok.dll): the service object, its packers and its
// unpackers.
//
// Every interface here is a table of functions that take the object as their
// first argument ("p->lpVtbl->GetLength(p)"); there is no type information and
// no reference counting. Slots are declared in table order.
//
// Formats: the text pack (version 1) and the binary pack (version 33, first
// byte '!'). The service tells them apart by the first byte of a buffer.
//
// Buffers: a packer grows its buffer with realloc and never frees it. The
// caller frees GetBuffer() with free() after FreePacker (a buffer given to
// AttachBuffer must come from malloc/realloc, or be NULL with capacity 0).
// An unpacker keeps pointers into the buffer given to Open, which must stay
// valid and unchanged while the unpacker is used; the text unpacker writes
// NUL bytes over the separators of that buffer.
//
// Column indexes: the ...At getters count from 0 in both formats, but
// FindColumn of the text unpacker counts from 1 (0 when unknown) while that of
// the binary unpacker counts from 0 (-1 when unknown).

#include "libs/platform/types.h"

struct IPackService;
struct IDataPacker;
struct IDataUnPacker;

struct IPackServiceVtbl {
  int (*QueryInterface)(IPackService* self, const int* iid, void** out);
  int (*AddRef)(IPackService* self);
  int (*Release)(IPackService* self);
  // 1 for a text pack, 33 for a binary pack; other first bytes give their value.
  int (*GetVersion)(IPackService* self, const char* buffer);
  // Version 1 gives a text packer, any other value a binary packer.
  IDataPacker* (*GetPacker)(IPackService* self, int version);
  void (*FreePacker)(IPackService* self, IDataPacker* packer);
  // An unpacker opened over the buffer, or NULL when it does not parse.
  IDataUnPacker* (*GetUnPacker)(IPackService* self, char* buffer, int length);
  void (*FreeUnPacker)(IPackService* self, IDataUnPacker* unpacker);
};
struct IPackService {
  const IPackServiceVtbl* lpVtbl;
};

struct IDataPackerVtbl {
  int (*AttachBuffer)(IDataPacker* self, char* buffer, int capacity, int extra);
  int (*StartPack)(IDataPacker* self);
  int (*AddDataset)(IDataPacker* self, const char* name, int code);
  int (*AddColumn)(IDataPacker* self, const char* name, char type, int width, int scale);
  int (*AddRawValue)(IDataPacker* self, const void* data, int length);
  int (*AddCharValue)(IDataPacker* self, char c);
  int (*AddDoubleValue)(IDataPacker* self, double v);
  int (*AddIntValue)(IDataPacker* self, int v);
  int (*AddStringValue)(IDataPacker* self, const char* s);
  int (*FinishPack)(IDataPacker* self);
  char* (*GetBuffer)(IDataPacker* self);
  int (*GetLength)(IDataPacker* self);
  int (*GetCapacity)(IDataPacker* self);
  int (*GetVersion)(IDataPacker* self);
  void (*SetDatasetCode)(IDataPacker* self, int code);
  // An unpacker over the packer's current pack; it belongs to the packer and
  // stays valid until the next call or until the packer is freed.
  IDataUnPacker* (*OpenUnpacker)(IDataPacker* self);
};
struct IDataPacker {
  const IDataPackerVtbl* lpVtbl;
};

struct IDataUnPackerVtbl {
  int (*GetColumnCount)(IDataUnPacker* self);
  const char* (*GetColumnName)(IDataUnPacker* self, int index);
  char (*GetColumnType)(IDataUnPacker* self, int index);
  int (*GetColumnScale)(IDataUnPacker* self, int index);
  int (*GetColumnWidth)(IDataUnPacker* self, int index);
  int (*FindColumn)(IDataUnPacker* self, const char* name);
  const char* (*GetStringByName)(IDataUnPacker* self, const char* name);
  const char* (*GetStringAt)(IDataUnPacker* self, int index);
  char (*GetCharByName)(IDataUnPacker* self, const char* name);
  char (*GetCharAt)(IDataUnPacker* self, int index);
  double (*GetDoubleByName)(IDataUnPacker* self, const char* name);
  double (*GetDoubleAt)(IDataUnPacker* self, int index);
  int (*GetIntByName)(IDataUnPacker* self, const char* name);
  int (*GetIntAt)(IDataUnPacker* self, int index);
  const void* (*GetRawByName)(IDataUnPacker* self, const char* name, int* length);
  const void* (*GetRawAt)(IDataUnPacker* self, int index, int* length);
  int (*GetReserved)(IDataUnPacker* self);
  void (*MoveNext)(IDataUnPacker* self);
  int (*IsEof)(IDataUnPacker* self);
  int (*IsEmpty)(IDataUnPacker* self);
  int (*Destroy)(IDataUnPacker* self);
  int (*GetVersion)(IDataUnPacker* self);
  int (*Open)(IDataUnPacker* self, char* buffer, int length);
  int (*GetDatasetCount)(IDataUnPacker* self);
  int (*SelectDatasetByName)(IDataUnPacker* self, const char* name);
  int (*SelectDatasetByIndex)(IDataUnPacker* self, int index);
  char* (*GetBuffer)(IDataUnPacker* self);
  int (*GetLength)(IDataUnPacker* self);
  int (*GetRowCount)(IDataUnPacker* self);
};
struct IDataUnPacker {
  const IDataUnPackerVtbl* lpVtbl;
};

// The record that getPackServiceInfo fills.
struct PackServiceInfo {
  int nServiceId;                          // 7
  int nVersion;                            // 20051207
  int (*pfnInit)(void*);                   // PackServiceInit
  IPackService* (*pfnGetInstance)(void*);  // getPackServiceInstance
  int nReserved;                           // 0
  const char* pszInterfaceName;            // "IPackService"
};

inline constexpr int PACK_SERVICE_ID = 7;
inline constexpr int PACK_SERVICE_VERSION = 20051207;
inline constexpr int PACK_VERSION_TEXT = 1;
inline constexpr int PACK_VERSION_BINARY = 33;

// Exports of vantok.dll.
extern "C" {

// Returns 0; the service needs no start.
int PackServiceInit(void* reserved);
// The one service object, which lives as long as the module.
IPackService* getPackServiceInstance(void* reserved);
// Index 0 fills `info` (when not NULL) and returns 1; other indexes return 0.
int getPackServiceInfo(int index, PackServiceInfo* info);

}  // extern "C"

// Their types for GetProcAddress.
using PFN_PackServiceInit = decltype(&PackServiceInit);
using PFN_getPackServiceInstance = decltype(&getPackServiceInstance);
using PFN_getPackServiceInfo = decltype(&getPackServiceInfo);
