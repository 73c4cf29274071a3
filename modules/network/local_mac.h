#pragma once
// The hardware address of this machine's network adapter.

#include <string>

// The MAC of the adapter that holds localAddress (dotted IPv4), else of the
// first adapter with a hardware address, as 12 upper-case hexadecimal
// digits; empty when no adapter has one.
std::string LookupAdapterMac(const std::string& localAddress);
