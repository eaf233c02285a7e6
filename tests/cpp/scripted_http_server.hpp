// A scripted HTTP/1.1 server on 127.0.0.1 inside a test binary: each connection's request is
// read whole (head and Content-Length body) and answered as the test's script says (a status
// and body, held until released, a stalled or endless body, or silence). Tests of every
// outgoing HTTP client share it; nothing here reaches beyond loopback.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::test_http {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Plays the server's side of HTTP exchanges from a test's script. One thread accepts connections
// and starts a handler thread for each; the handler reads the request, records it, asks the script
// for a reply and acts it out before closing the socket. A single mutex guards the record, the
// counters and the flags, and one condition variable announces their changes, which is what the
// test's waiting calls sleep on. The destructor releases held replies and joins every thread, so
// whatever the script refers to must outlive the server.
struct Request {
  std::string request_line;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
  // Set once the whole request has been read, not at its first byte.
  Clock::time_point arrived;

  // Compares names exactly, including letter case, and returns the first match. A missing header
  // and an empty one both give an empty string.
  std::string header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (n == name) return v;
    }
    return {};
  }
};

struct Reply {
  enum class Kind {
    Respond,      // status and body, then close
    Hold,         // respond only once the test releases held requests
    Stall,        // a 200 head with a long Content-Length, a few bytes, then nothing
    EndlessBody,  // a status head, then body bytes until the client goes away
    Silent,       // read the request and never answer
  };
  Kind kind = Kind::Respond;
  int status = 200;
  // Sent by Respond and Hold only; the other kinds make up their own bytes or send none.
  std::string body;
  // Whole lines such as "Retry-After: 1", without the line ending, which is added when the head is
  // built.
  std::vector<std::string> extra_headers;
  bool stop_listening_first = false;  // later connections are refused
};

using Script = std::function<Reply(const Request&, std::size_t index)>;

