// The quote-server stand-in as a program: answers every request on
// 127.0.0.1 with its own packet, the session-token check with "errno=0", and
// the speed test's probe with its load figures, until its standard input
// closes.
//
//   qxquoteserver [port [online-users max-users]]

#include <cstdio>
#include <cstdlib>

#include "standins/servers/quoteserver/quote_server.h"
#include "standins/servers/quoteserver/quote_services.h"

int main(int argc, char** argv) {
  const int port = argc > 1 ? atoi(argv[1]) : 0;
  if (port < 0 || port > 65535 || argc == 3 || argc > 4) {
    fprintf(stderr, "usage: qxquoteserver [port [online-users max-users]]\n");
    return 2;
  }
  qx::QuoteServices::Options options;
  if (argc == 4) {
    options.onlineUsers = atoi(argv[2]);
    options.maxUsers = atoi(argv[3]);
  }
  qx::QuoteServices services(options);
  qx::QuoteServer server;
  server.SetHandler(services.Handler());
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
