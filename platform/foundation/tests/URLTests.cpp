#include <gtest/gtest.h>

#include <cstring>

#include <unistd.h>

#include "platform/foundation/Foundation.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/SecretMasking.h"
#include "platform/foundation/ServiceEndpoints.h"
#include "platform/foundation/URL.h"
#include "testsupport/EndpointOverrides.h"

using namespace ns;

namespace {
std::string text(const Ref<String>& s) { return s ? std::string(s->utf8()) : std::string("<nil>"); }
}  // namespace

TEST(URL, ParsesEveryComponent) {
    auto u = URL::URLWithString("HTTPS://us%40er:p%2Fw@Example.com:8443/a/b%20c/d.tar.gz?x=1&y=2#frag");
    ASSERT_TRUE(u);
    EXPECT_EQ(text(u->scheme()), "HTTPS");
    EXPECT_TRUE(u->hasScheme("https"));
    EXPECT_FALSE(u->hasScheme("http"));
    EXPECT_EQ(text(u->user()), "us@er");
    EXPECT_EQ(text(u->password()), "p/w");
    EXPECT_EQ(text(u->host()), "Example.com");
    ASSERT_TRUE(u->port());
    EXPECT_EQ(u->port()->intValue(), 8443);
    EXPECT_EQ(text(u->path()), "/a/b c/d.tar.gz");
    EXPECT_EQ(text(u->percentEncodedPath()), "/a/b%20c/d.tar.gz");
    EXPECT_EQ(text(u->query()), "x=1&y=2");
    EXPECT_EQ(text(u->fragment()), "frag");
    EXPECT_EQ(text(u->lastPathComponent()), "d.tar.gz");
    EXPECT_EQ(text(u->pathExtension()), "gz");
    EXPECT_EQ(text(u->resourceSpecifier()), "//us%40er:p%2Fw@Example.com:8443/a/b%20c/d.tar.gz?x=1&y=2#frag");
    EXPECT_EQ(u->absoluteText(), "HTTPS://us%40er:p%2Fw@Example.com:8443/a/b%20c/d.tar.gz?x=1&y=2#frag");
    EXPECT_EQ(u->description(), u->absoluteText());
    EXPECT_FALSE(u->isFileURL());
}

TEST(URL, AbsentDiffersFromEmpty) {
    auto a = URL::URLWithString("http://h");
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->query());
    EXPECT_FALSE(a->fragment());
    EXPECT_FALSE(a->port());
    EXPECT_FALSE(a->user());
    EXPECT_EQ(text(a->path()), "");
    EXPECT_EQ(text(a->lastPathComponent()), "");
    auto b = URL::URLWithString("http://h:/?#");
    ASSERT_TRUE(b);
    EXPECT_EQ(text(b->query()), "");
    EXPECT_EQ(text(b->fragment()), "");
    EXPECT_FALSE(b->port());
    EXPECT_EQ(text(b->path()), "/");
    EXPECT_EQ(text(b->lastPathComponent()), "/");
    EXPECT_EQ(b->absoluteText(), "http://h:/?#");
    ASSERT_TRUE(URL::URLWithString("http://h/dir/"));
    EXPECT_EQ(text(URL::URLWithString("http://h/dir/")->path()), "/dir");
    ASSERT_TRUE(URL::URLWithString("fbconnect://success#access_token=x"));
    EXPECT_EQ(text(URL::URLWithString("fbconnect://success#access_token=x")->host()), "success");
    ASSERT_TRUE(URL::URLWithString("mailto:a@b.c"));
    EXPECT_EQ(text(URL::URLWithString("mailto:a@b.c")->resourceSpecifier()), "a@b.c");
    ASSERT_TRUE(URL::URLWithString("file:///tmp/x"));
    EXPECT_FALSE(URL::URLWithString("file:///tmp/x")->host());
}

