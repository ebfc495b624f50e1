// Time of one listing of a directory of 10,000 files (1,000 of them small pictures)
// through POST /api/file-list, against nginx's JSON autoindex of the same directory and
// `ls -l`, all on loopback. Prints milliseconds per listing and the ratios.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <png.h>

#include <jpeglib.h>

#include "integration/support/http_client.hpp"
#include "integration/support/server_process.hpp"

// Passed to posix_spawnp so that ls and nginx run with this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using corvane::testing::TempDir;

constexpr int kFiles = 10000;
constexpr int kPictures = 1000;
constexpr int kRuns = 30;

// Encodes a uniform grey RGB picture as PNG in memory: the first write, with a null buffer, only
// reports the size needed; the second fills a string of that size, which is then trimmed to the
// bytes actually written.
std::string png(int w, int h) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(w);
    img.height = static_cast<png_uint_32>(h);
    img.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> px(static_cast<size_t>(w * h * 3), 0x7f);
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr);
    std::string out(size, '\0');
    png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr);
    out.resize(size);
    return out;
}

// Encodes a uniform RGB picture as JPEG with default settings into a buffer that libjpeg
// allocates; the bytes are copied into the string before that buffer is freed.
std::string jpeg(int w, int h) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(w * 3), 0x40);
    // The same row is fed for every scanline until the compressor has taken image_height of them.
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::string out(reinterpret_cast<char*>(buf), size);
    jpeg_destroy_compress(&c);
    std::free(buf);
    return out;
}

// Writes kFiles files into dir: the first kPictures are pictures, PNG for odd numbers and JPEG for
// even ones, and the rest are 200-byte text files; for example, i = 7 gives img00007.png, i = 8
// gives img00008.jpg and i = 1000 gives file01000.txt.
void fill(const std::string& dir) {
    const std::string p = png(64, 48), j = jpeg(64, 48);
    const std::string text(200, 't');
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        const bool picture = i < kPictures;
        std::snprintf(name, sizeof name, "%s%05d.%s", picture ? "img" : "file", i,
                      !picture ? "txt" : (i % 2 ? "png" : "jpg"));
        std::ofstream(fs::path(dir) / name, std::ios::binary) << (!picture ? text : (i % 2 ? p : j));
    }
}

// Median milliseconds of `runs` calls after two warm-ups.
double medianMs(int runs, const std::function<void()>& once) {
    once();
    once();
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        once();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    // For an even count this is the upper of the two middle elements: with 30 runs the index is
    // 15.
    return ms[ms.size() / 2];
}

// Starts a program found on PATH with its standard output opened on `out` and its standard error
// on /dev/null, without waiting for it; returns -1 when it cannot be started.
pid_t spawn(const std::vector<std::string>& argv, const char* out) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// The first of three usual install paths that is executable, or empty when none is.
std::string findNginx() {
    for (const char* p : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"})
        if (::access(p, X_OK) == 0) return p;
    return {};
}

}  // namespace

int main() {
    TempDir share;
    fill(share.path());
    std::printf("directory: %d files, %d of them pictures\n", kFiles, kPictures);

    corvane::testing::ServerProcess server;
    const nlohmann::json body = {{"dir", share.path()}};
    size_t bytes = 0;
    const double ours = medianMs(kRuns, [&] {
        auto r = corvane::testing::postJson(server.port(), "/api/file-list", body);
        if (r.status != 200) throw std::runtime_error("listing failed: " + r.body);
        // Keeps the size of the last answer for the printed line.
        bytes = r.body.size();
    });
    std::printf("corvane  POST /api/file-list  %8.2f ms  (%zu bytes, server peak memory %ld KiB)\n", ours,
                bytes, server.peakMemoryKiB());

    // Each run starts ls and waits for it, so the time includes process start-up.
    const double ls = medianMs(10, [&] {
        const pid_t pid = spawn({"ls", "-l", share.path()}, "/dev/null");
        int status = 0;
        if (pid > 0) ::waitpid(pid, &status, 0);
    });
    std::printf("ls -l                         %8.2f ms\n", ls);

    const std::string nginx = findNginx();
    double theirs = 0;
    if (nginx.empty()) {
        std::printf("nginx: not installed, skipped\n");
    } else {
        TempDir conf;
        const int port = corvane::testing::freePort();
        const std::string t = conf.path();
        // Every path nginx writes to lies in the temporary directory, and "daemon off" with
        // "master_process off" keeps a single foreground process whose pid is the one spawn
        // returned.
        std::ofstream(t + "/nginx.conf")
            << "daemon off; master_process off; worker_processes 1; pid " << t << "/nginx.pid;\n"
            << "error_log " << t << "/error.log;\nevents { worker_connections 64; }\n"
            << "http { access_log off; client_body_temp_path " << t << "/b; proxy_temp_path " << t
            << "/p; fastcgi_temp_path " << t << "/f; uwsgi_temp_path " << t << "/u; scgi_temp_path " << t
            << "/s;\n  server { listen 127.0.0.1:" << port << "; root " << share.path()
            << "; location / { autoindex on; autoindex_format json; } } }\n";
        const pid_t pid = spawn({nginx, "-e", t + "/error.log", "-p", t, "-c", t + "/nginx.conf"}, "/dev/null");
        bool up = false;
        // Polls up to 100 times; only a failed connection waits 50 ms before the next try, while
        // an answer other than 200 is retried at once.
        for (int i = 0; i < 100 && !up; ++i) {
            try {
                up = corvane::testing::get(port, "/").status == 200;
            } catch (const std::exception&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        if (!up) {
            std::printf("nginx: did not start, skipped\n");
        } else {
            theirs = medianMs(kRuns, [&] { (void)corvane::testing::get(port, "/"); });
            std::printf("nginx    GET / (autoindex json) %6.2f ms\n", theirs);
        }
        // SIGTERM and then waitpid, so nginx has ended and been reaped before the program goes on.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }

    // A ratio is printed only for a measurement that was made; theirs stays 0 when nginx was
    // skipped.
    if (theirs > 0) std::printf("ratio corvane / nginx: %.2f (goal: at most 1.50)\n", ours / theirs);
    if (ls > 0) std::printf("ratio corvane / ls -l: %.2f\n", ours / ls);
    return 0;
}