class ScriptedServer {
 public:
  // Port 0 lets the kernel pick a free port, which getsockname then reads back. The acceptor
  // starts last, when the socket and port are set. If listening fails, the test is marked as
  // failed, the port stays 0 and no thread runs.
  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener_, 64) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
      return;
    }
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  // The acceptor is joined first, so no handler can be added afterwards. Setting released_ too
  // wakes held replies, which would otherwise wait out their time limit.
  ~ScriptedServer() {
    {
      std::lock_guard lock(m_);
      stopping_ = true;
      released_ = true;
    }
    cv_.notify_all();
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> handlers;
    {
      std::lock_guard lock(m_);
      // Moved out so that the joins happen without the lock: the handlers need it to finish, and
      // joining them while holding it would deadlock.
      handlers.swap(handlers_);
    }
    for (auto& t : handlers) t.join();
    if (listener_ >= 0) close(listener_);
  }

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/hook") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(m_);
    return requests_;
  }
  // Counts accepted connections, including those that never sent a complete request.
  std::size_t connections() const {
    std::lock_guard lock(m_);
    return connections_;
  }
  // The highest number of requests that were read and still undecided at the same moment.
  std::size_t max_open() const {
    std::lock_guard lock(m_);
    return max_open_;
  }
  std::size_t peers_gone() const {
    std::lock_guard lock(m_);
    return peers_gone_;
  }

  // Returns true at once if enough requests are already recorded, and false if the bound passes
  // first.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds bound = 10s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, bound, [&] { return requests_.size() >= n; });
  }
  // Unlike the number of requests, this one falls again as replies are decided, so it suits
  // requests that are kept waiting.
  bool wait_for_open(std::size_t n, std::chrono::milliseconds bound = 10s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, bound, [&] { return open_ >= n; });
  }
  bool wait_for_peers_gone(std::size_t n, std::chrono::milliseconds bound = 10s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, bound, [&] { return peers_gone_ >= n; });
  }

  // Lets every held request answer, now and from now on.
  void release() {
    {
      std::lock_guard lock(m_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  static constexpr auto kLongest = 20s;  // no handler lives longer than this

  // Polls for 5 ms at a time so that it notices the flags soon. The listening socket is closed
  // here, by the thread that polls it, so the descriptor can't vanish during a poll.
  void accept_loop() {
    for (;;) {
      {
        std::lock_guard lock(m_);
        if (stopping_) return;
        if (stop_listening_) {
          close(listener_);
          listener_ = -1;
          listening_closed_ = true;
          cv_.notify_all();
          return;
        }
      }
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 5) <= 0) continue;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Held while the thread is stored, as the destructor takes the list under the same lock.
      std::lock_guard lock(m_);
      ++connections_;
      handlers_.emplace_back([this, fd] { handle(fd); });
    }
  }

  // Returns when the acceptor has closed the socket, so the reply goes out only after new
  // connections are refused. The bound matters if the server is stopping: the acceptor then leaves
  // without confirming.
  void stop_listening() {
    std::unique_lock lock(m_);
    stop_listening_ = true;
    cv_.wait_for(lock, 5s, [&] { return listening_closed_; });
  }

  // Takes the lock itself, so it must not be called with m_ held.
  bool stopping() {
    std::lock_guard lock(m_);
    return stopping_;
  }

  // Waits until the client closes its side, the server stops, or the bound passes.
  void wait_for_peer(int fd, const Clock::time_point until) {
    char buf[512];
    while (!stopping() && Clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        const ssize_t got = recv(fd, buf, sizeof buf, 0);
        // Zero means that the client closed, a negative value that the connection failed; both
        // count as gone. Bytes that still arrive are read and dropped.
        if (got <= 0) {
          std::lock_guard lock(m_);
          ++peers_gone_;
          cv_.notify_all();
          return;
        }
      }
    }
  }

  static bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
      // would end the test binary. A send may take only part of the data, hence the loop.
      const ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // length_header is a full line with its ending, or empty. When it is empty, the client can tell
  // the end of the body only by the close.
  static std::string head(int status, std::string_view length_header,
                          const std::vector<std::string>& extra) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
    out.append(length_header);
    out.append("Connection: close\r\n");
    for (const auto& h : extra) out.append(h).append("\r\n");
    out.append("\r\n");
    return out;
  }

  // Gives nothing if the client closes early, the read fails or five seconds pass.
  std::optional<Request> read_request(int fd) {
    std::string data;
    char buf[4096];
    const auto until = Clock::now() + 5s;
    std::size_t head_end = std::string::npos;
    std::size_t length = 0;
    for (;;) {
      if (head_end == std::string::npos) {
        head_end = data.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          const std::string lower = [&] {
            std::string h = data.substr(0, head_end);
            for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return h;
          }();
          const auto at = lower.find("\r\ncontent-length:");
          // 17 is the length of the searched text, line break and colon included. The search runs
          // on a lowercase copy, so any spelling is found while the recorded headers keep theirs.
          if (at != std::string::npos) length = std::stoul(lower.substr(at + 17));
        }
      }
      // "POST / HTTP/1.1", "Content-Length: 5" and "hello" put head_end at 34, so 34 + 4 + 5 = 43
      // bytes are needed.
      if (head_end != std::string::npos && data.size() >= head_end + 4 + length) break;
      if (Clock::now() > until) return std::nullopt;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      const ssize_t got = recv(fd, buf, sizeof buf, 0);
      if (got <= 0) return std::nullopt;
      data.append(buf, static_cast<std::size_t>(got));
    }
    Request r;
    r.arrived = Clock::now();
    std::size_t line_end = data.find("\r\n");
    r.request_line = data.substr(0, line_end);
    std::size_t pos = line_end + 2;
    // The last header's line ending sits at head_end, so its search succeeds and pos then passes
    // head_end. Without headers the loop is not entered.
    while (pos < head_end) {
      const std::size_t end = data.find("\r\n", pos);
      const std::string line = data.substr(pos, end - pos);
      const std::size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      if (!value.empty() && value[0] == ' ') value.erase(0, 1);
      r.headers.emplace_back(line.substr(0, colon), value);
      pos = end + 2;
    }
    r.body = data.substr(head_end + 4, length);
    return r;
  }

  void handle(int fd) {
    const auto until = Clock::now() + kLongest;
    auto request = read_request(fd);
    if (!request) {
      close(fd);
      return;
    }
    std::size_t index = 0;
    {
      std::lock_guard lock(m_);
      // Taken under the same lock as the insertion, so the script's index is the request's
      // position in requests().
      index = requests_.size();
      requests_.push_back(*request);
      ++open_;
      max_open_ = std::max(max_open_, open_);
    }
    cv_.notify_all();
    // A request stops counting as open once its answer is decided, before the answer is sent: the
    // client may read it and send its next request before this thread runs again.
    bool counted = true;
    // Does its work only once, so the call after the switch covers just the kinds that have not
    // made it yet.
    auto uncount = [&] {
      if (!counted) return;
      counted = false;
      {
        std::lock_guard lock(m_);
        --open_;
      }
      cv_.notify_all();
    };
    // Called without the lock from the handler's thread, so a script that changes shared state
    // must synchronize it.
    const Reply reply = script_(*request, index);
    if (reply.stop_listening_first) stop_listening();
    switch (reply.kind) {
      case Reply::Kind::Hold: {
        std::unique_lock lock(m_);
        // Goes on when released or at the time limit. The lock ends with this block, before
        // uncount() takes it again.
        cv_.wait_until(lock, until, [&] { return released_; });
      }
        [[fallthrough]];
      case Reply::Kind::Respond:
        uncount();
        send_all(fd,
                 head(reply.status, "Content-Length: " + std::to_string(reply.body.size()) + "\r\n",
                      reply.extra_headers) +
                     reply.body);
        break;
      case Reply::Kind::Stall:
        // Promises 100000 bytes and sends 7, so the client waits for the rest.
        send_all(fd, head(200, "Content-Length: 100000\r\n", reply.extra_headers) + "partial");
        wait_for_peer(fd, until);
        break;
      case Reply::Kind::EndlessBody: {
        send_all(fd, head(reply.status, "", reply.extra_headers));
        const std::string chunk(16 * 1024, 'x');
        std::size_t sent = 0;
        // Stops at 64 MiB, which is 4096 chunks, even if the client keeps reading.
        while (!stopping() && Clock::now() < until && sent < (64u << 20) && send_all(fd, chunk)) {
          sent += chunk.size();
        }
        wait_for_peer(fd, until);
        break;
      }
      case Reply::Kind::Silent:
        wait_for_peer(fd, until);
        break;
    }
    uncount();
    close(fd);
  }

  Script script_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;

  // Mutable so that the const getters can lock it.
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::thread> handlers_;
  std::vector<Request> requests_;
  std::size_t connections_ = 0;
  std::size_t open_ = 0;
  std::size_t max_open_ = 0;
  std::size_t peers_gone_ = 0;
  bool released_ = false;
  bool stopping_ = false;
  // Set by a handler as a request to the acceptor, which answers by setting listening_closed_.
  bool stop_listening_ = false;
  bool listening_closed_ = false;
};

// The reply is copied into the script, so the caller's object need not outlive it.
inline Script always(Reply reply) {
  return [reply](const Request&, std::size_t) { return reply; };
}

}  // namespace velmora::test_http
