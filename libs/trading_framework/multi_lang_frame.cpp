/*
 * Ties a frame's window to the language engine. The constructor fetches the engine, CreateWnd
 * registers the window and tells an interested owner, and WndProc turns the language message into
 * LanguageChanged. Registration is undone in DestroyWnd, BeforeDestruction or the destructor,
 * whichever comes first, and m_hRegistered keeps it from being undone twice.
 */
#include "libs/trading_framework/multi_lang_frame.h"

#include "libs/trading_framework/gui_params.h"
#include "libs/trading_framework/res_entry.h"

QX_VCL_NO_PUBLISHED(TfrmMultiLangFrame, qx::vcl::TFrame);

TfrmMultiLangFrame::TfrmMultiLangFrame(qx::vcl::TComponent* owner) : TFrame(owner) {
  SetBounds(0, 0, 320, 240);
  Font()->SetName("宋体");
  Font()->SetSize(12);
  Font()->SetCharset(qx::vcl::GB2312_CHARSET);
  SetDoubleBuffered(true);
  GetLanguageEngine(m_languageIntf);
}

TfrmMultiLangFrame::~TfrmMultiLangFrame() {
  // Freed without BeforeDestruction: the same, short of a descendant's
  // ReleaseLanguage. The base destructor destroys the window without
  // reaching DestroyWnd here.
  UnregisterWindow();
  m_languageIntf.Reset();
}

void TfrmMultiLangFrame::BeforeDestruction() {
  // Unregistering needs the interface that ReleaseLanguage resets, so it goes first.
  UnregisterWindow();
  ReleaseLanguage();
  TFrame::BeforeDestruction();
}

void TfrmMultiLangFrame::UnregisterWindow() {
  if (m_hRegistered != nullptr && m_languageIntf) m_languageIntf->RemoveLanguageWindow(m_hRegistered);
  m_hRegistered = nullptr;
}

void TfrmMultiLangFrame::AfterConstruction() {
  // Settings are applied before the hook, so LanguageChanged(0) sees the controls as configured.
  UIParam()->Apply(this);
  LanguageChanged(0);
}

void TfrmMultiLangFrame::WndProc(qx::vcl::TMessage& message) {
  if (message.Msg == WM_QX_LANGUAGE_CHANGED) {
    LanguageChanged(1);
    message.Result = 0;
    return;
  }
  TFrame::WndProc(message);
}

void TfrmMultiLangFrame::CreateWnd() {
  TFrame::CreateWnd();
  // Without a window there is nothing to register or report.
  if (!HandleAllocated()) return;
  HWND hwnd = Handle();
  if (m_languageIntf) {
    m_languageIntf->AddLanguageWindow(hwnd);
    m_hRegistered = hwnd;
  }
  if (Owner() != nullptr) {
    if (auto sink = qx::QueryIntf<IFrameHandleOwner>(static_cast<IInterface*>(Owner()))) {
      sink->FrameHandleChanged(hwnd);
    }
  }
}

void TfrmMultiLangFrame::DestroyWnd() {
  // The engine lets go of the window while its handle is still valid, before the base class
  // destroys it.
  if (m_hRegistered != nullptr && m_languageIntf) m_languageIntf->RemoveLanguageWindow(m_hRegistered);
  m_hRegistered = nullptr;
  TFrame::DestroyWnd();
}

void* TfrmMultiLangFrame::GetInterface(const TGUID& iid) {
  if (iid == IMultiLangFrame::IID) return static_cast<IMultiLangFrame*>(this);
  return TFrame::GetInterface(iid);
}
