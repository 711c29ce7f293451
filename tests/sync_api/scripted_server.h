// A loopback TCP server whose replies are written byte by byte by each test, so a test can
// declare false lengths, stall, trickle a body or redirect. One connection at a time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test {

struct SeenRequest {
  std::string head;  // request line and headers
  std::string body;
};

// Runs the accept loop on its own thread and calls the script there, once for each request whose
// headers arrive complete. Data the script shares with the test therefore needs its own locking.
class ScriptedServer {
 public:
  using Send = std::function<bool(std::string_view)>;
  using Script = std::function<void(const SeenRequest&, const Send&)>;

  // The port is left at 0, so the system picks a free one, which getsockname then reads back.
  // Listening starts before the thread does, so a client may connect as soon as the constructor
  // returns.
  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  // Shutting down the listening socket makes a blocked accept fail, which ends the loop. The join
  // also waits for a script that is still running, so a script that sleeps delays the end of its
  // test.
  ~ScriptedServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy taken under the lock, since the server thread may be adding to the list.
  std::vector<SeenRequest> requests() {
    std::lock_guard lock(m_);
    return seen_;
  }
  int connections() const { return connections_.load(); }

 private:
  void loop() {
    while (!stopping_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      // Counted before anything is read, so a connection that never sends a full request still
      // shows here but not in requests().
      connections_++;
      SeenRequest req;
      std::string data;
      char buf[65536];
      std::size_t head_end = std::string::npos;
      while (head_end == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
        head_end = data.find("\r\n\r\n");
      }
      if (head_end != std::string::npos) {
        // Keeps the line end of the last header, so tests can search for any header together with
        // its "\r\n". Bytes already read past the blank line begin the body.
        req.head = data.substr(0, head_end + 2);
        std::size_t want = 0;
        // Only the search uses the lower-case copy; the recorded head keeps the client's spelling.
        // Without a Content-Length the body is taken to be just what has arrived.
        std::string lower = req.head;
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (auto p = lower.find("content-length:"); p != std::string::npos) want = std::stoul(lower.substr(p + 15));
        req.body = data.substr(head_end + 4);
        while (req.body.size() < want) {
          ssize_t n = ::recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          req.body.append(buf, static_cast<std::size_t>(n));
        }
        {
          std::lock_guard lock(m_);
          seen_.push_back(req);
        }
        // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into a false result instead of a signal that would end the test process.
        Send send = [c](std::string_view bytes) {
          while (!bytes.empty()) {
            ssize_t n = ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
          }
          return true;
        };
        script_(req, send);
      }
      ::close(c);
    }
  }

  Script script_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::mutex m_;
  std::vector<SeenRequest> seen_;
  std::thread thread_;
};

// Builds a reply with a truthful length; a test that wants a false one writes the bytes itself.
// Each extra header must bring its own "\r\n". "Connection: close" matches the server, which
// handles one request per connection.
inline std::string http_reply(int status, std::string_view reason, std::string_view body,
                              std::string_view extra_headers = "") {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
  out += extra_headers;
  out += "\r\n";
  out += body;
  return out;
}

}  // namespace test
