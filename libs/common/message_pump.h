#pragma once

// Dispatches every message waiting in the calling thread's queue and returns
// when the queue is empty.
void PumpMessages();
