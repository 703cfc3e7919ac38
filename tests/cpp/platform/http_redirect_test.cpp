// The redirect policy, case by case: which answers are final, where the next hop goes, which
// headers it keeps, and which redirects are refused.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "brenvik/http/redirect.hpp"

namespace brenvik::http {

// gtest finds this overload by argument-dependent lookup and uses it to print Hop values in
// failure messages. Only header names are printed, not their values.
void PrintTo(const Hop& hop, std::ostream* os) {
  *os << (hop.post ? "POST " : "GET ") << hop.url;
  for (const Header& h : hop.headers) *os << " [" << h.name << "]";
}

namespace {

// Every hop in the table starts from these headers. Three of them carry credentials, in mixed
// case.
const std::vector<Header> kSent = {{"Content-Type", "application/json"},
                                   {"Authorization", "Bearer a"},
                                   {"x-api-key", "b"},
                                   {"X-Goog-Api-Key", "c"},
                                   {"anthropic-version", "v"}};
// A cross-origin hop keeps kSent minus Authorization, x-api-key and X-Goog-Api-Key, in the same
// order.
const std::vector<Header> kWithoutCredentials = {{"Content-Type", "application/json"}, {"anthropic-version", "v"}};
// After a 301, 302 or 303 the request becomes a GET, so Content-Type goes with the body. The
// credentials stay because the origin is unchanged.
const std::vector<Header> kGetHeaders = {
    {"Authorization", "Bearer a"}, {"x-api-key", "b"}, {"X-Goog-Api-Key", "c"}, {"anthropic-version", "v"}};

TEST(HttpRedirect, PolicyTable) {
  struct Case {
    const char* from;
    int status;
    const char* location;
    // Counts the redirects already followed: 9 still yields a hop, while 10 is refused as too
    // many.
    int redirects;
    // Either the next hop (url, headers, post) or the failure; neither: the answer is final.
    const char* to;
    std::vector<Header> headers;
    bool post;
    const char* error;
  };
  // "../y?q=1" from /v1/x resolves against /v1/ to /y?q=1. Upper-case A.TEST with :80 counts as
  // the same origin, while a different port or a switch to https does not.
  const Case cases[] = {
      {"http://a.test/x", 200, "/y", 0, nullptr, {}, false, nullptr},
      {"http://a.test/x", 404, "/y", 0, nullptr, {}, false, nullptr},
      {"http://a.test/x", 307, "", 0, nullptr, {}, false, nullptr},
      {"http://a.test/x", 307, "/final", 0, "http://a.test/final", kSent, true, nullptr},
      {"http://a.test/v1/x", 308, "../y?q=1", 0, "http://a.test/y?q=1", kSent, true, nullptr},
      {"http://a.test/x", 307, "http://A.TEST:80/z", 0, "http://A.TEST:80/z", kSent, true, nullptr},  // same origin
      {"http://a.test/x", 308, "http://b.test/x", 0, "http://b.test/x", kWithoutCredentials, true, nullptr},
      {"http://a.test/x", 307, "http://a.test:8080/x", 0, "http://a.test:8080/x", kWithoutCredentials, true, nullptr},
      {"http://a.test/x", 307, "https://a.test/x", 0, "https://a.test/x", kWithoutCredentials, true, nullptr},
      {"http://a.test/x", 301, "/g", 0, "http://a.test/g", kGetHeaders, false, nullptr},
      {"http://a.test/x", 302, "/g", 0, "http://a.test/g", kGetHeaders, false, nullptr},
      {"http://a.test/x", 303, "/g", 0, "http://a.test/g", kGetHeaders, false, nullptr},
      {"http://a.test/x", 308, "/y", 9, "http://a.test/y", kSent, true, nullptr},
      {"http://a.test/x", 308, "/y", 10, nullptr, {}, false, "error following redirect: too many redirects"},
      {"https://a.test/x", 307, "http://a.test/x", 0, nullptr, {}, false,
       "error following redirect: refusing to leave https for http"},
      {"http://a.test/x", 307, "ftp://a.test/x", 0, nullptr, {}, false, "error following redirect: unsupported scheme"},
      {"http://a.test/x", 307, "http://[::1/x", 0, nullptr, {}, false, "error following redirect: invalid location"},
  };
  for (const Case& c : cases) {
    // The loop has no per-case names, so each failure is labelled with its from, status and
    // location.
    SCOPED_TRACE(std::string(c.from) + " " + std::to_string(c.status) + " " + c.location);
    // The starting hop is always a POST carrying kSent.
    auto got = next_hop(Hop{c.from, kSent, true}, c.status, c.location, c.redirects);
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.error);
    } else if (!c.to) {
      // gtest evaluates the streamed message only when the assertion fails, so error() is called
      // only when there is an error.
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_FALSE(got->has_value());
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      ASSERT_TRUE(got->has_value());
      // The expected Hop is compared on url, headers and the post flag together.
      EXPECT_EQ(**got, (Hop{c.to, c.headers, c.post}));
    }
  }
  // A GET stays a GET on a later 307.
  auto after_get = next_hop(Hop{"http://a.test/g", kGetHeaders, false}, 307, "/h", 1);
  // A 307 preserves the method, so a hop that is already a GET is not turned back into a POST.
  ASSERT_TRUE(after_get.has_value() && after_get->has_value());
  EXPECT_FALSE((*after_get)->post);
}

}  // namespace
}  // namespace brenvik::http
