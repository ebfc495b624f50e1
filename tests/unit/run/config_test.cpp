/*
 * Tests Config, which loads one YAML file into a lookup that ignores key case and later rewrites
 * that file from a ParamsI record. Each test writes a file into a fresh TempDir and calls load. It
 * then checks value, secret, writable and the result of write or the static create, reading the
 * file back as text or through yaml-cpp. Order matters: write targets the path given to load,
 * keeps entries it does not know, and leaves alone any file that load found unusable. ensureSecret
 * fits this cycle: it holds a new secret until the next write, or adds it to the file at once if a
 * write already happened.
 */
#include "run/config.hpp"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace corvane::run {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory under the system temp path, named with a random number so
// separate runs are unlikely to share one; the destructor uses the error_code overload of
// remove_all so a failed cleanup does not throw.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("corvane-config-" + std::to_string(std::random_device{}()));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Binary mode keeps the bytes exactly as given, so comparisons of whole file text are not
// disturbed by newline translation.
void writeText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Reads the whole file back byte for byte; a file that cannot be opened gives an empty string.
std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Config, ReadsKeysInAnyCaseAndKeepsUnknownEntriesOnRewrite) {
    TempDir dir;
    const fs::path file = dir.path / "c.yaml";
    // Three known keys in odd cases (WhiteList, PORT, Password) plus four unknown entries: Custom,
    // note, digits and nothing.
    writeText(file, "WhiteList: 1.2.3.4\nPORT: 9000\nPassword: ~\nCustom:\n  Nested: [1, {b: two}]\nnote: keep me\n"
              "digits: \"0123\"\nnothing: ~\n");
    Config c;
    c.load(file.string());
    // The lookup ignores case: 'whiteList' finds the 'WhiteList' entry.
    EXPECT_EQ(c.value("whiteList"), "1.2.3.4");
    EXPECT_EQ(c.value("port"), "9000");            // a plain number is read as its text
    EXPECT_EQ(c.value("password"), std::nullopt);  // null counts as absent

    ParamsI p;
    p.WhiteList = "10.0.0.1";
    p.Password = "007";
    // The write replaces every known key with the record's field, so the port loaded as 9000 is
    // written back as the record's default 22223, quoted as a string.
    ASSERT_TRUE(c.write(p));

    const std::string text = readText(file);
    EXPECT_NE(text.find("port: \"22223\""), std::string::npos) << text;
    EXPECT_NE(text.find("password: \"007\""), std::string::npos) << text;
    // The original spelling is gone, because known keys are written lower-cased.
    EXPECT_EQ(text.find("WhiteList"), std::string::npos) << text;
    const YAML::Node back = YAML::Load(text);
    // A full ParamsI write gives 33 keys, and the 4 unknown entries (custom, note, digits,
    // nothing) are kept, so 33 + 4 = 37; the three known keys from the old file merge into their
    // lower-case names and add nothing.
    EXPECT_EQ(back.size(), 33u + 4u);
    EXPECT_EQ(back["whitelist"].as<std::string>(), "10.0.0.1");
    // Only top-level keys are lower-cased: 'Nested' and its flow contents come back unchanged.
    EXPECT_EQ(back["custom"]["Nested"][1]["b"].as<std::string>(), "two");
    EXPECT_EQ(back["note"].as<std::string>(), "keep me");
    EXPECT_NE(text.find("digits: \"0123\""), std::string::npos) << "a quoted text stays a text";
    EXPECT_TRUE(back["nothing"].IsNull());
    // Keys absent from the old file are filled from ParamsI defaults.
    EXPECT_EQ(back["detect"].as<bool>(), true);
    EXPECT_EQ(back["passwordexpire"].as<long long>(), 0);
}

