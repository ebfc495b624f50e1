/*
 * Finds this host's IPv4 address by connecting a UDP socket toward a fixed outside address and
 * reading the local end the system chose. A success is kept in a process-wide atomic shared
 * pointer that both functions read. A failure is not kept, so later calls try again.
 */
#include "broadcast/local_ip.hpp"

#include <atomic>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "common/console.hpp"

namespace corvane::broadcast {

namespace {
std::atomic<std::shared_ptr<const std::string>>& known() {
    // Allocated once and never destroyed.
    static auto* a = new std::atomic<std::shared_ptr<const std::string>>();
    return *a;
}
}  // namespace

std::string knownLocalIP() {
    auto v = known().load();
    return v ? *v : std::string();
}

std::string LogLocalIP() {
    if (auto v = known().load()) return *v;
    namespace ip = boost::asio::ip;
    boost::asio::io_context io;
    ip::udp::socket s(io);
    boost::system::error_code ec;
    // Connecting a UDP socket sends nothing; it only makes the system pick the route.
    s.open(ip::udp::v4(), ec);
    if (!ec) s.connect(ip::udp::endpoint(ip::make_address_v4("8.8.8.8"), 80), ec);
    ip::udp::endpoint local;
    if (!ec) local = s.local_endpoint(ec);
    if (ec) {
        common::println("Can not get current IP");
        return {};
    }
    auto text = std::make_shared<const std::string>(local.address().to_string());
    known().store(text);
    return *text;
}

}  // namespace corvane::broadcast
