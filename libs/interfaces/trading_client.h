#pragma once
// The trading client's framework DLLs, as the algorithmic trading plug-in
// reaches them: "Ambrel.dll" (the business container and its loader),
// "Nucleo.dll" (the trading core), "Platix.dll" (system services),
// "Param.dll" (the parameter parser), "Resource.dll" (the language engine),
// "Debug.dll" (debug output) and "Formwell.dll" (loaded and freed only).
//
// Each DLL is found through the loader export "LoadLibraryEx" of Ambrel.dll
// (or of the executable), and each export below by its name. Exports with an
// "out" interface store a new reference, or NULL (trading_interface.h).
// Texts are GBK. Interfaces list only the methods the plug-in calls, in their
// slot order.

#include <cstddef>
#include <string>

#include "libs/interfaces/trading_interface.h"
#include "libs/platform/types.h"

// Sent to the windows registered with the language engine when the user
// switches language.
inline constexpr UINT WM_QX_LANGUAGE_CHANGED = 32510;

// Asks a window for the component-layer control that owns it. The window of
// such a control answers with the control's IInterface (borrowed: no
// reference added); other windows answer 0. Any module's controls answer.
inline constexpr UINT CM_QX_CONTROL_INTERFACE = 0xB3F0;

// The language engine's resource interface. Its own methods are not called.
class IResIntf : public IInterface {
 public:
  static constexpr TGUID IID = {0x543B503B, 0x15D8, 0x4ADD, {0xAC, 0xF1, 0x54, 0xF4, 0xFE, 0x7A, 0x2E, 0xF3}};

 protected:
  ~IResIntf() = default;
};

// The language engine ("Lingvane" of Resource.dll).
class ILingvane : public IResIntf {
 public:
  static constexpr TGUID IID = {0x59E9C80C, 0xF54E, 0x45FA, {0x84, 0xD1, 0xC2, 0x26, 0xFB, 0xE5, 0x74, 0x55}};

  // Text ids: 25 caption of information boxes, 26 of warnings, 27 of
  // questions, 152 the error text of an answer document that cannot be
  // loaded. An unknown id gives an empty text.
  virtual void GetText(int id, std::string& text) = 0;
  // A registered window receives WM_QX_LANGUAGE_CHANGED on a language switch.
  virtual void AddLanguageWindow(HWND hwnd) = 0;
  virtual void RemoveLanguageWindow(HWND hwnd) = 0;
  // The suffix of the current language's protocol pages ("_cn").
  virtual void GetLanguageSuffix(std::string& text) = 0;

 protected:
  ~ILingvane() = default;
};

// The business container's interface, offered by the container's form.
class IAmbrel : public IInterface {
 public:
  static constexpr TGUID IID = {0xB0F39532, 0x9B7A, 0x44C4, {0x89, 0xF4, 0x65, 0xE3, 0xA2, 0xC6, 0x7C, 0x52}};

  // Slot 4: the frame shown under `frameName` is registered as number
  // `frameId`; a NULL name unregisters the frame of that number.
  virtual void RegisterFrame(const char* frameName, int frameId) = 0;
  // Slot 5: opens the container's function `functionNo` (3028: the risk
  // questionnaire) with its three options.
  virtual void OpenFunction(int functionNo, int option1, int option2, int option3) = 0;

 protected:
  ~IAmbrel() = default;
};

// Quote records of the container's quote service: `length` bytes, the
// latest quote block of the registered code at offset 85 (112 bytes).
struct TQuoteCallback {
  void (*code)(void* data, const BYTE* record, int length) = nullptr;
  void* data = nullptr;
};

// The code record a quote registration names: a 16-bit market kind, then
// the six characters of the code (no terminator).
inline constexpr size_t kQuoteCodeInfoSize = 8;

