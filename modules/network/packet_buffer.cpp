/*
 * Fills packet records and hands them over: a record either owns a malloc block or borrows bytes
 * from a counted chunk, and is emptied before it is filled again.
 */
#include "modules/network/packet_buffer.h"

#include <climits>
#include <cstring>

bool PacketBuffer::Allocate(int newLength) {
  if (data) {
    FreeData();
    length = 0;
    position = 0;
    requestKey = 0;
  }
  // With INT_MAX refused, length + 1 still fits an int.
  if (newLength <= 0 || newLength == INT_MAX) return false;
  data = static_cast<char*>(calloc(static_cast<size_t>(newLength) + 1, 1));
  if (!data) return false;
  length = newLength;
  position = 0;
  return true;
}

bool PacketBuffer::AllocateForWrite(int newLength) {
  Allocate(0);
  if (newLength <= 0 || newLength == INT_MAX) return false;
  data = static_cast<char*>(malloc(static_cast<size_t>(newLength) + 1));
  if (!data) return false;
  data[newLength] = 0;
  length = newLength;
  position = 0;
  return true;
}

void PacketBuffer::Slice(RecvChunk* from, int offset, int size) {
  Allocate(0);
  // Allocate(0) may just have dropped this record's own reference to the same chunk, so the caller
  // must hold one.
  from->refs.fetch_add(1, std::memory_order_relaxed);
  chunk = from;
  data = from->bytes + offset;
  length = size;
  position = 0;
}

bool PacketBuffer::MakeOwned() {
  if (!chunk) return data != nullptr;
  char* copy = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
  if (copy) {
    memcpy(copy, data, static_cast<size_t>(length));
    copy[length] = 0;
  }
  // The chunk goes only after the copy, since data points into it, and it goes even when the copy
  // failed.
  ReleaseChunk(chunk);
  chunk = nullptr;
  data = copy;
  if (!copy) length = 0;
  return copy != nullptr;
}

char* PacketBuffer::Release() {
  if (chunk && !MakeOwned()) return nullptr;
  length = 0;
  position = 0;
  capacity = 0;
  return std::exchange(data, nullptr);
}
