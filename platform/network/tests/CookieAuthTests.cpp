#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <thread>

#include "platform/network/DigestNonceCounts.h"
#include "platform/network/HTTPAuthentication.h"
#include "platform/network/HTTPCookie.h"
#include "platform/network/NTLM.h"
#include "platform/network/Origin.h"

namespace {

using net::HTTPCookie;
using net::HTTPCookieStorage;

ns::Ref<ns::URL> url(const char* s) { return ns::URL::URLWithString(s); }

TEST(HTTPCookie, AttributesAndDefaults) {
    double now = 1'700'000'000;
    auto c = HTTPCookie::cookieFromSetCookie("sid=abc; Path=/app; Secure; HttpOnly; Max-Age=60",
                                             *url("https://www.example.com/app/page"), now);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name(), "sid");
    EXPECT_EQ(c->value(), "abc");
    EXPECT_EQ(c->domain(), "www.example.com");
    EXPECT_TRUE(c->isHostOnly());
    EXPECT_EQ(c->path(), "/app");
    EXPECT_TRUE(c->isSecure());
    EXPECT_TRUE(c->isHTTPOnly());
    EXPECT_DOUBLE_EQ(c->expires(), now + 60);
    // A secure cookie goes back over https only, never over plain http.
    EXPECT_TRUE(c->matchesURL(*url("https://www.example.com/app/next")));
    EXPECT_FALSE(c->matchesURL(*url("http://www.example.com/app/next")));

    // Default path: the request path up to its last slash.
    auto d = HTTPCookie::cookieFromSetCookie("a=1", *url("http://h.example.com/one/two/three"), now);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->path(), "/one/two");
    EXPECT_TRUE(d->isSessionOnly());
    EXPECT_FALSE(d->isSecure());
    EXPECT_FALSE(d->isHTTPOnly());

    // Expiry: Max-Age wins over Expires whatever their order; zero or a
    // negative age expires at once; a bad age is ignored.
    const double in2100 = 4'116'219'494;  // Wed, 09 Jun 2100 10:18:14 GMT
    struct Expiry { const char* attributes; double expires; };
    for (const Expiry& e : {Expiry{"Max-Age=60; Expires=Wed, 09 Jun 2100 10:18:14 GMT", now + 60},
                            Expiry{"Expires=Wed, 09 Jun 2100 10:18:14 GMT; Max-Age=60", now + 60},
                            Expiry{"Expires=Sun, 06 Nov 1994 08:49:37 GMT; max-age=60", now + 60},
                            Expiry{"Max-Age=0; Expires=Wed, 09 Jun 2100 10:18:14 GMT", -1},
                            Expiry{"Max-Age=-5", -1},
                            Expiry{"Max-Age=1", now + 1},
                            Expiry{"Max-Age=999999999999", now + 999999999999},  // 12 digits are read
                            Expiry{"Max-Age=9999999999999", now + 1e12},         // more are capped
                            Expiry{"Max-Age=abc; Expires=Wed, 09 Jun 2100 10:18:14 GMT", in2100},
                            Expiry{"Max-Age=", 0},
                            Expiry{"Max-Age=-", 0},
                            Expiry{"EXPIRES=Wed, 09 Jun 2100 10:18:14 GMT", in2100},
                            Expiry{"Expires=Thu, 01 Jan 1970 00:00:00 GMT", -1},
                            Expiry{"Expires=not a date", 0}}) {
        auto e2 = HTTPCookie::cookieFromSetCookie(std::string("a=1; ") + e.attributes, *url("http://x.example.com/"), now);
        ASSERT_TRUE(e2) << e.attributes;
        EXPECT_DOUBLE_EQ(e2->expires(), e.expires) << e.attributes;
        EXPECT_EQ(e2->isExpired(now), e.expires == -1) << e.attributes;
    }

    // Limits in bytes: name and value together, and each attribute (one
    // past it is ignored, the cookie kept).
    auto page = url("http://x.example.com/dir/page");
    const size_t nv = HTTPCookie::kMaxNameValueBytes;
    auto atLimit = HTTPCookie::cookieFromSetCookie("n=" + std::string(nv - 1, 'v'), *page, now);
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(atLimit->value().size(), nv - 1);
    EXPECT_FALSE(HTTPCookie::cookieFromSetCookie("n=" + std::string(nv, 'v'), *page, now));
    const std::string path = "/" + std::string(HTTPCookie::kMaxAttributeBytes - 7, 'p');  // " Path=" and the path
    auto longPath = HTTPCookie::cookieFromSetCookie("a=1; Path=" + path, *page, now);
    ASSERT_TRUE(longPath);
    EXPECT_EQ(longPath->path(), path);
    auto tooLong = HTTPCookie::cookieFromSetCookie("a=1; Path=" + path + "p; Secure", *url("https://x.example.com/dir/page"), now);
    ASSERT_TRUE(tooLong);
    EXPECT_EQ(tooLong->path(), "/dir");
    EXPECT_TRUE(tooLong->isSecure());  // the attributes after it still count

    // Text: control characters are refused in name and value; other bytes,
    // UTF-8 among them, are kept as they came.
    for (const char* bad : {"a=b\x1f", "a\x7f=b", "a=b\tc", "\x01=b"})
        EXPECT_FALSE(HTTPCookie::cookieFromSetCookie(bad, *page, now)) << bad;
    auto utf8 = HTTPCookie::cookieFromSetCookie("caf\xC3\xA9=cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e", *page, now);
    ASSERT_TRUE(utf8);
    EXPECT_EQ(utf8->name(), "caf\xC3\xA9");
    EXPECT_EQ(utf8->value(), "cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e");
}

