// A diagram plug-in module for the factory's tests, built three times: with
// every export (DiagFull.dll), without InitEntity and UninitEntity
// (DiagBare.dll) and without GetDiagramInstance (DiagNoInstance.dll). Its
// diagrams (classes "Alpha" and "Beta") report every call to the recorder
// the test sets, as "<module>:<event>", and add one quote-class request
// packet of 20 bytes when asked for their requests.

#include <cstring>
#include <string>

#include "libs/interfaces/diagram.h"
#include "libs/interfaces/entity_module.h"

namespace {

using Recorder = void (*)(const char* event, void* diagram);
// Null until SetTestRecorder is called. Each of the three modules is its own binary with its own
// copy, so the recorder has to be set once per module, and events before that are dropped.
Recorder g_recorder = nullptr;

void Record(const std::string& event, void* diagram = nullptr) {
  // The joined text is a temporary that dies when this statement ends, so a recorder must copy it,
  // not keep the pointer. In the module named DiagFull, "Alpha Destroy" arrives as "DiagFull:Alpha
  // Destroy".
  if (g_recorder) g_recorder((std::string(TEST_MODULE_NAME) + ":" + event).c_str(), diagram);
}

class CTestDiagram : public IDiagram {
 public:
  explicit CTestDiagram(std::string className) : m_class(std::move(className)) {
    // Reads m_class because className has already been moved from.
    Record("new " + m_class, this);
  }
  virtual ~CTestDiagram() = default;

  BOOL Create(IDrawBaseParam*) override { return TRUE; }
  std::string* GetName(std::string* out) override {
    *out = m_name.empty() ? m_class : m_name;
    return out;
  }
  void SetName(const std::string& name) override { m_name = name; }
  void SetParam(IDrawBaseParam*) override {}
  void AttachRegion(IRegionNode* region) override {
    Record(m_class + (region ? " AttachRegion" : " AttachRegion NULL"), this);
  }
  void MoveTo(int, int, int, int) override {}
  void Activate(BOOL) override {}
  void SetInitialized(BOOL initialized) override {
    m_initialized = initialized;
    Record(m_class + " SetInitialized " + std::to_string(initialized), this);
  }
  BOOL IsInitialized() override { return m_initialized; }
  void SetStock(StockUserInfo*) override {}
  StockUserInfo* GetDefaultStock() override { return nullptr; }
  void OnLButtonDown(UINT, int, int, int) override {}
  void OnLButtonDblClk(UINT, int, int, int) override {}
  void OnLButtonUp(UINT, int, int, int) override {}
  void OnMouseMove(UINT, int, int, int) override {}
  void OnRButtonDown(UINT, int, int, HWND, int) override {}
  BOOL OnKeyDown(UINT, UINT, UINT) override { return FALSE; }
  BOOL OnMouseWheel(UINT, short, int, int) override { return FALSE; }
  int OnBizCommand(int, LPARAM) override { return 0; }
  void Draw(HDC) override {}
  void DrawAfter(HDC) override {}
  void DrawPrint(HDC) override {}
  BOOL GetSelectedStocks(StockUserInfo*, std::vector<StockUserInfo>*) override { return FALSE; }
  void CollectRequests(IRequestCollector* collector, StockUserInfo*, BOOL full) override {
    Record(m_class + " CollectRequests " + std::to_string(full), this);
    // Only ten bytes are given; the language fills the other ten with zeros. The array lives on
    // the stack, so the pointer is good only during AddRequest.
    unsigned char packet[20] = {0x13, 0x0A, 0x01, 0x11, '6', '0', '0', '1', '0', '1'};
    collector->AddRequest(packet, sizeof packet);
  }
  int OnData(const void*, int length) override {
    Record(m_class + " OnData " + std::to_string(length), this);
    return 1;
  }
  void SetTabActive(BOOL) override {}
  void OnDiagramMsg(int msgId, void*) override {
    Record(m_class + " OnDiagramMsg " + std::to_string(msgId), this);
  }
  // The number is recorded as passed: the factory test expects 0 for a shared diagram and 1 for an
  // owned one.
  void SetShared(int owned) override { Record(m_class + " SetShared " + std::to_string(owned), this); }
  void Destroy() override {
    // Recorded before the delete, so the recorder still gets a pointer to a living object.
    Record(m_class + " Destroy", this);
    // Works only for objects made with new, as GetDiagramInstance does; no member may be touched
    // after it.
    delete this;
  }
  void OnMarketOpen() override {}

 private:
  std::string m_class;
  std::string m_name;
  BOOL m_initialized = FALSE;
};

}  // namespace

extern "C" QX_EXPORT void SetTestRecorder(Recorder recorder) {
  // Null switches recording off. The fixture does this before it frees a module.
  g_recorder = recorder;
}

#ifdef TEST_WITH_ENTITY
QX_EXPORT int InitEntity() {
  Record("InitEntity");
  return 1;
}
QX_EXPORT int UninitEntity() {
  Record("UninitEntity");
  return 1;
}
#endif

#ifdef TEST_WITH_INSTANCE
QX_EXPORT IDiagram* GetDiagramInstance(const char* className) {
  // The match is exact and case-sensitive. Null, "" and "Gamma" all give null, which is how the
  // factory test gets a class the module does not offer.
  if (!className || (std::strcmp(className, "Alpha") != 0 && std::strcmp(className, "Beta") != 0))
    return nullptr;
  return new CTestDiagram(className);
}
#endif
