/*
 * readDirInfo lists a directory without "." and "..". For each entry it gives the name, whether it
 * is a directory, the size, and the modification time in whole seconds. The flag decides whether
 * symbolic links are followed when deciding isDir. A dangling link is still listed, and a missing
 * directory fails with the system's error message.
 */
#include "platform/platform.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

TEST(ReadDirInfo, ReadsKindSizeAndTimeAndFollowsLinksOnlyWhenAsked) {
    // The process id in the name keeps parallel runs apart, and remove_all clears anything left by
    // an earlier run.
    const fs::path dir = fs::temp_directory_path() / ("corvane-readdir-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "five.txt") << "12345";
    // The time is set in whole seconds, so the exact comparison of mtime below holds.
    fs::last_write_time(dir / "five.txt", fs::file_time_type::clock::from_sys(
                                              std::chrono::sys_seconds(std::chrono::seconds(1733403845))));
    fs::create_directory_symlink(dir / "sub", dir / "link");
    fs::create_symlink(dir / "gone", dir / "dangling");

    auto followed = readDirInfo(dir.string(), true);
    ASSERT_TRUE(followed) << followed.error().text;
    std::map<std::string, DirEntryInfo> by;
    for (auto& e : *followed) by[e.name] = e;
    EXPECT_EQ(by.size(), 4u);  // no "." or ".."
    EXPECT_TRUE(by["sub"].isDir);
    // A directory reports size 0, not the size of its own inode.
    EXPECT_EQ(by["sub"].size, 0);
    EXPECT_FALSE(by["five.txt"].isDir);
    EXPECT_EQ(by["five.txt"].size, 5);
    EXPECT_EQ(by["five.txt"].mtime, 1733403845);
    // When links are followed, a link to a directory counts as a directory.
    EXPECT_TRUE(by["link"].isDir);
    EXPECT_FALSE(by["dangling"].isDir);  // still listed, as itself

    auto plain = readDirInfo(dir.string(), false);
    ASSERT_TRUE(plain);
    for (const auto& e : *plain)
        if (e.name == "link") {
            // When links are not followed, the same link is not a directory.
            EXPECT_FALSE(e.isDir);
        }

    auto missing = readDirInfo((dir / "nope").string(), true);
    ASSERT_FALSE(missing);
    // The failure text is the message of the standard no-such-file error code.
    EXPECT_EQ(missing.error().text, std::make_error_code(std::errc::no_such_file_or_directory).message());
    fs::remove_all(dir);
}

}  // namespace
}  // namespace corvane::platform
