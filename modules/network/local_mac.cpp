/*
 * Finds a MAC by walking the getifaddrs list, in which an interface has one entry per address: the
 * AF_INET entry holds its IPv4 address, the AF_PACKET entry its hardware address. The interface
 * name links the two.
 */
#include "modules/network/local_mac.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <cstdio>
#include <cstring>

namespace {

// An address of another length, or of six zero bytes, counts as none, and the callers go on
// searching. Bytes 00 1A 2B 03 04 05 give "001A2B030405".
std::string FormatMac(const unsigned char* address, int length) {
  if (length != 6) return std::string();
  bool zero = true;
  for (int i = 0; i < 6; ++i) zero = zero && address[i] == 0;
  if (zero) return std::string();
  char text[13];
  snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", address[0], address[1], address[2], address[3],
           address[4], address[5]);
  return text;
}

std::string MacOfInterface(ifaddrs* list, const char* name) {
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || strcmp(a->ifa_name, name) != 0) continue;
    auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    std::string mac = FormatMac(ll->sll_addr, ll->sll_halen);
    if (!mac.empty()) return mac;
  }
  return std::string();
}

}  // namespace

std::string LookupAdapterMac(const std::string& localAddress) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::string();
  std::string mac;
  in_addr local{};
  // An empty or unparsable address skips the match and leaves the choice to the fallback loop.
  if (!localAddress.empty() && inet_pton(AF_INET, localAddress.c_str(), &local) == 1) {
    for (ifaddrs* a = list; a && mac.empty(); a = a->ifa_next) {
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
      if (reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr == local.s_addr) {
        mac = MacOfInterface(list, a->ifa_name);
      }
    }
  }
  // Does nothing once a MAC is found; it also runs when the matching adapter has no usable one.
  for (ifaddrs* a = list; a && mac.empty(); a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK)) continue;
    auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    mac = FormatMac(ll->sll_addr, ll->sll_halen);
  }
  // Freed last, because the names and addresses used above point into this list.
  freeifaddrs(list);
  return mac;
}
