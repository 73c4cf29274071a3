#pragma once
// The holder's menu commands "Grivan.<name>" (OnMenuMessage, and
// IMainWnd::ExecuteCommand("Grivan", name, param)): each becomes linkage
// messages to the frame's windows or calls of the host's main window.
// UI thread only.

// Linkage message ids the commands send or post.
constexpr int LINKAGE_SHOW_LAYOUT = 10003;   // "diagram_layout_name", "diagram_msg_id", ...
constexpr int LINKAGE_CHANGE_STOCK = 10001;  // "stock_code", "mark_type"
constexpr int LINKAGE_GENERAL_SORT = 10006;  // "type"
constexpr int LINKAGE_AFTER_JIANGE = 10008;  // no keys
constexpr int LINKAGE_KEYBOARD_CMD = 10010;  // "keyboard_cmd"
constexpr int LINKAGE_PRINT = 1003;          // "print_type"
constexpr int LINKAGE_TOOLBAR = 1004;        // "toolbar_id"

// Runs the command when it is one of the holder's. NULL command or
// parameter (taken as empty), an unknown command, or a host without
// "IMainWnd": nothing. A command whose parameter lacks the pieces it needs
// sends nothing. TRUE when the command was one of the holder's.
bool RunGrivanCommand(const char* command, const char* param);
