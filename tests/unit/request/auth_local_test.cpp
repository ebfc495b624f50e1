/*
 * adminAddresses lists the IPv4 and IPv6 loopback addresses first. Then come the comma-separated
 * AdminIp entries, trimmed of surrounding blanks and tabs, with empty entries dropped. isAdmin
 * matches a candidate string exactly against that list, while isLocal answers separately and also
 * accepts the name localhost.
 */
#include "request/auth_local.hpp"

#include <gtest/gtest.h>

namespace corvane::request {
namespace {

TEST(AdminAddresses, HostLoopbackThenEachListedEntryTrimmed) {
    struct Row {
        std::string adminIp;
        std::vector<std::string> extra;
    };
    const Row rows[] = {
        {"", {}},
        {"192.168.1.2, 192.168.1.3", {"192.168.1.2", "192.168.1.3"}},
        {" ,\t10.0.0.1 ,, ", {"10.0.0.1"}},
        {"fe80::1,", {"fe80::1"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.adminIp);
        run::ParamsI p;
        p.AdminIp = r.adminIp;
        const auto got = adminAddresses(p);
        // ASSERT_GE allows further entries between the loopback pair and the listed ones, so only
        // the tail is compared.
        ASSERT_GE(got.size(), 2u + r.extra.size());
        EXPECT_EQ(got[0], "127.0.0.1");
        EXPECT_EQ(got[1], "::1");
        EXPECT_EQ(std::vector<std::string>(got.end() - static_cast<long>(r.extra.size()), got.end()), r.extra);
        for (const auto& a : r.extra) EXPECT_TRUE(isAdmin(a, p)) << a;
    }
}

TEST(AdminAddresses, LocalhostIsLocalButNoAdministrator) {
    run::ParamsI p;
    p.AdminIp = "192.168.1.2";
    EXPECT_TRUE(isLocal("localhost"));
    // localhost passes isLocal but is not in the list, and isAdmin compares strings only.
    EXPECT_FALSE(isAdmin("localhost", p));
    EXPECT_TRUE(isAdmin("::1", p));
    EXPECT_FALSE(isLocal("192.168.1.2"));
    EXPECT_FALSE(isAdmin("192.168.1.20", p));
    // The candidate itself is not trimmed, so a leading space fails to match.
    EXPECT_FALSE(isAdmin(" 192.168.1.2", p));
}

}  // namespace
}  // namespace corvane::request