TEST(URL, IPv6Literals) {
    auto u = URL::URLWithString("http://[2001:db8::7]:8080/c");
    ASSERT_TRUE(u);
    EXPECT_EQ(text(u->host()), "2001:db8::7");
    EXPECT_EQ(u->port()->intValue(), 8080);
    EXPECT_TRUE(URL::URLWithString("http://[::1]/"));
    EXPECT_TRUE(URL::URLWithString("http://[fe80::1%25eth0]/"));
    EXPECT_TRUE(URL::URLWithString("http://[v7.fe:80]/"));
    EXPECT_FALSE(URL::URLWithString("http://[::g]/"));
    EXPECT_FALSE(URL::URLWithString("http://[::1/"));
    EXPECT_FALSE(URL::URLWithString("http://[::1]x/"));
    EXPECT_FALSE(URL::URLWithString("http://::1/"));
}

TEST(URL, PortsFromTheirFirstToTheirLastValue) {
    struct Row {
        const char* text;
        bool valid;
        int port;  // -1: none
    } rows[] = {
        {"http://h:0/", true, 0},          {"http://h:1/", true, 1},
        {"http://h:9/", true, 9},          {"http://h:59999/", true, 59999},
        {"http://h:8:/", false, -1},       {"http://h:/8/", true, -1},
        {"http://h:65535/", true, 65535},  {"http://h:65536/", false, -1},
        {"http://h:/", true, -1},          {"http://h:00080/", true, 80},
        {"http://h:000000000000000000000065535/", true, 65535},
        {"http://h:4294967376/", false, -1},  // 2^32 + 80
        {"http://h:18446744073709551696/", false, -1},  // 2^64 + 80
        {"http://h:+80/", false, -1},      {"http://h:-1/", false, -1},
        {"http://[::1]:65535/", true, 65535}, {"http://[::1]:65536/", false, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto u = URL::URLWithString(row.text);
        ASSERT_EQ(static_cast<bool>(u), row.valid);
        if (!u) continue;
        if (row.port < 0) {
            EXPECT_FALSE(u->port());
        } else {
            ASSERT_TRUE(u->port());
            EXPECT_EQ(u->port()->intValue(), row.port);
        }
    }
}

TEST(URL, InvalidTextGivesNil) {
    for (const char* bad : {"", "http://exa mple.com/", "http://h/a b", "http://h/%", "http://h/%4",
                            "http://h/%zz", "http://h/\xC3\xA9", "http://h:99999/", "http://h:8x/",
                            "http://h/#a#b", "1http://h/", ":nothing", "a/b:c\x01", "http://h/<x>",
                            "http://a@b@c/", "http://h/\"q\"", "http://h/{x}"}) {
        EXPECT_FALSE(URL::URLWithString(bad)) << bad;
    }
    EXPECT_FALSE(URL::URLWithString(Ref<String>()));
    // Text up to the length limit is read; one byte more is refused, also
    // when a resolved reference would grow past it.
    const std::string longest = "http://h/" + std::string(URL::kMaxLength - 9, 'a');
    auto atLimit = URL::URLWithString(longest);
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(atLimit->absoluteText().size(), URL::kMaxLength);
    EXPECT_FALSE(URL::URLWithString(longest + "a"));
    auto base = URL::URLWithString("http://h/");
    ASSERT_TRUE(base);
    EXPECT_TRUE(URL::URLWithStringRelativeToURL(std::string(URL::kMaxLength - 9, 'a'), base));
    EXPECT_FALSE(URL::URLWithStringRelativeToURL(std::string(URL::kMaxLength - 8, 'a'), base));
    // Relative references without a base are kept as they are.
    auto rel = URL::URLWithString("a/b?c");
    ASSERT_TRUE(rel);
    EXPECT_FALSE(rel->scheme());
    EXPECT_EQ(text(rel->path()), "a/b");
    EXPECT_EQ(text(rel->resourceSpecifier()), "a/b?c");
    EXPECT_TRUE(URL::URLWithString("localhost:8080"));  // a scheme "localhost"
}

// RFC 3986 section 5.4: every normal and abnormal example.
TEST(URL, ResolvesTheReferenceExamples) {
    auto base = URL::URLWithString("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"}, {"g", "http://a/b/c/g"}, {"./g", "http://a/b/c/g"}, {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"}, {"//g", "http://g"}, {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"}, {"#s", "http://a/b/c/d;p?q#s"}, {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"}, {";x", "http://a/b/c/;x"}, {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"}, {"", "http://a/b/c/d;p?q"}, {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"}, {"..", "http://a/b/"}, {"../", "http://a/b/"}, {"../g", "http://a/b/g"},
        {"../..", "http://a/"}, {"../../", "http://a/"}, {"../../g", "http://a/g"},
        // abnormal
        {"../../../g", "http://a/g"}, {"../../../../g", "http://a/g"}, {"/./g", "http://a/g"},
        {"/../g", "http://a/g"}, {"g.", "http://a/b/c/g."}, {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."}, {"..g", "http://a/b/c/..g"}, {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"}, {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"}, {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"}, {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"}, {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},  // strict parser
    };
    for (const auto& [ref, expected] : cases) {
        auto u = URL::URLWithStringRelativeToURL(ref, base);
        ASSERT_TRUE(u) << ref;
        EXPECT_EQ(u->absoluteText(), expected) << ref;
        EXPECT_EQ(text(u->relativeString()), ref);
    }
    auto g = URL::URLWithStringRelativeToURL("g?y", base);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->baseURL(), base);
    EXPECT_FALSE(g->absoluteURL()->baseURL());
    EXPECT_TRUE(g->isEqual(*URL::URLWithString("http://a/b/c/g?y")));
    EXPECT_FALSE(URL::URLWithStringRelativeToURL("a b", base));
    ASSERT_TRUE(URL::URLWithStringRelativeToURL("x", nullptr));
    EXPECT_EQ(URL::URLWithStringRelativeToURL("x", nullptr)->absoluteText(), "x");
}

TEST(URL, FileURLsAndPathEditing) {
    auto f = URL::fileURLWithPath("/tmp/My Deck #1/cards.plist");
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->isFileURL());
    EXPECT_EQ(f->absoluteText(), "file:///tmp/My%20Deck%20%231/cards.plist");
    EXPECT_EQ(text(f->path()), "/tmp/My Deck #1/cards.plist");
    EXPECT_EQ(text(f->pathExtension()), "plist");
    ASSERT_TRUE(URL::URLWithString(f->absoluteText()));
    EXPECT_TRUE(URL::URLWithString(f->absoluteText())->isEqual(*f));
    EXPECT_EQ(URL::fileURLWithPathIsDirectory("/tmp", true)->absoluteText(), "file:///tmp/");
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    EXPECT_EQ(text(URL::fileURLWithPath("rel.txt")->path()), std::string(cwd) + "/rel.txt");

    auto u = URL::URLWithString("http://h/api?x=1#top");
    ASSERT_TRUE(u);
    auto appended = u->URLByAppendingPathComponent("a b?/c");
    ASSERT_TRUE(appended);
    EXPECT_EQ(appended->absoluteText(), "http://h/api/a%20b%3F/c?x=1#top");
    EXPECT_EQ(text(appended->lastPathComponent()), "c");
    ASSERT_TRUE(URL::URLWithString("http://h"));
    EXPECT_EQ(URL::URLWithString("http://h")->URLByAppendingPathComponent("x")->absoluteText(), "http://h/x");
    ASSERT_TRUE(URL::URLWithString("http://h/d/"));
    EXPECT_EQ(URL::URLWithString("http://h/d/")->URLByAppendingPathComponent("x")->absoluteText(), "http://h/d/x");
    EXPECT_EQ(appended->URLByDeletingLastPathComponent()->absoluteText(), "http://h/api/a%20b%3F/?x=1#top");
    ASSERT_TRUE(URL::URLWithString("http://h/.hidden"));
    EXPECT_EQ(text(URL::URLWithString("http://h/.hidden")->pathExtension()), "");
    // A colon in a first path segment is kept from reading as a scheme.
    ASSERT_TRUE(URL::URLWithString("?q"));
    auto odd = URL::URLWithString("?q")->URLByAppendingPathComponent("1:2");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->absoluteText(), "./1:2?q");
    EXPECT_TRUE(URL::URLWithString(odd->absoluteText()));
    // A path that decodes to bytes that are not UTF-8 has no text form.
    ASSERT_TRUE(URL::URLWithString("http://h/%FF"));
    EXPECT_FALSE(URL::URLWithString("http://h/%FF")->path());
}

