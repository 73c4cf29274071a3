#pragma once
// Keeps the module that holds this code loaded for good. Called when a thread
// that did not stop in time is left running: it still runs the module's code
// after the host unloads the module.
void PinModule();