// The container's quote service ("RegIntf"). Callbacks come on the UI
// thread, from the container's own message handling.
class IQuoteReg : public IInterface {
 public:
  static constexpr TGUID IID = {0x2E9B6C41, 0x7A0D, 0x4F3B, {0x9C, 0x58, 0x16, 0xD2, 0x4B, 0xE7, 0x80, 0x3A}};

  // Slot 3: registers for the quotes of `codeInfo` (kQuoteCodeInfoSize
  // bytes); the registration's number, or -1 when refused. The callback is
  // called until Unregister.
  virtual int Register(const BYTE* codeInfo, BYTE kind, const TQuoteCallback& callback) = 0;
  // Slot 4: no more calls for that registration.
  virtual void Unregister(int id) = 0;
  // Slot 5: the registration follows another code from now on.
  virtual void Move(int id, const BYTE* codeInfo, BYTE kind) = 0;
  // Slot 6: asks for fresh quotes of the codes (NULL: of every registration).
  virtual void Refresh(const void* codes) = 0;

 protected:
  ~IQuoteReg() = default;
};

// The container's parameters of one frame.
class IFrameParams : public IInterface {
 public:
  static constexpr TGUID IID = {0x8F3D2A17, 0xC64E, 0x4B09, {0xA1, 0x7E, 0x5D, 0x30, 0x92, 0xCB, 0x48, 0xE6}};

  // Slot 3: the value of the key; "" when it has none.
  virtual void GetValue(const std::string& key, std::string& value) = 0;

 protected:
  ~IFrameParams() = default;
};

// A trading frame as the business container drives it: its identity, its
// registration while shown (Activate, Deactivate), the protocol
// confirmation and the check run before use (InitFrame). Frames count no
// references: the container frees them through their class
// (TTraderFrameClass).
class ITraderFrame : public IInterface {
 public:
  static constexpr TGUID IID = {0x5B370152, 0x39A3, 0x476C, {0xB7, 0xEE, 0x4C, 0x99, 0x95, 0x1F, 0xE8, 0x89}};

  virtual int GetFunctionID() = 0;
  virtual void SetFunctionID(int value) = 0;
  virtual void GetFrameName(std::string& value) = 0;
  virtual void SetFrameName(const std::string& value) = 0;
  // True when the user accepted the frame's protocol page (or it has none).
  virtual bool ConfirmProtocol() = 0;
  // Hooks of the container that the framework's frames leave empty; they
  // hold their slots so that the later methods keep theirs.
  virtual void FrameHook1() = 0;
  virtual void Activate() = 0;
  virtual bool IsReady() = 0;
  virtual void Deactivate() = 0;
  virtual void FrameHook2() = 0;
  // True when the frame may be used.
  virtual bool InitFrame() = 0;
  // Runs before the frame is freed.
  virtual void FinalizeFrame() = 0;
  virtual void FrameHook3(intptr_t a, intptr_t b) = 0;
  virtual int GetFrameID() = 0;
  virtual void SetFrameID(int value) = 0;
  virtual void FrameHook4(intptr_t a) = 0;
  // The container's parameters of the frame (a reference is kept).
  virtual void SetParamIntf(IFrameParams* params) = 0;
  virtual bool GetSkipRegister() = 0;
  virtual void SetSkipRegister(bool value) = 0;
  virtual HWND GetOwnerHandle() = 0;
  virtual void SetOwnerHandle(HWND value) = 0;

 protected:
  ~ITraderFrame() = default;
};

// The class of a trading frame that a plug-in module exports: its name and
// how to make one (NULL when it cannot be made) and free it again. A frame
// is made, used and freed on the UI thread.
struct TTraderFrameClass {
  const char* className;
  ITraderFrame* (*create)();
  void (*destroy)(ITraderFrame* frame);
};

// A node of a parameter document, as its parser hands it out: opaque to
// everyone else. A node stays valid while the parser of its document lives
// and until that parser loads another document; a node removed from its
// parent stays valid too (it can be put back).
struct TParamNodeData;
using PParamNode = TParamNodeData*;

