#include "request/startup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace corvane::request {
namespace {

namespace fs = std::filesystem;

// Runs in a fresh directory and puts the working directory back afterwards.
class ChDirTest : public testing::Test {
  protected:
    void SetUp() override {
        before_ = fs::current_path();
        dir_ = fs::canonical(fs::temp_directory_path()) / ("corvane-chdir-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_ / "sub");
        std::ofstream(dir_ / "afile") << "x";
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(before_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path before_, dir_;
};

TEST_F(ChDirTest, EntersExistingDirectoriesAndPassesOverMissingOnes) {
    auto empty = ChDir("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "");
    EXPECT_EQ(fs::current_path(), dir_);

    auto missing = ChDir("no/such/dir");
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, dir_.string());
    EXPECT_EQ(fs::current_path(), dir_);

    auto sub = ChDir("sub");
    ASSERT_TRUE(sub);
    EXPECT_EQ(*sub, (dir_ / "sub").string());
    EXPECT_EQ(fs::current_path(), dir_ / "sub");
}

TEST_F(ChDirTest, PathThatCannotBeEnteredIsAnError) {
    // A file, and a path the system refuses to look at (too long), are not "missing".
    for (const std::string& path : {std::string("afile"), std::string(5000, 'a')}) {
        SCOPED_TRACE(path.substr(0, 10));
        auto r = ChDir(path);
        EXPECT_FALSE(r);
        EXPECT_EQ(fs::current_path(), dir_);
    }
}

}  // namespace
}  // namespace corvane::request
