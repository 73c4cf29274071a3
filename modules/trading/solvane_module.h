#pragma once
// Solvane.dll's export of the time-sliced order frame (PFN_DllSolvaneFrame).

#include "libs/interfaces/trading_client.h"

// The frame's class; the framework makes, owns and frees the frames.
QX_EXPORT const TTraderFrameClass* DllSolvaneFrame();
