#include "net/http/DownloadCache.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <optional>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "platform/foundation/Exception.h"
#include "platform/foundation/Number.h"
#include "platform/foundation/String.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/PropertyList.h"
#include "testsupport/Checked.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/FullDisk.h"
#include "testsupport/TempDir.h"

namespace {

using http::DownloadCache;
using testsupport::must;

struct FakeRequest : http::CacheRequest {
    ns::Ref<ns::URL> u;
    ns::Ref<ns::Error> err;
    ns::Ref<ns::Dictionary> headers;
    int status = 200;
    uint32_t policy = 0;
    int storage = 0;
    bool done = true;
    bool compressed = false;
    ns::Ref<ns::Data> data;
    std::string download;
    ns::Ref<ns::URL> url() const override { return u; }
    ns::Ref<ns::Error> error() const override { return err; }
    ns::Ref<ns::Dictionary> responseHeaders() const override { return headers; }
    int responseStatusCode() const override { return status; }
    uint32_t cachePolicy() const override { return policy; }
    int cacheStoragePolicy() const override { return storage; }
    bool complete() const override { return done; }
    bool isResponseCompressed() const override { return compressed; }
    ns::Ref<ns::Data> responseData() const override { return data; }
    std::string downloadDestinationPath() const override { return download; }
};

FakeRequest response(const std::string& url, std::vector<std::pair<std::string, std::string>> headers,
                     const std::string& body = "body", int status = 200) {
    FakeRequest r;
    r.u = ns::URL::URLWithString(url);
    if (!r.u) throw std::invalid_argument("not a URL: " + url);
    std::vector<ns::Dictionary::Entry> e;
    for (auto& [k, v] : headers) e.emplace_back(ns::str(k), ns::str(v));
    r.headers = ns::Dictionary::make(std::move(e));
    r.status = status;
    r.data = ns::Data::make(body);
    return r;
}

class DownloadCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        DownloadCache::setLogHandler([this](const std::string& line) { log.push_back(line); });
        cache = ns::make<DownloadCache>();
        cache->setStoragePath(dir + "/cache");
    }
    void TearDown() override { DownloadCache::setLogHandler(nullptr); }
    // The names in a folder, sorted.
    static std::vector<std::string> names(const std::string& folder) {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string logged() const {
        std::string all;
        for (auto& l : log) all += l + "\n";
        return all;
    }
    testsupport::TempDir tmp;
    const std::string dir = tmp.path();
    ns::Ref<DownloadCache> cache;
    std::vector<std::string> log;
};

TEST_F(DownloadCacheTest, KeysAndFileNames) {
    auto a = ns::URL::URLWithString("http://example.com/path/");
    auto b = ns::URL::URLWithString("http://example.com/path");
    EXPECT_EQ(DownloadCache::keyForURL(*a), DownloadCache::keyForURL(*b));
    std::string key = DownloadCache::keyForURL(*b);
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // MD5 of "http://example.com/path".
    EXPECT_EQ(key, "A26F7A57154CBDC5334325ACE6307813");

    auto php = response("http://example.com/index.php", {{"Cache-Control", "max-age=60"}});
    cache->storeResponseForRequest(php, 0);
    EXPECT_TRUE(std::filesystem::exists(dir + "/cache/SessionStore/" + DownloadCache::keyForURL(*php.u) + ".html"));
    auto upper = response("http://example.com/IMAGE.PNG", {{"Cache-Control", "max-age=60"}});
    upper.storage = http::kCachePermanentlyCacheStoragePolicy;
    cache->storeResponseForRequest(upper, 0);
    EXPECT_TRUE(std::filesystem::exists(dir + "/cache/PermanentStore/" + DownloadCache::keyForURL(*upper.u) + ".PNG"));
    auto none = response("http://example.com/dir/", {{"Cache-Control", "max-age=60"}});
    EXPECT_EQ(cache->pathToStoreCachedResponseDataForRequest(none),
              dir + "/cache/SessionStore/" + DownloadCache::keyForURL(*none.u) + ".html");
}

TEST_F(DownloadCacheTest, StoreAndReadBack) {
    auto r = response("http://example.com/a.txt",
                      {{"Content-Type", "text/plain"}, {"Content-Encoding", "gzip"}, {"ETag", "\"v1\""},
                       {"Cache-Control", "max-age=60"}},
                      "inflated text");
    r.compressed = true;
    cache->storeResponseForRequest(r, 0);
    EXPECT_TRUE(log.empty()) << logged();  // a store that worked says nothing
    auto headers = cache->cachedResponseHeadersForURL(*r.u);
    ASSERT_TRUE(headers);
    EXPECT_FALSE(headers->objectForKey("Content-Encoding"));
    EXPECT_EQ(must<ns::Number>(headers->numberForKey(DownloadCache::kStatusCodeKey))->intValue(), 200);
    double expires = must<ns::Number>(headers->numberForKey(DownloadCache::kExpiresKey))->doubleValue();
    double now = ns::Date::date()->timeIntervalSince1970();
    EXPECT_NEAR(expires, now + 60, 5);
    EXPECT_EQ(must<ns::Data>(cache->cachedResponseDataForURL(*r.u))->view(), "inflated text");

    // Policy 4: current while the expiry lies ahead.
    FakeRequest ask;
    ask.u = r.u;
    ask.policy = http::kAskServerIfModifiedWhenStaleCachePolicy;
    ask.done = false;
    EXPECT_TRUE(cache->canUseCachedDataForRequest(ask));
    cache->removeCachedDataForURL(*r.u);
    EXPECT_FALSE(cache->cachedResponseHeadersForURL(*r.u));
    EXPECT_FALSE(cache->canUseCachedDataForRequest(ask));
}