TEST(PercentEncoding, EncodesForEachUse) {
    EXPECT_EQ(percentEncodeUnreserved("a b&c=d/e~f-g_h.i*"), "a%20b%26c%3Dd%2Fe~f-g_h.i%2A");
    EXPECT_EQ(percentEncodeUnreserved("\xC3\xA9"), "%C3%A9");
    // Standard escaping leaves reserved characters alone but escapes what is never legal.
    EXPECT_EQ(addPercentEscapes("a b&c/d?e=f#g%h\"<>"), "a%20b&c/d?e=f%23g%25h%22%3C%3E");
    // The form-body escaping: only letters, digits, "-", "_" and "." stay.
    EXPECT_EQ(addPercentEscapes("1 2~x&y", "", ":/?#[]@!$ &'()*+,;=\"<>%{}|\\^~`"), "1%202%7Ex%26y");
    // The reserved-characters escaping for whole URLs.
    EXPECT_EQ(addPercentEscapes("http://h/p?a=1&b=2", "", "!*'();:@&=+$,/?%#[]"),
              "http%3A%2F%2Fh%2Fp%3Fa%3D1%26b%3D2");
    EXPECT_EQ(addPercentEscapes("a/b", "/", "/"), "a/b");  // leave-unescaped wins
    EXPECT_EQ(addPercentEncoding("x y", CharacterSet::urlQueryAllowed()), "x%20y");
    EXPECT_EQ(text(stringByAddingPercentEncoding(*str("100%"), CharacterSet::unreserved())), "100%25");
}

