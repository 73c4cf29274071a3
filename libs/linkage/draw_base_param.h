#pragma once
// CDrawBaseParam: the string map given to diagrams as layout parameters and
// with diagram messages (IDrawBaseParam). A plain value, built on the stack
// or with new and destroyed with its owner.

#include <map>
#include <string>

#include "libs/interfaces/linkage.h"

class CDrawBaseParam : public IDrawBaseParam {
 public:
  std::string GetString(const std::string& key, const std::string& defaultText) override;
  BOOL SetString(const std::string& key, const std::string& text) override;
  int GetInt(const std::string& key, int defaultValue) override;
  BOOL SetInt(const std::string& key, int value) override;
  double GetDouble(const std::string& key, double defaultValue) override;
  BOOL SetDouble(const std::string& key, double value) override;
  // Enumeration in key order.
  POSITION GetStartPosition() override;
  void GetNextAssoc(POSITION& position, std::string& key, std::string& value) override;

  size_t GetCount() const { return m_map.size(); }

 private:
  std::map<std::string, std::string> m_map;
};
