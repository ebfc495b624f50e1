/*
 * Tests the path rules for Windows and POSIX styles. Paths are cleaned, joined from request bodies
 * and resolved against a working directory. A locked directory is checked by prefix, either alone
 * or through a settings snapshot. Sub-paths and slashed relative paths are derived, and so is the
 * shortest common directory of a set of paths. File names are sanitized, and requestBody is
 * converted to and from JSON.
 */
#include "request/paths.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "request/response.hpp"

namespace corvane::request {
namespace {

// The style is passed explicitly, so both rule sets are tested on any host.
constexpr auto W = PathStyle::Windows;
constexpr auto P = PathStyle::Posix;

struct Row {
    std::string in;
    std::string want;
};

// Slashes become backslashes, repeated separators and "." go away, and ".." removes the previous
// name. At a root ".." is dropped, while a leading relative one is kept. "C:" without a separator
// is drive-relative, so an empty rest becomes "C:.". A UNC "\\host\share" acts as the volume, and
// ".." cannot climb above it.
TEST(CleanPath, FollowsTheWindowsRules) {
    const Row rows[] = {
        {R"(C:\a\b)", R"(C:\a\b)"},
        {"C:/a/b", R"(C:\a\b)"},
        {R"(C:\a\\b\.\c\..)", R"(C:\a\b)"},
        {R"(C:\..\a)", R"(C:\a)"},
        {R"(C:\)", R"(C:\)"},
        {"C:", "C:."},
        {"", "."},
        {R"(a\..)", "."},
        {R"(..\a\..\..\b)", R"(..\..\b)"},
        {R"(\a\..\..\b)", R"(\b)"},
        {R"(\\host\share\x\..\y)", R"(\\host\share\y)"},
        {"//host/share", R"(\\host\share)"},
        {R"(a\..\c:)", R"(.\c:)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(cleanPath(r.in, W), r.want);
    }
}

// The same cleaning on POSIX, where only '/' separates names.
TEST(CleanPath, FollowsThePosixRules) {
    const Row rows[] = {
        {"/a/b", "/a/b"},      {"/a//b/./c/..", "/a/b"}, {"/../a", "/a"},  {"/", "/"},
        {"", "."},             {"a/..", "."},            {"../a/../../b", "../../b"},
        {"a\\b", "a\\b"},  // a backslash is an ordinary character of a name
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(cleanPath(r.in, P), r.want);
    }
}

TEST(RequestBodyPaths, JoinDirAndNamesAndClean) {
    requestBody b;
    b.Dir = R"(D:\share\photos)";
    b.Name = "../";
    b.Rename = "new.txt";
    b.Names = {"a.txt", R"(sub/b.txt)"};
    // Name "../" is joined onto Dir and cleaned, so the full path climbs one level to D:\share.
    // Rename and each of Names join Dir instead, with '/' converted on Windows.
    EXPECT_EQ(b.getFullPath(W), R"(D:\share)");
    EXPECT_EQ(b.getRenameFullPath(W), R"(D:\share\photos\new.txt)");
    EXPECT_EQ(b.getAllFullPath(W),
              (std::vector<std::string>{R"(D:\share\photos\a.txt)", R"(D:\share\photos\sub\b.txt)"}));

    b.Dir = "/srv/share/photos";
    EXPECT_EQ(b.getFullPath(P), "/srv/share");
    EXPECT_EQ(b.getAllFullPath(P),
              (std::vector<std::string>{"/srv/share/photos/a.txt", "/srv/share/photos/sub/b.txt"}));

    // An empty body cleans to ".".
    EXPECT_EQ(requestBody{}.getFullPath(W), ".");  // the working directory itself
    EXPECT_EQ(requestBody{}.getFullPath(P), ".");
}

TEST(AbsPath, ResolvesAgainstTheWorkingDirectory) {
    const std::string cwd = R"(D:\share)";
    // An empty path resolves to the working directory itself.
    EXPECT_EQ(absPath("", cwd, W), R"(D:\share)");
    EXPECT_EQ(absPath(R"(a\b)", cwd, W), R"(D:\share\a\b)");
    EXPECT_EQ(absPath(R"(..\other)", cwd, W), R"(D:\other)");
    EXPECT_EQ(absPath(R"(\x)", cwd, W), R"(D:\x)");       // rooted on the current drive
    EXPECT_EQ(absPath("D:sub", cwd, W), R"(D:\share\sub)");  // drive-relative, same drive
    // Another drive's working directory is not known, so a drive-relative path there is taken from
    // its root.
    EXPECT_EQ(absPath("E:sub", cwd, W), R"(E:\sub)");
    EXPECT_EQ(absPath("C:/x/../y", cwd, W), R"(C:\y)");
    // a/../../x from /srv/share cleans to /srv/x.
    EXPECT_EQ(absPath("a/../../x", "/srv/share", P), "/srv/x");
    EXPECT_EQ(absPath("/etc", "/srv/share", P), "/etc");
}

// The access rule as the handlers see it: resolve against the working directory (the
// locked directory), then the prefix test.
bool allowedUnder(const std::string& path, const std::string& lock, PathStyle style) {
    // Because the path is resolved against the lock first, a relative path such as "a" lands
    // inside it and "../" lands outside.
    return isWithinDir(absPath(path, lock, style), lock, style);
}

TEST(LockedDirectory, AllowsOnlyTheLockAndBelowOnWindows) {
    struct Case {
        std::string path;
        bool allowed;
    };
    const std::string lock = R"(D:\share)";
    // The prefix must end at a separator, so share2 and sharex are refused. Letter case counts
    // here, and another drive is refused.
    const Case cases[] = {
        {"", true},
        {".", true},
        {R"(D:\share)", true},
        {R"(D:\share\a)", true},
        {"D:/share/a/b", true},
        {"a", true},
        {R"(D:\share2\a)", false},
        {R"(D:\sharex)", false},
        {R"(D:\share\..\other)", false},
        {"../", false},
        {R"(D:\Share\a)", false},  // letter case differs
        {R"(E:\share)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(allowedUnder(c.path, lock, W), c.allowed);
    }
    // a volume root is itself the prefix
    EXPECT_TRUE(allowedUnder(R"(D:\x)", R"(D:\)", W));
    // A volume-root lock allows itself.
    EXPECT_TRUE(allowedUnder(R"(D:\)", R"(D:\)", W));
    EXPECT_FALSE(allowedUnder(R"(E:\x)", R"(D:\)", W));
}

TEST(LockedDirectory, AllowsOnlyTheLockAndBelowOnPosix) {
    struct Case {
        std::string path;
        bool allowed;
    };
    const std::string lock = "/srv/share";
    const Case cases[] = {
        {"", true},
        {"/srv/share", true},
        {"/srv/share/a", true},
        {"a//b/", true},
        {"/srv/share2/a", false},
        {"/srv/sharex", false},
        {"/srv/share/../other", false},
        {"../", false},
        {"/srv/Share/a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(allowedUnder(c.path, lock, P), c.allowed);
    }
    // A lock of "/" allows every absolute path.
    EXPECT_TRUE(allowedUnder("/anything", "/", P));
}

TEST(IsPathAllowed, AppliesTheLockOfTheSnapshot) {
    const auto cwd = std::filesystem::current_path().string();
    run::ParamsI params;
    // An empty LockDir means no restriction.
    EXPECT_TRUE(isPathAllowed(params, "/anywhere/else"));  // no lock: everything

    params.LockDir = cwd;
    EXPECT_TRUE(isPathAllowed(params, ""));
    EXPECT_TRUE(isPathAllowed(params, "sub/x"));
    EXPECT_FALSE(isPathAllowed(params, "../"));
    // A sibling that merely shares the prefix string is refused.
    EXPECT_FALSE(isPathAllowed(params, cwd + "x"));
    // A NUL byte is refused even though the path is relative.
    EXPECT_FALSE(isPathAllowed(params, std::string("a\0b", 3)));
}

TEST(AllowedPath, RefusesWithTheClientTexts) {
    const auto cwd = std::filesystem::current_path().string();
    run::ParamsI params;
    params.LockDir = cwd;

    auto inside = allowedPath(params, "sub");
    ASSERT_TRUE(inside);
    // On success the path is returned as given, not resolved.
    EXPECT_EQ(*inside, "sub");  // the path as requested

    auto outside = allowedPath(params, "/");
    ASSERT_FALSE(outside);
    // Refusals carry the shared client texts kAccessDenied and kNulInPath.
    EXPECT_EQ(outside.error().text, kAccessDenied);

    params.LockDir.clear();  // a NUL byte is refused even without a lock
    auto nul = allowedPath(params, std::string("a\0b", 3));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().text, kNulInPath);

    requestBody b;
    b.Names = {"ok", std::string("bad\0", 4)};
    // allFullPaths fails if any one of the names holds a NUL byte.
    EXPECT_FALSE(b.allFullPaths(params));
}

TEST(IsSubPath, KeepsTargetsInsideTheBase) {
    struct Case {
        std::string base, target;
        bool want;
    };
    // The target must equal the base or lie below it after cleaning. A target on another drive, or
    // a relative target under an absolute base, is refused.
    const Case windows[] = {
        {R"(C:\out)", R"(C:\out)", true},
        {R"(C:\out)", R"(C:\out\a\b.txt)", true},
        {"C:/out", R"(C:\out\a)", true},
        {R"(C:\out)", R"(C:\)", false},
        {R"(C:\out)", R"(C:\out\..\x)", false},
        {R"(C:\out)", R"(C:\outside)", false},
        {R"(C:\out)", R"(D:\out\a)", false},
        {R"(C:\out)", R"(C:\out\..evil)", false},  // a name that merely begins with two dots
    };
    for (const auto& c : windows) {
        SCOPED_TRACE(c.base + " " + c.target);
        EXPECT_EQ(isSubPath(c.base, c.target, W), c.want);
    }
    const Case posix[] = {
        {"/out", "/out", true},           {"/out", "/out/a/b.txt", true}, {"/out", "/", false},
        {"/out", "/out/../x", false},     {"/out", "/outside", false},    {"/out", "out/a", false},
    };
    for (const auto& c : posix) {
        SCOPED_TRACE(c.base + " " + c.target);
        EXPECT_EQ(isSubPath(c.base, c.target, P), c.want);
    }
}

TEST(GetPathRel, GivesSlashedRelativePaths) {
    // Results use forward slashes, with "." for the same directory and ".." steps when the target
    // is not below the base. A different drive, or absolute against relative, gives an empty
    // string.
    EXPECT_EQ(getPathRel(R"(D:\share)", R"(D:\share)", W), ".");
    EXPECT_EQ(getPathRel(R"(D:\share)", R"(D:\share\photos\2024)", W), "photos/2024");
    EXPECT_EQ(getPathRel(R"(D:\share\a)", R"(D:\share\b\c)", W), "../b/c");
    // Windows compares case-insensitively and returns the rest of the target as written, "x".
    EXPECT_EQ(getPathRel(R"(D:\share)", R"(d:\SHARE\x)", W), "x");  // Windows names ignore case
    EXPECT_EQ(getPathRel(R"(C:\a)", R"(D:\a)", W), "");
    EXPECT_EQ(getPathRel(R"(C:\a)", "a", W), "");

    EXPECT_EQ(getPathRel("/srv/share", "/srv/share", P), ".");
    EXPECT_EQ(getPathRel("/srv/share", "/srv/share/photos/2024", P), "photos/2024");
    EXPECT_EQ(getPathRel("/srv/share/a", "/srv/share/b/c", P), "../b/c");
    // POSIX is case-sensitive, so SHARE is a different directory and the result goes up and back
    // down.
    EXPECT_EQ(getPathRel("/srv/share", "/srv/SHARE/x", P), "../SHARE/x");
    EXPECT_EQ(getPathRel("/a", "a", P), "");
    EXPECT_EQ(getPathRel("a", ".", P), "..");
}

TEST(FindShortestCommonPath, FollowsTheDriveRules) {
    struct Case {
        std::vector<std::string> in;
        std::string want;
    };
    // One path gives its parent directory, and several give the deepest directory shared by their
    // parents. If only the drive is shared, "C:" is returned without a separator. Different
    // drives, or a drive path with a relative one, give "/". A drive path with a relative path
    // gives "C:/", and unrelated relative paths give "". Mixed separators are accepted.
    const Case rows[] = {
        {{}, ""},
        {{R"(C:\a\b.txt)"}, R"(C:\a)"},
        {{R"(C:\a\b\x.txt)", R"(C:\a\c\y.txt)"}, R"(C:\a)"},
        {{R"(C:\a\x.txt)", R"(C:\a\b\y.txt)"}, R"(C:\a)"},
        {{R"(C:\a)", R"(C:\a\b)"}, R"(C:\a)"},
        {{R"(C:\x.txt)", R"(C:\y.txt)"}, "C:"},
        {{R"(C:\a\x.txt)", R"(D:\b\y.txt)"}, "/"},
        {{R"(a\x.txt)", R"(C:\y.txt)"}, "/"},
        {{R"(C:\a\x.txt)", R"(b\y.txt)"}, "C:/"},
        {{R"(a\x.txt)", R"(b\y.txt)"}, ""},
        {{"C:/a/b/x.txt", R"(C:\a\b\y.txt)", R"(C:\a\c.txt)"}, R"(C:\a)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.in));
        EXPECT_EQ(findShortestCommonPath(r.in, W), r.want);
    }
}

TEST(FindShortestCommonPath, MirrorsTheRulesOnPosix) {
    struct Case {
        std::vector<std::string> in;
        std::string want;
    };
    // On POSIX a shared root gives "/", an absolute path mixed with a relative one also gives "/",
    // and unrelated relative paths give "".
    const Case rows[] = {
        {{}, ""},
        {{"/a/b.txt"}, "/a"},
        {{"/a/b/x.txt", "/a/c/y.txt"}, "/a"},
        {{"/a/x.txt", "/a/b/y.txt"}, "/a"},
        {{"/a", "/a/b"}, "/a"},
        {{"/x.txt", "/y.txt"}, "/"},
        {{"/a/x.txt", "b/y.txt"}, "/"},
        {{"a/x.txt", "b/y.txt"}, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.in));
        EXPECT_EQ(findShortestCommonPath(r.in, P), r.want);
    }
}

TEST(SanitizeFileName, ReplacesEachOfTheNineCharacters) {
    const Row rows[] = {
        {"a:b?.txt", "a_b_.txt"},
        {R"(<>:"/\|?*)", "_________"},
        {"plain name.txt", "plain name.txt"},
        {" CON \t", " CON \t"},  // nothing else changes
        {"文件.txt", "文件.txt"},
    };
    for (const auto& r : rows) EXPECT_EQ(sanitizeFileName(r.in), r.want);
}

TEST(RequestBodyJson, DecodesMissingAndNullAsEmpty) {
    // A null member and a missing member both decode as empty, and the unknown key x is ignored.
    const auto b = nlohmann::json::parse(R"({"name":"a","dir":null,"extFilter":[".png"],"x":1})")
                       .get<requestBody>();
    EXPECT_EQ(b.Name, "a");
    EXPECT_EQ(b.Dir, "");
    EXPECT_TRUE(b.Names.empty());
    EXPECT_EQ(b.ExtFilter, std::vector<std::string>{".png"});

    // a body of null is valid JSON with no values of a wrong type: the empty record
    const auto empty = nlohmann::json::parse("null").get<requestBody>();
    // A body of null decodes to the default record, whose path cleans to ".".
    EXPECT_EQ(empty.getFullPath(PathStyle::Posix), ".");
}

TEST(RequestBodyJson, RefusesWrongTypesWithTheDecodersText) {
    for (const char* text :
         {R"({"name":1})", R"({"names":"a"})", R"({"extFilter":[1]})", "[]", "\"a\""}) {
        SCOPED_TRACE(text);
        try {
            (void)nlohmann::json::parse(text).get<requestBody>();
            ADD_FAILURE() << "decoded";
        } catch (const nlohmann::json::type_error& e) {
            EXPECT_NE(std::string(e.what()).find("type must be"), std::string::npos) << e.what();
        }
    }
}

TEST(RequestBodyJson, WritesAllSixKeysInOrder) {
    requestBody b;
    b.Dir = "D:\\x";
    b.Names = {"a"};
    // All six keys are written in declaration order. The empty ExtFilter is written as null, while
    // the non-empty Names is an array.
    EXPECT_EQ(nlohmann::ordered_json(b).dump(),
              R"({"name":"","dir":"D:\\x","rename":"","content":"","names":["a"],"extFilter":null})");
}

}  // namespace
}  // namespace corvane::request