TEST_F(DownloadCacheTest, WhatIsNotStored) {
    for (int status : {404, 500}) {
        auto r = response("http://example.com/x" + std::to_string(status), {}, "err", status);
        cache->storeResponseForRequest(r, 60);
        EXPECT_FALSE(cache->cachedResponseHeadersForURL(*r.u)) << status;
    }
    // Each "do not store" on its own, in any case; only exact values forbid
    // storing, and a cache told to ignore them stores everything.
    const std::vector<std::pair<std::string, std::string>> forbidding = {
        {"Cache-Control", "no-store"}, {"Cache-Control", "no-cache"}, {"cache-control", "No-Cache"},
        {"Pragma", "no-cache"}, {"PRAGMA", "NO-CACHE"}};
    auto ignoring = ns::make<DownloadCache>();
    ignoring->setStoragePath(dir + "/ignoring");
    EXPECT_TRUE(cache->shouldRespectCacheControlHeaders());
    ignoring->setShouldRespectCacheControlHeaders(false);
    for (size_t i = 0; i < forbidding.size(); ++i) {
        auto r = response("http://example.com/forbidden" + std::to_string(i), {forbidding[i]});
        cache->storeResponseForRequest(r, 60);
        EXPECT_FALSE(cache->cachedResponseHeadersForURL(*r.u)) << forbidding[i].first << ": " << forbidding[i].second;
        ignoring->storeResponseForRequest(r, 60);
        EXPECT_TRUE(ignoring->cachedResponseHeadersForURL(*r.u)) << forbidding[i].second;
    }
    const std::vector<std::pair<std::string, std::string>> allowing = {
        {"Cache-Control", "private, no-cache"}, {"Cache-Control", "no-store, max-age=0"}, {"Pragma", "public"}};
    for (size_t i = 0; i < allowing.size(); ++i) {
        auto r = response("http://example.com/allowed" + std::to_string(i), {allowing[i]});
        cache->storeResponseForRequest(r, 60);
        EXPECT_TRUE(cache->cachedResponseHeadersForURL(*r.u)) << allowing[i].second;
    }
    // An answer that ended in an error, or one without headers, is not stored.
    auto failed = response("http://example.com/failed", {{"Cache-Control", "max-age=60"}});
    failed.err = ns::Error::withDescription("x", 1, "broken off");
    cache->storeResponseForRequest(failed, 60);
    EXPECT_FALSE(cache->cachedResponseHeadersForURL(*failed.u));
    auto headless = response("http://example.com/headless", {});
    headless.headers = nullptr;
    cache->storeResponseForRequest(headless, 60);
    EXPECT_TRUE(cache->pathToCachedResponseDataForURL(*headless.u).empty());
    auto bit2 = response("http://example.com/bit2", {});
    bit2.policy = http::kDoNotWriteToCacheCachePolicy;
    cache->storeResponseForRequest(bit2, 60);
    EXPECT_FALSE(cache->cachedResponseHeadersForURL(*bit2.u));
}

TEST_F(DownloadCacheTest, NotModifiedStoresStatus200AndKeepsTheBody) {
    auto full = response("http://example.com/page", {{"Cache-Control", "max-age=60"}}, "the page");
    cache->storeResponseForRequest(full, 0);
    auto nm = response("http://example.com/page", {{"Cache-Control", "max-age=120"}, {"X-Refreshed", "yes"}}, "", 304);
    cache->storeResponseForRequest(nm, 0);
    auto headers = cache->cachedResponseHeadersForURL(*nm.u);
    ASSERT_TRUE(headers);
    // The not-modified answer's headers, with the body stored before.
    EXPECT_EQ(std::string(must<ns::String>(headers->stringForKey("X-Refreshed"))->utf8()), "yes");
    EXPECT_TRUE(log.empty()) << logged();
    EXPECT_EQ(must<ns::Number>(headers->numberForKey(DownloadCache::kStatusCodeKey))->intValue(), 200);
    EXPECT_EQ(must<ns::Data>(cache->cachedResponseDataForURL(*nm.u))->view(), "the page");
    EXPECT_TRUE(cache->isCachedDataCurrentForRequest(nm));
}

