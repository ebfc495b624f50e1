/*
 * eventFrame builds server-sent event text as "event:NAME\ndata:JSON\n\n", writing a CR or LF in
 * the name as a backslash escape. EventStream writes a 200 response head with the event-stream
 * type, no-cache, and any header set on the context before it was built. Each event is flushed as
 * soon as it is sent, before the response ends.
 */
#include "request/event_stream.hpp"

#include <gtest/gtest.h>

#include "unit/support/loopback.hpp"

using corvane::request::eventFrame;
using corvane::request::EventStream;

TEST(EventFrame, WritesNameAndCompactDataAndEscapesLineBreaksInTheName) {
    EXPECT_EQ(eventFrame("start", R"({"a":1})"), "event:start\ndata:{\"a\":1}\n\n");
    // The escapes keep a line break in the name from ending the event line early.
    EXPECT_EQ(eventFrame("a\nb\rc", "null"), "event:a\\nb\\rc\ndata:null\n\n");
}

TEST(EventStream, SendsHeadersThenEachEventAsItIsWritten) {
    corvane::testing::Loopback lb("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n");
    // A header set before the EventStream is built still reaches the response head.
    lb.ctx->setHeader("Content-Disposition", "attachment");
    EventStream es(*lb.ctx);

    // Keys of a map in byte order, fields of a record as declared, <>& escaped.
    nlohmann::json map = {{"z", 1}, {"a", "<b>"}};
    nlohmann::ordered_json rec;
    rec["z"] = 1;
    rec["a"] = 2;
    ASSERT_TRUE(es.send("map", map));
    const std::string first = eventFrame("map", R"({"a":"\u003cb\u003e","z":1})");
    // The event arrives before the answer ends: it was flushed.
    const std::string head = lb.readAtLeast(1);
    std::string got = head;
    while (got.find(first) == std::string::npos) got += lb.readAtLeast(1);

    ASSERT_TRUE(es.send("rec", rec));
    got += lb.finish();
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(got.find("Content-Type: text/event-stream\r\n"), std::string::npos);
    EXPECT_NE(got.find("Cache-Control: no-cache\r\n"), std::string::npos);
    EXPECT_NE(got.find("Content-Disposition: attachment\r\n"), std::string::npos);
    // ordered_json keeps insertion order, so z stays before a.
    EXPECT_NE(got.find(eventFrame("rec", R"({"z":1,"a":2})")), std::string::npos);
}
