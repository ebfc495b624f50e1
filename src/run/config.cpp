/*
 * Keeps the configuration file's contents in memory and rewrites the file without losing entries
 * it does not understand. load reads one flat YAML mapping: a known setting's key keeps its scalar
 * text after a check against its flag's type, and every other key keeps its value re-emitted as
 * YAML text. A write renders every known setting from a ParamsI, plus those other entries and
 * sorted by key, into a temporary file that is then renamed over the target. One mutex guards the
 * shared fields; each public member takes it, and writeLocked expects it held. A failed load makes
 * the file unwritable until the next load.
 */
#include "run/config.hpp"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "common/console.hpp"
#include "common/format.hpp"
#include "platform/platform.hpp"
#include "run/flags.hpp"

namespace corvane::run {

namespace fs = std::filesystem;

namespace {

// The extension is compared in lower case, so "a.YML" counts; a path with no extension gives an
// empty text and is not YAML.
bool isYaml(const std::string& path) {
    const std::string ext = lowerKey(platform::fromNative(platform::toNative(path).extension()));
    return ext == ".yaml" || ext == ".yml";
}

// Linear search of the flag table by lower-cased key; the pointer refers into the static table, so
// it stays valid for the whole process.
const FlagSpec* specFor(std::string_view lowered) {
    for (const auto& f : flagSpecs())
        if (lowerKey(f.key) == lowered) return &f;
    return nullptr;
}

// Emits a value found in the file as it was written: a quoted text stays quoted, so
// "123" is not turned into a number for the next reader.
void emitValue(YAML::Emitter& e, const YAML::Node& n) {
    switch (n.Type()) {
        case YAML::NodeType::Sequence:
            if (n.Style() == YAML::EmitterStyle::Flow) e << YAML::Flow;
            e << YAML::BeginSeq;
            for (const auto& item : n) emitValue(e, item);
            e << YAML::EndSeq;
            return;
        case YAML::NodeType::Map:
            if (n.Style() == YAML::EmitterStyle::Flow) e << YAML::Flow;
            e << YAML::BeginMap;
            for (const auto& entry : n) {
                e << YAML::Key;
                emitValue(e, entry.first);
                e << YAML::Value;
                emitValue(e, entry.second);
            }
            e << YAML::EndMap;
            return;
        case YAML::NodeType::Scalar:
            // yaml-cpp tags a quoted scalar "!" and a plain one "?"; any other tag was written
            // explicitly, and streaming the node keeps it.
            if (n.Tag() == "!")
                e << YAML::DoubleQuoted << n.Scalar();
            else if (n.Tag() == "?")
                e << n.Scalar();
            else
                e << n;
            return;
        // Null and undefined nodes are written as null.
        default:
            e << YAML::Null;
    }
}

// Turns an unknown entry's value into YAML text for others; render loads that text again and
// re-emits it through emitValue.
std::string valueText(const YAML::Node& n) {
    YAML::Emitter e;
    emitValue(e, n);
    return e.c_str();
}

struct Parsed {
    std::map<std::string, std::string> known;
    std::map<std::string, std::string> others;
};

// Any failure rejects the whole file: a syntax error, a top level that is not a mapping, a key
// that is not a scalar, or a known key whose value is not a scalar or does not convert to its
// field's type.
Result<Parsed> parseConfig(const std::string& text) {
    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const YAML::Exception& e) {
        return Error{e.what()};
    }
    Parsed out;
    if (root.IsNull()) return out;  // an empty file
    if (!root.IsMap()) return Error{"the file is not a mapping of keys to values"};
    for (const auto& entry : root) {
        if (!entry.first.IsScalar()) return Error{"a key is not a plain text"};
        // Keys are lower-cased, so "Port" and "port" are one key and the later one wins; for
        // example Port: 80 followed by port: ~ leaves port absent.
        const std::string key = lowerKey(entry.first.Scalar());
        const YAML::Node& value = entry.second;
        const FlagSpec* spec = specFor(key);
        if (!spec) {
            // A null value under an unknown key is kept as well, and it is written back as null.
            out.others[key] = valueText(value);
            continue;
        }
        if (value.IsNull()) {
            out.known.erase(key);  // null counts as absent, as if the key were not there
            continue;
        }
        if (!value.IsScalar()) return Error{common::format("key %s: the value is not a single value", key)};
        // The value is converted into a throwaway ParamsI only to test its type; the text itself
        // is what is kept.
        ParamsI probe;
        if (auto ok = setFromText(probe, *spec, value.Scalar()); !ok)
            return Error{common::format("key %s: %s", key, ok.error().text)};
        out.known[key] = value.Scalar();
    }
    return out;
}

Result<std::string> readWhole(const fs::path& path) {
    // Binary mode hands the bytes to the YAML parser exactly as they are on disk.
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error{std::strerror(errno)};
    std::ostringstream buf;
    buf << in.rdbuf();
    // bad() catches a read that failed part way; an empty file is not an error and gives an empty
    // text, which parseConfig treats as no values.
    if (in.bad()) return Error{std::strerror(errno)};
    return buf.str();
}

// Every known key is written even when the file lacked it, with its value from p; the set merges
// both key lists, so the output is ordered by lower-case key and each key appears once.
std::string render(const ParamsI& p, const std::map<std::string, std::string>& others) {
    std::map<std::string, const FlagSpec*> known;
    for (const auto& f : flagSpecs()) known[lowerKey(f.key)] = &f;
    std::set<std::string> keys;
    for (const auto& [k, _] : known) keys.insert(k);
    for (const auto& [k, _] : others) keys.insert(k);

    YAML::Emitter e;
    e << YAML::BeginMap;
    for (const auto& key : keys) {
        e << YAML::Key << key << YAML::Value;
        if (auto it = known.find(key); it != known.end()) {
            // Texts are always quoted, so that a port or a password of digits stays a text.
            std::visit(
                [&](auto member) {
                    using T = std::remove_cvref_t<decltype(p.*member)>;
                    if constexpr (std::is_same_v<T, std::string>)
                        e << YAML::DoubleQuoted << p.*member;
                    else if constexpr (std::is_same_v<T, bool>)
                        e << p.*member;
                    else
                        e << static_cast<long long>(p.*member);
                },
                it->second->field);
            continue;
        }
        // others holds YAML text made by valueText or ensureSecret; loading and re-emitting it
        // keeps the quoting the entry had.
        emitValue(e, YAML::Load(others.at(key)));
    }
    e << YAML::EndMap;
    return std::string(e.c_str()) + "\n";
}

// The file a write must replace: the target of a symbolic link, so the link survives.
fs::path writeTarget(const fs::path& path) {
    std::error_code ec;
    // fs::canonical resolves the whole chain of links; when it fails, for example on a link to a
    // missing file, the link path itself is returned and the rename replaces the link.
    if (fs::is_symlink(path, ec)) {
        const fs::path resolved = fs::canonical(path, ec);
        if (!ec) return resolved;
    }
    return path;
}

// Writes `content` to a temporary file in the target's directory and renames it over the
// target, so a crash or a full disk never leaves a half-written configuration.
Result<void> writeAtomically(const fs::path& target, const std::string& content) {
    // The temporary file sits in the target's directory so the rename stays within one file
    // system; a bare file name uses the working directory.
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::random_device rd;
    // Two random_device draws make it unlikely that the hidden name meets a leftover temporary
    // file or one from another writer.
    const std::string name =
        "." + platform::fromNative(target.filename()) + "." + std::to_string(rd()) + std::to_string(rd()) + ".tmp";
    const fs::path tmp = dir / platform::toNative(name);
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return Error{std::strerror(errno)};
        std::error_code ec;
        // Permissions are narrowed before any content is written, so the passwords never sit in a
        // file with wider rights; on failure the empty temporary file is removed.
        fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
        if (ec) {
            out.close();
            fs::remove(tmp, ec);
            return fsError(ec);
        }
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        // The stream state after flush covers failures of both write and flush; errno is read
        // before close and remove run.
        if (!out) {
            const Error e{std::strerror(errno)};
            out.close();
            fs::remove(tmp, ec);
            return e;
        }
    }
    // The block above has already closed the stream, so all content is in the file before it
    // replaces the target; on failure the temporary file is removed and the target keeps its old
    // content.
    if (auto moved = platform::renameReplacing(platform::fromNative(tmp), platform::fromNative(target)); !moved) {
        std::error_code ec;
        fs::remove(tmp, ec);
        return moved.error();
    }
    return {};
}

