/*
 * Builds server-sent event frames and writes them through the request context. The constructor
 * sets the no-cache header and starts the stream; each send serializes its JSON compactly, frames
 * it and writes the frame in one call.
 */
#include "request/event_stream.hpp"

#include "common/json.hpp"

namespace corvane::request {

std::string eventFrame(std::string_view name, const std::string& jsonText) {
    std::string out = "event:";
    // A raw line break in the name would end the "event:" line and begin another field, so both
    // are written escaped, keeping the name on one line.
    for (const char ch : name) {
        if (ch == '\n')
            out += "\\n";
        else if (ch == '\r')
            out += "\\r";
        else
            out += ch;
    }
    out += "\ndata:";
    out += jsonText;
    out += "\n\n";
    return out;
}

EventStream::EventStream(http::Context& c) : c_(c) {
    c_.setHeader("Cache-Control", "no-cache");
    c_.startStream(200, "text/event-stream");
}

bool EventStream::send(std::string_view name, const nlohmann::json& data) {
    return c_.write(eventFrame(name, common::dumpJson(data)));
}

bool EventStream::send(std::string_view name, const nlohmann::ordered_json& data) {
    return c_.write(eventFrame(name, common::dumpJson(data)));
}

}  // namespace corvane::request
