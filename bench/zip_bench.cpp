// Zipping and unzipping 1 GiB of mixed files (text and incompressible data) through the
// server's endpoints, against `zip -r -6` and `unzip -q` on the same tree in the same run,
// and the server's peak memory meanwhile. The tree is made afresh in the server's temporary
// share and removed with it.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "integration/support/http_client.hpp"
#include "integration/support/server_process.hpp"

extern char** environ;

namespace fs = std::filesystem;
using corvane::testing::ServerProcess;

namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// A fast deterministic generator: the data only has to look like text or like noise.
struct Rng {
    std::uint64_t s;
    std::uint64_t next() {
        s += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = s;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

const char* const kWords[] = {
    "the",     "server",  "shares", "files",  "with",     "every",    "browser", "on",     "local",
    "network", "archive", "folder", "upload", "download", "progress", "event",   "stream", "zip",
    "entry",   "name",    "一个",   "文件",   "目录",     "压缩",     "进度",    "完成"};

void writeText(const fs::path& p, std::uint64_t size, Rng& rng) {
    std::string buf;
    buf.reserve(size + 16);
    while (buf.size() < size) {
        buf += kWords[rng.next() % std::size(kWords)];
        buf += (rng.next() % 12 == 0) ? '\n' : ' ';
    }
    buf.resize(size);
    std::ofstream(p, std::ios::binary).write(buf.data(), static_cast<std::streamsize>(buf.size()));
}

void writeNoise(const fs::path& p, std::uint64_t size, Rng& rng) {
    std::ofstream out(p, std::ios::binary);
    std::vector<std::uint64_t> block(kMiB / 8);
    for (std::uint64_t done = 0; done < size;) {
        for (auto& w : block) w = rng.next();
        const auto n = std::min<std::uint64_t>(kMiB, size - done);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        done += n;
    }
}

// Half text, half noise; in each half many small files and a few large ones.
std::uint64_t makeTree(const fs::path& root) {
    Rng rng{42};
    std::uint64_t total = 0;
    for (const bool text : {true, false}) {
        const fs::path dir = root / (text ? "docs" : "media");
        std::uint64_t small = 0;
        for (int i = 0; small < 256 * kMiB; ++i) {
            const auto sub = dir / ("d" + std::to_string(i % 40));
            fs::create_directories(sub);
            const std::uint64_t size = 4096 + rng.next() % (252 * 1024);
            const auto p = sub / ("f" + std::to_string(i) + (text ? ".txt" : ".jpg"));
            text ? writeText(p, size, rng) : writeNoise(p, size, rng);
            small += size;
        }
        for (int i = 0; i < 2; ++i) {
            const auto p = dir / ("large" + std::to_string(i) + (text ? ".log" : ".mp4"));
            text ? writeText(p, 128 * kMiB, rng) : writeNoise(p, 128 * kMiB, rng);
        }
        total += small + 256 * kMiB;
    }
    return total;
}

// Each timed run starts with no dirty pages, so one run's write-back never slows the next.
double seconds(const std::function<void()>& f) {
    ::sync();
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs a program with its arguments in `cwd`, no shell; false unless it exits with 0.
bool run(const std::vector<std::string>& argv, const fs::path& cwd) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Posts to an event-stream endpoint and waits for the whole answer; true when the
// stream ended with its completion event.
bool stream(int port, const std::string& target, const nlohmann::json& body) {
    const std::string text = body.dump();
    const std::string raw =
        "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
        "\r\nConnection: close\r\n\r\n" + text;
    const auto answer =
        corvane::testing::parseResponse(corvane::testing::rawExchange(port, raw, 3600 * 1000));
    const bool ok =
        answer.status == 200 && answer.body.find("event:complete\n") != std::string::npos;
    if (!ok)
        std::fprintf(
            stderr, "%s failed: %d %s\n", target.c_str(), answer.status,
            answer.body.substr(answer.body.size() > 300 ? answer.body.size() - 300 : 0).c_str());
    return ok;
}

}  // namespace

int main() {
    ServerProcess server;
    const fs::path root = server.root();
    const long idleKiB = server.peakMemoryKiB();

    std::printf("making the tree...\n");
    const std::uint64_t bytes = makeTree(root / "data");
    const double mib = static_cast<double>(bytes) / kMiB;
    std::printf("tree: %.0f MiB of text and incompressible files\n", mib);

    bool ok = true;
    const double oursZip = seconds([&] {
        ok &= stream(server.port(), "/api/file-zip",
                     {{"paths", {(root / "data").string()}}, {"fileName", "ours.zip"}});
    });
    const double theirsZip = seconds([&] {
        ok &= run({"zip", "-r", "-6", "-q", "theirs.zip", "data"}, root);
    });
    const double oursUnzip = seconds([&] {
        ok &= stream(server.port(), "/api/file-unzip",
                     {{"fileName", "ours.zip"},
                      {"dir", root.string()},
                      {"targetDir", (root / "out-ours").string()}});
    });
    const double theirsUnzip = seconds([&] {
        ok &= run({"unzip", "-q", "ours.zip", "-d", "out-theirs"}, root);
    });
    const long peak = server.peakMemoryKiB();

    std::printf(
        "zip   : server %.1f MiB/s (%.1f s, archive %.0f MiB), zip -r -6 %.1f MiB/s (%.1f s, %.0f "
        "MiB)\n",
        mib / oursZip, oursZip, static_cast<double>(fs::file_size(root / "ours.zip")) / kMiB,
        mib / theirsZip, theirsZip, static_cast<double>(fs::file_size(root / "theirs.zip")) / kMiB);
    std::printf("        rate ratio %.2f (goal at least 0.90)\n", theirsZip / oursZip);
    std::printf("unzip : server %.1f MiB/s (%.1f s), unzip -q %.1f MiB/s (%.1f s), ratio %.2f\n",
                mib / oursUnzip, oursUnzip, mib / theirsUnzip, theirsUnzip,
                theirsUnzip / oursUnzip);
    std::printf("memory: server peak %.1f MiB (%.1f MiB when idle) for files up to 128 MiB\n",
                static_cast<double>(peak) / 1024, static_cast<double>(idleKiB) / 1024);
    return ok ? 0 : 1;
}
