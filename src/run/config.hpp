#pragma once
// The configuration file: one flat YAML mapping of the settings' keys. Keys are matched
// without regard to case when read and written in lower case; entries whose key the
// program does not know are kept, unchanged, across every rewrite.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "run/params.hpp"

namespace corvane::run {

class Config {
  public:
    // Reads the file at `path` and remembers the path, made absolute, for later writes (a
    // relative path keeps naming the same file after the working directory changes). A
    // missing file, or one whose extension names no supported format (only .yaml and .yml
    // are), gives no values and no message. A file that exists but cannot be read or parsed, or that
    // holds a key of ours with a value of the wrong type, is reported in one console line;
    // none of its values is used and it is never rewritten until the next `load`.
    void load(const std::string& path);

    // The file's value of a known key (given in any case) as text; empty when the file
    // lacks the key, holds null for it, or is not in use.
    std::optional<std::string> value(std::string_view key) const;

    // False after `load` met a file it could not use: nothing may overwrite it.
    bool writable() const;

    // Writes every key with its value from `p`, and the other entries the file held, to
    // a temporary file beside it (mode 0600: it holds passwords) that then replaces it.
    // Errors: the reason, for example the file system's message.
    Result<void> write(const ParamsI& p);
    // As `write`, with the settings as they are at the moment of writing, so that of two
    // concurrent calls the file keeps the newer settings.
    Result<void> writeCurrent();
    // Creates the file at `path` from `p`, never over an existing file. Changes nothing
    // that `load` found.
    static Result<void> create(const std::string& path, const ParamsI& p);

    // A secret of the server's own, kept in the file under `key` (given in any case) beside
    // the settings; no flag or environment variable sets it. `secret` gives the stored text
    // (none when the file holds no non-empty text under the key). `ensureSecret` also creates
    // it when missing: `make` gives the new text (empty means it could not, and nothing is
    // stored), which goes into the file at once, written as the last write wrote it plus the
    // new entry. When the file cannot take it, the secret lasts until the process ends.
    std::optional<std::string> secret(std::string_view key) const;
    std::string ensureSecret(std::string_view key, const std::function<std::string()>& make);

  private:
    Result<void> writeLocked(const ParamsI& p);

    // Guards the fields below and is held across a write, so writes never cross: config
    // writes are rare and nothing else waits on this lock.
    mutable std::mutex mutex_;
    std::string path_;
    bool writable_ = true;
    std::map<std::string, std::string> known_;   // lower-case key -> scalar text
    std::map<std::string, std::string> others_;  // lower-case key -> the value as YAML text
    std::optional<ParamsI> written_;              // the settings of the last successful write
};

// The process-wide configuration file.
Config& config();

// Writes the current settings (the 33 keys) to the configuration file, above every other
// source. A failure is ignored: the settings keep their new values.
void SyncConfigFromParams();

}  // namespace corvane::run
