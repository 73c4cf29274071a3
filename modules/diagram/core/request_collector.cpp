/*
 * Stores each packet as its own copy, so the diagram may reuse its buffer at once; a null packet
 * or a length of 0 or less becomes an empty entry.
 */
#include "modules/diagram/core/request_collector.h"

#include <cstring>

void CRequestCollector::AddRequest(const void* packet, int length) {
  std::vector<uint8_t> bytes;
  if (packet && length > 0) {
    bytes.resize(static_cast<size_t>(length));
    std::memcpy(bytes.data(), packet, bytes.size());
  }
  m_packets.push_back(std::move(bytes));
}

void CRequestCollector::Release() {
  delete this;
}