TEST(HTTPCookie, DomainRules) {
    double now = 1'700'000'000;
    auto page = url("http://www.example.com/");
    auto wide = HTTPCookie::cookieFromSetCookie("a=1; Domain=.Example.COM", *page, now);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->domain(), "example.com");
    EXPECT_FALSE(wide->isHostOnly());
    EXPECT_TRUE(wide->matchesURL(*url("http://sub.example.com/x")));
    EXPECT_TRUE(wide->matchesURL(*url("http://example.com/")));
    EXPECT_FALSE(wide->matchesURL(*url("http://badexample.com/")));
    // Another site, a public suffix and a secure cookie over http are refused.
    EXPECT_FALSE(HTTPCookie::cookieFromSetCookie("a=1; Domain=other.com", *page, now));
    EXPECT_FALSE(HTTPCookie::cookieFromSetCookie("a=1; Domain=com", *page, now));
    EXPECT_FALSE(HTTPCookie::cookieFromSetCookie("a=1; Domain=co.uk", *url("http://x.co.uk/"), now));
    // The whole public suffix list, its private part too: one user's pages
    // may not set cookies for every user's.
    for (const char* suffix : {"github.io", "blogspot.com", "s3.amazonaws.com", "pvt.k12.ma.us", "kawasaki.jp"})
        EXPECT_FALSE(HTTPCookie::cookieFromSetCookie(std::string("a=1; Domain=") + suffix,
                                                     *url((std::string("http://user.") + suffix + "/").c_str()), now))
            << suffix;
    EXPECT_TRUE(HTTPCookie::cookieFromSetCookie("a=1; Domain=user.github.io", *url("http://user.github.io/"), now));
    EXPECT_TRUE(HTTPCookie::cookieFromSetCookie("a=1; Domain=shop.co.uk", *url("http://www.shop.co.uk/"), now));
    // A public suffix that is the host itself gives a host-only cookie.
    auto self = HTTPCookie::cookieFromSetCookie("a=1; Domain=github.io", *url("http://github.io/"), now);
    ASSERT_TRUE(self);
    EXPECT_TRUE(self->isHostOnly());
    EXPECT_FALSE(HTTPCookie::cookieFromSetCookie("a=1; Secure", *page, now));
    // Malformed: no '=', empty name, control characters.
    EXPECT_FALSE(HTTPCookie::cookieFromSetCookie("novalue", *page, now));
    EXPECT_FALSE(HTTPCookie::cookieFromSetCookie("=x", *page, now));
    EXPECT_FALSE(HTTPCookie::cookieFromSetCookie(std::string("a=b\x01"), *page, now));
    EXPECT_FALSE(HTTPCookie::cookieFromSetCookie("a=" + std::string(5000, 'x'), *page, now));
    // A host-only cookie does not go to subdomains; an IP host only to itself.
    auto host = HTTPCookie::cookieFromSetCookie("h=1", *page, now);
    ASSERT_TRUE(host);
    EXPECT_FALSE(host->matchesURL(*url("http://sub.www.example.com/")));
    EXPECT_FALSE(host->matchesURL(*url("ftp://www.example.com/")));
    auto ip = HTTPCookie::cookieFromSetCookie("i=1", *url("http://127.0.0.1:8080/"), now);
    ASSERT_TRUE(ip);
    EXPECT_TRUE(ip->matchesURL(*url("http://127.0.0.1:9090/any")));
    EXPECT_FALSE(HTTPCookie::cookieFromSetCookie("i=1; Domain=0.0.1", *url("http://127.0.0.1/"), now));
    // A public suffix may name the host itself, which keeps it host-only.
    auto suffixHost = HTTPCookie::cookieFromSetCookie("s=1; Domain=co.uk", *url("http://co.uk/"), now);
    ASSERT_TRUE(suffixHost);
    EXPECT_TRUE(suffixHost->isHostOnly());
    EXPECT_FALSE(suffixHost->matchesURL(*url("http://x.co.uk/")));
    // A domain that names the host exactly is not host-only.
    auto exact = HTTPCookie::cookieFromSetCookie("e=1; Domain=www.example.com", *page, now);
    ASSERT_TRUE(exact);
    EXPECT_FALSE(exact->isHostOnly());
    EXPECT_TRUE(exact->matchesURL(*url("http://a.www.example.com/")));
    EXPECT_FALSE(exact->matchesURL(*url("http://example.com/")));
}

TEST(HTTPCookie, PathMatching) {
    auto c = HTTPCookie::make("p", "1", "example.com", "/docs");
    EXPECT_TRUE(c->matchesURL(*url("http://example.com/docs")));
    EXPECT_TRUE(c->matchesURL(*url("http://example.com/docs/a")));
    EXPECT_FALSE(c->matchesURL(*url("http://example.com/docsmore")));
    EXPECT_FALSE(c->matchesURL(*url("http://example.com/")));
    auto slash = HTTPCookie::make("p", "1", "example.com", "/docs/");
    EXPECT_TRUE(slash->matchesURL(*url("http://example.com/docs/a")));
    EXPECT_FALSE(slash->matchesURL(*url("http://example.com/docs")));
    EXPECT_TRUE(HTTPCookie::make("p", "1", "example.com")->matchesURL(*url("http://example.com")));
}