TEST(Config, WritesOwnerOnlyThroughATemporaryFile) {
    TempDir dir;
    const fs::path file = dir.path / "c.yml";
    writeText(file, "password: old\n");
    // The file starts as 0644, so the check below shows that write sets the mode itself rather
    // than keeping the old one.
    fs::permissions(file, fs::perms(0644));
    Config c;
    c.load(file.string());
    ParamsI p;
    p.Password = "new secret";
    ASSERT_TRUE(c.write(p));

    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(YAML::LoadFile(file.string())["password"].as<std::string>(), "new secret");
    size_t entries = 0;
    // Counting the directory entries shows that the temporary file used for writing is not left
    // beside the real one.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path)) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
}

// Writing through the link must update its target and leave the link in place; a plain rename onto
// the link path would replace the link with a regular file.
TEST(Config, WritesThroughASymbolicLink) {
    TempDir dir;
    const fs::path real = dir.path / "real.yaml";
    const fs::path link = dir.path / "link.yaml";
    writeText(real, "port: \"1\"\n");
    fs::create_symlink(real, link);
    Config c;
    c.load(link.string());
    ASSERT_TRUE(c.write(ParamsI{}));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(YAML::LoadFile(real.string())["port"].as<std::string>(), "22223");
}

// Each row is a file that load rejects. Load prints one line naming the path and keeps no values,
// so password stays absent even where the file sets it. The Config is marked unwritable, and write
// fails without changing a byte.
TEST(Config, UnusableFileIsReportedOnceAndNeverRewritten) {
    struct Row {
        const char* what;
        std::string content;
    };
    const Row rows[] = {
        {"broken YAML", "port: [1, 2\n"},
        {"not a mapping", "- port\n- 1\n"},
        {"a known key holding a mapping", "port: {a: 1}\npassword: secret\n"},
        {"a switch that is no boolean", "del: maybe\npassword: secret\n"},
        {"an integer that is no integer", "passwordExpire: soon\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        const fs::path file = dir.path / "c.yaml";
        writeText(file, r.content);
        Config c;
        testing::internal::CaptureStdout();
        c.load(file.string());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(file.string()), std::string::npos) << out;
        // Exactly one newline: each unusable file is reported once, not once per bad key.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_FALSE(c.writable());
        EXPECT_EQ(c.value("password"), std::nullopt);
        EXPECT_FALSE(c.write(ParamsI{}));
        EXPECT_EQ(readText(file), r.content);
    }
}

// A directory at the file path is rejected with a message that mentions 'directory', and the
// Config becomes unwritable.
TEST(Config, DirectoryInPlaceOfTheFileIsUnusable) {
    TempDir dir;
    const fs::path file = dir.path / "c.yaml";
    fs::create_directory(file);
    Config c;
    testing::internal::CaptureStdout();
    c.load(file.string());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("directory"), std::string::npos);
    EXPECT_FALSE(c.writable());
}

// A missing file is not an error: nothing is printed, no values exist, and write may create the
// file later.
TEST(Config, MissingFileGivesNoValuesAndIsWritable) {
    TempDir dir;
    Config c;
    testing::internal::CaptureStdout();
    c.load((dir.path / "none.yaml").string());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(c.writable());
    EXPECT_EQ(c.value("port"), std::nullopt);
}

// load must keep a path that still names the same file after a change of working directory; the
// write runs from 'elsewhere' yet lands on dir/c.yaml.
TEST(Config, RelativePathKeepsNamingTheFileReadAfterTheDirectoryChanges) {
    TempDir dir;
    fs::create_directories(dir.path / "elsewhere");
    const fs::path before = fs::current_path();
    fs::current_path(dir.path);
    writeText("c.yaml", "note: keep me\n");
    Config c;
    c.load("c.yaml");
    fs::current_path(dir.path / "elsewhere");
    const auto written = c.write(ParamsI{});
    // The old working directory is restored before asserting, because a failed ASSERT returns
    // early and would leave the process inside a directory that is about to be removed.
    fs::current_path(before);
    ASSERT_TRUE(written) << written.error().text;
    EXPECT_FALSE(fs::exists(dir.path / "elsewhere" / "c.yaml"));
    const YAML::Node back = YAML::LoadFile((dir.path / "c.yaml").string());
    EXPECT_EQ(back["note"].as<std::string>(), "keep me");
    EXPECT_EQ(back["port"].as<std::string>(), "22223");
}

