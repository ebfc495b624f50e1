#pragma once
// A deliberately plain HTTP/1.1 client for tests: one request per connection over a raw
// socket, so what goes over the wire is exactly what the test wrote.
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::testing {

struct HttpResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
    std::string body;                                          // de-chunked

    std::string header(const std::string& lowerName) const;  // first value or ""
    std::vector<std::string> headerAll(const std::string& lowerName) const;
    nlohmann::json json() const { return nlohmann::json::parse(body); }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// While one lives, the requests of this thread leave from `address`, another loopback
// address such as "127.0.0.2", so that the server sees a client other than the host.
class ClientSource {
  public:
    explicit ClientSource(std::string address);
    ~ClientSource();
    ClientSource(const ClientSource&) = delete;
    ClientSource& operator=(const ClientSource&) = delete;

  private:
    std::string previous_;
};

// Sends one request to 127.0.0.1:port; adds Host, Content-Length (when a body is given)
// and Connection: close. Throws on a transport failure.
HttpResponse request(int port, const std::string& method, const std::string& target,
                     const std::string& body = "", const Headers& headers = {});

inline HttpResponse get(int port, const std::string& target, const Headers& headers = {}) {
    return request(port, "GET", target, "", headers);
}
inline HttpResponse postJson(int port, const std::string& target, const nlohmann::json& body,
                             const Headers& headers = {}) {
    Headers h = headers;
    h.emplace_back("Content-Type", "application/json");
    return request(port, "POST", target, body.dump(), h);
}

// Writes `raw` as it stands and reads until the server closes (or `ms` pass).
std::string rawExchange(int port, const std::string& raw, int ms = 5000);

// Parses one HTTP response from raw bytes (chunked or sized).
HttpResponse parseResponse(const std::string& raw);

// A multipart/form-data body; returns the body and sets `contentType`.
struct FormPart {
    std::string name, fileName, content, contentType;
};
std::string multipartBody(const std::vector<FormPart>& parts, std::string& contentType);

}  // namespace corvane::testing