std::optional<std::string> storedSecret(const std::map<std::string, std::string>& others,
                                        const std::string& lowered) {
    const auto it = others.find(lowered);
    if (it == others.end()) return std::nullopt;
    try {
        const YAML::Node value = YAML::Load(it->second);
        // Only a non-empty scalar counts; an empty text, a list, a map or text that does not parse
        // all read as no secret.
        if (value.IsScalar() && !value.Scalar().empty()) return value.Scalar();
    } catch (const YAML::Exception&) {
    }
    return std::nullopt;
}

}  // namespace

void Config::load(const std::string& path) {
    std::scoped_lock lock(mutex_);
    path_ = path;
    // Start-up enters the root directory after this; later saves must reach the file that
    // was read, not a namesake in the new working directory.
    if (!path.empty()) {
        std::error_code ec;
        const fs::path abs = fs::absolute(platform::toNative(path), ec);
        if (!ec) path_ = platform::fromNative(abs);
    }
    // Every field is reset before any early return, so nothing from a previous load survives, and
    // a missing or non-YAML file leaves the config writable with no values.
    writable_ = true;
    written_.reset();
    known_.clear();
    others_.clear();
    if (!isYaml(path)) return;  // the write reports the format

    const fs::path native = platform::toNative(path);
    auto refuse = [&](const std::string& why) {
        writable_ = false;
        common::println(common::format(
            "config file %s cannot be used (%s): its values are ignored and it is left unchanged", path, why));
    };
    std::error_code ec;
    const auto st = fs::status(native, ec);
    // Checked before ec, because a missing file may also set ec; a missing file only means there
    // is nothing to read, and a later write creates it.
    if (st.type() == fs::file_type::not_found) return;
    if (ec) return refuse(ec.message());
    if (fs::is_directory(st)) return refuse("it is a directory");
    auto text = readWhole(native);
    if (!text) return refuse(text.error().text);
    auto parsed = parseConfig(*text);
    if (!parsed) return refuse(parsed.error().text);
    // Values are taken only when the whole file has parsed, so a rejected file contributes none.
    known_ = std::move(parsed->known);
    others_ = std::move(parsed->others);
}