TEST(HTTPCookie, Dates) {
    double t;
    ASSERT_TRUE(HTTPCookie::parseCookieDate("Sun, 06 Nov 1994 08:49:37 GMT", &t));
    EXPECT_DOUBLE_EQ(t, 784111777);
    ASSERT_TRUE(HTTPCookie::parseCookieDate("Sunday, 06-Nov-94 08:49:37 GMT", &t));
    EXPECT_DOUBLE_EQ(t, 784111777);
    ASSERT_TRUE(HTTPCookie::parseCookieDate("Sun Nov  6 08:49:37 1994", &t));
    EXPECT_DOUBLE_EQ(t, 784111777);
    EXPECT_FALSE(HTTPCookie::parseCookieDate("yesterday", &t));
    // Each field at its last valid value and one past it; two-digit years
    // 70-99 are 19xx, 00-69 are 20xx.
    struct Row { const char* text; double since1970; };  // -1: refused
    for (const Row& r : {Row{"Sun, 31 Dec 1995 23:59:59 GMT", 820454399}, Row{"Sun, 32 Dec 1995 23:59:59 GMT", -1},
                         Row{"Sun, 00 Dec 1995 23:59:59 GMT", -1}, Row{"Sun, 31 Dec 1995 24:00:00 GMT", -1},
                         Row{"Sun, 31 Dec 1995 23:60:00 GMT", -1}, Row{"Sun, 31 Dec 1995 23:59:60 GMT", -1},
                         Row{"1 Jan 1601 00:00:00", -11644473600}, Row{"31 Dec 1600 23:59:59", -1},
                         Row{"1 Jan 70 00:00:00", 0}, Row{"31 Dec 69 23:59:59", 3155759999},
                         Row{"31 Dec 99 23:59:59", 946684799}, Row{"1 Jan 100 00:00:00", -1},
                         Row{"1 Jan 00 00:00:00", 946684800}, Row{"1-jan-2000 0:0:0", 946684800},
                         Row{"1 January 2000 00:00:00", 946684800}, Row{"1 Jan 2000", -1},
                         Row{"1 Jan 2000 00:00:000", -1}, Row{"1 Jan 20000 00:00:00", -1}, Row{"1 Ja 2000 0:0:0", -1},
                         // The last day of each kind of month and one past it, the last year.
                         Row{"29 Feb 1996 00:00:00", 825552000}, Row{"29 Feb 1995 00:00:00", -1},
                         Row{"29 Feb 2000 12:00:00", 951825600}, Row{"29 Feb 1900 00:00:00", -1},
                         Row{"30 Apr 1994 08:49:00", 767695740}, Row{"31 Apr 1994 08:49:00", -1},
                         Row{"30 Feb 1996 00:00:00", -1}, Row{"31 Dec 9999 23:59:59", 253402300799}}) {
        bool ok = HTTPCookie::parseCookieDate(r.text, &t);
        EXPECT_EQ(ok, r.since1970 != -1) << r.text;
        if (ok && r.since1970 != -1) {
            EXPECT_DOUBLE_EQ(t, r.since1970) << r.text;
        }
    }
}

// Every month's last day, in a common and a leap year, and the day after it.
TEST(HTTPCookie, EveryMonthEndsOnItsLastDay) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int year : {1995, 1996}) {
        for (int m = 0; m < 12; ++m) {
            std::tm first{}, next{};
            first.tm_year = next.tm_year = year - 1900;
            first.tm_mon = m;
            next.tm_mon = m + 1;  // December's rolls into January
            first.tm_mday = next.tm_mday = 1;
            const double firstOfNext = static_cast<double>(timegm(&next));
            const int days = static_cast<int>((firstOfNext - static_cast<double>(timegm(&first))) / 86400);
            const std::string month = std::string(kMonths[m]) + " " + std::to_string(year) + " 00:00:00";
            double t = 0;
            ASSERT_TRUE(HTTPCookie::parseCookieDate(std::to_string(days) + " " + month, &t)) << days << " " << month;
            EXPECT_DOUBLE_EQ(t, firstOfNext - 86400) << month;
            EXPECT_FALSE(HTTPCookie::parseCookieDate(std::to_string(days + 1) + " " + month, &t)) << days + 1 << " " << month;
        }
    }
}

TEST(HTTPCookieStorage, ReplaceOrderExpireAndDelete) {
    HTTPCookieStorage& s = HTTPCookieStorage::sharedHTTPCookieStorage();
    s.removeAllCookies();
    auto page = url("http://example.com/a/b");
    double now = net::secondsSince1970();
    s.setCookie(HTTPCookie::cookieFromSetCookie("a=1; Path=/", *page, now));
    s.setCookie(HTTPCookie::cookieFromSetCookie("b=2; Path=/a", *page, now + 1));
    s.setCookie(HTTPCookie::cookieFromSetCookie("a=3; Path=/", *page, now + 2));  // replaces a=1
    auto sent = s.cookiesForURL(*page);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(HTTPCookie::requestHeaderValue(sent), "b=2; a=3");  // longer path first
    // Cookies made by a caller from stored text go as they are, reserved
    // characters of a header and all; one that would read as other pairs
    // cannot be sent, and the reason names it without its value.
    struct Row { std::string name, value; bool sendable; };
    const Row rows[] = {{"token", "a=b/c+d==", true},      {"q", "\"x,y\" \\ %3B <&>", true},
                        {"", "nameless", true},            {"t", "", true},
                        {"t", "secret; admin=1", false},    {"t", ";", false},
                        {"a=b", "secret", false},           {"a;b", "secret", false}};
    for (const Row& r : rows) {
        auto cookie = HTTPCookie::make(r.name, r.value, "example.com");
        const std::vector<ns::Ref<HTTPCookie>> three = {HTTPCookie::make("before", "1", "example.com"), cookie,
                                                        HTTPCookie::make("after", "2", "example.com")};
        EXPECT_EQ(HTTPCookie::requestHeaderValue(three), "before=1; " + r.name + "=" + r.value + "; after=2") << r.name;
        const std::string why = HTTPCookie::whyCookiesCannotBeSent(three);
        EXPECT_EQ(why, cookie->whyCannotBeSent()) << r.name;
        EXPECT_EQ(why.empty(), r.sendable) << r.name << "=" << r.value << ": " << why;
        EXPECT_EQ(why.find("secret"), std::string::npos) << why;
        if (!why.empty()) {
            EXPECT_NE(why.find("cookie \"" + r.name + "\""), std::string::npos) << why;
        }
    }
    // Max-Age=0 deletes.
    s.setCookie(HTTPCookie::cookieFromSetCookie("b=x; Path=/a; Max-Age=0", *page, now));
    EXPECT_EQ(s.cookiesForURL(*page).size(), 1u);
    s.deleteCookiesForURL(*page);
    EXPECT_TRUE(s.cookiesForURL(*page).empty());
}

