// A diagram plug-in module for the layout tests ("LayoutDiag.dll"). Every
// class name is offered; each diagram reports its calls to the recorder the
// test sets, as "<name> <event>", where the name is the one the holder gave
// it. Class names steer it: "Fill<RRGGBB>..." fills its rectangle with that
// colour when drawn, "Keys..." handles keys, wheel and commands, "Fail..."
// refuses Create, "Select..." has a selection, "Veto..." refuses to be left
// (diagram message 1007), "Param..." records the entries of its messages.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libs/interfaces/diagram.h"
#include "libs/interfaces/entity_module.h"
#include "libs/interfaces/linkage.h"
#include "libs/interfaces/region_node.h"
#include "libs/platform/gdi/gdi.h"

namespace {

using Recorder = void (*)(const char* event, void* diagram);
Recorder g_recorder = nullptr;

class CLayoutTestDiagram : public IDiagram {
 public:
  explicit CLayoutTestDiagram(std::string className) : m_class(std::move(className)), m_name(m_class) {
    if (m_class.rfind("Fill", 0) == 0 && m_class.size() >= 10) {
      const unsigned long rgb = std::strtoul(m_class.substr(4, 6).c_str(), nullptr, 16);
      m_fill = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    }
  }
  virtual ~CLayoutTestDiagram() = default;

  void Record(const std::string& event) {
    if (g_recorder) g_recorder((m_name + " " + event).c_str(), this);
  }
  bool Is(const char* part) const { return m_class.find(part) != std::string::npos; }

  BOOL Create(IDrawBaseParam* params) override {
    Record("Create");
    return !Is("Fail");
  }
  std::string* GetName(std::string* out) override {
    *out = m_name;
    return out;
  }
  void SetName(const std::string& name) override { m_name = name; }
  void SetParam(IDrawBaseParam*) override { Record("SetParam"); }
  void AttachRegion(IRegionNode* region) override {
    m_pRegion = region;
    Record(region ? "AttachRegion" : "AttachRegion NULL");
  }
  void MoveTo(int left, int top, int right, int bottom) override {
    m_rect = {left, top, right, bottom};
    char text[96];
    std::snprintf(text, sizeof text, "MoveTo %d,%d,%d,%d", left, top, right, bottom);
    Record(text);
  }
  void Activate(BOOL active) override { Record(active ? "Activate 1" : "Activate 0"); }
  void SetInitialized(BOOL initialized) override { m_initialized = initialized; }
  BOOL IsInitialized() override { return m_initialized; }
  void SetStock(StockUserInfo* stock) override { Record(stock ? "SetStock" : "SetStock NULL"); }
  StockUserInfo* GetDefaultStock() override {
    Record("GetDefaultStock");
    return nullptr;
  }
  void OnLButtonDown(UINT, int x, int y, int) override { Record("LButtonDown " + Point(x, y)); }
  void OnLButtonDblClk(UINT, int x, int y, int) override { Record("LButtonDblClk " + Point(x, y)); }
  void OnLButtonUp(UINT, int x, int y, int) override { Record("LButtonUp " + Point(x, y)); }
  void OnMouseMove(UINT, int x, int y, int) override { Record("MouseMove " + Point(x, y)); }
  void OnRButtonDown(UINT, int x, int y, HWND view, int) override {
    Record("RButtonDown " + Point(x, y) + (view ? " view" : " noview"));
  }
  // The answer is taken before the event is told: a test may destroy the
  // diagram from its recorder, as a menu or box of a real diagram may.
  BOOL OnKeyDown(UINT key, UINT, UINT) override {
    const BOOL handled = Is("Keys");
    Record("KeyDown " + std::to_string(key));
    return handled;
  }
  BOOL OnMouseWheel(UINT, short delta, int, int) override {
    const BOOL handled = Is("Keys");
    Record("MouseWheel " + std::to_string(delta));
    return handled;
  }
  int OnBizCommand(int code, LPARAM) override {
    const int answer = Is("Keys") ? 7 : 0;
    Record("BizCommand " + std::to_string(code));
    return answer;
  }
  void Draw(HDC hdc) override {
    Record("Draw");
    if (m_fill != CLR_NONE && hdc != nullptr) {
      HBRUSH brush = CreateSolidBrush(m_fill);
      FillRect(hdc, &m_rect, brush);
      DeleteObject(brush);
    }
  }
  void DrawAfter(HDC) override { Record("DrawAfter"); }
  void DrawPrint(HDC) override { Record("DrawPrint"); }
  BOOL GetSelectedStocks(StockUserInfo*, std::vector<StockUserInfo>*) override {
    Record("GetSelectedStocks");
    return Is("Select");
  }
  void CollectRequests(IRequestCollector* collector, StockUserInfo*, BOOL full) override {
    Record("CollectRequests " + std::to_string(full));
    unsigned char packet[20] = {0x13, 0x0B, 0x01, 0x11, '6', '0', '0', '0', '0', '0'};
    collector->AddRequest(packet, sizeof packet);
  }
  int OnData(const void*, int) override { return 1; }
  void SetTabActive(BOOL active) override { Record(active ? "SetTabActive 1" : "SetTabActive 0"); }
  void OnDiagramMsg(int msgId, void* param) override {
    auto* values = static_cast<IDrawBaseParam*>(param);
    // "Veto..." refuses to be left (1007 answered with "return" = 1).
    if (msgId == 1007 && Is("Veto") && values != nullptr) values->SetInt("return", 1);
    std::string text = "DiagramMsg " + std::to_string(msgId);
    // "Param..." shows the message's entries.
    if (Is("Param") && values != nullptr) {
      for (POSITION pos = values->GetStartPosition(); pos != nullptr;) {
        std::string key;
        std::string value;
        values->GetNextAssoc(pos, key, value);
        text += " " + key + "=" + value;
      }
    }
    Record(text);
  }
  void SetShared(int) override {}
  void Destroy() override {
    Record("Destroy");
    delete this;
  }
  void OnMarketOpen() override { Record("MarketOpen"); }

  static std::string Point(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }

 private:
  std::string m_class;
  std::string m_name;
  IRegionNode* m_pRegion = nullptr;
  RECT m_rect{};
  COLORREF m_fill = CLR_NONE;
  BOOL m_initialized = FALSE;
};

}  // namespace

extern "C" QX_EXPORT void SetLayoutTestRecorder(Recorder recorder) {
  g_recorder = recorder;
}

extern "C" QX_EXPORT IDiagram* GetDiagramInstance(const char* className) {
  if (className == nullptr || *className == '\0') return nullptr;
  return new CLayoutTestDiagram(className);
}