TEST_F(DownloadCacheTest, ExpiryRules) {
    auto r = response("http://e/x", {{"Cache-Control", "public, Max-Age=60"}});
    double now = ns::Date::date()->timeIntervalSince1970();
    EXPECT_NEAR(must<ns::Date>(DownloadCache::expiryDateForRequestClassRule(r, 0))->timeIntervalSince1970(), now + 60, 5);
    EXPECT_NEAR(must<ns::Date>(DownloadCache::expiryDateForRequestClassRule(r, 10))->timeIntervalSince1970(), now + 10, 5);
    // max-age wins over Expires, in either order; max-age=0 counts as absent.
    const char* expires = "Sun, 06 Nov 1994 08:49:37 GMT";
    auto both = response("http://e/x", {{"Expires", expires}, {"Cache-Control", "max-age=60"}});
    EXPECT_NEAR(must<ns::Date>(DownloadCache::expiryDateForRequestClassRule(both, 0))->timeIntervalSince1970(), now + 60, 5);
    auto zero = response("http://e/x", {{"Cache-Control", "max-age=0"}, {"Expires", expires}});
    EXPECT_DOUBLE_EQ(must<ns::Date>(DownloadCache::expiryDateForRequestClassRule(zero, 0))->timeIntervalSince1970(), 784111777);
    EXPECT_FALSE(DownloadCache::expiryDateForRequestClassRule(response("http://e/x", {}), 0));
    // max-age: the digits right after it, at most twelve of them; without
    // digits there is none.
    const std::pair<const char*, double> maxAges[] = {
        {"max-age=120, public", 120},           {"max-age=120abc", 120},
        {"max-age=999999999999", 999999999999}, {"max-age=1000000000009", 100000000000},
        {"max-age=abc", 0},                     {"max-age=", 0},
        {"max-age", 0}};
    for (const auto& [value, seconds] : maxAges) {
        auto expiry = DownloadCache::expiryDateForRequestClassRule(response("http://e/x", {{"Cache-Control", value}}), 0);
        if (seconds == 0) {
            EXPECT_FALSE(expiry) << value;
            continue;
        }
        ASSERT_TRUE(expiry) << value;
        EXPECT_NEAR(expiry->timeIntervalSince1970(), ns::Date::date()->timeIntervalSince1970() + seconds, 5) << value;
    }

    // Dates: with and without weekday and seconds, in every zone form; a
    // field out of its range, or a zone that is none of these, is no date.
    const std::pair<const char*, double> dates[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777}, {"06 Nov 1994 08:49 GMT", 784111740},
        {"Sun, 06 Nov 1994 08:49:37 UTC", 784111777}, {"Sun, 06 Nov 1994 08:49:37 UT", 784111777},
        {"Sun, 06 Nov 1994 08:49:37 Z", 784111777},    {"Sun,16 Nov 1994 08:49:37 GMT", 784975777},   {"Sun, 06 Nov 1994 10:49:37 +0200", 784111777},
        {"Sun, 06 Nov 1994 07:19:37 -0130", 784111777}, {"Sun, 06 NOV 1994 08:49:37 gmt", 784111777},
        {"31 Dec 1601 23:59:60 GMT", -11612937600.0},  {"01 Jan 1601 00:00 GMT", -11644473600.0},
        // The last day of each kind of month, the last year, the widest zones.
        {"29 Feb 1996 00:00 GMT", 825552000},          {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
        {"30 Apr 1994 08:49 GMT", 767695740},          {"31 Dec 9999 23:59:59 GMT", 253402300799.0},
        {"Sun, 06 Nov 1994 08:49:37 +2359", 784025437}, {"Sun, 06 Nov 1994 08:49:37 -2359", 784198117}};
    for (const auto& [text, seconds] : dates) {
        auto date = DownloadCache::dateFromRFC1123String(text);
        ASSERT_TRUE(date) << text;
        EXPECT_DOUBLE_EQ(date->timeIntervalSince1970(), seconds) << text;
    }
    for (const char* bad : {"not a date", "Sun, 06 Nov 1994 08:49:37 CET", "Sun, 06 Nov 1994 08:49:37 +02", "06 Xyz 1994 08:49 GMT",
                            "32 Nov 1994 08:49 GMT", "00 Nov 1994 08:49 GMT", "06 Nov 1994 24:00 GMT", "06 Nov 1994 08:60 GMT",
                            "06 Nov 1994 08:49:61 GMT", "06 Nov 1600 08:49 GMT", "06 Nov 1994 08:49 +02x0",
                            // One past the month's last day (the C library would roll these into the next
                            // month), past the last year, past the widest zone.
                            "29 Feb 1995 00:00 GMT", "29 Feb 1900 00:00 GMT", "30 Feb 1996 00:00 GMT",
                            "31 Apr 1994 08:49 GMT", "31 Nov 1994 08:49:37 GMT", "31 Dec 10000 23:59:59 GMT",
                            "06 Nov 1994 08:49:37 +2400", "06 Nov 1994 08:49:37 -0060"})
        EXPECT_FALSE(DownloadCache::dateFromRFC1123String(bad)) << bad;

    // Every month's last day, in a common and a leap year, and the day after it.
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int year : {1995, 1996}) {
        for (int m = 0; m < 12; ++m) {
            std::tm next{};
            next.tm_year = year - 1900;
            next.tm_mon = m + 1;
            next.tm_mday = 1;
            const double firstOfNext = static_cast<double>(timegm(&next));  // December's rolls into January
            std::tm probe{};
            probe.tm_year = year - 1900;
            probe.tm_mon = m;
            probe.tm_mday = 1;
            const double first = static_cast<double>(timegm(&probe));
            const int days = static_cast<int>((firstOfNext - first) / 86400);
            const std::string month = std::string(kMonths[m]) + " " + std::to_string(year);
            auto lastDay = DownloadCache::dateFromRFC1123String(std::to_string(days) + " " + month + " 00:00 GMT");
            ASSERT_TRUE(lastDay) << days << " " << month;
            EXPECT_DOUBLE_EQ(lastDay->timeIntervalSince1970(), firstOfNext - 86400) << month;
            EXPECT_FALSE(DownloadCache::dateFromRFC1123String(std::to_string(days + 1) + " " + month + " 00:00 GMT"))
                << days + 1 << " " << month;
        }
    }

    // Policy 4 without a stored expiry: not current.
    auto noExpiry = response("http://e/noexp", {});
    cache->storeResponseForRequest(noExpiry, 0);
    FakeRequest ask;
    ask.u = noExpiry.u;
    ask.policy = 4;
    ask.done = false;
    EXPECT_FALSE(cache->canUseCachedDataForRequest(ask));
}

TEST_F(DownloadCacheTest, PolicyBits) {
    FakeRequest r;
    r.u = ns::URL::URLWithString("http://e/nothing");
    r.policy = http::kDontLoadCachePolicy;
    EXPECT_TRUE(cache->canUseCachedDataForRequest(r));  // without looking
    r.policy = http::kDontLoadCachePolicy | http::kDoNotReadFromCacheCachePolicy;
    EXPECT_FALSE(cache->canUseCachedDataForRequest(r));

    auto stored = response("http://e/stored", {});
    cache->storeResponseForRequest(stored, 0);
    FakeRequest q;
    q.u = stored.u;
    q.policy = http::kOnlyLoadIfNotCachedCachePolicy;
    EXPECT_TRUE(cache->canUseCachedDataForRequest(q));
    q.policy = http::kFallbackToCacheIfLoadFailsCachePolicy;
    q.done = false;
    EXPECT_FALSE(cache->canUseCachedDataForRequest(q));
    q.done = true;
    EXPECT_TRUE(cache->canUseCachedDataForRequest(q));
    q.policy = http::kAskServerIfModifiedCachePolicy;
    q.done = false;
    EXPECT_FALSE(cache->canUseCachedDataForRequest(q));  // no answer yet

    // Validators must match once the answer is in.
    auto v = response("http://e/v", {{"ETag", "\"1\""}, {"Last-Modified", "x"}, {"Cache-Control", "max-age=100"}});
    cache->storeResponseForRequest(v, 0);
    auto same = response("http://e/v", {{"Etag", "\"1\""}, {"Last-Modified", "x"}});
    EXPECT_TRUE(cache->isCachedDataCurrentForRequest(same));
    auto changed = response("http://e/v", {{"ETag", "\"2\""}, {"Last-Modified", "x"}});
    EXPECT_FALSE(cache->isCachedDataCurrentForRequest(changed));
    // A validator the answer leaves out, or one the stored answer lacks, is
    // no match either.
    EXPECT_FALSE(cache->isCachedDataCurrentForRequest(response("http://e/v", {{"ETag", "\"1\""}})));
    EXPECT_FALSE(cache->isCachedDataCurrentForRequest(response("http://e/v", {{"Last-Modified", "x"}})));
    auto unvalidated = response("http://e/u", {{"Cache-Control", "max-age=100"}});
    cache->storeResponseForRequest(unvalidated, 0);
    EXPECT_FALSE(cache->isCachedDataCurrentForRequest(response("http://e/u", {{"Etag", "\"1\""}, {"Last-Modified", "x"}})));
}

