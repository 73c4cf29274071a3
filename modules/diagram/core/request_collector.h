#pragma once
// CRequestCollector: a diagram's request packets as owned copies, in the
// order the diagram added them. An entry of length 0 is an empty request.
// Made with new; Release deletes it (collectors handed to diagrams belong to
// whoever asked for them).

#include <cstdint>
#include <vector>

#include "libs/interfaces/diagram.h"

class CRequestCollector : public IRequestCollector {
 public:
  CRequestCollector() = default;
  virtual ~CRequestCollector() = default;
  CRequestCollector(const CRequestCollector&) = delete;
  CRequestCollector& operator=(const CRequestCollector&) = delete;

  void AddRequest(const void* packet, int length) override;
  void Release() override;

  int GetCount() const { return static_cast<int>(m_packets.size()); }
  // The entry's bytes (empty for an empty request); the collector keeps them.
  std::vector<uint8_t>& GetPacket(int index) { return m_packets[static_cast<size_t>(index)]; }

 private:
  std::vector<std::vector<uint8_t>> m_packets;  // owned copies, in order
};
