// A diagram plug-in module for the holder's tests, "DiagProbe.dll": its
// class "Probe" reports every diagram message with the parameter entries it
// carries to the recorder the test sets.

#include <cstring>
#include <string>

#include "libs/interfaces/diagram.h"
#include "libs/interfaces/linkage.h"
#include "standins/dlls/diagrams/standin_diagram.h"

namespace {

using Recorder = void (*)(const char* event);
Recorder g_recorder = nullptr;

class CProbeDiagram : public qx::CStandinDiagram {
 public:
  void CollectRequests(IRequestCollector*, StockUserInfo*, BOOL) override {}
  int OnData(const void*, int) override { return 0; }
  void Draw(HDC) override {}
  void OnDiagramMsg(int msgId, void* param) override {
    if (!g_recorder) return;
    std::string event = "message " + std::to_string(msgId);
    if (auto* p = static_cast<IDrawBaseParam*>(param)) {
      for (POSITION pos = p->GetStartPosition(); pos;) {
        std::string key, value;
        p->GetNextAssoc(pos, key, value);
        event += " " + key + "=" + value;
      }
    } else {
      event += " without parameter";
    }
    g_recorder(event.c_str());
  }
};

}  // namespace

extern "C" QX_EXPORT void SetProbeRecorder(Recorder recorder) {
  g_recorder = recorder;
}

QX_EXPORT IDiagram* GetDiagramInstance(const char* className) {
  if (!className || std::strcmp(className, "Probe") != 0) return nullptr;
  return new CProbeDiagram;
}