// A parsed XML parameter file of Param.dll (one per file name, cached by the
// library until RemoveDLLParser), or a free-standing document.
//
// Texts are bytes: GBK passes through unchanged whatever the document's
// declaration says ("GB2312" documents carry GBK). Paths are XPath 1.0,
// evaluated relative to a node, or, when the node is NULL, relative to the
// root named `root`: the document element when root is NULL or "" or names
// it, else the document element's first child element of that name. A value
// is an attribute's value, or an element's text. A path that is not XPath
// selects nothing. Nodes passed in must come from a live parser; structural
// changes (append, insert, remove, write) take nodes of this parser's own
// document only and refuse others. No method raises.
class IParamParser : public IInterface {
 public:
  static constexpr TGUID IID = {0x3D1E6A52, 0x8C0B, 0x4F7E, {0x9A, 0x21, 0x5B, 0x0E, 0x47, 0xC3, 0x16, 0xD8}};

  // Replaces the document with the one the bytes hold, or the file at `path`
  // (a path as the platform takes it). False when they are not XML (or the
  // file cannot be read): the document is then empty and GetError says why.
  virtual bool LoadXML(const char* text, size_t length) = 0;
  virtual bool LoadFile(const char* path) = 0;
  // Why the last load failed; "" when it did not.
  virtual void GetError(std::string& text) = 0;
  // The document element; NULL for an empty document.
  virtual PParamNode DocumentElement() = 0;

  // The value at `path`; false, and `def` (NULL: "") as the value, when the
  // path selects nothing.
  virtual bool ReadValue(const char* path, PParamNode node, const char* root, std::string& value,
                         const char* def) = 0;
  // Sets the value at `path`. A path of element names ending in an optional
  // "@attribute" makes what is missing (the root too); another path sets its
  // first match. False when nothing can be set.
  virtual bool WriteValue(const char* root, PParamNode node, const char* path, const char* value) = 0;
  // The first node `path` selects, or NULL.
  virtual PParamNode SelectNode(const char* path, PParamNode base, const char* root) = 0;

  // Child elements of `node` named `name` (NULL or "": any name), counted and
  // taken by index in document order; NULL outside 0..count-1.
  virtual int ChildCount(PParamNode node, const char* name) = 0;
  virtual PParamNode Child(PParamNode node, int index, const char* name) = 0;
  // NULL for the document element and for a removed node.
  virtual PParamNode ParentNode(PParamNode node) = 0;
  virtual void NodeName(PParamNode node, std::string& name) = 0;

  // A new element, last child of `parent`; with `parent` NULL the new
  // document element of an empty document. NULL when refused.
  virtual PParamNode AppendElement(PParamNode parent, const char* name) = 0;
  // Moves `node` (removed or not) to the end of `parent`'s children, or
  // before `before`, a child of `parent`.
  virtual bool AppendNode(PParamNode parent, PParamNode node) = 0;
  virtual bool InsertBefore(PParamNode parent, PParamNode node, PParamNode before) = 0;
  // Takes `node` out of `parent`; the node stays valid.
  virtual bool RemoveNode(PParamNode parent, PParamNode node) = 0;
  // A deep copy of `source` (of any live parser's document), appended to
  // `parent`; with `parent` NULL it replaces the whole document. NULL when
  // refused.
  virtual PParamNode CopyNode(PParamNode parent, PParamNode source) = 0;

  // The node's XML text; for a NULL node the document's.
  virtual void GetXML(PParamNode node, std::string& text) = 0;
  // Marks the document changed (kept in memory; the file is not written).
  virtual void SetChanged() = 0;
  virtual bool Changed() = 0;

 protected:
  ~IParamParser() = default;
};

