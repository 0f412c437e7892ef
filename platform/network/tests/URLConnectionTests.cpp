#include "platform/network/URLConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "platform/foundation/RunLoop.h"
#include "platform/network/HTTPCookie.h"
#include "platform/network/NetworkErrors.h"
#include "testsupport/DigestVerifier.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/MainLoopWait.h"
#include "testsupport/PeerRequirement.h"

namespace {

using net::URLConnection;
using net::URLRequest;
using testsupport::Conn;
using testsupport::Server;

ns::Ref<URLRequest> request(const std::string& url) { return URLRequest::requestWithURL(ns::URL::URLWithString(url), 0, 10); }

std::string gzip(const std::string& in) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, in.size()), '\0');
    z.next_in = (Bytef*)in.data();
    z.avail_in = (uInt)in.size();
    z.next_out = (Bytef*)out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

using testsupport::digestParams;
using testsupport::md5hex;

class Recorder : public net::URLConnectionDelegate {
public:
    ns::Ref<URLRequest> connectionWillSendRequest(URLConnection& c, URLRequest& r,
                                                  const net::HTTPURLResponse* redirect) override {
        events.push_back("redirect " + std::to_string(redirect ? redirect->statusCode() : 0));
        threads.push_back(std::this_thread::get_id());
        if (refuseRedirects) return nullptr;
        return ns::Ref<URLRequest>(&r);
    }
    void connectionDidReceiveResponse(URLConnection&, const net::HTTPURLResponse& r) override {
        events.push_back("response " + std::to_string(r.statusCode()));
        threads.push_back(std::this_thread::get_id());
        response = ns::Ref<net::HTTPURLResponse>(const_cast<net::HTTPURLResponse*>(&r));
    }
    void connectionDidReceiveData(URLConnection&, const ns::Data& d) override {
        body += d.view();
        threads.push_back(std::this_thread::get_id());
    }
    void connectionDidFinishLoading(URLConnection&) override {
        events.push_back("finish");
        threads.push_back(std::this_thread::get_id());
        done = true;
    }
    void connectionDidFailWithError(URLConnection&, const ns::Error& e) override {
        events.push_back("fail");
        error = ns::Ref<ns::Error>(const_cast<ns::Error*>(&e));
        done = true;
    }
    std::vector<std::string> events;
    std::vector<std::thread::id> threads;
    ns::Ref<net::HTTPURLResponse> response;
    std::string body;
    ns::Ref<ns::Error> error;
    bool refuseRedirects = false;
    std::atomic<bool> done{false};
};

class URLConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        net::HTTPReadStream::closeIdleConnections();
        net::HTTPCookieStorage::sharedHTTPCookieStorage().removeAllCookies();
    }
    void TearDown() override { net::HTTPReadStream::closeIdleConnections(); }
};

TEST_F(URLConnectionTest, DeliversOnTheRunLoopItWasStartedFrom) {
    Server server([](Conn& c) {
        while (auto r = c.readRequest()) c.respond(200, "from a worker", "Content-Type: text/plain; charset=UTF-8\r\n");
    });
    auto rec = ns::make<Recorder>();
    std::thread::id worker;
    std::thread t([&] {
        worker = std::this_thread::get_id();
        auto c = URLConnection::connectionWithRequest(request(server.url("/")), rec);
        ns::RunLoop::current()->runUntil([&] { return rec->done.load(); }, testsupport::kEventWaitSeconds);
    });
    t.join();
    ASSERT_TRUE(rec->done);
    EXPECT_EQ(rec->body, "from a worker");
    ASSERT_TRUE(rec->response);
    EXPECT_EQ(rec->response->MIMEType(), "text/plain");
    EXPECT_EQ(rec->response->textEncodingName(), "utf-8");
    EXPECT_EQ(rec->response->expectedContentLength(), 13);
    for (auto id : rec->threads) EXPECT_EQ(id, worker);
    EXPECT_EQ(rec->events.back(), "finish");
}

