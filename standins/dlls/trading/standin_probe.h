#pragma once
// A question every object of the trading client's stand-in DLLs answers, so
// that tests can see which export made an object and with which arguments
// ("ItemByID 3028", "DLLParser GUI.xml", the traces received, ...).

#include <string>

#include "libs/interfaces/trading_interface.h"

class IStandinProbe : public IInterface {
 public:
  static constexpr TGUID IID = {0x6C0F9B1E, 0x2D7A, 0x4E55, {0x8B, 0x3C, 0x91, 0x0A, 0x5E, 0x72, 0xD4, 0x06}};
  virtual void Describe(std::string& text) = 0;

 protected:
  ~IStandinProbe() = default;
};

// An object that describes itself with a fixed text.
class CStandinObject : public qx::InterfacedObject, public IStandinProbe {
 public:
  explicit CStandinObject(std::string description) : m_sDescription(std::move(description)) {}
  QX_IMPLEMENT_INTERFACED
  void Describe(std::string& text) override { text = m_sDescription; }

 protected:
  void* GetInterface(const TGUID& iid) override {
    if (iid == IInterface::IID || iid == IStandinProbe::IID) return static_cast<IStandinProbe*>(this);
    return nullptr;
  }

 private:
  std::string m_sDescription;
};
