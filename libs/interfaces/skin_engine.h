#pragma once
// The skin engine "Lacquera.dll" that the plug-ins with windows link: the
// skin folder is loaded at the module's start and the engine unloaded at
// its end. Only the calls the system makes are declared.

#include "libs/platform/types.h"

extern "C" {

// Loads the skin resources of a folder (GBK path); TRUE when they loaded.
BOOL Lacquera_LoadSkinResourceFromFolder(const char* folder);
// Unloads the skin engine.
void UnstallLacquera();
// Skins a dialog's window and its children (mode 1: the dialog's own look).
BOOL Lacquera_Init(HWND dialog, int mode);
// Gives a control the skin of that name.
BOOL Lacquera_SubclassWindow(HWND control, const char* skinName);

}  // extern "C"
