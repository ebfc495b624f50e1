/*
 * parseSettings decodes a JSON body into the ParamsI settings snapshot. Absent or null members
 * keep their defaults and unknown members are ignored. A member of the wrong type fails with a
 * "json: cannot unmarshal ..." text that names the field and its type. settingsObject writes a
 * snapshot back as a 34-member object that survives a parse round trip unchanged.
 */
#include "request/admin.hpp"

#include <gtest/gtest.h>

namespace corvane::request {
namespace {

TEST(ParseSettings, EveryFieldStartsEmptyAndMissingOrNullMembersStayEmpty) {
    // A body of null counts as an empty object, and a null member counts as absent. The unknown
    // member holding an array is skipped, not rejected.
    for (const std::string body : {"{}", "null", R"({"port":null,"allowDetect":null,"unknown":[1]})"}) {
        SCOPED_TRACE(body);
        auto p = parseSettings(body);
        ASSERT_TRUE(p) << p.error().text;
        EXPECT_EQ(p->Port, "");
        EXPECT_FALSE(p->AllowDetect);
        EXPECT_EQ(p->WebdavPort, "");
        EXPECT_EQ(p->WebdavRootPath, "");
        // PasswordExpire is an int64 that defaults to 0.
        EXPECT_EQ(p->PasswordExpire, 0);
    }
    auto p = parseSettings(R"({"password":"pw","allowDetect":true,"passwordExpire":-5,"webdavPort":"1"})");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Password, "pw");
    EXPECT_TRUE(p->AllowDetect);
    // A negative expiry is accepted as given, with no range check.
    EXPECT_EQ(p->PasswordExpire, -5);
    EXPECT_EQ(p->WebdavPort, "1");
}

TEST(ParseSettings, MembersOfTheWrongTypeFail) {
    struct Row {
        std::string body, error;
    };
    const Row rows[] = {
        {R"({"allowDelete":"true"})", "json: cannot unmarshal string into settings field allowDelete of type bool"},
        {R"({"port":22223})", "json: cannot unmarshal number 22223 into settings field port of type string"},
        {R"({"passwordExpire":1.5})", "json: cannot unmarshal number 1.5 into settings field passwordExpire of type int64"},
        {R"({"passwordExpire":9223372036854775808})",
         "json: cannot unmarshal number 9223372036854775808 into settings field passwordExpire of type int64"},
        {R"({"whiteList":["a"]})", "json: cannot unmarshal array into settings field whiteList of type string"},
        {"[]", "json: cannot unmarshal array into the settings object"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body);
        auto p = parseSettings(r.body);
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error().text, r.error);
    }
    // Empty and truncated JSON also fail, though their error texts are not checked.
    EXPECT_FALSE(parseSettings(""));
    EXPECT_FALSE(parseSettings("{"));
}

TEST(SettingsObject, RoundTripsThroughTheParser) {
    run::ParamsI p;
    p.Port = "1";
    // The characters <, > and & in the password check that escaping in the dump survives the round
    // trip.
    p.Password = "a<b>&";
    p.AllowDetect = false;
    p.ConfigFile = "/c.yaml";
    p.PasswordExpire = 86400;
    const auto j = settingsObject(p);
    // Thirty-four members are written whatever the snapshot holds.
    EXPECT_EQ(j.size(), 34u);
    auto back = parseSettings(j.dump());
    ASSERT_TRUE(back);
    EXPECT_EQ(settingsObject(*back), j);
}

}  // namespace
}  // namespace corvane::request