TEST_F(URLConnectionTest, SynchronousSendAndStatusErrorsAreResponses) {
    Server server([](Conn& c) {
        while (auto r = c.readRequest()) {
            if (r->target == "/missing") c.respond(404, "nope");
            else c.respond(200, r->method + " " + r->body);
        }
    });
    auto req = request(server.url("/echo"));
    req->setHTTPMethod("POST");
    req->setHTTPBody(ns::Data::make("caf\xc3\xa9"));
    ns::Ref<net::HTTPURLResponse> resp;
    ns::Ref<ns::Error> err;
    auto data = URLConnection::sendSynchronousRequest(*req, &resp, &err);
    ASSERT_TRUE(data) << ns::describe(err);
    EXPECT_EQ(data->view(), "POST caf\xc3\xa9");
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->statusCode(), 200);

    data = URLConnection::sendSynchronousRequest(*request(server.url("/missing")), &resp, &err);
    ASSERT_TRUE(data);
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->statusCode(), 404);
    EXPECT_EQ(data->view(), "nope");
}

TEST_F(URLConnectionTest, RedirectsAreFollowedWithTheRightMethod) {
    Server server(Server::eachRequest([](const testsupport::Request& r) {
        if (r.target == "/post302") return Server::reply(302, "", "Location: /landing\r\n");
        if (r.target == "/post307") return Server::reply(307, "moved", "Location: /landing\r\n");
        if (r.target == "/loop") return Server::reply(302, "", "Location: /loop\r\n");
        return Server::reply(200, "landed " + r.method);
    }));
    auto seen = [&] {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target + " [" + r.body + "]");
        return out;
    };
    auto post = request(server.url("/post302"));
    post->setHTTPMethod("POST");
    post->setHTTPBody(ns::Data::make("x=1"));
    ns::Ref<net::HTTPURLResponse> resp;
    ns::Ref<ns::Error> err;
    auto data = URLConnection::sendSynchronousRequest(*post, &resp, &err);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->view(), "landed GET");
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->URL()->absoluteText(), server.url("/landing"));

    post->setURL(ns::URL::URLWithString(server.url("/post307")));
    data = URLConnection::sendSynchronousRequest(*post, &resp, &err);
    EXPECT_EQ(data->view(), "landed POST");
    ASSERT_EQ(seen().size(), 4u);
    EXPECT_EQ(seen()[3], "POST /landing [x=1]");
    EXPECT_EQ(seen()[1], "GET /landing []");
    // Redirects reused one connection.
    EXPECT_EQ(server.connections(), 1);

    data = URLConnection::sendSynchronousRequest(*request(server.url("/loop")), &resp, &err);
    EXPECT_FALSE(data);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code(), net::kErrorRedirectLoop);
    // The first request and exactly the allowed number of redirects went out.
    const auto all = seen();
    EXPECT_EQ(std::count(all.begin(), all.end(), "GET /loop []"), URLConnection::kMaxRedirects + 1);
}

TEST_F(URLConnectionTest, DelegateMayRefuseARedirect) {
    Server server([](Conn& c) {
        while (auto r = c.readRequest()) c.respond(301, "see elsewhere", "Location: http://elsewhere.invalid/\r\n");
    });
    auto rec = ns::make<Recorder>();
    rec->refuseRedirects = true;
    auto c = URLConnection::connectionWithRequest(request(server.url("/")), rec);
    ns::RunLoop::current()->runUntil([&] { return rec->done.load(); }, testsupport::kEventWaitSeconds);
    ASSERT_EQ(rec->events.size(), 3u);
    EXPECT_EQ(rec->events[0], "redirect 301");
    EXPECT_EQ(rec->events[1], "response 301");
    EXPECT_EQ(rec->body, "see elsewhere");
}

