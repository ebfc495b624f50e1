/*
 * Runs the built executable as a child process for integration tests and captures what it prints.
 * spawn forks and execs it with two pipes and an environment from baseEnv, and pump drains both
 * pipes on a reader thread into strings guarded by a mutex. ServerProcess adds private root and
 * home folders, waits for the startup line to learn the real port, and kills and reaps the child
 * on destruction. runToExit reuses spawn and pump for commands that should finish within a
 * deadline.
 */
#include "integration/support/server_process.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#ifndef CORVANE_BIN
#define CORVANE_BIN "build/corvane"
#endif

namespace corvane::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "corvane-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX inside the buffer itself, which is why the string's
    // writable data is passed and only stored afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

// Errors go into ec rather than being thrown, since a destructor must not throw; the permission
// walk stops at the first error it meets.
TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; give them back before removing.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& rel, const std::string& content) const {
    const fs::path p = fs::path(path_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
}

// Binds port 0 on loopback so the kernel picks an unused port, reads the choice back with
// getsockname and closes the socket; another process can still take that port before the server
// binds it.
int freePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

namespace {
pid_t spawn(const std::string& binary, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env, int& outFd, int& errFd) {
    int out[2], err[2];
    // O_CLOEXEC keeps these pipe ends out of the executed program; dup2 below gives the child new
    // descriptors 1 and 2 without that flag, so only those survive execve.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> envText;
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        std::vector<char*> argv{const_cast<char*>(binary.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        execve(binary.c_str(), argv.data(), envp.data());
        // _exit rather than exit, so a forked copy whose exec failed runs none of the test
        // process's handlers or stream flushes; 127 marks that failure.
        _exit(127);
    }
    // The parent drops its write ends; otherwise the read ends would never report end of file and
    // pump would not finish after the child dies.
    close(out[1]);
    close(err[1]);
    outFd = out[0];
    errFd = err[0];
    return pid;
}

std::map<std::string, std::string> baseEnv(const std::string& home, const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> env{{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
                                           {"HOME", home}};
    for (const auto& [k, v] : extra) env[k] = v;
    return env;
}

// Reads both pipes until both are closed, appending to the sinks under the lock.
void pump(int outFd, int errFd, std::mutex& m, std::string& out, std::string& err) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    char buf[8192];
    while (open > 0) {
        if (poll(fds, 2, 1000) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // A closed pipe gets fd -1, which poll ignores; POLLHUP is included so that end of
            // file is read and the pipe is counted as closed.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            std::scoped_lock lock(m);
            (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
        }
    }
}
}  // namespace

ServerProcess::ServerProcess(Launch launch) {
    const std::string binary = launch.binary.empty() ? std::string(CORVANE_BIN) : launch.binary;
    std::vector<std::string> args;
    const int wanted = launch.port ? *launch.port : freePort();
    if (launch.standardArgs)
        args = {"--root", root_.path(), "--config", config(), "--port", std::to_string(wanted), "--ip",
                "127.0.0.1", "--np", "--closeQrCode", "--detect=false"};
    for (const auto& a : launch.args) args.push_back(a);
    pid_ = spawn(binary, args, baseEnv(home_.path(), launch.env), outFd_, errFd_);
    // The reader must start before waiting for output, or a child that prints a lot could fill a
    // pipe and block before printing its address.
    reader_ = std::thread([this] { pump(outFd_, errFd_, mutex_, out_, err_); });

    const std::string marker = "> 请在局域网访问:";
    if (!waitForOutput(marker, 20000))
        throw std::runtime_error("server did not start; stdout:\n" + output() + "\nstderr:\n" + errors());
    const std::string out = output();
    const auto at = out.find(marker);
    const auto eol = out.find('\n', at);
    const std::string url = out.substr(at + marker.size(), eol - at - marker.size());
    port_ = std::atoi(url.substr(url.rfind(':') + 1).c_str());
}

// SIGKILL cannot be caught, so the server stops at once and waitpid reaps it; the temporary
// folders are members and are removed only after this body, once the process is gone.
ServerProcess::~ServerProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (reader_.joinable()) reader_.join();
}

// Reads the VmHWM line of the process status file, e.g. "VmHWM:    5120 kB" gives 5120, because
// stol skips the spaces and stops at the unit; -1 when the file or line is missing.
long ServerProcess::peakMemoryKiB() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

std::string ServerProcess::output() const {
    std::scoped_lock lock(mutex_);
    return out_;
}

std::string ServerProcess::errors() const {
    std::scoped_lock lock(mutex_);
    return err_;
}

bool ServerProcess::waitForOutput(const std::string& text, int ms) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (output().find(text) != std::string::npos) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Exited: give the reader a moment to collect what was written.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return output().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

RunResult runToExit(const std::vector<std::string>& args, const std::string& home,
                    const std::map<std::string, std::string>& env, int ms, const std::string& binaryIn) {
    const std::string binary = binaryIn.empty() ? std::string(CORVANE_BIN) : binaryIn;
    int outFd = -1, errFd = -1;
    const pid_t pid = spawn(binary, args, baseEnv(home, env), outFd, errFd);
    std::mutex m;
    RunResult r;
    std::thread reader([&] { pump(outFd, errFd, m, r.out, r.err); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    bool done = false;
    while (std::chrono::steady_clock::now() < until) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            done = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!done) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    reader.join();
    // A normal exit yields its status, e.g. exit(3) gives 3; a time-out or death by a signal gives
    // -1.
    r.exitCode = (done && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace corvane::testing
