#include "rozuzed/rules/url_host.h"

#include <gtest/gtest.h>

namespace rozuzed {
namespace {

TEST(UrlHostTest, ReadsTheHostOfWellFormedReferencesOnly) {
  struct Case {
    const char* url;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"https://example.com/file.zip", "example.com"},
      {"https://Dl.Example.com:8443/a?b=c#d", "Dl.Example.com"},
      {"http://user:pass@files.example.org/x", "files.example.org"},
      {"https://example.com@evil.net/", "evil.net"},
      {"https://evil.net?u=https://example.com", "evil.net"},
      {"//cdn.example.com/x", "cdn.example.com"},
      {"ftp://[2001:db8::1]:21/file", "2001:db8::1"},
      {"https://exam%70le.com/", "example.com"},
      {"https://example.com", "example.com"},
      {"https://example.com:/x", "example.com"},
      // No authority: a bare domain and path, a mail address, a plain path.
      {"example.com/file.zip", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
      {"/home/user/file", std::nullopt},
      {"", std::nullopt},
      // Not a well-formed reference at all.
      {"https://exa mple.com/", std::nullopt},
      {"https://example.com/a b", std::nullopt},
      {"https://a@b@example.com/", std::nullopt},
      {"https://example.com:80x/", std::nullopt},
      {"https://[::1/", std::nullopt},
      {"https://example.com/%zz", std::nullopt},
      {"https://example.com/%4", std::nullopt},
      {"https://ex\xC3\xA4mple.com/", std::nullopt},
      {"https://example.com/[x]", std::nullopt},
      {"https://example.com/#a#b", std::nullopt},
      {"1http://example.com/", std::nullopt},
      {"ht tp://example.com/", std::nullopt},
      // An empty host, or one that does not decode to UTF-8, is no host.
      {"file:///home/user/file", std::nullopt},
      {"https://:443/", std::nullopt},
      {"https://%FF.example.com/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(urlHost(c.url), c.host);
  }
}

}  // namespace
}  // namespace rozuzed