TEST_F(URLConnectionTest, CallersCredentialsAndCookiesStayWithTheirOrigin) {
    Server b(Server::eachRequest([](const testsupport::Request&) {
        return Server::reply(401, "who?", "WWW-Authenticate: Basic realm=\"B\"\r\n");
    }));
    std::string bPort = std::to_string(b.port());
    // Another host, and the same host on another port.
    for (std::string to : {"http://localhost:" + bPort + "/x", "http://127.0.0.1:" + bPort + "/x"}) {
        Server a(Server::eachRequest([&](const testsupport::Request&) { return Server::reply(307, "", "Location: " + to + "\r\n"); }));
        auto req = request(a.url("/start"));
        req->setValueForHTTPHeaderField("Basic dXNlcjpwYXNz", "Authorization");
        req->setValueForHTTPHeaderField("caller=secret", "Cookie");
        req->setCredentials("user", "pass");
        ns::Ref<net::HTTPURLResponse> resp;
        ns::Ref<ns::Error> err;
        auto data = URLConnection::sendSynchronousRequest(*req, &resp, &err);
        ASSERT_TRUE(data) << ns::describe(err);
        // B's challenge is the answer: nothing was left to answer it with.
        ASSERT_TRUE(resp);
        EXPECT_EQ(resp->statusCode(), 401);
        const auto atB = b.requests();
        ASSERT_EQ(atB.size(), 1u) << to;
        EXPECT_EQ(atB[0].header("Authorization"), "") << to;
        EXPECT_EQ(atB[0].header("Cookie"), "") << to;
        b.clearRequests();
    }
}

TEST_F(URLConnectionTest, CookiesAreStoredAndSent) {
    Server server(Server::eachRequest([](const testsupport::Request& r) {
        return r.target == "/login" ? Server::reply(200, "hi", "Set-Cookie: session=s1; Path=/\r\nSet-Cookie: pref=dark\r\n")
                                    : Server::reply(200, "again");
    }));
    // The cookies the last request sent; "none" when none was sent.
    const auto cookieSeen = [&] {
        auto seen = server.requests();
        return seen.empty() ? std::string("none") : seen.back().header("Cookie");
    };
    ns::Ref<net::HTTPURLResponse> resp;
    ns::Ref<ns::Error> err;
    URLConnection::sendSynchronousRequest(*request(server.url("/login")), &resp, &err);
    URLConnection::sendSynchronousRequest(*request(server.url("/next")), &resp, &err);
    EXPECT_EQ(cookieSeen(), "session=s1; pref=dark");
    // A stored cookie a caller made that would read as other pairs, or whose
    // value ends the field: the load fails before anything is sent, naming
    // the cookie or the field; without it, the others go again.
    for (const auto& [value, says] : std::vector<std::pair<std::string, std::string>>{
             {"x; admin=1", "The request cannot be sent: the value of the cookie \"forged\" holds a \";\""},
             {"x\r\nX-Forged: 1",
              "The request cannot be sent: the value of the header field \"Cookie\" holds a CR, LF or NUL character"}}) {
        auto& storage = net::HTTPCookieStorage::sharedHTTPCookieStorage();
        storage.setCookie(net::HTTPCookie::make("forged", value, "127.0.0.1", "/"));
        server.clearRequests();
        auto refused = URLConnection::sendSynchronousRequest(*request(server.url("/next")), &resp, &err);
        EXPECT_FALSE(refused);
        ASSERT_TRUE(err);
        EXPECT_EQ(err->code(), net::kErrorRequestCannotBeSent);
        EXPECT_EQ(err->localizedDescription(), says);
        EXPECT_EQ(cookieSeen(), "none");
        storage.deleteCookie(*net::HTTPCookie::make("forged", "", "127.0.0.1", "/"));
        err = nullptr;
        auto data = URLConnection::sendSynchronousRequest(*request(server.url("/next")), &resp, &err);
        ASSERT_TRUE(data) << ns::describe(err);
        EXPECT_EQ(cookieSeen(), "session=s1; pref=dark");
    }
    // The logout helper removes them for the site.
    net::HTTPCookieStorage::sharedHTTPCookieStorage().deleteCookiesForURL(*ns::URL::URLWithString(server.url("/")));
    URLConnection::sendSynchronousRequest(*request(server.url("/next")), &resp, &err);
    EXPECT_EQ(cookieSeen(), "");
}

