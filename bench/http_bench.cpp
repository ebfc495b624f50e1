// Requests per second and latency percentiles of GET / over 64 keep-alive connections,
// against the real executable on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "integration/support/server_process.hpp"

namespace {
constexpr int kConnections = 64;
constexpr auto kDuration = std::chrono::seconds(5);

// Opens a loopback TCP connection with Nagle's algorithm off, so each small request goes out at
// once rather than waiting for an acknowledgement; returns -1 when connect fails.
int connectTo(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    return s;
}

// Reads one answer with a Content-Length body; false when the connection broke.
bool readAnswer(int s, std::string& buf) {
    for (;;) {
        const auto end = buf.find("\r\n\r\n");
        if (end != std::string::npos) {
            const auto cl = buf.find("Content-Length: ");
            // The length is read only when "Content-Length: " (16 characters) occurs before the
            // header end; otherwise the body counts as empty.
            const size_t len = cl < end ? std::stoul(buf.substr(cl + 16)) : 0;
            if (buf.size() >= end + 4 + len) {
                // Only this one answer is removed, so any bytes of a following answer that already
                // arrived stay in buf for the next call.
                buf.erase(0, end + 4 + len);
                return true;
            }
        }
        char tmp[65536];
        const ssize_t n = ::recv(s, tmp, sizeof tmp, 0);
        // Zero means the server closed the connection and a negative value a receive error; either
        // one ends this connection's loop in the caller.
        if (n <= 0) return false;
        buf.append(tmp, static_cast<size_t>(n));
    }
}
}  // namespace

int main() {
    corvane::testing::ServerProcess server;
    const std::string req = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::atomic<bool> stop{false};
    // One list per connection, each written only by its own thread and read only after all threads
    // are joined, so no lock is needed.
    std::vector<std::vector<double>> latencies(kConnections);
    std::atomic<long> errors{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kConnections; ++i) {
        threads.emplace_back([&, i] {
            const int s = connectTo(server.port());
            if (s < 0) {
                ++errors;
                return;
            }
            std::string buf;
            while (!stop.load()) {
                const auto t0 = std::chrono::steady_clock::now();
                // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a
                // SIGPIPE that would end the process.
                if (::send(s, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size()) ||
                    !readAnswer(s, buf)) {
                    ++errors;
                    break;
                }
                latencies[i].push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            }
            ::close(s);
        });
    }
    std::this_thread::sleep_for(kDuration);
    // Threads check the flag only between requests, so each one finishes the request in flight
    // before it stops.
    stop = true;
    for (auto& t : threads) t.join();

    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    // The index is p times the last index, truncated: with 1000 samples, p99 picks element 989
    // (0.99 × 999 = 989.01).
    auto pct = [&](double p) { return all.empty() ? 0.0 : all[static_cast<size_t>(p * (all.size() - 1))]; };
    const double secs = std::chrono::duration<double>(kDuration).count();
    std::printf("GET / with %d keep-alive connections for %.0f s\n", kConnections, secs);
    std::printf("  requests: %zu  errors: %ld\n", all.size(), errors.load());
    std::printf("  requests/s: %.0f\n", static_cast<double>(all.size()) / secs);
    std::printf("  latency ms: p50 %.3f  p99 %.3f  max %.3f\n", pct(0.5), pct(0.99), all.empty() ? 0.0 : all.back());
    return errors.load() == 0 ? 0 : 1;
}
