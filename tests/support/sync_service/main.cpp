// tovalmere-test-sync-service: the loopback sync service for tests.
//   tovalmere-test-sync-service [--port N] [--tls CERT KEY]
// Listens on 127.0.0.1 only and prints its base address as the first line of standard output.
#include <sodium.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "service.h"

namespace {

// Returns 2 so that main() can hand it on as the exit status; --help ignores it and exits with 0.
int usage(const char* message) {
  std::fprintf(stderr,
               "tovalmere-test-sync-service: %s\nusage: tovalmere-test-sync-service [--port N] "
               "[--tls CERT KEY]\n",
               message);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string cert, key;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // An option without its value fails this test and ends up in the last branch, reported as
    // incomplete.
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long v = std::strtol(argv[++i], &end, 10);
      if (!end || *end != '\0' || v < 0 || v > 65535)
        return usage("--port needs a number from 0 to 65535");
      port = static_cast<int>(v);
    } else if (arg == "--tls" && i + 2 < argc) {
      cert = argv[++i];
      key = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      usage("the loopback sync service for tests");
      return 0;
    } else {
      return usage(("unknown or incomplete argument: " + std::string(arg)).c_str());
    }
  }
  // Comes before the Service is built, whose state draws random bytes from libsodium. A result of
  // 1 means it was already initialised, so only negative values are failures.
  if (sodium_init() < 0) {
    std::fprintf(stderr, "tovalmere-test-sync-service: libsodium failed to start\n");
    return 1;
  }
  // Writing to a connection the client has closed would otherwise end the process.
  std::signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<httplib::Server> server;
  if (!cert.empty()) {
    server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  } else {
    server = std::make_unique<httplib::Server>();
  }
  if (!server->is_valid()) {
    std::fprintf(stderr, "tovalmere-test-sync-service: cannot load the certificate or key\n");
    return 1;
  }
  // The handlers keep a pointer to this object, so it has to live until listening ends.
  test_sync::Service service;
  service.install(*server);
  // Replies go out in several writes; without this each request waits on a delayed ACK.
  server->set_tcp_nodelay(true);

  const std::string host = "127.0.0.1";
  // Port 0 lets the system choose a free port, which is the one printed below.
  if (port == 0) {
    port = server->bind_to_any_port(host);
    if (port < 0) {
      std::fprintf(stderr, "tovalmere-test-sync-service: cannot bind to %s\n", host.c_str());
      return 1;
    }
  } else if (!server->bind_to_port(host, port)) {
    std::fprintf(stderr, "tovalmere-test-sync-service: cannot bind to %s:%d\n", host.c_str(), port);
    return 1;
  }
  // The socket is already bound here, so the printed address is final. The flush matters because
  // output to a pipe is buffered.
  std::printf("%s://%s:%d\n", cert.empty() ? "http" : "https", host.c_str(), port);
  std::fflush(stdout);
  return server->listen_after_bind() ? 0 : 1;
}
