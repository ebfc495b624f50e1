/*
 * Tests IPControl: InitStr parses comma-separated lists of single addresses, ranges and CIDR
 * networks, and ParseIP with InControl does the matching. Also tested are the process-wide white
 * and black lists that UpdateWhiteIPControl and UpdateBlackIPControl build from the settings.
 * Matching runs text through ParseIP, then InControl against a list filled by InitStr. The
 * IPListsInForce fixture clears both settings and rebuilds the lists after each test, so no list
 * leaks into the next.
 */
#include "run/ip_control.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/params.hpp"

namespace corvane::run {
namespace {

// A failed parse is passed on as is, and InControl then reports no match.
bool matches(const IPControl& list, const std::string& ip) { return InControl(ParseIP(ip), list); }

TEST(IPControl, MatchesSinglesRangesAndNetworks) {
    struct Row {
        std::string list;
        std::vector<std::string> in, out;
    };
    const Row rows[] = {
        {"192.168.1.10, 192.168.1.20-192.168.1.30, 10.0.0.0/8",
         {"192.168.1.10", "192.168.1.20", "192.168.1.25", "192.168.1.30", "10.9.8.7", "::ffff:10.1.1.1"},
         {"192.168.1.11", "192.168.1.31", "11.0.0.1", "::1"}},
        // a range across an octet boundary
        {"10.0.0.250-10.0.1.5", {"10.0.0.250", "10.0.0.255", "10.0.1.0", "10.0.1.5"}, {"10.0.0.249", "10.0.1.6"}},
        // reversed bounds are accepted and match nothing
        {"192.168.1.9-192.168.1.1", {}, {"192.168.1.1", "192.168.1.5", "192.168.1.9"}},
        // IPv6 singles and networks; an IPv4 address equals its mapped form
        {"::1,fe80::/10,::ffff:1.2.3.4",
         {"::1", "fe80::1", "febf:ffff::1", "1.2.3.4"},
         {"::2", "fec0::1", "127.0.0.1"}},
        // host bits in a CIDR entry are masked off
        {"192.168.1.77/24", {"192.168.1.0", "192.168.1.255"}, {"192.168.2.1"}},
        // an IPv4 network holds no IPv6 address and an IPv6 network no IPv4 one
        {"0.0.0.0/0", {"8.8.8.8"}, {"::1"}},
        {"::/0", {"2001:db8::1"}, {"8.8.8.8"}},
        // a network written in the mapped form holds the IPv4 addresses inside it
        {"::ffff:10.0.0.0/104", {"10.1.2.3", "::ffff:10.0.0.1"}, {"11.0.0.1", "::1", "::a01:203"}},
        {" \t1.2.3.4\n", {"1.2.3.4"}, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.list);
        IPControl list;
        // InitStr trims each entry, so the last row's tabs and newline are accepted.
        ASSERT_TRUE(list.InitStr(r.list));
        for (const auto& ip : r.in) EXPECT_TRUE(matches(list, ip)) << ip;
        for (const auto& ip : r.out) EXPECT_FALSE(matches(list, ip)) << ip;
    }
}

// Even lists covering all of IPv4 and IPv6 match nothing for text ParseIP rejects; ports, zone
// suffixes and leading spaces are not accepted, although InitStr trims its own entries.
TEST(IPControl, AddressesThatDoNotParseMatchNothing) {
    IPControl list;
    ASSERT_TRUE(list.InitStr("0.0.0.0/0,::/0"));
    for (const char* bad : {"", "bad", "1.2.3", "1.2.3.4:80", "fe80::1%eth0", " 1.2.3.4"}) {
        EXPECT_FALSE(ParseIP(bad)) << bad;
        EXPECT_FALSE(InControl(ParseIP(bad), list)) << bad;
    }
}

TEST(IPControl, ReportsTheFirstBadEntryAndKeepsTheOnesBefore) {
    struct Row {
        std::string list, error;
        size_t kept;  // entries in the list after the failure
    };
    const Row rows[] = {
        {"1.1.1.1,", "invalid IP: ", 1},
        {"1.1.1.1-1.1.1.5-1.1.1.9", "invalid IP range: 1.1.1.1-1.1.1.5-1.1.1.9", 0},
        {"192.168.1.1 - 192.168.1.9", "invalid IP range: 192.168.1.1 - 192.168.1.9", 0},
        {"1.1.1.1-x", "invalid IP range: 1.1.1.1-x", 0},
        {"10.0.0.0/33", "invalid CIDR: 10.0.0.0/33, error: invalid CIDR address: 10.0.0.0/33", 0},
        {"::/129", "invalid CIDR: ::/129, error: invalid CIDR address: ::/129", 0},
        {"x/8", "invalid CIDR: x/8, error: invalid CIDR address: x/8", 0},
        {"1.2.3.4, bad, 5.6.7.8", "invalid IP: bad", 1},
        {"10.0.0.1, 10.0.0.0/8, ::1, 300.1.1.1", "invalid IP: 300.1.1.1", 3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.list);
        IPControl list;
        auto done = list.InitStr(r.list);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().text, r.error);
        // Singles, ranges and networks are summed, because the kept entries may be of any kind.
        EXPECT_EQ(list.Singles.size() + list.Ranges.size() + list.Networks.size(), r.kept);
    }
}

class IPListsInForce : public testing::Test {
  protected:
    void TearDown() override {
        update([](ParamsI& p) { p.WhiteList = p.BlackList = ""; });
        (void)UpdateWhiteIPControl();
        (void)UpdateBlackIPControl();
    }
};

// Text made only of whitespace counts as empty, and either gives no list rather than a list
// matching nothing.
TEST_F(IPListsInForce, BlankSettingMeansNoList) {
    update([](ParamsI& p) {
        p.WhiteList = " \t\n";
        p.BlackList = "";
    });
    EXPECT_TRUE(UpdateWhiteIPControl());
    EXPECT_TRUE(UpdateBlackIPControl());
    EXPECT_EQ(whiteList(), nullptr);
    EXPECT_EQ(blackList(), nullptr);
}

TEST_F(IPListsInForce, BadEntryInstallsTheEntriesBeforeIt) {
    update([](ParamsI& p) { p.BlackList = "1.2.3.4,bad,5.6.7.8"; });
    auto done = UpdateBlackIPControl();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text, "invalid IP: bad");
    const auto list = blackList();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(matches(*list, "1.2.3.4"));
    EXPECT_FALSE(matches(*list, "5.6.7.8"));
}

// The handle from whiteList keeps the list it pointed to after an update installs a new one, so
// readers in progress see a consistent list.
TEST_F(IPListsInForce, ReplacementLeavesTheOldListWithItsHolder) {
    update([](ParamsI& p) { p.WhiteList = "10.0.0.1"; });
    ASSERT_TRUE(UpdateWhiteIPControl());
    const auto held = whiteList();
    update([](ParamsI& p) { p.WhiteList = "10.0.0.2"; });
    ASSERT_TRUE(UpdateWhiteIPControl());
    EXPECT_TRUE(matches(*held, "10.0.0.1"));
    EXPECT_FALSE(matches(*held, "10.0.0.2"));
    EXPECT_TRUE(matches(*whiteList(), "10.0.0.2"));
}

}  // namespace
}  // namespace corvane::run
