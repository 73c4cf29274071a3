#pragma once
// Reference-counted interfaces of the trading client's framework: the 16-byte
// interface identifier TGUID, the base IInterface that every interface object
// crossing a module boundary derives from, a holder that releases what it
// holds, and a base for objects that count their references.
//
// Rules, as in the framework:
// - An object handed out through an "out" parameter (IInterface** out) carries
//   one reference for the receiver, who releases it. The callee stores NULL
//   when it has nothing to give.
// - QueryInterface adds a reference to what it hands out (0 = found).
// - Objects found by other means (a window's control, a borrowed service) are
//   borrowed: no reference is added and none is released.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>

struct TGUID {
  uint32_t D1;
  uint16_t D2;
  uint16_t D3;
  uint8_t D4[8];

  friend bool operator==(const TGUID& a, const TGUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
};

namespace qx {
// Results of QueryInterface.
inline constexpr int32_t kIntfFound = 0;
inline constexpr int32_t kIntfNotSupported = static_cast<int32_t>(0x80004002u);
}  // namespace qx

class IInterface {
 public:
  static constexpr TGUID IID = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

  // Stores the interface `iid` of this object in *out with a reference added
  // and returns qx::kIntfFound; else stores NULL and returns kIntfNotSupported.
  virtual int32_t QueryInterface(const TGUID& iid, void** out) = 0;
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;

 protected:
  ~IInterface() = default;
};

namespace qx {

// Holds one reference to an interface and releases it when it goes.
template <typename T>
class IntfRef {
 public:
  IntfRef() = default;
  // Takes over a reference the caller already owns.
  static IntfRef Adopt(T* p) {
    IntfRef r;
    r.m_p = p;
    return r;
  }
  // Adds a reference of its own to a borrowed pointer.
  static IntfRef Share(T* p) {
    if (p != nullptr) p->AddRef();
    return Adopt(p);
  }
  ~IntfRef() { Reset(); }
  IntfRef(const IntfRef& other) : m_p(other.m_p) {
    if (m_p != nullptr) m_p->AddRef();
  }
  IntfRef(IntfRef&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  IntfRef& operator=(IntfRef other) noexcept {
    std::swap(m_p, other.m_p);
    return *this;
  }

  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

  // Releases the held reference.
  void Reset() {
    if (T* p = std::exchange(m_p, nullptr)) p->Release();
  }
  // Releases the held reference and returns the slot for an "out" parameter.
  T** Out() {
    Reset();
    return &m_p;
  }
  // Gives up the held reference to the caller.
  T* Detach() { return std::exchange(m_p, nullptr); }

 private:
  T* m_p = nullptr;
};

// The interface U of `from` (a new reference), or empty.
template <typename U>
IntfRef<U> QueryIntf(IInterface* from) {
  IntfRef<U> result;
  if (from != nullptr) from->QueryInterface(U::IID, reinterpret_cast<void**>(result.Out()));
  return result;
}

// Reference counting for an object that implements interfaces: derived
// classes answer GetInterface for each identifier they support and are
// deleted when the last reference goes. Created with a count of 0; the first
// holder adds the first reference.
class InterfacedObject {
 public:
  InterfacedObject() = default;
  InterfacedObject(const InterfacedObject&) = delete;
  InterfacedObject& operator=(const InterfacedObject&) = delete;

 protected:
  virtual ~InterfacedObject() = default;
  // The object's interface `iid` (no reference added), or NULL.
  virtual void* GetInterface(const TGUID& iid) = 0;

  int32_t DoQueryInterface(const TGUID& iid, void** out) {
    void* p = GetInterface(iid);
    if (out != nullptr) *out = p;
    if (p == nullptr) return kIntfNotSupported;
    DoAddRef();
    return kIntfFound;
  }
  int32_t DoAddRef() { return ++m_nRefCount; }
  int32_t DoRelease() {
    const int32_t count = --m_nRefCount;
    if (count == 0) delete this;
    return count;
  }

 private:
  std::atomic<int32_t> m_nRefCount{0};
};

}  // namespace qx

// Implements IInterface's three slots in a class derived from
// qx::InterfacedObject and one or more interfaces.
#define QX_IMPLEMENT_INTERFACED                                   \
  int32_t QueryInterface(const TGUID& iid, void** out) override { \
    return DoQueryInterface(iid, out);                            \
  }                                                               \
  int32_t AddRef() override {                                     \
    return DoAddRef();                                            \
  }                                                               \
  int32_t Release() override {                                    \
    return DoRelease();                                           \
  }