TEST_F(DownloadCacheTest, SessionStoreIsClearedAndFoldersAreChecked) {
    auto r = response("http://e/session", {{"Cache-Control", "max-age=60"}});
    cache->storeResponseForRequest(r, 0);
    auto p = response("http://e/perm", {{"Cache-Control", "max-age=60"}});
    p.storage = http::kCachePermanentlyCacheStoragePolicy;
    cache->storeResponseForRequest(p, 0);
    auto again = ns::make<DownloadCache>();
    again->setStoragePath(dir + "/cache");
    EXPECT_FALSE(again->cachedResponseHeadersForURL(*r.u));
    EXPECT_TRUE(again->cachedResponseHeadersForURL(*p.u));
    again->clearCachedResponsesForStoragePolicy(http::kCachePermanentlyCacheStoragePolicy);
    EXPECT_FALSE(again->cachedResponseHeadersForURL(*p.u));

    std::filesystem::create_directories(dir + "/blocked");
    std::ofstream(dir + "/blocked/SessionStore") << "a file";
    try {
        again->setStoragePath(dir + "/blocked");
        FAIL() << "expected an exception";
    } catch (const ns::Exception& e) {
        EXPECT_EQ(e.name(), "FileExistsAtCachePath");
        EXPECT_NE(e.reason().find("because a file already exists"), std::string::npos);
    }
    // The lock was released: the cache is still usable.
    EXPECT_EQ(again->defaultCachePolicy(), 4u);
    again->setDefaultCachePolicy(0);
    EXPECT_EQ(again->defaultCachePolicy(), 4u);
}

TEST_F(DownloadCacheTest, DownloadedFileIsCopied) {
    std::string file = dir + "/download.bin";
    std::ofstream(file) << "downloaded";
    auto r = response("http://e/file.bin", {{"Cache-Control", "max-age=60"}});
    r.data = nullptr;
    r.download = file;
    cache->storeResponseForRequest(r, 0);
    EXPECT_EQ(must<ns::Data>(cache->cachedResponseDataForURL(*r.u))->view(), "downloaded");
    cache->updateExpiryForRequest(response("http://e/file.bin", {}), 500);
    double expires =
        must<ns::Number>(must<ns::Dictionary>(cache->cachedResponseHeadersForURL(*r.u))->numberForKey(DownloadCache::kExpiresKey))
            ->doubleValue();
    EXPECT_NEAR(expires, ns::Date::date()->timeIntervalSince1970() + 500, 5);
}

TEST_F(DownloadCacheTest, FilesAreTheOwnersAloneInFoldersOnlyTheOwnerEnters) {
    namespace fs = std::filesystem;
    const auto mode = [](const std::string& path) { return fs::status(path).permissions() & fs::perms::mask; };
    const fs::perms file = fs::perms::owner_read | fs::perms::owner_write;
    // A store left open to others by an earlier run is closed; new folders,
    // their parents included, are made closed.
    fs::create_directories(dir + "/old/PermanentStore");
    fs::permissions(dir + "/old/PermanentStore", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                                                    fs::perms::group_exec | fs::perms::others_exec);
    for (const std::string& root : {dir + "/old", dir + "/new/deeper"}) {
        SCOPED_TRACE(root);
        cache->setStoragePath(root);
        for (const char* store : {"/SessionStore", "/PermanentStore"}) EXPECT_EQ(mode(root + store), fs::perms::owner_all);
        auto inMemory = response("http://e/page", {{"Cache-Control", "max-age=60"}, {"Set-Cookie", "session=secret"}});
        inMemory.storage = http::kCachePermanentlyCacheStoragePolicy;
        cache->storeResponseForRequest(inMemory, 0);
        std::ofstream(dir + "/download.bin") << "downloaded";
        fs::permissions(dir + "/download.bin", fs::perms::owner_all | fs::perms::others_read);
        auto downloaded = response("http://e/file.bin", {{"Cache-Control", "max-age=60"}});
        downloaded.data = nullptr;
        downloaded.download = dir + "/download.bin";
        cache->storeResponseForRequest(downloaded, 0);
        cache->updateExpiryForRequest(response("http://e/file.bin", {}), 500);
        for (const auto* r : {&inMemory, &downloaded}) {
            ASSERT_FALSE(cache->pathToCachedResponseHeadersForURL(*r->u).empty());
            EXPECT_EQ(mode(cache->pathToCachedResponseHeadersForURL(*r->u)), file);
            EXPECT_EQ(mode(cache->pathToCachedResponseDataForURL(*r->u)), file);
        }
        EXPECT_EQ(must<ns::Data>(cache->cachedResponseDataForURL(*downloaded.u))->view(), "downloaded");
    }
    EXPECT_EQ(mode(dir + "/new"), fs::perms::owner_all);
}

// A store killed at any moment leaves the old response or the new one,
// whole: never new headers with the old body (nor the reverse), whether the
// body came from memory or from a downloaded file, and whether the cache
// that reads it is the one that was running or a new one at the next start.
TEST_F(DownloadCacheTest, KilledStoreLeavesTheOldOrTheNewResponse) {
    namespace fs = std::filesystem;
    const std::string root = dir + "/killed";
    auto writer = ns::make<DownloadCache>();
    writer->setStoragePath(root);
    // Both versions have bodies of one length: only their bytes tell them apart.
    auto version = [&](char v, bool download) {
        FakeRequest r = response("http://example.com/deck.json", {{"Cache-Control", "max-age=600"}, {"X-Version", std::string(1, v)}},
                                 std::string(300000, v));
        r.storage = http::kCachePermanentlyCacheStoragePolicy;
        if (download) {
            r.download = dir + "/download-" + v;
            r.data = nullptr;
        }
        return r;
    };
    for (char v : {'a', 'b'}) ASSERT_TRUE(ns::writeFileAtomically(dir + "/download-" + v, std::string(300000, v)));
    std::mt19937 rng(2125);
    int seen[2] = {0, 0};
    const int rounds = 40;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool download = round % 2;
        const FakeRequest a = version('a', download), b = version('b', download);
        pid_t child = testsupport::startChildAndWaitUntilReady([&](const std::function<void()>& ready) {
            for (unsigned i = 0;; ++i) {
                writer->storeResponseForRequest(i % 2 ? b : a, 0);
                ready();  // a whole response is stored: a kill from now on cuts a later store
            }
        });
        ASSERT_GT(child, 0);
        ::usleep(std::uniform_int_distribution<unsigned>(0, 20000)(rng));
        ASSERT_EQ(testsupport::killChild(child), "");

        // The running cache first on even rounds, else a new one that clears
        // what the kill left; then a new one in any case.
        auto reader = ns::make<DownloadCache>();
        std::vector<DownloadCache*> caches = {reader.get()};
        if (round % 2 == 0) caches.insert(caches.begin(), writer.get());
        for (DownloadCache* c : caches) {
            if (c == reader.get()) c->setStoragePath(root);
            auto headers = c->cachedResponseHeadersForURL(*a.u);
            auto body = c->cachedResponseDataForURL(*a.u);
            ASSERT_TRUE(headers) << logged();
            ASSERT_TRUE(body);
            const ns::String* v = headers->stringForKey("X-Version");
            ASSERT_TRUE(v);
            EXPECT_TRUE(body->view() == std::string(300000, v->utf8()[0])) << "headers " << v->utf8();
            EXPECT_TRUE(ns::readFile(c->pathToCachedResponseDataForURL(*a.u)).value_or("") == body->view());
            if (c == reader.get()) ++seen[v->utf8() == "b"];
        }
        // Nothing but the pair is left in the store.
        EXPECT_EQ(names(root + "/PermanentStore").size(), 2u) << ::testing::PrintToString(names(root + "/PermanentStore"));
        EXPECT_EQ(logged().find("do not belong together"), std::string::npos) << logged();
    }
    EXPECT_EQ(seen[0] + seen[1], rounds);
}

