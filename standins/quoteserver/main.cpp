// The quote-server stand-in as a program: answers every request on
// 127.0.0.1 with its own packet until its standard input closes.
//
//   qxquoteserver [port]

#include <cstdio>
#include <cstdlib>

#include "standins/quoteserver/quote_server.h"

int main(int argc, char** argv) {
  const int port = argc > 1 ? atoi(argv[1]) : 0;
  if (port < 0 || port > 65535) {
    fprintf(stderr, "usage: qxquoteserver [port]\n");
    return 2;
  }
  qx::QuoteServer server;
  if (!server.Start(static_cast<uint16_t>(port))) {
    fprintf(stderr, "qxquoteserver: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  printf("%u\n", static_cast<unsigned>(server.port()));
  fflush(stdout);
  while (getchar() != EOF) {
  }
  server.Stop();
  return 0;
}
