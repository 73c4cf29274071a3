#pragma once
// CQXParam: the initialisation texts of a business window (IQXParam), a plain
// string map built by whoever makes the window and kept while it lives.

#include <map>
#include <string>

#include "libs/interfaces/linkage.h"

class CQXParam : public IQXParam {
 public:
  std::string GetString(const std::string& key, const std::string& defaultText) override;
  int GetInt(const std::string& key, int defaultValue) override;
  double GetDouble(const std::string& key, double defaultValue) override;
  std::string GetXmlData() override { return GetString(QXPARAM_XMLDATA, std::string()); }
  void SetXmlData(const std::string& text) override { SetString(QXPARAM_XMLDATA, text); }

  // Setters of the owning code; each replaces what the key held.
  void SetString(const std::string& key, const std::string& text) { m_map[key] = text; }
  void SetInt(const std::string& key, int value);
  void SetDouble(const std::string& key, double value);

 private:
  std::map<std::string, std::string> m_map;
};