// A pair whose parts do not belong together is dropped when read, files
// and all; a pair whose store was cut after its headers were written is
// finished instead.
TEST_F(DownloadCacheTest, PairsThatDoNotBelongTogetherAreDropped) {
    namespace fs = std::filesystem;
    struct Row {
        const char* name;
        std::function<void(const std::string& headers, const std::string& body)> spoil;
    };
    const std::vector<Row> rows = {
        {"body of the same length, other bytes", [](auto&, auto& body) { ns::writeFileAtomically(body, "BODY"); }},
        {"body cut short", [](auto&, auto& body) { ns::writeFileAtomically(body, "bod"); }},
        {"body longer", [](auto&, auto& body) { ns::writeFileAtomically(body, "body!"); }},
        {"body missing", [](auto&, auto& body) { fs::remove(body); }},
        {"body is a folder", [](auto&, auto& body) { fs::remove(body); fs::create_directory(body); }},
        {"headers without what they record of the body",
         [](auto& headers, auto&) {
             auto h = ns::mutableDictionaryWithContentsOfFile(headers);
             h->removeObjectForKey(DownloadCache::kBodyLengthKey);
             h->removeObjectForKey(DownloadCache::kBodyDigestKey);
             ns::PropertyList::writeToFile(*h, headers);
         }},
        {"headers with another digest",
         [](auto& headers, auto&) {
             auto h = ns::mutableDictionaryWithContentsOfFile(headers);
             h->setObject(ns::str(std::string(64, '0')), DownloadCache::kBodyDigestKey);
             ns::PropertyList::writeToFile(*h, headers);
         }},
        {"headers unreadable", [](auto& headers, auto&) { ns::writeFileAtomically(headers, "<plist"); }},
    };
    for (int storage : {0, 1}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (storage ? " (permanent)" : " (session)"));
            log.clear();
            auto r = response("http://example.com/spoilt", {{"Cache-Control", "max-age=60"}}, "body");
            r.storage = storage;
            cache->storeResponseForRequest(r, 0);
            std::string headers = cache->pathToCachedResponseHeadersForURL(*r.u);
            std::string body = cache->pathToCachedResponseDataForURL(*r.u);
            ASSERT_FALSE(headers.empty());
            ASSERT_FALSE(body.empty());
            EXPECT_EQ(must<ns::Data>(cache->cachedResponseDataForURL(*r.u))->view(), "body");
            row.spoil(headers, body);
            FakeRequest ask;
            ask.u = r.u;
            ask.policy = http::kOnlyLoadIfNotCachedCachePolicy;
            EXPECT_FALSE(cache->canUseCachedDataForRequest(ask));
            EXPECT_FALSE(cache->cachedResponseHeadersForURL(*r.u));
            EXPECT_FALSE(cache->cachedResponseDataForURL(*r.u));
            EXPECT_TRUE(cache->pathToCachedResponseDataForURL(*r.u).empty());
            EXPECT_FALSE(fs::exists(headers));
            EXPECT_FALSE(fs::exists(body));
            EXPECT_NE(logged().find("do not belong together"), std::string::npos) << logged();
        }
    }

    // Cut after the new headers were written: the new body waits beside
    // the old one and is moved into place by the next reader.
    auto newOne = response("http://example.com/cut", {{"Cache-Control", "max-age=60"}, {"X-Version", "new"}}, "new body");
    cache->storeResponseForRequest(newOne, 0);
    std::string body = cache->pathToCachedResponseDataForURL(*newOne.u);
    ASSERT_FALSE(body.empty());
    ASSERT_TRUE(ns::writeFileAtomically(body + DownloadCache::kIncomingSuffix, "new body"));
    ASSERT_TRUE(ns::writeFileAtomically(body, "old body"));
    auto headers = cache->cachedResponseHeadersForURL(*newOne.u);
    ASSERT_TRUE(headers);
    EXPECT_EQ(std::string(must<ns::String>(headers->stringForKey("X-Version"))->utf8()), "new");
    EXPECT_EQ(must<ns::Data>(cache->cachedResponseDataForURL(*newOne.u))->view(), "new body");
    EXPECT_FALSE(fs::exists(body + DownloadCache::kIncomingSuffix));
    // What the cache records of a body is not among the headers it answers.
    EXPECT_FALSE(headers->objectForKey(DownloadCache::kBodyLengthKey));
    EXPECT_FALSE(headers->objectForKey(DownloadCache::kBodyDigestKey));
    // ...and a server's header of that name is not taken for it.
    auto forged = response("http://example.com/forged",
                           {{"Cache-Control", "max-age=60"}, {DownloadCache::kBodyLengthKey, "1"},
                            {DownloadCache::kBodyDigestKey, std::string(64, 'f')}},
                           "real body");
    cache->storeResponseForRequest(forged, 0);
    EXPECT_EQ(must<ns::Data>(cache->cachedResponseDataForURL(*forged.u))->view(), "real body");
}

