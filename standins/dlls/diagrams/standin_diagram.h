#pragma once
// Base of the stand-in diagrams of the modules Chartwell and Tablion: every
// IDiagram slot with the plain answer, the rectangle, the name and the
// initialised flag; Destroy deletes the object. A diagram draws within the
// rectangle of its last MoveTo.
//
// Answers of the market-data engine (libs/interfaces/qxfv_packets.h) are read with
// ReadAnswer, which checks every length against the bytes given.

#include <cstdint>
#include <string>
#include <vector>

#include "libs/interfaces/diagram.h"
#include "libs/interfaces/qxfv_packets.h"
#include "libs/interfaces/region_node.h"

namespace qx {

class CStandinDiagram : public IDiagram {
 public:
  CStandinDiagram() = default;
  virtual ~CStandinDiagram() = default;
  CStandinDiagram(const CStandinDiagram&) = delete;
  CStandinDiagram& operator=(const CStandinDiagram&) = delete;

  BOOL Create(IDrawBaseParam*) override { return TRUE; }
  std::string* GetName(std::string* out) override;
  void SetName(const std::string& name) override { m_name = name; }
  void SetParam(IDrawBaseParam*) override {}
  void AttachRegion(IRegionNode* region) override { m_pRegion = region; }
  void MoveTo(int left, int top, int right, int bottom) override { m_rect = RECT{left, top, right, bottom}; }
  void Activate(BOOL active) override { m_active = active; }
  void SetInitialized(BOOL initialized) override { m_initialized = initialized; }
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
  void DrawAfter(HDC) override {}
  // The same picture for a printer: print colours (dark on white) and the
  // screen's sizes scaled to the printer's dots (Scaled).
  void DrawPrint(HDC dc) override {
    m_printing = true;
    Draw(dc);
    m_printing = false;
  }
  BOOL GetSelectedStocks(StockUserInfo*, std::vector<StockUserInfo>*) override { return FALSE; }
  void SetTabActive(BOOL) override {}
  void OnDiagramMsg(int, void*) override {}
  void SetShared(int owned) override { m_owned = owned; }
  void Destroy() override { delete this; }
  void OnMarketOpen() override {}

 protected:
  // Asks for the diagram's rectangle to be painted again after its data
  // changed (nothing while no region holds it).
  void Changed() {
    if (m_pRegion != nullptr) m_pRegion->Invalidate(&m_rect, FALSE);
  }
  // A size in screen pixels (96 an inch) in the pixels of `dc`: larger on a
  // printer, so that a printed text is as large as on screen.
  static int Scaled(HDC dc, int pixels);

  std::string m_name;
  IRegionNode* m_pRegion = nullptr;  // borrowed while attached
  RECT m_rect{};
  BOOL m_active = FALSE;
  BOOL m_initialized = FALSE;
  int m_owned = 1;
  bool m_printing = false;  // inside DrawPrint
};

// An answer's header and its records, or false when the bytes are too short
// for the header or for the records it announces (a partial answer is
// refused whole).
bool ReadAnswer(const void* data, int length, size_t recordSize, FvAnswer* header, const uint8_t** records);

// A request packet of the engine for one security.
FvRequest MakeRequest(uint16_t type, uint16_t market, const char* code, uint16_t count = 0,
                      uint32_t period = 0);

// "12.34" from thousandths.
std::string PriceText(int32_t thousandths);

}  // namespace qx
