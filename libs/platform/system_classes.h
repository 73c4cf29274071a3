#pragma once
// Internal to the platform library: the system window classes (the dialog
// class and the controls), registered once for the whole process before
// the first window is made.

namespace qx {

void EnsureSystemClasses();

// Each class's registration (system_classes.cpp calls them once).
void RegisterDialogClass();
void RegisterButtonClass();
void RegisterStaticClass();
void RegisterEditClass();
void RegisterListBoxClass();
void RegisterComboBoxClass();
void RegisterTabControlClass();
void RegisterTooltipClass();
void RegisterToolbarClass();
void RegisterUpDownClass();
void RegisterDateTimePickerClass();
void RegisterProgressBarClass();

}  // namespace qx
