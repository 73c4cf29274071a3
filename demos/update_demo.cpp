#include "demos/update_demo.h"

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "libs/interfaces/update_obj.h"
#include "libs/platform/dialog.h"
#include "libs/platform/input.h"
#include "libs/platform/win32.h"
#include "standins/host/host.h"
#include "standins/servers/httpserver/test_certificates.h"
#include "standins/servers/updateserver/update_server.h"

namespace qx {
namespace {

constexpr uint64_t kStepBoundMs = 60000;

Host* g_host = nullptr;  // for the progress window's procedure

LRESULT CALLBACK ProgressProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_UPDATE_PROGRESS) {
    if (g_host) g_host->Print("update demo: progress " + std::to_string(static_cast<int>(wParam)) + "%");
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// The question dialog's ids: its update text, question and "是" button.
constexpr int kUpdateTextId = 1003;
constexpr int kQuestionId = 1007;
constexpr int kYesId = 1004;

// What the owner of the question saw and did.
struct QuestionRun {
  int idles = 0;
  size_t updateTextBytes = 0;
  std::string question;
};
QuestionRun* g_question = nullptr;  // for the owner's procedure

// The owner of the question: when the dialog first runs out of messages its
// texts are read and "是" is clicked, as a user would; a dialog still
// running at its next idle is ended with no, so that the run fails instead
// of waiting for a user.
LRESULT CALLBACK QuestionOwnerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ENTERIDLE && wParam == MSGF_DIALOGBOX && g_question) {
    HWND dialog = reinterpret_cast<HWND>(lParam);
    if (g_question->idles++ == 0) {
      char text[8192] = {};
      GetDlgItemTextA(dialog, kUpdateTextId, text, sizeof text);
      g_question->updateTextBytes = std::string(text).size();
      GetDlgItemTextA(dialog, kQuestionId, text, sizeof text);
      g_question->question = text;
      if (HWND yes = GetDlgItem(dialog, kYesId)) ClickWindow(yes, 4, 4);
    } else {
      EndDialog(dialog, IDNO);
    }
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Handles this thread's messages until done() holds (bounded).
bool PumpUntil(const std::function<bool()>& done) {
  const uint64_t end = GetTickCount64() + kStepBoundMs;
  for (;;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    if (done()) return true;
    if (GetTickCount64() > end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
}

}  // namespace

void UpdateDemo::Run(Host& host, const std::string& iniPath) {
  if (GetPrivateProfileIntA("UpdateDemo", "Enabled", 0, iniPath.c_str()) != 1) return;
  auto print = [&](const std::string& line) { host.Print("update demo: " + line); };
  auto fail = [&](const std::string& line) {
    m_bOk = false;
    print("FAILED: " + line);
  };
  const std::string install = ExecutableFolder();

  // The served update: 5.4.1 with its log, three files and the patcher.
  char pattern[] = "/tmp/qxupdate-demo-XXXXXX";
  if (!mkdtemp(pattern)) return fail("no folder for the update server");
  const std::string root = pattern;
  const std::vector<StagedUpdateFile> files = {
      {"", "Updated.dll", std::string(3000, 'u'), false, false},
      {"config\\", "UpdatedConfig.xml", "<config version=\"5.4.1\"/>\r\n", false, false},
      {"face\\", "Packed.bmp", std::string(200000, 'p'), true, false},
      {"", "Menderby.exe", "#!/bin/sh\n# the patcher stand-in\n", false, false},
  };
  WriteTextFile(root + "/update_flag.xml",
                "<last_version ver=\"5.4.1\" UseConfigUpdate=\"0\" DelayTime=\"0\"/>");
  WriteTextFile(root + "/update_log.txt",
                "$$version: 5.4.1\r\nFaster quotes.\r\n$$version: 5.4.0\r\nAlready installed.\r\n");
  // The updater speaks https only: the server gets a certificate for
  // 127.0.0.1 from a CA of the demo's own, which the installation's
  // updater setting names (beside the system's CAs it trusts nothing else).
  char certPattern[] = "/tmp/qxupdate-demo-certs-XXXXXX";
  TestCertificates certs;
  if (!mkdtemp(certPattern) || !MakeTestCertificates(certPattern, certs)) {
    std::filesystem::remove_all(root);
    return fail("no certificates for the update server (openssl is needed)");
  }
  const std::string certFolder = certPattern;
  const std::string updaterIni = install + "config/Mendrix.ini";
  auto cleanUp = [&] {
    WritePrivateProfileStringA("Update", "CaFile", nullptr, updaterIni.c_str());
    std::filesystem::remove_all(root);
    std::filesystem::remove_all(certFolder);
  };
  UpdateServerStandin server;
  const HttpStandinServer::TlsFiles tls{certs.serverCert, certs.serverKey};
  if (!StageUpdateFiles(root, "", "update.xml", "5.4.1", files) || !server.Start(root, &tls)) {
    cleanUp();
    return fail("the update server does not start (lzma_alone is needed)");
  }
  print("update server on https port " + std::to_string(server.Port()));
  WritePrivateProfileStringA("Update", "CaFile", certs.caFile.c_str(), updaterIni.c_str());
  WriteTextFile(install + "config/update_server.xml",
                "<root><server type=\"http\" address=\"https://127.0.0.1\" port=\"" +
                    std::to_string(server.Port()) + "\"/></root>");
  WriteTextFile(install + "config/update.xml", "<update sysversion=\"5.4.0\" autorun=\"\"/>");

  auto* obj = static_cast<IUpdateObj*>(host.FindObject("Mendrix.UpdateObj"));
  if (!obj) {
    cleanUp();
    return fail("Mendrix.dll offers no UpdateObj");
  }
  // AskUserUpdate is an exported member of the class CUpdateObj, not a slot
  // of the interface: the host calls it as a program linked against the
  // module does, through its exported symbol, with the object as `this`.
  // LoadLog likewise.
  using PFN_AskUserUpdate = int (*)(IUpdateObj * self, HWND parent, int mode);
  using PFN_LoadLog = void (*)(IUpdateObj * self);
  HMODULE mendrix = host.FindModule("Mendrix.dll");
  auto askUser = reinterpret_cast<PFN_AskUserUpdate>(
      GetProcAddress(mendrix, "_ZN10CUpdateObj13AskUserUpdateEP6HWND__i"));
  auto loadLog = reinterpret_cast<PFN_LoadLog>(GetProcAddress(mendrix, "_ZN10CUpdateObj7LoadLogEv"));
  if (!askUser || !loadLog) {
    obj->Release();
    cleanUp();
    return fail("Mendrix.dll exports no CUpdateObj::AskUserUpdate or CUpdateObj::LoadLog");
  }
  auto waitState = [&](eUpdateState state) {
    return PumpUntil([&] { return obj->GetUpdateState() == state; });
  };

  obj->CheckVersion();
  if (!waitState(UPDATE_STATE_CHECKED)) fail("the check does not end");
  print("check result " + std::to_string(obj->CheckVersionResult()) + " (2: a build update)");
  if (obj->CheckVersionResult() != UPDATE_TYPE_BUILD) fail("no build update found");

  loadLog(obj);
  if (!waitState(UPDATE_STATE_LOG_LOADED)) fail("the update log does not load");

  // The question dialog, answered yes by a click on "是".
  WNDCLASSA owner{};
  owner.lpfnWndProc = &QuestionOwnerProc;
  owner.lpszClassName = "QxUpdateDemoOwner";
  RegisterClassA(&owner);
  HWND ownerWindow =
      CreateWindowExA(0, "QxUpdateDemoOwner", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  QuestionRun question;
  g_question = &question;
  const int answer = askUser(obj, ownerWindow, 1);
  g_question = nullptr;
  DestroyWindow(ownerWindow);
  if (question.idles == 0) {
    fail("no question was shown");
  } else {
    print("asked \"" + Utf16ToMultiByte(CP_UTF8, MultiByteToUtf16(CP_GBK, question.question)) + "\" under " +
          std::to_string(question.updateTextBytes) + " bytes of update log; clicked yes");
  }
  if (answer != 1) fail("the user's yes was not taken");

  obj->DownloadList();
  if (!waitState(UPDATE_STATE_LIST_DOWNLOADED) || obj->DownloadListResult() != 1) fail("no file list");

  WNDCLASSA wc{};
  wc.lpfnWndProc = &ProgressProc;
  wc.lpszClassName = "QxUpdateDemoProgress";
  RegisterClassA(&wc);
  HWND window =
      CreateWindowExA(0, "QxUpdateDemoProgress", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  g_host = &host;
  obj->DownloadFiles(window);
  if (!waitState(UPDATE_STATE_FILES_DOWNLOADED) || obj->DownloadFilesResult() != 1)
    fail("the files step failed");
  g_host = nullptr;
  DestroyWindow(window);
  obj->Release();

  for (const char* staged :
       {"updatetemp/Updated.dll", "updatetemp/config/UpdatedConfig.xml", "updatetemp/face/Packed.bmp",
        "updatetemp/config/update.xml", "updatetemp/config/ready4copy", "Menderby.exe"}) {
    if (GetFileAttributesA((install + staged).c_str()) == INVALID_FILE_ATTRIBUTES) {
      fail(std::string(staged) + " is missing");
    } else {
      print("staged " + std::string(staged));
    }
  }
  server.Stop();
  cleanUp();
  if (m_bOk) print("the update is downloaded over https, verified, unpacked and staged for the patcher");
}

}  // namespace qx