// A pair whose files cannot be opened for the moment (no descriptor left,
// no permission) counts as missing for that call and stays: only a pair
// that was read and found not to belong together is dropped. Run in a
// child process, whose descriptors and rights can go without harm to
// anything else.
TEST_F(DownloadCacheTest, PairThatCannotBeOpenedForNowStays) {
    namespace fs = std::filesystem;
    struct Row {
        const char* name;
        bool descriptors;  // else the permission
    };
    for (const Row& row : {Row{"no descriptor left", true}, Row{"no permission", false}}) {
#ifdef __SANITIZE_ADDRESS__
        if (row.descriptors) {
            // The sanitizers' own checks need descriptors (a pipe to probe memory).
            std::printf("skipped: %s, under the address sanitizer\n", row.name);
            continue;
        }
#endif
        for (int storage : {0, 1}) {
            SCOPED_TRACE(std::string(row.name) + (storage ? ", permanent" : ", session"));
            log.clear();
            auto r = response("http://example.com/busy", {{"Cache-Control", "max-age=60"}}, "kept body");
            r.storage = storage;
            cache->storeResponseForRequest(r, 0);
            const std::string headers = cache->pathToCachedResponseHeadersForURL(*r.u);
            const std::string body = cache->pathToCachedResponseDataForURL(*r.u);
            ASSERT_FALSE(headers.empty());
            // Without the right to read the headers file, but with the right
            // to remove it (what dropping the pair would do).
            const std::vector<std::string> folders = {dir, dir + "/cache", fs::path(headers).parent_path().string()};
            const bool root = ::geteuid() == 0;
            if (!row.descriptors && root)
                for (const auto& f : folders) ::chmod(f.c_str(), 0777);
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // Bit by bit what went wrong; 0 when all went right.
                int faults = 0;
                if (!cache->cachedResponseHeadersForURL(*r.u)) faults |= 1;  // the child's own lock file is open now
                std::vector<int> held;
                if (row.descriptors) {
                    for (int fd; (fd = ::dup(0)) >= 0;) held.push_back(fd);
                } else if (root) {
                    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(16);
                } else if (::chmod(headers.c_str(), 0) != 0) {
                    ::_exit(16);
                }
                FakeRequest ask;
                ask.u = r.u;
                ask.policy = http::kOnlyLoadIfNotCachedCachePolicy;
                if (cache->cachedResponseHeadersForURL(*r.u)) faults |= 2;
                if (cache->cachedResponseDataForURL(*r.u)) faults |= 2;
                if (cache->takeCachedResponseForURL(*r.u, 1000)) faults |= 2;
                if (cache->canUseCachedDataForRequest(ask)) faults |= 2;
                if (!cache->pathToCachedResponseDataForURL(*r.u).empty()) faults |= 2;
                for (int fd : held) ::close(fd);
                ::_exit(faults);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            for (const auto& f : folders) ::chmod(f.c_str(), 0700);
            ::chmod(headers.c_str(), 0600);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not whole at first, 2: taken while it could not be read, "
                                                 "16: could not be arranged";
            EXPECT_TRUE(fs::exists(headers));
            EXPECT_TRUE(fs::exists(body));
            EXPECT_EQ(must<ns::Data>(cache->cachedResponseDataForURL(*r.u))->view(), "kept body");
            EXPECT_EQ(logged().find("do not belong together"), std::string::npos) << logged();
        }
    }
}