std::optional<std::string> Config::value(std::string_view key) const {
    std::scoped_lock lock(mutex_);
    // Only known keys are answered here; unknown entries are reached through secret.
    if (auto it = known_.find(lowerKey(key)); it != known_.end()) return it->second;
    return std::nullopt;
}

bool Config::writable() const {
    std::scoped_lock lock(mutex_);
    return writable_;
}

// The caller holds mutex_; the refusal and the format are both checked before anything on disk is
// touched.
Result<void> Config::writeLocked(const ParamsI& p) {
    if (!writable_) return Error{common::format("config file %s was not usable and is left unchanged", path_)};
    if (!isYaml(path_)) {
        const std::string ext = platform::fromNative(platform::toNative(path_).extension());
        return Error{common::format("unsupported config file type \"%s\"", ext)};
    }
    auto done = writeAtomically(writeTarget(platform::toNative(path_)), render(p, others_));
    // written_ changes only on success, so ensureSecret rewrites with settings that are known to
    // have reached the file.
    if (done) written_ = p;
    return done;
}

std::optional<std::string> Config::secret(std::string_view key) const {
    std::scoped_lock lock(mutex_);
    return storedSecret(others_, lowerKey(key));
}

std::string Config::ensureSecret(std::string_view key, const std::function<std::string()>& make) {
    std::scoped_lock lock(mutex_);
    const std::string lowered = lowerKey(key);
    // An existing non-empty secret is returned without calling make, so repeated calls give the
    // same text.
    if (auto stored = storedSecret(others_, lowered)) return *stored;
    // make runs while the lock is held, so it must not call back into this Config: the mutex is
    // not recursive.
    std::string made = make();
    if (made.empty()) return made;
    YAML::Emitter e;
    // The secret is stored as double-quoted YAML text, the form others holds, so storedSecret and
    // render read it back as a text even when it is all digits.
    e << YAML::DoubleQuoted << made;
    others_[lowered] = e.c_str();
    // Rewriting with the settings of the last write changes nothing but the new entry;
    // before any write the next one carries it.
    if (written_) (void)writeLocked(*written_);
    return made;
}

Result<void> Config::write(const ParamsI& p) {
    std::scoped_lock lock(mutex_);
    return writeLocked(p);
}

Result<void> Config::writeCurrent() {
    std::scoped_lock lock(mutex_);
    // params() is read while the lock is held, so a writer that runs later writes settings that
    // are at least as new.
    return writeLocked(*params());
}

Result<void> Config::create(const std::string& path, const ParamsI& p) {
    std::error_code ec;
    const fs::path native = platform::toNative(path);
    // symlink_status treats a dangling link as existing, so create never writes through a link.
    const auto st = fs::symlink_status(native, ec);
    if (st.type() != fs::file_type::not_found) {
        if (ec) return fsError(ec);
        return Error{common::format("config file %s already exists", path)};
    }
    // With an empty others map, a new file holds only the known keys.
    return writeAtomically(native, render(p, {}));
}

Config& config() {
    static auto* c = new Config;  // never destroyed: the settings endpoint may write at exit
    return *c;
}

// Errors here are dropped, including the one from a file refused by load.
void SyncConfigFromParams() { (void)config().writeCurrent(); }

}  // namespace corvane::run