TEST(PercentEncoding, DecodingRefusesMalformedEscapes) {
    EXPECT_EQ(removePercentEncoding("a%20b%2fc+d"), "a b/c+d");
    EXPECT_EQ(removePercentEncoding("%C3%A9"), "\xC3\xA9");
    EXPECT_FALSE(removePercentEncoding("%"));
    EXPECT_FALSE(removePercentEncoding("ab%4"));
    EXPECT_FALSE(removePercentEncoding("%g0"));
    EXPECT_FALSE(removePercentEncoding("%FF"));  // not UTF-8
    EXPECT_EQ(percentDecodeBytes("%FF"), std::string("\xFF"));
    // Every edge of the three runs of hexadecimal digits, and the characters
    // just outside them.
    const std::pair<const char*, const char*> escapes[] = {
        {"%00", "\x00"}, {"%09", "\x09"}, {"%90", "\x90"}, {"%0A", "\x0A"}, {"%0a", "\x0A"},
        {"%F0", "\xF0"}, {"%f0", "\xF0"}, {"%fF", "\xFF"}, {"%A0", "\xA0"}, {"%a0", "\xA0"},
        {"%/0", nullptr}, {"%:0", nullptr}, {"%0/", nullptr}, {"%0:", nullptr}, {"%@0", nullptr},
        {"%G0", nullptr}, {"%0G", nullptr}, {"%`0", nullptr}, {"%g0", nullptr}, {"%0g", nullptr},
        {"a%4", nullptr}, {"%4", nullptr}, {"a%41", "aA"}, {"%41%", nullptr}, {"%41b", "Ab"},
    };
    for (const auto& [escaped, byte] : escapes) {
        auto got = percentDecodeBytes(escaped);
        if (byte) {
            ASSERT_TRUE(got) << escaped;
            EXPECT_EQ(*got, std::string(byte, std::strlen(byte) + (byte[0] == 0))) << escaped;
        } else {
            EXPECT_FALSE(got) << escaped;
        }
    }
    EXPECT_FALSE(stringByRemovingPercentEncoding(*str("%zz")));
    EXPECT_EQ(text(stringByRemovingPercentEncoding(*str("User%20denied"))), "User denied");
    // Round trip of every byte.
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(percentDecodeBytes(percentEncodeUnreserved(all)), all);
}