// A cache folder this process can read but not write serves its whole
// stored answers (its lock file opened for reading, or none taken where
// none can be made) but not an earlier session's, and a store into it
// fails through the log with nothing left behind. The same with only the
// top folder read-only: the stores inside are written, under the lock
// file when there is one. Root ignores permission bits, so the reader is a
// child process that runs as nobody where the test runs as root (and drops
// permission bits otherwise), or a cache on a read-only file system.
TEST_F(DownloadCacheTest, FolderThatCannotBeWrittenIsReadAndStoresIntoItAreLogged) {
    namespace fs = std::filesystem;
    struct Row {
        const char* name;
        bool onlyTop;        // the stores inside are the reader's to write
        bool lockFile;       // a lock file is there
        bool readOnlyMount;  // a read-only file system, not another user's folder
        bool storeSucceeds;
    };
    const Row rows[] = {
        {"another user's folder", false, true, false, false},
        {"another user's folder without a lock file", false, false, false, false},
        {"only the top folder another user's", true, true, false, true},
        {"only the top folder another user's, without a lock file", true, false, false, false},
        {"a read-only file system", false, true, true, false},
    };
    const bool root = ::geteuid() == 0;
    constexpr uid_t kNobody = 65534;
    auto kept = response("http://example.com/kept.txt", {{"Cache-Control", "max-age=600"}}, "kept body");
    kept.storage = http::kCachePermanentlyCacheStoragePolicy;
    auto earlier = response("http://example.com/earlier.txt", {{"Cache-Control", "max-age=600"}}, "earlier session");
    auto fresh = response("http://example.com/fresh.txt", {{"Cache-Control", "max-age=600"}}, "fresh body");
    fresh.storage = http::kCachePermanentlyCacheStoragePolicy;
    ::chmod(dir.c_str(), 0755);  // the reader may pass through
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string base = dir + "/" + std::to_string(n++);
        std::optional<testsupport::FullDisk> disk;
        if (row.readOnlyMount) {
            disk.emplace(base);
            if (!disk->isTmpfs()) {
                std::printf("skipped: %s, no file system can be mounted here\n", row.name);
                continue;
            }
            ::chmod(base.c_str(), 0755);
        }
        const std::string top = base + "/cache";
        {
            auto writer = ns::make<DownloadCache>();
            writer->setStoragePath(top);
            writer->storeResponseForRequest(kept, 0);
            writer->storeResponseForRequest(earlier, 0);
            ASSERT_TRUE(writer->cachedResponseDataForURL(*earlier.u));
        }
        if (!row.lockFile) fs::remove(top + "/" + DownloadCache::kLockFileName);
        const std::string stores[] = {top + "/" + DownloadCache::kSessionStore, top + "/" + DownloadCache::kPermanentStore};
        const auto before = names(stores[1]);
        // Readable by all; writable by the reader only where the row says.
        auto open = [&](const std::string& path, bool theReaders) {
            const bool folder = fs::is_directory(path);
            if (root || row.readOnlyMount) {
                ::chmod(path.c_str(), folder ? 0755 : 0644);
                if (theReaders && !row.readOnlyMount && ::chown(path.c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << path;
            } else {
                ::chmod(path.c_str(), theReaders ? (folder ? 0700 : 0600) : (folder ? 0555 : 0444));
            }
        };
        for (const auto& e : fs::recursive_directory_iterator(top)) {
            const std::string path = e.path().string();
            const bool inStore = path.rfind(stores[0], 0) == 0 || path.rfind(stores[1], 0) == 0;
            open(path, row.onlyTop && inStore);
        }
        open(top, false);
        ::chmod(base.c_str(), 0755);
        if (disk) {
            ASSERT_TRUE(disk->makeReadOnly());
        }

        const std::string failure = testsupport::failureInChildProcess([&]() -> std::string {
            if (root && !row.readOnlyMount && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                return "could not become nobody";
            std::vector<std::string> lines;
            DownloadCache::setLogHandler([&](const std::string& line) { lines.push_back(line); });
            auto reader = ns::make<DownloadCache>();
            try {
                reader->setStoragePath(top);
            } catch (const ns::Exception& e) {
                return "setting the folder raised " + e.reason();
            }
            std::string wrong;
            auto taken = reader->takeCachedResponseForURL(*kept.u, 1000);
            if (!taken || !taken->body || taken->body->view() != "kept body") wrong += "the stored answer was not served; ";
            FakeRequest ask;
            ask.u = kept.u;
            ask.policy = http::kOnlyLoadIfNotCachedCachePolicy;
            if (!reader->canUseCachedDataForRequest(ask)) wrong += "the stored answer counted as missing; ";
            if (reader->cachedResponseDataForURL(*earlier.u)) wrong += "an earlier session's answer was served; ";
            reader->storeResponseForRequest(fresh, 0);
            reader->updateExpiryForRequest(kept, 900);
            auto stored = reader->cachedResponseDataForURL(*fresh.u);
            if (!stored != !row.storeSucceeds) wrong += stored ? "stored; " : "not stored; ";
            std::string all;
            for (auto& l : lines) all += l + "\n";
            if (!row.storeSucceeds && all.find("cannot store the response for http://example.com/fresh.txt") == std::string::npos)
                wrong += "the failed store was not logged: " + all;
            if ((all.find("cannot store the new expiry for http://example.com/kept.txt") == std::string::npos) !=
                row.storeSucceeds)
                wrong += "the new expiry was " + std::string(row.storeSucceeds ? "not " : "") + "stored: " + all;
            return wrong;
        });
        EXPECT_EQ(failure, "");
        auto after = names(stores[1]);
        if (row.storeSucceeds) {
            EXPECT_EQ(after.size(), before.size() + 2) << ::testing::PrintToString(after);
        } else {
            EXPECT_EQ(after, before);  // nothing half written
        }
        if (disk) disk->restore();
        for (const auto& e : fs::recursive_directory_iterator(top)) ::chmod(e.path().c_str(), 0700);
        ::chmod(top.c_str(), 0700);
    }
    ::chmod(dir.c_str(), 0700);
}

// What killed stores left in the permanent store goes at the next start:
// temporary files of ended writers and new bodies whose headers never came;
// a store cut after its headers were written is finished.
TEST_F(DownloadCacheTest, LeftoversOfKilledStoresGoAtStart) {
    namespace fs = std::filesystem;
    const std::string store = dir + "/cache/PermanentStore";
    auto kept = response("http://example.com/kept.txt", {{"Cache-Control", "max-age=60"}, {"X-Version", "1"}}, "kept body");
    kept.storage = http::kCachePermanentlyCacheStoragePolicy;
    cache->storeResponseForRequest(kept, 0);
    auto cut = response("http://example.com/cut.txt", {{"Cache-Control", "max-age=60"}, {"X-Version", "2"}}, "new body");
    cut.storage = http::kCachePermanentlyCacheStoragePolicy;
    cache->storeResponseForRequest(cut, 0);
    const std::string keptBody = cache->pathToCachedResponseDataForURL(*kept.u);
    const std::string cutBody = cache->pathToCachedResponseDataForURL(*cut.u);
    ASSERT_FALSE(keptBody.empty());
    ASSERT_FALSE(cutBody.empty());
    const std::string keptName = fs::path(keptBody).filename().string();
    // A newer body of `kept` whose headers never came, and `cut` as a kill after its headers left it.
    ASSERT_TRUE(ns::writeFileAtomically(keptBody + DownloadCache::kIncomingSuffix, "newer body"));
    ASSERT_TRUE(ns::writeFileAtomically(cutBody + DownloadCache::kIncomingSuffix, "new body"));
    ASSERT_TRUE(ns::writeFileAtomically(cutBody, "old body"));
    const std::string dead = std::to_string(testsupport::endedProcessId());
    const std::vector<std::string> leftovers = {
        store + "/." + keptName + DownloadCache::kIncomingSuffix + ".tmp." + dead + ".0.0badf00d",
        store + "/." + keptName.substr(0, 32) + ".cachedheaders.tmp." + dead + ".3.00c0ffee"};
    for (auto& l : leftovers) ASSERT_TRUE(ns::writeFileAtomically(l, "half"));
    // A temporary file of a writer that still runs (this process) stays.
    const std::string live = store + "/." + keptName + ".tmp." + std::to_string(::getpid()) + ".9.12345678";
    ASSERT_TRUE(ns::writeFileAtomically(live, "being written"));

    auto again = ns::make<DownloadCache>();
    again->setStoragePath(dir + "/cache");
    for (auto& l : leftovers) EXPECT_FALSE(fs::exists(l)) << l;
    EXPECT_TRUE(fs::exists(live));
    fs::remove(live);
    EXPECT_EQ(names(store).size(), 4u) << ::testing::PrintToString(names(store));
    EXPECT_EQ(must<ns::Data>(again->cachedResponseDataForURL(*kept.u))->view(), "kept body");
    EXPECT_EQ(must<ns::Data>(again->cachedResponseDataForURL(*cut.u))->view(), "new body");
    EXPECT_EQ(ns::readFile(cutBody).value_or(""), "new body");

    // A cut store whose headers cannot be opened at the start (here a loop
    // of links at their name, which stops a root user too) keeps its
    // waiting body: once the headers can be read, the store is finished.
    auto waiting = response("http://example.com/waiting.txt", {{"Cache-Control", "max-age=60"}, {"X-Version", "3"}},
                            "waiting body");
    waiting.storage = http::kCachePermanentlyCacheStoragePolicy;
    again->storeResponseForRequest(waiting, 0);
    const std::string waitingHeaders = again->pathToCachedResponseHeadersForURL(*waiting.u);
    const std::string waitingBody = again->pathToCachedResponseDataForURL(*waiting.u);
    ASSERT_FALSE(waitingHeaders.empty());
    ASSERT_TRUE(ns::writeFileAtomically(waitingBody + DownloadCache::kIncomingSuffix, "waiting body"));
    ASSERT_TRUE(ns::writeFileAtomically(waitingBody, "older body"));
    fs::rename(waitingHeaders, dir + "/held");
    fs::create_symlink(fs::path(waitingHeaders).filename(), waitingHeaders);
    auto third = ns::make<DownloadCache>();
    third->setStoragePath(dir + "/cache");
    EXPECT_TRUE(fs::exists(waitingBody + DownloadCache::kIncomingSuffix));
    fs::remove(waitingHeaders);
    fs::rename(dir + "/held", waitingHeaders);
    EXPECT_EQ(must<ns::Data>(third->cachedResponseDataForURL(*waiting.u))->view(), "waiting body");
}

// A store that cannot be written (a full disk, a read-only folder) is
// logged and leaves the old response whole, or none; nothing half-written
// stays. An expiry that cannot be written is logged too.
TEST_F(DownloadCacheTest, StoresThatCannotBeWrittenAreLoggedAndLeaveTheOldResponse) {
    namespace fs = std::filesystem;
    testsupport::FullDisk disk(dir + "/disk");  // 64 KiB where it is a tmpfs
    disk.restore();
    cache->setStoragePath(disk.folder() + "/cache");
    const std::string store = disk.folder() + "/cache/PermanentStore";
    for (char v : {'o', 'n'}) std::ofstream(dir + "/download-" + v) << std::string(20000, v);
    auto make = [&](const std::string& path, const std::string& version, bool download) {
        auto r = response("http://user:secret@example.com/" + path + "?access_token=t0ken",
                          {{"Cache-Control", "max-age=60"}, {"X-Version", version}}, std::string(20000, version[0]));
        r.storage = http::kCachePermanentlyCacheStoragePolicy;
        if (download) {
            r.data = nullptr;
            r.download = dir + "/download-" + version;
        }
        return r;
    };
    struct Case {
        const char* what;
        std::function<bool()> arrange;  // false: cannot be arranged here
        bool expiryFails;
    };
    const std::vector<Case> cases = {
        {"full disk", [&] { disk.fill(); return true; }, true},
        // Exactly the pages of one body: its headers find no room.
        {"room for the body but not the headers", [&] { disk.fill(20000); return disk.isTmpfs(); }, false},
        {"read-only folder", [&] { return disk.makeReadOnly(); }, true}};
    for (bool download : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (download ? ", downloaded body" : ", body in memory") + " against " + disk.how());
            disk.restore();
            cache->clearCachedResponsesForStoragePolicy(http::kCachePermanentlyCacheStoragePolicy);
            auto fresh = make("fresh", "n", download);
            auto old = make("old", "o", download);
            cache->storeResponseForRequest(old, 0);
            ASSERT_TRUE(cache->cachedResponseHeadersForURL(*old.u));
            auto before = names(store);
            if (!c.arrange()) {
                std::printf("skipped: %s cannot be arranged here\n", c.what);
                continue;
            }
            log.clear();
            auto replacing = make("old", "n", download);
            for (auto* r : {&fresh, &replacing}) cache->storeResponseForRequest(*r, 0);
            EXPECT_FALSE(cache->cachedResponseHeadersForURL(*fresh.u));
            auto kept = cache->cachedResponseHeadersForURL(*old.u);
            ASSERT_TRUE(kept);
            EXPECT_EQ(std::string(must<ns::String>(kept->stringForKey("X-Version"))->utf8()), "o");
            EXPECT_TRUE(must<ns::Data>(cache->cachedResponseDataForURL(*old.u))->view() == std::string(20000, 'o'));
            cache->updateExpiryForRequest(response("http://user:secret@example.com/old?access_token=t0ken", {}), 500);
            ASSERT_EQ(log.size(), c.expiryFails ? 3u : 2u) << logged();
            for (size_t i = 0; i < 2; ++i)
                EXPECT_NE(log[i].find("cannot store the response for http://"), std::string::npos) << log[i];
            if (c.expiryFails) {
                EXPECT_NE(log[2].find("cannot store the new expiry for http://"), std::string::npos) << log[2];
            }
            EXPECT_EQ(logged().find("secret"), std::string::npos) << logged();
            EXPECT_EQ(logged().find("t0ken"), std::string::npos) << logged();
            auto after = names(store);
            after.erase(std::remove(after.begin(), after.end(), ".filler"), after.end());
            EXPECT_EQ(after, before);
        }
    }
    disk.restore();

    // The headers are in place but the new body cannot be moved to its
    // name: a folder with something in it stands there. The failure is
    // logged, and no reader takes those headers for a response.
    for (bool download : {false, true}) {
        SCOPED_TRACE(download ? "downloaded body" : "body in memory");
        log.clear();
        auto blocked = make("blocked", "n", download);
        const std::string body = cache->pathToStoreCachedResponseDataForRequest(blocked);
        ASSERT_FALSE(body.empty());
        fs::create_directories(body + "/inside");
        cache->storeResponseForRequest(blocked, 0);
        ASSERT_EQ(log.size(), 1u) << logged();
        EXPECT_EQ(log[0].rfind("cannot store the response for http://", 0), 0u) << log[0];
        EXPECT_NE(log[0].find(": body: "), std::string::npos) << log[0];
        EXPECT_NE(log[0].find("Cannot replace"), std::string::npos) << log[0];
        EXPECT_EQ(logged().find("secret"), std::string::npos) << logged();
        EXPECT_EQ(logged().find("t0ken"), std::string::npos) << logged();
        EXPECT_FALSE(cache->cachedResponseHeadersForURL(*blocked.u));
        EXPECT_FALSE(cache->cachedResponseDataForURL(*blocked.u));
        EXPECT_FALSE(fs::exists(body + DownloadCache::kIncomingSuffix));
        EXPECT_TRUE(fs::is_directory(body + "/inside"));  // what was there is not the cache's to remove
        fs::remove_all(body);
    }
}

}  // namespace
