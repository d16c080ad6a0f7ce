// The station's pages over real HTTP on loopback, through the module as kestrel-cli loads it:
// what a browser, a tool or an attacker on the network meets.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>

#include "web/WebService.h"

namespace {

std::unique_ptr<WebService> Start(const std::string& token = "") {
    WebOptions options;
    options.token = token;
    std::string error;
    auto pages = WebService::StartStation(options, &error);
    EXPECT_TRUE(pages) << error;
    return pages;
}

int PortOf(const WebService& pages) {
    const std::string url = pages.Url();
    return std::stoi(url.substr(url.rfind(':') + 1));
}

void Feed(WebService& pages, int from, int to) {
    for (int seq = from; seq <= to; ++seq)
        pages.OnEvent(
            R"({"v":1,"event":"warning","seq":)" + std::to_string(seq) +
            R"(,"time":"2026-12-08T10:00:00.000Z","station":"s","code":"x","message":""})");
}

}  // namespace

TEST(WebService, AnswersOnlyReadsFromItsOwnNamesWithItsHeaders) {
    auto pages = Start();
    ASSERT_TRUE(pages);
    httplib::Client client("127.0.0.1", PortOf(*pages));
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Security-Policy"), "default-src 'self'");
    EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
    EXPECT_NE(page->body.find("/kestrel.js"), std::string::npos);
    EXPECT_EQ(client.Head("/api/v1/state")->status, 200);
    EXPECT_EQ(client.Post("/", "x", "text/plain")->status, 405);
    EXPECT_EQ(client.Delete("/api/v1/state")->status, 405);
    EXPECT_EQ(client.Get("/", {{"Host", "attacker.example:80"}})->status, 421);
    EXPECT_EQ(client.Get("/", {{"Host", "localhost:1234"}})->status, 200);
}

TEST(WebService, TokenRulesBeyondLoopback) {
    WebOptions options;
    std::string error;
    EXPECT_FALSE(ParseWebOptions("0.0.0.0:8080", "", &options, &error));
    EXPECT_NE(error.find("--web-token-file"), std::string::npos) << error;
    const std::string file = ::testing::TempDir() + "/token";
    std::ofstream(file) << "short\n";
    EXPECT_FALSE(ParseWebOptions("0.0.0.0:8080", file, &options, &error));
    std::ofstream(file) << "0123456789abcdef-token\n";
    ASSERT_TRUE(ParseWebOptions("0.0.0.0:8080", file, &options, &error)) << error;
    EXPECT_EQ(options.token, "0123456789abcdef-token");

    auto pages = Start(options.token);
    ASSERT_TRUE(pages);
    httplib::Client client("127.0.0.1", PortOf(*pages));
    EXPECT_EQ(client.Get("/api/v1/state")->status, 401);
    EXPECT_EQ(
        client.Get("/api/v1/state", {{"Authorization", "Bearer wrong-token-0123456"}})->status,
        401);
    EXPECT_EQ(
        client.Get("/api/v1/state", {{"Authorization", "Bearer 0123456789abcdef-token"}})->status,
        200);
    // The page takes the token once, as a cookie, and drops it from its address.
    auto once = client.Get("/?token=0123456789abcdef-token");
    EXPECT_EQ(once->status, 303);
    const std::string cookie = once->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_EQ(client.Get("/api/v1/state", {{"Cookie", cookie.substr(0, cookie.find(';'))}})->status,
              200);
    EXPECT_EQ(client.Get("/api/v1/state?token=0123456789abcdef-token")->status, 401);
}

TEST(WebService, EventStreamReplaysAfterLastEventIdWithoutDuplicates) {
    auto pages = Start();
    ASSERT_TRUE(pages);
    Feed(*pages, 1, 5);
    httplib::Client client("127.0.0.1", PortOf(*pages));
    std::string stream;
    // Reads until the sixth event has come, fed after the client connected.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Feed(*pages, 6, 6);
    });
    auto reply = client.Get("/api/v1/events", {{"Last-Event-ID", "3"}},
                            [&](const char* data, std::size_t length) {
                                stream.append(data, length);
                                return stream.find("id: 6\n") == std::string::npos;
                            });
    later.join();
    EXPECT_EQ(stream.find("id: 3\n"), std::string::npos);
    for (const char* id : {"id: 4\n", "id: 5\n", "id: 6\n"}) {
        const std::size_t at = stream.find(id);
        ASSERT_NE(at, std::string::npos) << stream;
        EXPECT_EQ(stream.find(id, at + 1), std::string::npos) << "twice: " << id;
    }
    EXPECT_NE(stream.find("data: {\"v\":1,\"event\":\"warning\",\"seq\":4,"), std::string::npos);
}