TEST(SecretMasking, ParametersURLsAndHeadersLoseTheirSecretsOnly) {
    // Form bodies and OAuth parameter lists: secret names in any case, even
    // percent-encoded; other pairs, odd pieces and empty lists unchanged.
    EXPECT_EQ(maskSecretsInParameters("username=ann&password=s3cret&Oauth_Token=t1&status=hi"),
              "username=ann&password=********&Oauth_Token=********&status=hi");
    EXPECT_EQ(maskSecretsInParameters("x_auth_password=p&x_auth_username=u&oauth_signature=s&oauth_nonce=n"),
              "x_auth_password=********&x_auth_username=u&oauth_signature=********&oauth_nonce=n");
    EXPECT_EQ(maskSecretsInParameters("pass%77ord=p&Passwd=p&apikey=k&T=edit&auth=a&oauth_verifier=v"),
              "pass%77ord=********&Passwd=********&apikey=********&T=********&auth=********&oauth_verifier=********");
    EXPECT_EQ(maskSecretsInParameters(""), "");
    EXPECT_EQ(maskSecretsInParameters("a&&password&token="), "a&&password&token=********");
    EXPECT_EQ(maskSecretsInParameters("title=token%3Dx"), "title=token%3Dx");  // a value is not a name

    // URLs: the password of the user part, the secret pairs of query and fragment.
    EXPECT_EQ(maskSecretsInURL("https://ann:pw%40x@api.example.com:8443/v1/posts/add?url=u&tags=t"),
              "https://ann:********@api.example.com:8443/v1/posts/add?url=u&tags=t");
    EXPECT_EQ(maskSecretsInURL("https://ann@h/p"), "https://ann@h/p");
    EXPECT_EQ(maskSecretsInURL("http://h/checkins/add?oauth_token=abc&v=2&venueId=7"),
              "http://h/checkins/add?oauth_token=********&v=2&venueId=7");
    EXPECT_EQ(maskSecretsInURL("app://cb#access_token=abc&expires_in=86400&user_id=5"),
              "app://cb#access_token=********&expires_in=86400&user_id=5");
    EXPECT_EQ(maskSecretsInURL("http://h/p?a=1&token=2#x=3&secret=4"), "http://h/p?a=1&token=********#x=3&secret=********");
    EXPECT_EQ(maskSecretsInURL("http://u:p@h"), "http://u:********@h");
    EXPECT_EQ(maskSecretsInURL("http://h/a@b:c/d"), "http://h/a@b:c/d");  // an "@" in the path is no user part
    EXPECT_EQ(maskSecretsInURL("access_token=abc&x=1"), "access_token=********&x=1");
    EXPECT_EQ(maskSecretsInURL("https://h/token=path"), "https://h/token=path");  // a path is not a list of pairs
    // Non-ASCII names and values: a secret value goes whatever it holds.
    EXPECT_EQ(maskSecretsInParameters("t\xC3\xADtulo=caf\xC3\xA9&password=\xC3\xA9t\xC3\xA9"),
              "t\xC3\xADtulo=caf\xC3\xA9&password=********");
    EXPECT_EQ(maskSecretsInURL("(null)"), "(null)");
    // Stored secrets with reserved characters, escaped or not where the
    // syntax lets them stand: the whole value goes, the pairs after it stay.
    EXPECT_EQ(maskSecretsInParameters("password=a%26b%3Dc%25&x=1"), "password=********&x=1");
    EXPECT_EQ(maskSecretsInParameters("oauth_token=ab=cd==&oauth_verifier=v%2Fw&next=%3F"),
              "oauth_token=********&oauth_verifier=********&next=%3F");
    EXPECT_EQ(maskSecretsInURL("https://ann:p@ss:w%2Frd@h:8/x?token=a?b%23c&u=ann%40h#secret=c?d&e=f"),
              "https://ann:********@h:8/x?token=********&u=ann%40h#secret=********&e=f");

    // Headers: the scheme word of credentials stays, cookies go whole.
    EXPECT_EQ(maskSecretsInHeader("authorization", "OAuth realm=\"\", oauth_token=\"t\""), "OAuth ********");
    EXPECT_EQ(maskSecretsInHeader("Proxy-Authorization", "Basic YTpi"), "Basic ********");
    EXPECT_EQ(maskSecretsInHeader("Authorization", "opaque"), "********");
    EXPECT_EQ(maskSecretsInHeader("Cookie", "sid=1"), "********");
    EXPECT_EQ(maskSecretsInHeader("X-Auth-Token", "abc"), "********");
    EXPECT_EQ(maskSecretsInHeader("Content-Type", "text/plain"), "text/plain");
}

