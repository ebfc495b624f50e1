#pragma once
// Starts the real executable on loopback for a test and ends it (by pid) afterwards.
#include <sys/types.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testing {

// A fresh temporary directory, removed with everything in it on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // Writes a file below the directory (parents created); returns its full path.
    std::string write(const std::string& rel, const std::string& content) const;

  private:
    std::string path_;
};

// A port that was free a moment ago.
int freePort();

struct Launch {
    std::vector<std::string> args;              // extra flags after the standard ones
    std::map<std::string, std::string> env;     // besides PATH and HOME
    std::string binary;                         // default: the built executable
    bool standardArgs = true;                   // --root/--config/--port/--ip/--np/...
    std::optional<int> port;                    // default: a free port
};

class ServerProcess {
  public:
    // Starts the server and waits (at most 20 s) for its URL line; throws on failure.
    explicit ServerProcess(Launch launch = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    const std::string& root() const { return root_.path(); }
    const std::string& home() const { return home_.path(); }
    std::string config() const { return home_.path() + "/c.yaml"; }
    pid_t pid() const { return pid_; }
    // The server's peak resident memory so far, in KiB; -1 when it cannot be read.
    long peakMemoryKiB() const;

    // Standard output and error so far.
    std::string output() const;
    std::string errors() const;
    // Waits until the output holds `text` (at most `ms`).
    bool waitForOutput(const std::string& text, int ms = 5000) const;

  private:
    TempDir root_, home_;
    pid_t pid_ = -1;
    int port_ = 0;
    int outFd_ = -1, errFd_ = -1;
    mutable std::mutex mutex_;  // guards out_, err_
    std::string out_, err_;
    std::thread reader_;
};

struct RunResult {
    int exitCode = -1;  // -1 when killed or timed out
    std::string out, err;
};

// Runs the executable to its end (at most `ms`), with PATH and HOME=`home` only.
RunResult runToExit(const std::vector<std::string>& args, const std::string& home,
                    const std::map<std::string, std::string>& env = {}, int ms = 15000,
                    const std::string& binary = "");

}  // namespace corvane::testing