// create writes a full 33-key file only where none exists; a second call fails and leaves the
// user's content alone.
TEST(Config, CreateNeverReplacesAnExistingFile) {
    TempDir dir;
    const fs::path file = dir.path / "c.yaml";
    ASSERT_TRUE(Config::create(file.string(), ParamsI{}));
    EXPECT_EQ(YAML::LoadFile(file.string()).size(), 33u);
    writeText(file, "mine: 1\n");
    EXPECT_FALSE(Config::create(file.string(), ParamsI{}));
    EXPECT_EQ(readText(file), "mine: 1\n");
}

// The extension is checked before anything is created: the error names '.json' and no file
// appears.
TEST(Config, OnlyYamlExtensionsAreWritten) {
    TempDir dir;
    const fs::path file = dir.path / "c.json";
    Config c;
    c.load(file.string());
    auto written = c.write(ParamsI{});
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().text.find(".json"), std::string::npos);
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
// ensureSecret returns the stored secret or calls the maker once to make one; the first block
// makes the secret before any write, the second after one.
TEST(Config, SecretIsCreatedOnceAndAddedToTheFileAsLastWritten) {
    TempDir dir;
    const fs::path file = dir.path / "c.yaml";
    writeText(file, "note: keep me\n");
    ParamsI p;
    p.Password = "pw";
    {
        Config c;
        c.load(file.string());
        EXPECT_EQ(c.secret("cookieSecret"), std::nullopt);
        int made = 0;
        // Before any write the secret waits for the next one.
        EXPECT_EQ(c.ensureSecret("cookieSecret", [&] { return ++made, std::string("k1"); }), "k1");
        EXPECT_EQ(readText(file), "note: keep me\n");
        ASSERT_TRUE(c.write(p));
        const std::string written = readText(file);
        EXPECT_EQ(YAML::Load(written)["cookiesecret"].as<std::string>(), "k1");
        // The lookup ignores case, so the maker is not called again: made stays 1 and the file is
        // untouched.
        EXPECT_EQ(c.ensureSecret("COOKIESECRET", [&] { return ++made, std::string("k2"); }), "k1");
        EXPECT_EQ(made, 1);
        EXPECT_EQ(readText(file), written);
    }
    {
        // This password differs from p's, so the write below changes it, and the later check shows
        // that adding the secret kept the written password.
        writeText(file, "password: other\n");
        Config c;
        c.load(file.string());
        ASSERT_TRUE(c.write(p));
        const std::string written = readText(file);
        // Made after a write: the file gains the entry and nothing else changes.
        EXPECT_EQ(c.ensureSecret("cookieSecret", [] { return std::string("k3"); }), "k3");
        const YAML::Node now = YAML::Load(readText(file));
        EXPECT_EQ(now["cookiesecret"].as<std::string>(), "k3");
        EXPECT_EQ(now["password"].as<std::string>(), "pw");
        // Exactly one key more than after the write: only the secret was added.
        EXPECT_EQ(now.size(), YAML::Load(written).size() + 1);

        Config again;
        again.load(file.string());
        EXPECT_EQ(again.secret("cookieSecret"), "k3");
        EXPECT_EQ(again.ensureSecret("cookieSecret", [] { return std::string("k4"); }), "k3");
        // An empty secret from the maker is returned but not stored, so secret still reports
        // nothing.
        EXPECT_EQ(again.ensureSecret("otherSecret", [] { return std::string(); }), "");
        EXPECT_EQ(again.secret("otherSecret"), std::nullopt);
    }
}

}  // namespace corvane::run
