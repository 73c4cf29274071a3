#pragma once
// The base of the trading plug-in's frames: double-buffered, 320 x 240, font
// "宋体" 12 points in the GB2312 character set; it applies its settings from
// "GUI.xml" once it is complete and follows language changes.
//
// Frames are made through Construct, which runs AfterConstruction once the
// most derived constructor (which names the frame and makes its controls)
// has run:
//
//   auto* frame = TfrmMultiLangFrame::Construct<TfrmAbc>(owner);
//
// and freed through qx::vcl::FreeObject (or by their owner), which runs
// BeforeDestruction while the whole frame still exists.
//
// The frame's window is registered with the language engine while it exists
// (a re-created window replaces the old one there), and WM_QX_LANGUAGE_CHANGED
// to it calls LanguageChanged(1). When the frame's owner offers
// IFrameHandleOwner, it is told each new window.

#include "libs/interfaces/trading_client.h"
#include "libs/trading_framework/vcl/forms.h"

// Offered by an owner that wants to know its frame's window.
class IFrameHandleOwner : public IInterface {
 public:
  static constexpr TGUID IID = {0x72849A11, 0x76D8, 0x42B3, {0x95, 0xE8, 0x30, 0xD9, 0xB1, 0x56, 0xC2, 0x37}};
  virtual void FrameHandleChanged(HWND hwnd) = 0;

 protected:
  ~IFrameHandleOwner() = default;
};

// Offered by multi-language frames; its method runs the frame's UpdateFrame hook.
class IMultiLangFrame : public IInterface {
 public:
  static constexpr TGUID IID = {0xC90CA3C5, 0xE867, 0x4B81, {0xA6, 0x6E, 0xDA, 0xF5, 0x99, 0x5F, 0x50, 0x8B}};
  virtual void Update() = 0;

 protected:
  ~IMultiLangFrame() = default;
};

class TfrmMultiLangFrame : public qx::vcl::TFrame, public IMultiLangFrame {
  QX_VCL_PUBLISHED(TfrmMultiLangFrame)

 public:
  explicit TfrmMultiLangFrame(qx::vcl::TComponent* owner);
  ~TfrmMultiLangFrame() override;

  // A new frame of class T (deleted again when AfterConstruction raises).
  template <typename T, typename... Args>
  static T* Construct(Args&&... args) {
    T* frame = new T(std::forward<Args>(args)...);
    try {
      frame->AfterConstruction();
    } catch (...) {
      delete frame;
      throw;
    }
    return frame;
  }

  // Applies the GUI parameters, then LanguageChanged(0).
  virtual void AfterConstruction();
  // Takes the window from the language engine, then ReleaseLanguage.
  void BeforeDestruction() override;
  void WndProc(qx::vcl::TMessage& message) override;
  ILingvane* LanguageIntf() const { return m_languageIntf.Get(); }

  int32_t QueryInterface(const TGUID& iid, void** out) override {
    return TComponent::QueryInterface(iid, out);
  }
  int32_t AddRef() override { return -1; }
  int32_t Release() override { return -1; }
  void Update() override { UpdateFrame(); }

 protected:
  virtual void ReleaseLanguage() { m_languageIntf.Reset(); }
  // 0 after construction, 1 on a language change.
  virtual void LanguageChanged(int flag) {}
  virtual void UpdateFrame() {}
  void CreateWnd() override;
  void DestroyWnd() override;
  void* GetInterface(const TGUID& iid) override;

 private:
  void UnregisterWindow();

  qx::IntfRef<ILingvane> m_languageIntf;  // fetched once
  HWND m_hRegistered = nullptr;           // the window registered with the language engine
};
