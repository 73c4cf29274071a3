/*
 * Trades spare packet buffers and read chunks between the receive and callback sides in batches
 * under one lock. GiveBack fills the pool up to its bounds, and Refill empties it into the
 * caller's vectors. Whoever holds a pointer in its vector owns it, and the destructor frees what
 * is left.
 */
#include "modules/network/buffer_pool.h"

#include <algorithm>
#include <cstdlib>

namespace {
// The receive side asks for buffers when it holds fewer than this.
constexpr size_t kRefillBelow = 64;
}  // namespace

CBufferPool::~CBufferPool() {
  for (char* buffer : m_spareBuffers) free(buffer);
  for (RecvChunk* chunk : m_spareChunks) free(chunk);
}

void CBufferPool::Refill(std::vector<char*>& buffers, std::vector<RecvChunk*>& chunks) {
  const bool wantBuffers = buffers.size() < kRefillBelow;
  const bool wantChunks = chunks.empty();
  // The flag is only a hint: a stale false postpones the refill to a later call, a stale true
  // finds empty vectors under the lock.
  if ((!wantBuffers && !wantChunks) || !m_bHasSpares.load(std::memory_order_relaxed)) return;
  qx::CsLock lock(m_csPool);
  if (wantBuffers) {
    buffers.insert(buffers.end(), m_spareBuffers.begin(), m_spareBuffers.end());
    m_spareBuffers.clear();
  }
  if (wantChunks) chunks.swap(m_spareChunks);
  m_bHasSpares.store(!m_spareBuffers.empty() || !m_spareChunks.empty(), std::memory_order_relaxed);
}

void CBufferPool::GiveBack(std::vector<char*>& buffers, std::vector<RecvChunk*>& chunks) {
  if (buffers.empty() && chunks.empty()) return;
  {
    qx::CsLock lock(m_csPool);
    // The min keeps the unsigned subtraction from wrapping. With 1000 spares and 40 given back,
    // room is 24, so 24 are kept and 16 freed below.
    const size_t room = kMaxSpareBuffers - std::min(kMaxSpareBuffers, m_spareBuffers.size());
    const size_t kept = std::min(room, buffers.size());
    m_spareBuffers.insert(m_spareBuffers.end(), buffers.begin(),
                          buffers.begin() + static_cast<std::ptrdiff_t>(kept));
    // Kept pointers must leave the caller's vector, or the loop after the lock would free buffers
    // the pool now owns.
    buffers.erase(buffers.begin(), buffers.begin() + static_cast<std::ptrdiff_t>(kept));
    while (!chunks.empty() && m_spareChunks.size() < kMaxSpareChunks) {
      m_spareChunks.push_back(chunks.back());
      chunks.pop_back();
    }
    m_bHasSpares.store(!m_spareBuffers.empty() || !m_spareChunks.empty(), std::memory_order_relaxed);
  }
  for (char* buffer : buffers) free(buffer);
  for (RecvChunk* chunk : chunks) free(chunk);
  buffers.clear();
  chunks.clear();
}