TEST(HTTPCookieStorage, PerDomainLimit) {
    HTTPCookieStorage& s = HTTPCookieStorage::sharedHTTPCookieStorage();
    s.removeAllCookies();
    const size_t perDomain = HTTPCookieStorage::kMaxCookiesPerDomain;
    for (size_t i = 0; i < perDomain; ++i) s.setCookie(HTTPCookie::make("c" + std::to_string(i), "v", "flood.example"));
    ASSERT_EQ(s.cookies().size(), perDomain);  // at the limit nothing goes
    EXPECT_EQ(s.cookies().front()->name(), "c0");
    s.setCookie(HTTPCookie::make("other", "v", "elsewhere.example"));  // other domains do not count
    EXPECT_EQ(s.cookies().size(), perDomain + 1);
    // One past the limit: the domain's oldest goes, and only it.
    s.setCookie(HTTPCookie::make("c" + std::to_string(perDomain), "v", "flood.example"));
    auto all = s.cookies();
    ASSERT_EQ(all.size(), perDomain + 1);
    for (size_t i = 0; i < all.size(); ++i) {
        // c1 ... c49, "other", c50: the order of setting, less c0.
        const std::string want = i + 1 < perDomain ? "c" + std::to_string(i + 1) : i + 1 == perDomain ? "other" : "c" + std::to_string(perDomain);
        EXPECT_EQ(all[i]->name(), want) << "at " << i;
    }
    for (size_t i = perDomain + 1; i < 60; ++i) s.setCookie(HTTPCookie::make("c" + std::to_string(i), "v", "flood.example"));
    all = s.cookies();
    ASSERT_EQ(all.size(), perDomain + 1);
    // The oldest of the domain went.
    EXPECT_EQ(all.front()->name(), "c10");
    EXPECT_EQ(all.back()->name(), "c59");
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](auto& c) { return c->name() == "other"; }), 1);

    // Across domains: at the overall limit nothing goes, one past it the oldest.
    s.removeAllCookies();
    const size_t total = HTTPCookieStorage::kMaxCookies;
    for (size_t i = 0; i < total; ++i)
        s.setCookie(HTTPCookie::make("c" + std::to_string(i), "v", "d" + std::to_string(i / perDomain) + ".example"));
    ASSERT_EQ(s.cookies().size(), total);
    EXPECT_EQ(s.cookies().front()->name(), "c0");
    s.setCookie(HTTPCookie::make("last", "v", "new.example"));
    all = s.cookies();
    ASSERT_EQ(all.size(), total);
    EXPECT_EQ(all.front()->name(), "c1");
    EXPECT_EQ(all[total - 2]->name(), "c" + std::to_string(total - 1));
    EXPECT_EQ(all.back()->name(), "last");
    // A cookie set again by an equal cookie made apart (another object, the
    // domain in other case) replaces it: the count stays, nothing else goes,
    // and it is the newest now.
    s.setCookie(HTTPCookie::make("c1", "new", "D0.Example"));
    all = s.cookies();
    ASSERT_EQ(all.size(), total);
    EXPECT_EQ(all.front()->name(), "c2");
    EXPECT_EQ(all.back()->name(), "c1");
    EXPECT_EQ(all.back()->value(), "new");
    s.removeAllCookies();
}

TEST(HTTPCookie, FromResponseFields) {
    net::HeaderList h;
    h.add("Set-Cookie", "a=1");
    h.add("Set-Cookie", "b=2; Domain=elsewhere.org");
    h.add("Set-Cookie", "c=3; Expires=Wed, 09 Jun 2100 10:18:14 GMT");
    auto cookies = HTTPCookie::cookiesWithResponseHeaderFields(h, *url("http://example.com/"));
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_EQ(cookies[1]->name(), "c");
    EXPECT_FALSE(cookies[1]->isSessionOnly());
}

TEST(Origin, SchemeHostAndPortWithDefaultPorts) {
    EXPECT_TRUE(net::isSameOrigin(*url("http://Example.com/a"), *url("http://example.com:80/b?c")));
    EXPECT_TRUE(net::isSameOrigin(*url("https://example.com/"), *url("https://example.com:443/x")));
    EXPECT_FALSE(net::isSameOrigin(*url("https://example.com/"), *url("http://example.com/")));
    EXPECT_FALSE(net::isSameOrigin(*url("https://example.com:8443/"), *url("http://example.com:8443/")));
    EXPECT_FALSE(net::isSameOrigin(*url("http://example.com/"), *url("http://example.com:8080/")));
    EXPECT_FALSE(net::isSameOrigin(*url("http://example.com/"), *url("http://www.example.com/")));
    EXPECT_FALSE(net::isSameOrigin(*url("http://example.com/"), *url("/relative")));
    EXPECT_TRUE(net::isCredentialHeaderField("proxy-authorization"));
    EXPECT_FALSE(net::isCredentialHeaderField("Accept"));
}

// ---- Authentication ------------------------------------------------------

ns::Ref<net::HTTPMessage> challenge(int status, const char* field, std::vector<std::string> values) {
    auto r = net::HTTPMessage::response(status, "HTTP/1.1 " + std::to_string(status) + " X");
    for (auto& v : values) r->headers().add(field, v);
    return r;
}

TEST(HTTPAuthentication, ParsesSeveralChallengesInOneField) {
    auto cs = net::parseChallenges({R"(Digest realm="a, b", nonce="n1", qop="auth,auth-int", Basic realm="r")",
                                    "Negotiate abc=="});
    ASSERT_EQ(cs.size(), 3u);
    EXPECT_EQ(cs[0].scheme, "Digest");
    EXPECT_EQ(cs[0].params["realm"], "a, b");
    EXPECT_EQ(cs[0].params["qop"], "auth,auth-int");
    EXPECT_EQ(cs[1].scheme, "Basic");
    EXPECT_EQ(cs[1].params["realm"], "r");
    EXPECT_EQ(cs[2].scheme, "Negotiate");
    EXPECT_EQ(cs[2].token68, "abc==");
}

