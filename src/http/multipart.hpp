#pragma once
// multipart/form-data, read as it arrives: part by part, each part's data in pieces,
// so that a body of any size passes through a buffer of fixed size.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace corvane::http {

// Fills up to n bytes of the body; 0 at its end.
using ByteSource = std::function<Result<std::size_t>(char* buf, std::size_t n)>;

struct PartHeader {
    std::string name;         // the form field
    std::string fileName;     // as sent; empty for a plain field
    std::string contentType;  // empty when not sent
};

class MultipartReader {
  public:
    // The boundary named by a Content-Type header; an error when the type is not
    // multipart/form-data or names no boundary.
    static Result<std::string> boundaryOf(std::string_view contentType);

    MultipartReader(ByteSource source, std::string boundary);

    // Moves to the next part, skipping what is left of the current one. None after the
    // closing boundary. Errors: a body that ends early or is not in this format.
    Result<std::optional<PartHeader>> next();

    // The next piece of the current part's data, valid until the next call; empty at
    // the end of the part.
    Result<std::string_view> read();

  private:
    Result<bool> fill();  // false at the end of the source
    Result<void> need(std::size_t n);

    ByteSource source_;
    std::string delimiter_;  // CR LF "--" boundary
    std::vector<char> buf_;
    std::size_t begin_ = 0, end_ = 0;
    bool sourceDone_ = false;
    bool started_ = false;   // the first boundary has been read
    bool inPart_ = false;    // data of a part is being read
    bool finished_ = false;  // the closing boundary has been read
};

// Bytes kept in memory up to a limit and the rest in a temporary file, which is removed
// with the object: how a form part is held when it cannot go where it belongs yet.
class SpooledData {
  public:
    explicit SpooledData(std::size_t memoryLimit);
    ~SpooledData();
    SpooledData(const SpooledData&) = delete;
    SpooledData& operator=(const SpooledData&) = delete;

    // Errors are the file system's messages.
    Result<void> append(std::string_view data);
    // Hands everything back in order, piece by piece; stops at the sink's first error.
    Result<void> replay(const std::function<Result<void>(std::string_view)>& sink);
    std::uint64_t size() const { return size_; }
    bool onDisk() const { return file_ != nullptr; }

  private:
    std::size_t limit_;
    std::string memory_;
    std::string path_;
    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0;
};

}  // namespace corvane::http