TEST(ServiceEndpoints, OverrideThenEnvironmentThenBuiltIn) {
    constexpr ServiceEndpoint forms{"test-forms", "https://services.maker.example/"};
    constexpr ServiceEndpoint other{"test-other", "https://other.maker.example"};
    ServiceEndpoints::clearOverrides();
    ::unsetenv(ServiceEndpoints::kEnvironmentVariable);
    EXPECT_EQ(ServiceEndpoints::url(forms, "/WS/post.php"), "https://services.maker.example/WS/post.php");

    // The environment; a malformed entry is skipped, later entries win.
    ::setenv(ServiceEndpoints::kEnvironmentVariable,
             " test-forms = http://127.0.0.1:8080/x ,junk,test-other=ftp://h,test-forms=http://127.0.0.1:9090", 1);
    EXPECT_EQ(ServiceEndpoints::url(forms, "/WS/post.php"), "http://127.0.0.1:9090/WS/post.php");
    EXPECT_EQ(ServiceEndpoints::baseURL(other), "https://other.maker.example");

    // The program's override comes first; removing it falls back.
    EXPECT_TRUE(ServiceEndpoints::setOverride("test-forms", "http://127.0.0.1:7070/prefix/"));
    EXPECT_EQ(ServiceEndpoints::url(forms, "/WS/post.php"), "http://127.0.0.1:7070/prefix/WS/post.php");
    EXPECT_TRUE(ServiceEndpoints::setOverride("test-forms", ""));
    EXPECT_EQ(ServiceEndpoints::baseURL(forms), "http://127.0.0.1:9090");
    ::unsetenv(ServiceEndpoints::kEnvironmentVariable);

    // A list is applied whole or not at all.
    std::string error;
    EXPECT_FALSE(ServiceEndpoints::setOverrides("test-forms=http://127.0.0.1:1,test-other=127.0.0.1:2", &error));
    EXPECT_NE(error.find("127.0.0.1:2"), std::string::npos) << error;
    EXPECT_EQ(ServiceEndpoints::baseURL(forms), "https://services.maker.example/");
    for (const char* bad : {"", "=http://h", "no url", "a b=http://h", "x=http://", "x=https://h/?q=1", "x=http://h#f",
                            "x=file:///tmp"})
        EXPECT_FALSE(ServiceEndpoints::setOverrides(bad, &error)) << bad;
    EXPECT_FALSE(ServiceEndpoints::setOverride("test-forms", "mailto:a@b"));
    EXPECT_TRUE(ServiceEndpoints::setOverrides("test-forms=HTTP://127.0.0.1:1, test-other=https://[::1]:2", &error));
    EXPECT_EQ(ServiceEndpoints::baseURL(forms), "HTTP://127.0.0.1:1");
    EXPECT_EQ(ServiceEndpoints::baseURL(other), "https://[::1]:2");
    ServiceEndpoints::clearOverrides();
    EXPECT_EQ(ServiceEndpoints::baseURL(other), "https://other.maker.example");

    // Names: up to 64 letters, digits, "-", "_" and "."; the characters just
    // outside each run of them and a 65th character are refused.
    for (const std::string& name : {std::string(64, 'n'), std::string("aAzZ09-_.")})
        EXPECT_TRUE(ServiceEndpoints::setOverride(name, "http://127.0.0.1:5")) << name;
    for (const std::string& name : {std::string(65, 'n'), std::string("a/"), std::string("a:"), std::string("a@"),
                                    std::string("a["), std::string("a`"), std::string("a{"), std::string("a,"),
                                    std::string("a b")})
        EXPECT_FALSE(ServiceEndpoints::setOverride(name, "http://127.0.0.1:5")) << name;
    ServiceEndpoints::clearOverrides();

    // The tests' helper: a scope's overrides go with it, other ones stay.
    EXPECT_TRUE(ServiceEndpoints::setOverride("test-other", "http://127.0.0.1:3"));
    {
        testsupport::EndpointOverrides scope({forms}, "http://127.0.0.1:4");
        EXPECT_EQ(ServiceEndpoints::baseURL(forms), "http://127.0.0.1:4");
    }
    EXPECT_EQ(ServiceEndpoints::baseURL(forms), "https://services.maker.example/");
    EXPECT_EQ(ServiceEndpoints::baseURL(other), "http://127.0.0.1:3");
    ServiceEndpoints::clearOverrides();
}