TEST(HTTPAuthentication, BasicHeader) {
    auto a = net::HTTPAuthentication::authenticationFromResponse(*challenge(401, "WWW-Authenticate", {"Basic realm=\"Zone\""}));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->method(), "Basic");
    EXPECT_EQ(a->realm(), "Zone");
    auto req = net::HTTPMessage::request("GET", "http://h/x");
    ASSERT_TRUE(a->applyCredentials(*req, "Aladdin", "open sesame"));
    EXPECT_EQ(req->headerField("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_FALSE(a->applyCredentials(*req, "bad:user", "x"));
}

TEST(HTTPAuthentication, DigestMatchesTheRFCExample) {
    // RFC 2617 section 3.5.
    auto a = net::HTTPAuthentication::authenticationFromResponse(*challenge(
        401, "WWW-Authenticate",
        {R"(Digest realm="testrealm@host.com", qop="auth,auth-int", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", opaque="5ccc069c403ebaf9f0171e9517f40e41")"}));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->method(), "Digest");
    a->setClientNonce("0a4f113b");
    a->setNonceCounts(std::make_shared<net::DigestNonceCounts>());
    auto req = net::HTTPMessage::request("GET", "http://www.nowhere.org/dir/index.html");
    ASSERT_TRUE(a->applyCredentials(*req, "Mufasa", "Circle Of Life"));
    std::string h = req->headerField("Authorization").value_or("");
    EXPECT_NE(h.find("response=\"6629fae49393a05397450978507c4ef1\""), std::string::npos) << h;
    EXPECT_NE(h.find("nc=00000001"), std::string::npos);
    EXPECT_NE(h.find("uri=\"/dir/index.html\""), std::string::npos);
    EXPECT_NE(h.find("opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""), std::string::npos);
    // Quoted values escape a backslash and a double quote inside them.
    ASSERT_TRUE(a->applyCredentials(*req, "DOM\\Mu\"fasa", "Circle Of Life"));
    h = req->headerField("Authorization").value_or("");
    EXPECT_NE(h.find(R"(username="DOM\\Mu\"fasa")"), std::string::npos) << h;
    // A line break in the name is refused (it would end the field), and the
    // header set before stays as it was; non-ASCII names go as UTF-8.
    for (const char* name : {"Mufasa\r\nX-Injected: 1", "Mufasa\n", "\rMufasa"}) {
        ns::Ref<ns::Error> why;
        EXPECT_FALSE(a->applyCredentials(*req, name, "Circle Of Life", &why)) << name;
        ASSERT_TRUE(why) << name;
        EXPECT_EQ(why->code(), net::kAuthenticationBadUserName);
        EXPECT_EQ(req->headerField("Authorization"), h);
    }
    ASSERT_TRUE(a->applyCredentials(*req, "M\xC3\xBC" "fasa", "Circle Of Life"));
    EXPECT_NE(req->headerField("Authorization").value_or("").find("username=\"M\xC3\xBC" "fasa\""), std::string::npos);
}

TEST(HTTPAuthentication, RefusalAndStaleNonce) {
    auto first = challenge(401, "WWW-Authenticate", {R"(Digest realm="r", nonce="n1", qop="auth")"});
    auto a = net::HTTPAuthentication::authenticationFromResponse(*first);
    ASSERT_TRUE(a);
    auto req = net::HTTPMessage::request("GET", "http://h/");
    a->applyCredentials(*req, "u", "p");
    a->updateFromResponse(*challenge(401, "WWW-Authenticate", {R"(Digest realm="r", nonce="n2", qop="auth", stale=true)"}));
    EXPECT_TRUE(a->isValid());
    a->applyCredentials(*req, "u", "p");
    EXPECT_NE(req->headerField("Authorization").value_or("").find("nonce=\"n2\""), std::string::npos);
    a->updateFromResponse(*challenge(401, "WWW-Authenticate", {R"(Digest realm="r", nonce="n3", qop="auth")"}));
    ns::Ref<ns::Error> why;
    EXPECT_FALSE(a->isValid(&why));
    ASSERT_TRUE(why);
    EXPECT_EQ(why->code(), net::kAuthenticationBadPassword);
    EXPECT_FALSE(a->requiresOrderedRequests());
    // A refused object applies nothing more.
    auto next = net::HTTPMessage::request("GET", "http://h/");
    why = nullptr;
    EXPECT_FALSE(a->applyCredentials(*next, "u", "p", &why));
    ASSERT_TRUE(why);
    EXPECT_FALSE(next->headers().contains("Authorization"));

    // Stale answers in a row, each with a new nonce: up to the limit each
    // renews the nonce; the one past it is a refusal, so a server whose
    // every new nonce is at once stale cannot keep a request going.
    constexpr int kMax = net::HTTPAuthentication::kMaxStaleRenewals;
    struct Row {
        const char* name;
        int staleAnswers;
        bool valid;
    };
    for (const Row& row : {Row{"one stale answer", 1, true}, Row{"as many as allowed", kMax, true},
                           Row{"one past the limit", kMax + 1, false}}) {
        SCOPED_TRACE(row.name);
        auto b = net::HTTPAuthentication::authenticationFromResponse(*first);
        ASSERT_TRUE(b);
        auto message = net::HTTPMessage::request("GET", "http://h/");
        for (int i = 0; i < row.staleAnswers; ++i) {
            ASSERT_TRUE(b->applyCredentials(*message, "u", "p")) << "answer " << i;
            b->updateFromResponse(*challenge(
                401, "WWW-Authenticate",
                {"Digest realm=\"r\", nonce=\"s" + std::to_string(i) + "\", qop=\"auth\", stale=true"}));
        }
        ns::Ref<ns::Error> reason;
        EXPECT_EQ(b->isValid(&reason), row.valid);
        if (!row.valid) {
            ASSERT_TRUE(reason);
            EXPECT_EQ(reason->code(), net::kAuthenticationBadPassword);
            continue;
        }
        ASSERT_TRUE(b->applyCredentials(*message, "u", "p"));
        EXPECT_NE(message->headerField("Authorization")
                      .value_or("")
                      .find("nonce=\"s" + std::to_string(row.staleAnswers - 1) + "\""),
                  std::string::npos);
    }
}

// The nonce count an Authorization field carries ("" when none).
std::string nonceCount(const net::HTTPMessage& request, const char* field = "Authorization") {
    std::string h = request.headerField(field).value_or("");
    auto at = h.find("nc=");
    return at == std::string::npos ? "" : h.substr(at + 3, 8);
}

// A login kept for the session is one object that requests on several
// threads apply at once, and requests challenged at the same time each make
// another from the same challenge: every request gets a count of its own.
TEST(HTTPAuthentication, DigestObjectsOfOneChallengeCountTogetherOnEveryThread) {
    auto challenged = challenge(401, "WWW-Authenticate", {R"(Digest realm="r", nonce="many-threads", qop="auth")"});
    // A table of its own, so that the counts start at 1 however often the test runs.
    auto table = std::make_shared<net::DigestNonceCounts>();
    auto shared = net::HTTPAuthentication::authenticationFromResponse(*challenged);
    ASSERT_TRUE(shared);
    shared->setNonceCounts(table);
    constexpr int kThreads = 8, kEach = 250;
    std::vector<std::vector<std::string>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            auto own = net::HTTPAuthentication::authenticationFromResponse(*challenged);
            own->setNonceCounts(table);
            for (int i = 0; i < kEach; ++i) {
                auto req = net::HTTPMessage::request("GET", "http://h/x");
                if (!(i % 2 ? own : shared)->applyCredentials(*req, "u", "p")) continue;
                seen[t].push_back(nonceCount(*req));
                (void)shared->realm();
            }
        });
    for (auto& th : threads) th.join();
    std::set<std::string> counts;
    size_t total = 0;
    for (auto& s : seen) {
        total += s.size();
        counts.insert(s.begin(), s.end());
    }
    EXPECT_EQ(total, size_t(kThreads * kEach));
    EXPECT_EQ(counts.size(), total);
    EXPECT_EQ(*counts.rbegin(), "000007d0");  // 2000
}

// Which objects share a count: those made from one challenge (space, realm,
// nonce and opaque value) and nothing across origins, or between a proxy and
// a server. Each row applies two fresh objects, one after the other.
TEST(HTTPAuthentication, DigestCountsAreSharedWithinOneChallengeOnly) {
    struct Row {
        const char* name;
        int status;
        const char* first;   // challenge of the first object
        const char* second;  // of the second
        const char* firstSpace;
        const char* secondSpace;
        const char* firstURL;
        const char* secondURL;
        const char* secondCount;  // the count the second object sends
    };
    const Row rows[] = {
        {"same challenge, same origin", 401, R"(realm="r", nonce="t1", qop="auth")", R"(realm="r", nonce="t1", qop="auth")",
         "", "", "http://a.test/x", "http://A.test:80/y", "00000002"},
        {"same challenge, another port", 401, R"(realm="r", nonce="t2", qop="auth")",
         R"(realm="r", nonce="t2", qop="auth")", "", "", "http://a.test/x", "http://a.test:8080/x", "00000001"},
        {"same challenge, https", 401, R"(realm="r", nonce="t3", qop="auth")", R"(realm="r", nonce="t3", qop="auth")", "",
         "", "http://a.test/x", "https://a.test/x", "00000001"},
        {"another realm", 401, R"(realm="r", nonce="t4", qop="auth")", R"(realm="q", nonce="t4", qop="auth")", "", "",
         "http://a.test/x", "http://a.test/x", "00000001"},
        {"another opaque value", 401, R"(realm="r", nonce="t5", opaque="1", qop="auth")",
         R"(realm="r", nonce="t5", opaque="2", qop="auth")", "", "", "http://a.test/x", "http://a.test/x", "00000001"},
        {"another nonce", 401, R"(realm="r", nonce="t6", qop="auth")", R"(realm="r", nonce="t6b", qop="auth")", "", "",
         "http://a.test/x", "http://a.test/x", "00000001"},
        {"a proxy's challenge beside the server's", 407, R"(realm="r", nonce="t7", qop="auth")",
         R"(realm="r", nonce="t7", qop="auth")", "", "", "http://a.test/x", "http://a.test/x", "00000002"},
        {"one proxy named, requests to two servers", 407, R"(realm="r", nonce="t8", qop="auth")",
         R"(realm="r", nonce="t8", qop="auth")", "proxy p:3128", "proxy p:3128", "http://a.test/x", "http://b.test/x",
         "00000002"},
        {"two proxies named", 407, R"(realm="r", nonce="t9", qop="auth")", R"(realm="r", nonce="t9", qop="auth")",
         "proxy p:3128", "proxy q:3128", "http://a.test/x", "http://a.test/x", "00000001"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const char* field = row.status == 407 ? "Proxy-Authenticate" : "WWW-Authenticate";
        const char* answer = row.status == 407 ? "Proxy-Authorization" : "Authorization";
        auto first = net::HTTPAuthentication::authenticationFromResponse(
            *challenge(row.status, field, {std::string("Digest ") + row.first}), row.firstSpace);
        auto second = net::HTTPAuthentication::authenticationFromResponse(
            *challenge(row.status, field, {std::string("Digest ") + row.second}), row.secondSpace);
        ASSERT_TRUE(first && second);
        auto counts = std::make_shared<net::DigestNonceCounts>();
        first->setNonceCounts(counts);
        second->setNonceCounts(counts);
        auto req = net::HTTPMessage::request("GET", row.firstURL);
        ASSERT_TRUE(first->applyCredentials(*req, "u", "p"));
        EXPECT_EQ(nonceCount(*req, answer), "00000001");
        req = net::HTTPMessage::request("GET", row.secondURL);
        ASSERT_TRUE(second->applyCredentials(*req, "u", "p"));
        EXPECT_EQ(nonceCount(*req, answer), row.secondCount);
    }
    // The server's and the proxy's challenge with one nonce at one origin:
    // counted apart.
    auto server = net::HTTPAuthentication::authenticationFromResponse(
        *challenge(401, "WWW-Authenticate", {R"(Digest realm="r", nonce="t10", qop="auth")"}));
    auto proxy = net::HTTPAuthentication::authenticationFromResponse(
        *challenge(407, "Proxy-Authenticate", {R"(Digest realm="r", nonce="t10", qop="auth")"}));
    auto counts = std::make_shared<net::DigestNonceCounts>();
    server->setNonceCounts(counts);
    proxy->setNonceCounts(counts);
    auto req = net::HTTPMessage::request("GET", "http://a.test/x");
    ASSERT_TRUE(server->applyCredentials(*req, "u", "p") && proxy->applyCredentials(*req, "u", "p"));
    EXPECT_EQ(nonceCount(*req), "00000001");
    EXPECT_EQ(nonceCount(*req, "Proxy-Authorization"), "00000001");
    // A stale nonce renewed counts from 1 for the new nonce; without qop no
    // count is sent or taken.
    server->updateFromResponse(
        *challenge(401, "WWW-Authenticate", {R"(Digest realm="r", nonce="t11", qop="auth", stale=true)"}));
    ASSERT_TRUE(server->applyCredentials(*req, "u", "p"));
    EXPECT_EQ(nonceCount(*req), "00000001");
    auto old = net::HTTPAuthentication::authenticationFromResponse(
        *challenge(401, "WWW-Authenticate", {R"(Digest realm="r", nonce="t12")"}));
    old->setNonceCounts(counts);
    ASSERT_TRUE(old->applyCredentials(*req, "u", "p"));
    EXPECT_EQ(nonceCount(*req), "");
    auto later = net::HTTPAuthentication::authenticationFromResponse(
        *challenge(401, "WWW-Authenticate", {R"(Digest realm="r", nonce="t12", qop="auth")"}));
    later->setNonceCounts(counts);
    ASSERT_TRUE(later->applyCredentials(*req, "u", "p"));
    EXPECT_EQ(nonceCount(*req), "00000001");
    // Once the challenge's counts are all sent, it is not answered again
    // and the request keeps what it had.
    later->setNonceCounts(std::make_shared<net::DigestNonceCounts>(4, 1));
    ASSERT_TRUE(later->applyCredentials(*req, "u", "p"));
    const std::string last = req->headerField("Authorization").value_or("");
    EXPECT_EQ(nonceCount(*req), "00000001");
    ns::Ref<ns::Error> why;
    EXPECT_FALSE(later->applyCredentials(*req, "u", "p", &why));
    ASSERT_TRUE(why);
    EXPECT_EQ(why->domain(), net::kHTTPAuthenticationErrorDomain);
    EXPECT_EQ(why->code(), -1004);  // as documented for callers
    EXPECT_EQ(req->headerField("Authorization"), last);
}

// The table of counts is bounded: the challenge drawn on least recently goes.
// A holder's counter goes back in and continues; a challenge nobody holds
// starts again; a holder whose counter was replaced meanwhile goes on past both.
TEST(DigestNonceCounts, BoundedAndHoldersNeverStartAgain) {
    using Challenge = net::DigestNonceCounts::Challenge;
    net::DigestNonceCounts table(2);
    const Challenge a{"s", "r", "a", ""}, b{"s", "r", "b", ""}, c{"s", "r", "c", ""};
    std::shared_ptr<net::DigestNonceCounts::Counter> heldA, otherA, heldB, heldC, loose;
    EXPECT_EQ(table.next(a, heldA), 1u);
    EXPECT_EQ(table.next(a, otherA), 2u);
    EXPECT_EQ(table.next(a, heldA), 3u);
    EXPECT_EQ(table.next(b, heldB), 1u);
    EXPECT_EQ(table.next(c, heldC), 1u);  // a goes
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.next(a, heldA), 4u);  // back in from its holder; b goes
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.next(b, loose), 1u);  // nobody's but heldB's: a new counter; c goes
    EXPECT_EQ(table.next(b, loose), 2u);
    EXPECT_EQ(table.next(b, heldB), 3u);  // past both the old counter's 1 and the new one's 2
    EXPECT_EQ(table.next(b, loose), 4u);
    // The same when the holder's counter is the one ahead.
    EXPECT_EQ(table.next(c, heldC), 2u);
    EXPECT_EQ(table.next(c, heldC), 3u);
    EXPECT_EQ(table.next(a, heldA), 5u);  // b goes
    EXPECT_EQ(table.next(b, loose), 5u);  // back in from loose; c goes
    std::shared_ptr<net::DigestNonceCounts::Counter> lateC;
    EXPECT_EQ(table.next(c, lateC), 1u);  // a new counter for c; a goes
    EXPECT_EQ(table.next(c, heldC), 4u);  // past its holder's 3
    EXPECT_EQ(table.next(c, lateC), 5u);
    EXPECT_EQ(table.next(a, heldA), 6u);
    // A counter held for one challenge is not used for another.
    EXPECT_EQ(table.next(b, heldA), 1u);
    EXPECT_EQ(table.next(a, otherA), 7u);
    EXPECT_LE(table.size(), 2u);

    // A challenge no object holds any more goes before older ones still held.
    net::DigestNonceCounts pair(2);
    std::shared_ptr<net::DigestNonceCounts::Counter> keptA, droppedB, newC;
    EXPECT_EQ(pair.next(a, keptA), 1u);
    EXPECT_EQ(pair.next(b, droppedB), 1u);
    droppedB.reset();
    EXPECT_EQ(pair.next(c, newC), 1u);  // b goes, though a is older
    std::shared_ptr<net::DigestNonceCounts::Counter> laterA, laterB;
    EXPECT_EQ(pair.next(a, laterA), 2u);
    EXPECT_EQ(pair.next(b, laterB), 1u);

    // A challenge whose counts were all given out answers 0 from then on,
    // for every holder; the others go on.
    net::DigestNonceCounts few(4, 2);
    std::shared_ptr<net::DigestNonceCounts::Counter> one, two, three;
    EXPECT_EQ(few.next(a, one), 1u);
    EXPECT_EQ(few.next(a, two), 2u);
    EXPECT_EQ(few.next(a, one), 0u);
    EXPECT_EQ(few.next(a, three), 0u);
    EXPECT_EQ(few.next(b, three), 1u);
    // A capacity of 0 is taken as 1.
    net::DigestNonceCounts none(0);
    std::shared_ptr<net::DigestNonceCounts::Counter> loner, other;
    EXPECT_EQ(none.next(a, loner), 1u);
    EXPECT_EQ(none.next(b, other), 1u);
    EXPECT_EQ(none.size(), 1u);
    // The process's table remembers 256 challenges, the most recent ones.
    net::DigestNonceCounts standard;
    for (int i = 0; i < 300; ++i) {
        std::shared_ptr<net::DigestNonceCounts::Counter> held;
        standard.next({"s", "r", std::to_string(i), ""}, held);
    }
    EXPECT_EQ(standard.size(), 256u);
    std::shared_ptr<net::DigestNonceCounts::Counter> again;
    EXPECT_EQ(standard.next({"s", "r", "44", ""}, again), 2u);  // the 256th most recent
    EXPECT_EQ(standard.next({"s", "r", "43", ""}, again), 1u);  // forgotten
}

TEST(HTTPAuthentication, ProxyAndUnsupported) {
    auto p = net::HTTPAuthentication::authenticationFromResponse(*challenge(407, "Proxy-Authenticate", {"Basic realm=\"p\""}));
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->isProxy());
    auto req = net::HTTPMessage::request("GET", "http://h/");
    p->applyCredentials(*req, "u", "p");
    EXPECT_TRUE(req->headers().contains("Proxy-Authorization"));
    EXPECT_FALSE(req->headers().contains("Authorization"));
    // Another answer than 401 or 407 changes nothing; the proxy's second 407 refuses.
    p->updateFromResponse(*challenge(403, "Proxy-Authenticate", {"Basic realm=\"p\""}));
    EXPECT_TRUE(p->isValid());
    p->updateFromResponse(*challenge(407, "Proxy-Authenticate", {"Basic realm=\"p\""}));
    EXPECT_FALSE(p->isValid());
    EXPECT_FALSE(net::HTTPAuthentication::authenticationFromResponse(*challenge(401, "WWW-Authenticate", {"Negotiate"})));
    EXPECT_FALSE(net::HTTPAuthentication::authenticationFromResponse(*challenge(401, "X", {})));
}

}  // namespace

namespace {

std::string hex(const std::string& b) {
    std::string out;
    char t[3];
    for (unsigned char c : b) {
        snprintf(t, sizeof t, "%02x", c);
        out += t;
    }
    return out;
}

TEST(NTLM, DigestsAndKeysMatchPublishedValues) {
    EXPECT_EQ(hex(net::ntlm::md4("")), "31d6cfe0d16ae931b73c59d7e0c089c0");
    EXPECT_EQ(hex(net::ntlm::md4("abc")), "a448017aaf21d8525fc10ae87aa6729d");
    EXPECT_EQ(hex(net::ntlm::md4(std::string(1000, 'a'))).size(), 32u);
    // The rest of the published test suite: texts that fill every word of a
    // block, and one that takes two blocks.
    struct Row { const char* text; const char* digest; };
    for (const Row& r : {Row{"a", "bde52cb31de33e46245e05fbdbd6fb24"}, Row{"message digest", "d9130a8164549fe818874806e1c7014b"},
                         Row{"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
                         Row{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4"},
                         Row{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                             "e33b4ddc9c38f2199c3e7b164fcc0536"}})
        EXPECT_EQ(hex(net::ntlm::md4(r.text)), r.digest) << r.text;
    // The NTLMv2 example of the protocol documentation.
    EXPECT_EQ(hex(net::ntlm::ntowfv2("User", "Password", "Domain")), "0c868a403bfd7a93a3001ef22ef02e3f");
}

TEST(NTLM, Base64OfTheMessages) {
    struct Row { const char* text; const char* bytes; bool ok; };
    for (const Row& r : {Row{"YQ==", "a", true}, Row{"YWI=", "ab", true}, Row{"YWJj", "abc", true}, Row{"", "", true},
                         Row{" YW\r\nJj\t", "abc", true}, Row{"YQ=", "", false}, Row{"YW!j", "", false}}) {
        bool ok = !r.ok;
        EXPECT_EQ(net::ntlm::base64Decode(r.text, &ok), r.bytes) << r.text;
        EXPECT_EQ(ok, r.ok) << r.text;
    }
    EXPECT_EQ(net::base64Encode("abc"), "YWJj");
    EXPECT_EQ(net::base64Encode("a"), "YQ==");
}

TEST(NTLM, ChallengeParsingIsBounded) {
    std::string msg("NTLMSSP\0", 8);
    msg += std::string("\x02\0\0\0", 4);
    msg += std::string(36, '\0');
    // Target info claims 200 bytes at offset 40: out of bounds.
    msg[40] = static_cast<char>(200);
    msg[44] = 40;
    EXPECT_FALSE(net::ntlm::parseChallenge(msg));
    EXPECT_FALSE(net::ntlm::parseChallenge("NTLMSSP"));
    msg[40] = 0;
    EXPECT_TRUE(net::ntlm::parseChallenge(msg));
}

TEST(NTLM, ThreeMessagesThroughTheAuthenticationObject) {
    auto first = challenge(401, "WWW-Authenticate", {"NTLM", "Basic realm=\"x\""});
    auto a = net::HTTPAuthentication::authenticationFromResponse(*first);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->method(), "NTLM");
    EXPECT_TRUE(a->requiresAccountDomain());
    EXPECT_TRUE(a->requiresOrderedRequests());
    auto req = net::HTTPMessage::request("GET", "http://h/");
    ASSERT_TRUE(a->applyCredentials(*req, "user", "pw", "DOM", nullptr));
    std::string type1 = req->headerField("Authorization").value_or("").substr(5);
    bool ok;
    EXPECT_EQ(net::ntlm::base64Decode(type1, &ok).substr(0, 8), std::string("NTLMSSP\0", 8));
    // The server's challenge.
    std::string type2("NTLMSSP\0\x02\0\0\0", 12);
    type2 += std::string(8, '\0');                      // target name
    type2 += std::string("\x05\x82\x89\xa2", 4);        // flags
    type2 += std::string("\x01\x23\x45\x67\x89\xab\xcd\xef", 8);
    type2 += std::string(8, '\0');
    type2 += std::string("\x04\0\x04\0\x30\0\0\0", 8);  // target info: 4 bytes at 48
    type2 += std::string(8, '\0');
    type2 += std::string("\0\0\0\0", 4);
    a->updateFromResponse(*challenge(401, "WWW-Authenticate", {"NTLM " + net::base64Encode(type2)}));
    ASSERT_TRUE(a->isValid());
    a->setClientNonce(std::string(8, '\xaa'));
    ASSERT_TRUE(a->applyCredentials(*req, "user", "pw", "DOM", nullptr));
    std::string type3 = net::ntlm::base64Decode(req->headerField("Authorization").value_or("").substr(5), &ok);
    ASSERT_TRUE(ok);
    ASSERT_GE(type3.size(), 64u);
    EXPECT_EQ(type3[8], 3);
    // A third challenge means refusal.
    a->updateFromResponse(*challenge(401, "WWW-Authenticate", {"NTLM"}));
    EXPECT_FALSE(a->isValid());
}

}  // namespace
