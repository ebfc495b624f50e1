#pragma once
// The JSON envelope of API answers and the one way a handler answers a failure.
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "http/context.hpp"

namespace corvane::request {

inline constexpr const char* kAccessDenied = "访问权限不足";

struct Response {
    int Code = 0;
    nlohmann::ordered_json Data;  // null when there is none; keys keep their order
    std::string Message;

    nlohmann::ordered_json toJson() const& {
        nlohmann::ordered_json j;
        j["code"] = Code;
        j["data"] = Data;
        j["message"] = Message;
        return j;
    }
    // A large listing is moved into the answer, not copied.
    nlohmann::ordered_json toJson() && {
        nlohmann::ordered_json j;
        j["code"] = Code;
        j["data"] = std::move(Data);
        j["message"] = std::move(Message);
        return j;
    }
};

// 200 with code 0, the data and an empty message.
inline void ok(http::Context& c, nlohmann::ordered_json data = nullptr) {
    c.json(200, Response{0, std::move(data), ""}.toJson());
}

// 400 with code 1, data null and the error's text. The handler returns right after.
inline void errorResponse(http::Context& c, const Error& e) {
    c.json(400, Response{1, nullptr, e.text}.toJson());
}

// A guard's refusal: a bare {"message": ...} with its status, and the chain ends.
inline void refuse(http::Context& c, int status, const std::string& message) {
    nlohmann::json j;
    j["message"] = message;
    c.json(status, j);
    c.abort();
}

}  // namespace corvane::request
