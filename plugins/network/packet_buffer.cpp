/*
 * The old block is freed first, so a refused length or a failed calloc leaves the buffer empty,
 * without earlier data.
 */
#include "plugins/network/packet_buffer.h"

#include <climits>

bool PacketBuffer::Allocate(int newLength) {
  if (data) {
    free(data);
    data = nullptr;
    length = 0;
    position = 0;
    requestKey = 0;
  }
  if (newLength <= 0 || newLength == INT_MAX) return false;
  data = static_cast<char*>(calloc(static_cast<size_t>(newLength) + 1, 1));
  if (!data) return false;
  length = newLength;
  position = 0;
  return true;
}