TEST_F(URLConnectionTest, GzipBodiesAreInflated) {
    std::string text(20000, 'z');
    Server server([&](Conn& c) {
        while (auto r = c.readRequest()) {
            EXPECT_NE(r->header("Accept-Encoding").find("gzip"), std::string::npos);
            std::string z = gzip(text);
            c.write("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n");
            // Two chunks, split inside the gzip data.
            char size[32];
            snprintf(size, sizeof size, "%zx\r\n", z.size() / 2);
            c.write(size + z.substr(0, z.size() / 2) + "\r\n");
            snprintf(size, sizeof size, "%zx\r\n", z.size() - z.size() / 2);
            c.write(size + z.substr(z.size() / 2) + "\r\n0\r\n\r\n");
        }
    });
    ns::Ref<net::HTTPURLResponse> resp;
    ns::Ref<ns::Error> err;
    auto data = URLConnection::sendSynchronousRequest(*request(server.url("/")), &resp, &err);
    ASSERT_TRUE(data) << ns::describe(err);
    EXPECT_EQ(data->view(), text);
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->expectedContentLength(), -1);
}

TEST_F(URLConnectionTest, CompressedBodyThatIsNotOneWholeStreamIsAnError) {
    const std::string text = "the whole text, several times over; " + std::string(500, 'w') + " and its end";
    const std::string z = gzip(text);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n";
    Server server([&](Conn& c) {
        auto r = c.readRequest();
        if (!r) return;
        const std::string& t = r->target;
        if (t == "/cut-by-length")
            c.write(head + "Content-Length: 20\r\n\r\n" + z.substr(0, 20));
        else if (t == "/cut-by-close")
            c.write(head + "Connection: close\r\n\r\n" + z.substr(0, z.size() - 8));
        else if (t == "/cut-in-header")
            c.write(head + "Connection: close\r\n\r\n" + z.substr(0, 5));
        else if (t == "/empty-until-close")
            c.write(head + "Connection: close\r\n\r\n");
        else if (t == "/empty-chunked")
            c.write(head + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n0\r\n\r\n");
        else if (t == "/corrupt")
            c.write(head + "Content-Length: 9\r\nConnection: close\r\n\r\nnot gzip!");
        else if (t == "/no-body")
            c.write(head + "Content-Length: 0\r\nConnection: close\r\n\r\n");
        else if (t == "/no-content")
            c.write("HTTP/1.1 204 No Content\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n");
        else
            c.write(head + "Content-Length: " + std::to_string(z.size()) + "\r\nConnection: close\r\n\r\n" + z);
    });
    struct Row {
        const char* path;
        const char* method;
        long code;  // 0: loads
        std::string body;
    };
    const Row rows[] = {
        {"/cut-by-length", "GET", net::kErrorBadServerResponse, ""},
        {"/cut-by-close", "GET", net::kErrorBadServerResponse, ""},
        {"/cut-in-header", "GET", net::kErrorBadServerResponse, ""},
        {"/empty-until-close", "GET", net::kErrorBadServerResponse, ""},
        {"/empty-chunked", "GET", net::kErrorBadServerResponse, ""},
        {"/corrupt", "GET", net::kErrorBadServerResponse, ""},
        {"/whole", "GET", 0, text},
        {"/no-body", "GET", 0, ""},
        {"/no-content", "GET", 0, ""},
        {"/whole", "HEAD", 0, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.path);
        auto req = request(server.url(row.path));
        req->setHTTPMethod(row.method);
        ns::Ref<net::HTTPURLResponse> resp;
        ns::Ref<ns::Error> err;
        auto data = URLConnection::sendSynchronousRequest(*req, &resp, &err);
        if (row.code) {
            EXPECT_FALSE(data);
            ASSERT_TRUE(err);
            EXPECT_EQ(err->code(), row.code);
            continue;
        }
        ASSERT_TRUE(data) << ns::describe(err);
        EXPECT_EQ(data->view(), row.body);
    }
}

TEST_F(URLConnectionTest, MethodOrHeaderFieldThatIsNotValidHTTPFailsBeforeConnecting) {
    std::atomic<int> injected{0};
    Server server([&](Conn& c) {
        while (auto r = c.readRequest()) {
            if (r->has("X-Injected")) ++injected;
            if (!c.respond(200, r->method + " " + r->target)) return;
        }
    });
    struct Row {
        const char* name;
        std::string method, field, value;
        std::string refusal;  // "" when the load goes through
    };
    const std::string bad = "The request cannot be sent: ";
    const std::vector<Row> rows = {
        {"method writing a field", "GET /x HTTP/1.1\r\nX-Injected: 1\r\nX-Pad:", "", "",
         bad + "the method \"GET /x HTTP/1.1\\r\\nX-Injected: 1\\r\\nX-Pad:\" is not an HTTP token"},
        {"method changing the target", "GET /other", "", "", bad + "the method \"GET /other\" is not an HTTP token"},
        {"value with CR LF", "GET", "X-Note", "a\r\nX-Injected: 1",
         bad + "the value of the header field \"X-Note\" holds a CR, LF or NUL character"},
        {"value with a NUL", "GET", "X-Note", std::string("a\0b", 3),
         bad + "the value of the header field \"X-Note\" holds a CR, LF or NUL character"},
        {"name with a blank", "GET", "X Note", "1", bad + "the header field name \"X Note\" is not an HTTP token"},
        {"name with a quote and a backslash", "GET", "X\"N\\ote", "1",
         bad + "the header field name \"X\\\"N\\\\ote\" is not an HTTP token"},
        {"name in non-ASCII text", "GET", "Not\xc3\xa9", "1",
         bad + "the header field name \"Not\\xc3\\xa9\" is not an HTTP token"},
        {"name of many bytes", "GET", std::string(100, '\x01'), "1",
         bad + "the header field name \"" + [] {
             std::string shown;
             for (int i = 0; i < 64; ++i) shown += "\\x01";
             return shown;
         }() + "...\" is not an HTTP token"},
        {"valid token method and field", "PROPFIND", "X-Note", "a\tb", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int before = server.connections();
        auto req = request(server.url("/x"));
        req->setHTTPMethod(row.method);
        if (!row.field.empty()) req->setValueForHTTPHeaderField(row.value, row.field);
        ns::Ref<net::HTTPURLResponse> resp;
        ns::Ref<ns::Error> err;
        auto data = URLConnection::sendSynchronousRequest(*req, &resp, &err);
        if (row.refusal.empty()) {
            ASSERT_TRUE(data) << ns::describe(err);
            EXPECT_EQ(data->view(), row.method + " /x");
            continue;
        }
        EXPECT_FALSE(data);
        EXPECT_FALSE(resp);
        ASSERT_TRUE(err);
        EXPECT_EQ(err->code(), net::kErrorRequestCannotBeSent);
        EXPECT_EQ(err->localizedDescription(), row.refusal);
        EXPECT_EQ(server.connections(), before);
    }
    EXPECT_EQ(injected.load(), 0);
}

TEST_F(URLConnectionTest, BodiesPastTheLimitFailTheLoad) {
    std::string zeros(2 << 20, '\0');
    std::string bomb = gzip(zeros);
    Server server([&](Conn& c) {
        while (auto r = c.readRequest()) {
            if (r->target == "/bomb") {
                if (!c.respond(200, bomb, "Content-Encoding: gzip\r\n")) return;
                continue;
            }
            // A body that never ends (gives up after 64 MiB, or when the
            // client goes away).
            bool ok = c.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
            std::string piece(65536, 'e');
            for (int i = 0; ok && i < 1024; ++i) ok = c.write(piece);
            return;
        }
    });
    auto load = [&](const std::string& path, uint64_t limit, ns::Ref<ns::Error>* err) {
        auto req = request(server.url(path));
        req->setMaxResponseLength(limit);
        ns::Ref<net::HTTPURLResponse> resp;
        return URLConnection::sendSynchronousRequest(*req, &resp, err);
    };
    for (const char* path : {"/bomb", "/endless"}) {
        ns::Ref<ns::Error> err;
        EXPECT_FALSE(load(path, 1 << 20, &err)) << path;
        ASSERT_TRUE(err) << path;
        EXPECT_EQ(err->code(), net::kErrorDataLengthExceedsMaximum) << path;
        EXPECT_EQ(err->localizedDescription(), "The response body is larger than the limit of 1048576 bytes");
    }
    ns::Ref<ns::Error> err;
    auto whole = load("/bomb", 2 << 20, &err);
    ASSERT_TRUE(whole) << ns::describe(err);
    EXPECT_EQ(whole->length(), zeros.size());
}

TEST_F(URLConnectionTest, BasicAndDigestChallengesAreAnswered) {
    const std::string realm = "test realm", nonce = "abc123nonce";
    std::atomic<int> basicOK{0}, digestOK{0};
    Server server([&](Conn& c) {
        while (auto r = c.readRequest()) {
            std::string auth = r->header("Authorization");
            if (r->target == "/basic") {
                if (auth == "Basic " + std::string("dXNlcjpwYXNz")) {  // user:pass
                    ++basicOK;
                    c.respond(200, "basic ok");
                } else {
                    c.respond(401, "who?", "WWW-Authenticate: Basic realm=\"" + realm + "\"\r\n");
                }
                continue;
            }
            if (auth.rfind("Digest ", 0) == 0) {
                auto p = digestParams(auth);
                std::string ha1 = md5hex(p["username"] + ":" + realm + ":" + "secret");
                std::string ha2 = md5hex(r->method + ":" + p["uri"]);
                std::string expect = md5hex(ha1 + ":" + nonce + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
                if (p["response"] == expect && p["uri"] == r->target && p["nonce"] == nonce) {
                    ++digestOK;
                    c.respond(200, "digest ok");
                    continue;
                }
            }
            c.respond(401, "who?", "WWW-Authenticate: Digest realm=\"" + realm + "\", nonce=\"" + nonce +
                                       "\", qop=\"auth\", algorithm=MD5\r\nWWW-Authenticate: Basic realm=\"x\"\r\n");
        }
    });
    ns::Ref<net::HTTPURLResponse> resp;
    ns::Ref<ns::Error> err;
    std::string base = "http://user:pass@127.0.0.1:" + std::to_string(server.port());
    auto data = URLConnection::sendSynchronousRequest(*request(base + "/basic"), &resp, &err);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->view(), "basic ok");

    auto dreq = request(server.url("/digest?q=1"));
    dreq->setCredentials("mufasa", "secret");
    data = URLConnection::sendSynchronousRequest(*dreq, &resp, &err);
    ASSERT_TRUE(data);
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->statusCode(), 200);
    EXPECT_EQ(data->view(), "digest ok");
    EXPECT_EQ(digestOK.load(), 1);

    // Wrong credentials: one retry, then the 401 is the answer.
    dreq->setCredentials("mufasa", "wrong");
    data = URLConnection::sendSynchronousRequest(*dreq, &resp, &err);
    ASSERT_TRUE(data);
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->statusCode(), 401);
}

