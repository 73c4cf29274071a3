#pragma once
// The IPv6 connect library "Dualnet.dll".

// Connects a TCP socket to host:port and stores it in *socketOut.
// Returns 0 when the connect failed, 1 when connected, 2 when IPv6 is not available.
using PFN_yfzt_connect_to_ipv6 = int (*)(const char* host, int port, int* socketOut);
