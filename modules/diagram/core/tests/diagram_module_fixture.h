#pragma once
// The factory's tests' fixture: the three test diagram modules loaded by the
// test as the host would have them, a module lookup that counts what it was
// asked, and one record of what the modules' diagrams were called with.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "libs/platform/module.h"
#include "libs/test_support/build_paths.h"
#include "modules/diagram/core/diagram_factory.h"

namespace qx::test {

inline std::vector<std::string> g_events;
inline std::map<std::string, void*> g_lastDiagram;  // by event text
// Runs after each event is recorded: a test's reaction inside the call.
inline std::function<void(const std::string&)> g_onEvent;

inline void RecordEvent(const char* event, void* diagram) {
  g_events.push_back(event);
  if (diagram) g_lastDiagram[event] = diagram;
  if (g_onEvent) g_onEvent(event);
}

class DiagramModules : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    g_lastDiagram.clear();
    g_onEvent = nullptr;
    for (const char* file : {"DiagFull.dll", "DiagBare.dll", "DiagNoInstance.dll"}) {
      HMODULE module = LoadLibraryA((std::string(QX_TESTMOD_DIR) + "/" + file).c_str());
      ASSERT_NE(module, nullptr) << file << ": " << LastLoadError();
      using SetRecorder = void (*)(void (*)(const char*, void*));
      auto set = reinterpret_cast<SetRecorder>(GetProcAddress(module, "SetTestRecorder"));
      ASSERT_NE(set, nullptr);
      set(&RecordEvent);
      m_modules[file] = module;
    }
  }
  void TearDown() override {
    g_onEvent = nullptr;
    for (auto& [file, module] : m_modules) {
      using SetRecorder = void (*)(void (*)(const char*, void*));
      reinterpret_cast<SetRecorder>(GetProcAddress(module, "SetTestRecorder"))(nullptr);
      FreeLibrary(module);
    }
  }

  // What the host answers: the modules this test loaded, by file name.
  CDiagramFactory::ModuleLookup Lookup() {
    return [this](const std::string& file) -> HMODULE {
      m_lookups.push_back(file);
      auto found = m_modules.find(file);
      return found == m_modules.end() ? nullptr : found->second;
    };
  }

  static int CountEvents(const std::string& event) {
    int count = 0;
    for (const std::string& e : g_events) count += e == event;
    return count;
  }
  // Events in the order they came, only those containing `part`.
  static std::vector<std::string> EventsWith(const std::string& part) {
    std::vector<std::string> events;
    for (const std::string& e : g_events) {
      if (e.find(part) != std::string::npos) events.push_back(e);
    }
    return events;
  }

  std::map<std::string, HMODULE> m_modules;
  std::vector<std::string> m_lookups;
};

}  // namespace qx::test