TEST_F(URLConnectionTest, CancelStopsCallbacksAndTimeoutFails) {
    Server server([](Conn& c) {
        c.readRequest();
        c.waitForClose(testsupport::kEventWaitSeconds);
    });
    auto rec = ns::make<Recorder>();
    auto c = URLConnection::connectionWithRequest(request(server.url("/")), rec);
    ns::RunLoop::current()->runMode(ns::RunLoop::kDefaultMode, 0.05);
    c->cancel();
    ns::RunLoop::current()->runMode(ns::RunLoop::kDefaultMode, 0.05);
    EXPECT_TRUE(rec->events.empty());

    auto req = request(server.url("/"));
    req->setTimeoutInterval(0.2);
    ns::Ref<net::HTTPURLResponse> resp;
    ns::Ref<ns::Error> err;
    EXPECT_FALSE(URLConnection::sendSynchronousRequest(*req, &resp, &err));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code(), net::kErrorTimedOut);
}

TEST_F(URLConnectionTest, ReusedConnectionDroppedByTheServerIsRetriedOnce) {
    Server server([](Conn& c) {
        // Answers one request per connection but says keep-alive, then drops
        // the connection as soon as the next request arrives.
        auto r = c.readRequest();
        c.respond(200, "answer " + std::to_string(c.index()));
        c.readRequest();
        c.reset();
    });
    ns::Ref<net::HTTPURLResponse> resp;
    ns::Ref<ns::Error> err;
    auto a = URLConnection::sendSynchronousRequest(*request(server.url("/")), &resp, &err);
    auto b = URLConnection::sendSynchronousRequest(*request(server.url("/")), &resp, &err);
    ASSERT_TRUE(b) << ns::describe(err);
    EXPECT_EQ(a->view(), "answer 1");
    EXPECT_EQ(b->view(), "answer 2");

    // Once any byte of an answer came (even half a status line), the server
    // took the request: it is not sent again, POST or GET.
    std::atomic<int> posts{0};
    Server partial([&](Conn& c) {
        auto r = c.readRequest();
        c.respond(200, "first");
        if ((r = c.readRequest())) {
            ++posts;
            c.write("HTTP/1.1 200 O");
        }
    });
    ASSERT_TRUE(URLConnection::sendSynchronousRequest(*request(partial.url("/")), &resp, &err));
    auto post = request(partial.url("/form"));
    post->setHTTPMethod("POST");
    post->setHTTPBody(ns::Data::make("sign-up"));
    EXPECT_FALSE(URLConnection::sendSynchronousRequest(*post, &resp, &err));
    ASSERT_TRUE(err);
    EXPECT_EQ(posts.load(), 1);
    EXPECT_EQ(partial.connections(), 1);
}

}  // namespace

