#pragma once
// The redaction of credentials in the failure texts of the HTTP transports. A server or proxy
// may echo what it was sent, in any encoding, so every failure text passes transport_redacted
// with the secrets of its request before it leaves a transport. Both functions are pure and may
// be called from any thread.
#include <string>
#include <vector>

#include "brenvik/gateway/chat.hpp"
#include "brenvik/http/client.hpp"

namespace brenvik::gateway {

// The secrets of the credential headers `request` carries ("authorization", "x-api-key",
// "x-goog-api-key"): what a server can read out of each value, which is sent as configured.
//   - the value with blanks (space, tab) at both ends dropped, as HTTP reads a header;
//   - the token after the scheme word (what follows the first blank of that, as in
//     "Bearer <key>"), its blanks dropped too;
//   - every run of 8 or more visible ASCII bytes (no blank, control or non-ASCII byte inside),
//     so that the key stays a secret when a no-break space follows it, a blank splits it, or a
//     scheme word stands in front of it in the configured value.
// Longest first (equal lengths in byte order), each once; none empty.
std::vector<std::string> transport_secrets(const http::Request& request);

// `error` with its text rewritten in one pass. A secret's credential is what follows its last
// space, tab or other control byte (a header value holds no other), or the whole secret when it
// has none.
//   - A secret whose credential is 8 bytes or more is replaced wherever it stands, whatever
//     touches it: servers echo keys percent-encoded, escaped or glued to a status.
//   - A shorter (dummy) one only where it stands as a whole token: no ASCII letter or digit goes
//     on before it or after it. Before it, a JSON escape does not count as one: a backslash with
//     one of the letters b, f, n, r, t, or a backslash, "u" and four hex digits ("\u00e9").
// Occurrences that overlap or stand back to back make one run, also across the two rules, and a
// run becomes one 10-byte "[redacted]"; a mark is never looked at again. A text therefore grows
// only where a run is shorter than the mark, and marks stand at least a byte apart: a text of n
// bytes becomes at most n + 9 * ceil(n / 2) bytes (a one-byte text at most 10, "a a a" 32 for the
// key "a"); a run of 8 bytes or more grows by 2 bytes at most. Empty secrets are ignored. Time
// is linear in the text for each secret (a scan that only moves forward); the text is copied
// once, and only when something is replaced.
GatewayError transport_redacted(GatewayError error, const std::vector<std::string>& secrets);

}  // namespace brenvik::gateway
