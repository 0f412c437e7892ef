#include "platform/foundation/SecretMasking.h"

#include <strings.h>

#include <array>
#include <cctype>

#include "platform/foundation/PercentEncoding.h"

namespace ns {

namespace {

std::string lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool isSecretName(std::string_view name) {
    static constexpr std::array<std::string_view, 10> kParts = {
        "pass", "pwd", "secret", "token", "signature", "session", "verifier", "apikey", "api_key", "credential"};
    static constexpr std::array<std::string_view, 3> kWhole = {"auth", "sig", "t"};
    std::string decoded = percentDecodeBytes(name).value_or(std::string(name));
    std::string lower = lowercase(decoded);
    for (auto part : kParts)
        if (lower.find(part) != std::string::npos) return true;
    for (auto whole : kWhole)
        if (lower == whole) return true;
    return false;
}

std::string maskSecretsInParameters(std::string_view pairs) {
    std::string out;
    out.reserve(pairs.size());
    size_t start = 0;
    for (;;) {
        size_t end = pairs.find('&', start);
        std::string_view piece = pairs.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        size_t eq = piece.find('=');
        if (eq != std::string_view::npos && isSecretName(piece.substr(0, eq))) {
            out.append(piece.substr(0, eq + 1));
            out.append(kSecretMask);
        } else {
            out.append(piece);
        }
        if (end == std::string_view::npos) break;
        out += '&';
        start = end + 1;
    }
    return out;
}

std::string maskSecretsInURL(std::string_view url) {
    std::string out;
    size_t pos = 0;
    // The authority: "scheme://user:password@host".
    size_t scheme = url.find("://");
    if (scheme != std::string_view::npos && url.find_first_of("/?#") >= scheme) {
        size_t authority = scheme + 3;
        size_t authorityEnd = url.find_first_of("/?#", authority);
        if (authorityEnd == std::string_view::npos) authorityEnd = url.size();
        std::string_view hostPart = url.substr(authority, authorityEnd - authority);
        size_t at = hostPart.rfind('@');
        out.append(url.substr(0, authority));
        if (at != std::string_view::npos) {
            std::string_view user = hostPart.substr(0, at);
            size_t colon = user.find(':');
            if (colon != std::string_view::npos) {
                out.append(user.substr(0, colon + 1));
                out.append(kSecretMask);
            } else {
                out.append(user);
            }
            out.append(hostPart.substr(at));
        } else {
            out.append(hostPart);
        }
        pos = authorityEnd;
    }
    // The path stays; the query and the fragment are lists of pairs.
    size_t query = url.find_first_of("?#", pos);
    if (query == std::string_view::npos) {
        std::string_view rest = url.substr(pos);
        if (scheme == std::string_view::npos && rest.find('=') != std::string_view::npos)
            return maskSecretsInParameters(rest);
        out.append(rest);
        return out;
    }
    out.append(url.substr(pos, query - pos));
    while (query < url.size()) {
        out += url[query];
        size_t next = url[query] == '?' ? url.find('#', query + 1) : std::string_view::npos;
        if (next == std::string_view::npos) next = url.size();
        out.append(maskSecretsInParameters(url.substr(query + 1, next - query - 1)));
        query = next;
    }
    return out;
}

std::string maskSecretsInHeader(std::string_view name, std::string_view value) {
    if (equalsIgnoringCase(name, "Authorization") || equalsIgnoringCase(name, "Proxy-Authorization")) {
        size_t blank = value.find(' ');
        if (blank == std::string_view::npos) return std::string(kSecretMask);
        return std::string(value.substr(0, blank + 1)) + std::string(kSecretMask);
    }
    if (equalsIgnoringCase(name, "Cookie") || equalsIgnoringCase(name, "Set-Cookie") || isSecretName(name))
        return std::string(kSecretMask);
    return std::string(value);
}

}  // namespace ns