namespace {

// Server-side NTLMv2 check, independent of the client's code: MD4 from
// OpenSSL's legacy provider in a private library context.
std::string serverMD4(const std::string& data) {
    static OSSL_LIB_CTX* ctx = [] {
        OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
        OSSL_PROVIDER_load(c, "legacy");
        OSSL_PROVIDER_load(c, "default");
        return c;
    }();
    EVP_MD* md = EVP_MD_fetch(ctx, "MD4", nullptr);
    if (!md) return {};
    unsigned char out[16];
    unsigned n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
    EVP_MD_free(md);
    return std::string(reinterpret_cast<char*>(out), n);
}

std::string serverHMAC(const std::string& key, const std::string& data) {
    unsigned char out[16];
    unsigned n = 0;
    HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out, &n);
    return std::string(reinterpret_cast<char*>(out), n);
}

std::string wide(const std::string& ascii) {
    std::string w;
    for (char c : ascii) {
        w += c;
        w += '\0';
    }
    return w;
}

std::string narrow(const std::string& w) {
    std::string a;
    for (size_t i = 0; i + 1 < w.size(); i += 2) a += w[i];
    return a;
}

std::string b64decode(const std::string& t) {
    std::string out(t.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(t.data()),
                            static_cast<int>(t.size()));
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

std::string b64encode(const std::string& b) {
    std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(b.data()),
                            static_cast<int>(b.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

uint32_t le32(const std::string& b, size_t at) {
    return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8) |
           (static_cast<unsigned char>(b[at + 2]) << 16) | (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24);
}
uint16_t le16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

TEST_F(URLConnectionTest, NTLMHandshakeOnOneConnection) {
    if (serverMD4("abc").empty()) DECK_PEER_MISSING("OpenSSL's legacy provider (MD4) is not available for the check");
    const std::string serverChallenge("\x11\x22\x33\x44\x55\x66\x77\x88", 8);
    std::atomic<int> accepted{0};
    std::vector<int> connectionOfStep;
    std::vector<std::string> accounts;  // "domain|user" of each authenticate message
    std::mutex m;
    Server server([&](Conn& c) {
        while (auto r = c.readRequest()) {
            std::string auth = r->header("Authorization");
            {
                std::lock_guard<std::mutex> g(m);
                connectionOfStep.push_back(c.index());
            }
            if (auth.rfind("NTLM ", 0) != 0) {
                c.respond(401, "", "WWW-Authenticate: NTLM\r\n");
                continue;
            }
            std::string msg = b64decode(auth.substr(5));
            if (msg.size() >= 12 && msg[8] == 1) {
                std::string t2("NTLMSSP\0\x02\0\0\0", 12);
                t2 += std::string(8, '\0');
                t2 += std::string("\x05\x82\x89\xa2", 4);
                t2 += serverChallenge;
                t2 += std::string(8, '\0');
                t2 += std::string("\x08\0\x08\0\x30\0\0\0", 8);
                t2 += std::string("\x02\0\x00\0\0\0\0\0", 8);  // target info: one end entry, padded
                c.respond(401, "", "WWW-Authenticate: NTLM " + b64encode(t2) + "\r\n");
                continue;
            }
            if (msg.size() >= 64 && msg[8] == 3) {
                std::string nt = msg.substr(le32(msg, 24), le16(msg, 20));
                std::string user = narrow(msg.substr(le32(msg, 40), le16(msg, 36)));
                std::string domain = narrow(msg.substr(le32(msg, 32), le16(msg, 28)));
                {
                    std::lock_guard<std::mutex> g(m);
                    accounts.push_back(domain + "|" + user);
                }
                std::string upper = user;
                for (auto& ch : upper) ch = static_cast<char>(toupper(ch));
                std::string key = serverHMAC(serverMD4(wide("Secret1")), wide(upper + domain));
                std::string blob = nt.substr(16);
                if (user == "alice" && domain == "CORP" && serverHMAC(key, serverChallenge + blob) == nt.substr(0, 16)) {
                    ++accepted;
                    c.respond(200, "ntlm ok");
                    continue;
                }
            }
            c.respond(401, "refused", "WWW-Authenticate: NTLM\r\n");
        }
    });
    auto req = request(server.url("/intranet"));
    req->setCredentials("CORP\\alice", "Secret1");
    ns::Ref<net::HTTPURLResponse> resp;
    ns::Ref<ns::Error> err;
    auto data = URLConnection::sendSynchronousRequest(*req, &resp, &err);
    ASSERT_TRUE(data) << ns::describe(err);
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->statusCode(), 200);
    EXPECT_EQ(data->view(), "ntlm ok");
    EXPECT_EQ(accepted.load(), 1);
    {
        std::lock_guard<std::mutex> g(m);
        ASSERT_EQ(connectionOfStep.size(), 3u);
        EXPECT_EQ(connectionOfStep[0], connectionOfStep[2]);  // one connection throughout
    }

    req->setCredentials("CORP\\alice", "wrong");
    data = URLConnection::sendSynchronousRequest(*req, &resp, &err);
    ASSERT_TRUE(data);
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->statusCode(), 401);

    // Only a name with exactly one backslash names a domain.
    for (const char* name : {"alice", "CORP\\\\alice", "A\\B\\alice"}) {
        req->setCredentials(name, "Secret1");
        data = URLConnection::sendSynchronousRequest(*req, &resp, &err);
        ASSERT_TRUE(resp) << name;
        EXPECT_EQ(resp->statusCode(), 401) << name;
    }
    std::lock_guard<std::mutex> g(m);
    ASSERT_EQ(accounts.size(), 5u);
    EXPECT_EQ(accounts[0], "CORP|alice");
    EXPECT_EQ(accounts[2], "|alice");
    EXPECT_EQ(accounts[3], "|CORP\\\\alice");
    EXPECT_EQ(accounts[4], "|A\\B\\alice");
}

}  // namespace
