#pragma once
// The items a connector has yet to write to its socket, in order. A caller
// may write an item at once, under the send lock, when nothing is queued or
// being written; the send thread writes everything else.

#include <deque>
#include <utility>

#include "libs/platform/sync.h"
#include "libs/platform/unique_handle.h"
#include "modules/network/packet_buffer.h"

class CSendQueue {
 public:
  CSendQueue() : m_hEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
  CSendQueue(const CSendQueue&) = delete;
  CSendQueue& operator=(const CSendQueue&) = delete;

  // Auto-reset: set when an item is queued while the queue was empty.
  HANDLE Event() const { return m_hEvent.Get(); }

  // Adds an item. When nothing is queued or being written, writeNow(item)
  // runs first, under the send lock: it writes what the socket takes without
  // waiting and advances item.position. What is left is queued.
  template <class WriteNow>
  void Add(PacketBuffer&& item, WriteNow&& writeNow) {
    bool wake;
    {
      qx::CsLock lock(m_csSend);
      if (m_items.empty() && !m_bWriting) {
        writeNow(item);
        if (item.position >= item.length) return;
      }
      // The send thread empties the queue before it waits, so it needs
      // waking only when the queue was empty.
      wake = m_items.empty();
      m_items.push_back(std::move(item));
    }
    if (wake) SetEvent(m_hEvent.Get());
  }

  // The send thread: the next item, which counts as being written until
  // Done; false when the queue is empty.
  bool Take(PacketBuffer& item) {
    qx::CsLock lock(m_csSend);
    if (m_items.empty()) return false;
    item = std::move(m_items.front());
    m_items.pop_front();
    m_bWriting = true;
    return true;
  }
  void Done() {
    qx::CsLock lock(m_csSend);
    m_bWriting = false;
  }

  void Clear() {
    qx::CsLock lock(m_csSend);
    m_items.clear();
  }

 private:
  qx::CriticalSection m_csSend;
  std::deque<PacketBuffer> m_items;  // (send lock)
  bool m_bWriting = false;           // the send thread writes an item (send lock)
  qx::UniqueHandle m_hEvent;
};
