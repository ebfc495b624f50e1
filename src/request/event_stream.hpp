#pragma once
// The event-stream answer of long operations (zip, unzip, image tools): one event per
// step, each flushed to the browser as soon as it is written.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/context.hpp"

namespace corvane::request {

// One event as it goes on the wire: "event:" name, "data:" compact JSON, a blank line.
// A line feed or carriage return inside the name is written as \n or \r.
std::string eventFrame(std::string_view name, const std::string& jsonText);

class EventStream {
  public:
    // Opens the answer: 200, "text/event-stream", Cache-Control "no-cache", plus any
    // header the caller set on `c` before. From here on failures are error events.
    explicit EventStream(http::Context& c);

    // Writes one event and flushes it. Maps (nlohmann::json) come out with their keys in
    // byte order, records (ordered_json) in their declared order. False once the browser
    // is gone; the operation may stop writing then.
    bool send(std::string_view name, const nlohmann::json& data);
    bool send(std::string_view name, const nlohmann::ordered_json& data);

  private:
    http::Context& c_;
};

}  // namespace corvane::request