// Debug output of Debug.dll.
class IDebug : public IInterface {
 public:
  static constexpr TGUID IID = {0x50E40C56, 0x74C2, 0x4E41, {0x95, 0x5A, 0xDE, 0xFF, 0x5D, 0x34, 0x1F, 0x9A}};

  virtual void Trace(const char* text, const char* detail) = 0;

 protected:
  ~IDebug() = default;
};

// The TCP debug channel of Debug.dll (held, not called).
class ITcpDebug : public IInterface {
 public:
  static constexpr TGUID IID = {0xF57CAEA4, 0x05F9, 0x4506, {0x80, 0xDA, 0x9B, 0xD2, 0xD0, 0xCB, 0x68, 0x2E}};

 protected:
  ~ITcpDebug() = default;
};

// The system's event list of Platix.dll. The browser bridge fetches it once
// and keeps it; none of its methods is called.
class IEventList : public IInterface {
 public:
  static constexpr TGUID IID = {0xE5C0031C, 0x6F2B, 0x4657, {0x8E, 0xB0, 0xF4, 0xD9, 0x71, 0xE9, 0xD2, 0xBF}};

 protected:
  ~IEventList() = default;
};

// Exports, by DLL.

// "LoadLibraryEx" of Ambrel.dll and of the executable: the module handle of
// the named DLL of the application folder, loaded when it is not loaded yet;
// NULL when it cannot be loaded.
using PFN_LoadLibraryEx = HMODULE (*)(const char* fileName);

// Resource.dll: "Lingvane".
using PFN_Lingvane = void (*)(ILingvane** out);

// Param.dll: "DLLParser" (the cached parser of a file of the parameter
// folder), "XMLParser" (a new free-standing parser), "RemoveDLLParser" (drops
// the cached parser of a file; true when there was one).
using PFN_DLLParser = void (*)(IParamParser** out, const char* fileName);
using PFN_XMLParser = void (*)(IParamParser** out);
using PFN_RemoveDLLParser = bool (*)(const char* fileName, BYTE flag);

// Ambrel.dll: the container's services "RegIntf", "RegMaiDanIntf",
// "RegExtIntf", "OpenKeyboard", "DoSiteMngIntf", "DoChangeCodesIntf",
// "StrategyTradeIntf" and "DoServiceCheckIntf"; "LoadAmbrel"; "DLLAmbrel"
// (the container's window; the argument is NULL).
using PFN_ContainerService = void (*)(IInterface** out);
using PFN_LoadAmbrel = void* (*)(void* p);
using PFN_DLLAmbrel = HWND (*)(void* reserved);

// Nucleo.dll: "ItemByID" (a trading-request object for an interface and a
// function number), "AccountMngIntf" (the account manager).
using PFN_ItemByID = void (*)(IInterface** out, const TGUID* iid, int functionNo);
using PFN_AccountMngIntf = void (*)(IInterface** out);

// Platix.dll: "MessageBox" (the button pressed, IDYES = 6) and
// "ProtocolConfirm" (true when the user accepted the protocol page).
using PFN_PlatixMessageBox = int (*)(const char* text, const char* caption, UINT flags, HWND owner);
using PFN_ProtocolConfirm = bool (*)(HWND owner, const char* pagePath);
// Platix.dll: "EventListIntf" (the event list, a new reference).
using PFN_EventListIntf = void (*)(IEventList** out);

// Debug.dll: "GetDebugIntf", "GetTcpDebugIntf".
using PFN_GetDebugIntf = void (*)(IDebug** out);
using PFN_GetTcpDebugIntf = void (*)(ITcpDebug** out);

// Solvane.dll: "DllSolvaneFrame", the class of the time-sliced order frame.
using PFN_DllSolvaneFrame = const TTraderFrameClass* (*)();

// "ClearSingletons" of the trading client's plug-in modules (Solvane.dll):
// frees every singleton of the module; its host calls it when it is done
// with the module's objects, before unloading it.
using PFN_ClearSingletons = void (*)();
