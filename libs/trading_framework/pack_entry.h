#pragma once
// Trade protocol messages through "Tradwire.dll": TPackEntry binds the
// library's protocol-message functions through the framework's DLL entry,
// and TPacker wraps one message as IPacker.
//
// Unit names reach the library in lower case whatever case the caller used.
// A failing function raises EPackEntryException "<function>: <last error>";
// a missing function makes its operation return its empty value instead.

#include <string>

#include "libs/interfaces/trading_interface.h"
#include "libs/trading_framework/dll_entry_base.h"
#include "libs/trading_framework/vcl/exceptions.h"

class EPackEntryException : public qx::vcl::Exception {
 public:
  using Exception::Exception;
};

class TPackEntry : public TDLLEntryBase {
  QX_SINGLETON_CLASS(TPackEntry)

 public:
  std::string DLLFileName() const override { return "Tradwire.dll"; }

  // NULL when the function is missing; raises when it makes none.
  void* CreateMessage();
  void DestroyMessage(void* message);
  // True when the unit exists and is not empty.
  bool HasUnit(void* message, const std::string& name);
  // The unit's bytes; "" when the function is missing.
  std::string GetUnit(void* message, const std::string& name);
  // -1 when the function is missing.
  int GetHeaderValue(void* message, BYTE index);
  // 0 (also when the function is missing).
  int SetHeaderValue(void* message, BYTE index, int value);
  // 0; -1 when the function is missing.
  int PushBackUnit(void* message, BYTE index, const std::string& name, const std::string& value);
  // The composed message; "" when the function is missing.
  std::string Compose(void* message);
  // True when the bytes parse; false when the function is missing.
  bool Parse(void* message, const std::string& bytes);
  // "" when the function is missing.
  std::string LastError();

 private:
  [[noreturn]] void Raise(const char* function);
  // Learns the length, then fills exactly that many bytes.
  template <typename Fn>
  std::string ReadTwoStep(const char* function, Fn call);
};

TPackEntry* PackEntry();

class IPacker : public IInterface {
 public:
  static constexpr TGUID IID = {0x7AC64DC0, 0x079C, 0x41AB, {0x83, 0x84, 0xB0, 0x69, 0x6F, 0x02, 0xB9, 0x8D}};

  virtual int GetHeaderValue(BYTE index) = 0;
  virtual int SetHeaderValue(BYTE index, int value) = 0;
  // "" instead of raising; the index is not used.
  virtual void GetUnitValue(BYTE index, const std::string& name, std::string& value) = 0;
  virtual int PushBackUnit(BYTE index, const std::string& name, const std::string& value) = 0;
  virtual void Compose(std::string& text) = 0;
  virtual void GetLastError(std::string& text) = 0;
  virtual bool Parse(const std::string& text) = 0;
  // False instead of raising.
  virtual bool TryGetUnit(const std::string& name, std::string& value) = 0;
  // The index is not used.
  virtual bool HasUnit(BYTE index, const std::string& name) = 0;

 protected:
  ~IPacker() = default;
};

// One protocol message, destroyed with the packer.
class TPacker final : public qx::InterfacedObject, public IPacker {
 public:
  // Raises EPackEntryException when the message cannot be made.
  TPacker();
  QX_IMPLEMENT_INTERFACED

  int GetHeaderValue(BYTE index) override;
  int SetHeaderValue(BYTE index, int value) override;
  void GetUnitValue(BYTE index, const std::string& name, std::string& value) override;
  int PushBackUnit(BYTE index, const std::string& name, const std::string& value) override;
  void Compose(std::string& text) override;
  void GetLastError(std::string& text) override;
  bool Parse(const std::string& text) override;
  bool TryGetUnit(const std::string& name, std::string& value) override;
  bool HasUnit(BYTE index, const std::string& name) override;

 protected:
  ~TPacker() override;
  void* GetInterface(const TGUID& iid) override;

 private:
  void* m_pMessage;  // owned: destroyed through the library
};

// A new packer in `out` (raises as TPacker's constructor does).
void CreatePacker(qx::IntfRef<IPacker>& out);
