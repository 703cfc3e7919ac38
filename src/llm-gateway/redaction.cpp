// The secrets of a request, and their redaction from a failure text: a forward scan per secret,
// the runs its occurrences make, and the two rules (a real key wherever it stands, a dummy one
// as a whole token).
#include "brenvik/gateway/redaction.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "brenvik/http/redirect.hpp"

namespace brenvik::gateway {

namespace {

constexpr std::string_view kMark = "[redacted]";

// A credential this long is replaced wherever it stands, whatever touches it: servers echo keys
// percent-encoded, escaped or glued to a status. Real keys are 20-200 bytes; only a shorter
// (dummy) one must stand as a whole token, so that the key "a" leaves "Unauthorized" whole.
constexpr std::size_t kCredentialBytes = 8;

// Whether a secret is a real credential: "Bearer <key>" is as short as its key, so the last
// kCredentialBytes bytes must hold no blank. A control byte counts as one (a header value holds
// none but the tab), so that one test finds them all: no byte below 0x21.
bool is_real_credential(std::string_view secret) {
  static_assert(kCredentialBytes == sizeof(std::uint64_t));
  if (secret.size() < kCredentialBytes) return false;
  std::uint64_t tail;
  std::memcpy(&tail, secret.data() + secret.size() - kCredentialBytes, kCredentialBytes);
  return ((tail - 0x2121212121212121ULL) & ~tail & 0x8080808080808080ULL) == 0;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Printable ASCII but the space: what a key is made of.
bool is_visible(char c) { return c > ' ' && c < '\x7f'; }

// Whether the 8 bytes at `p` are all visible: none below 0x21 and none of 0x7f or above.
bool all_visible(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  const std::uint64_t below = (x - 0x2121212121212121ULL) & ~x;
  const std::uint64_t above = x | (x + 0x0101010101010101ULL);
  return ((below | above) & 0x8080808080808080ULL) == 0;
}

std::string_view without_blanks_around(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool is_word_byte(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_hex_byte(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Whether a JSON escape ("\n", "\t", ..., "\u00e9") of an echoed body ends just before `end`: its
// letter or last digit stands for another character and glues nothing into a word.
bool json_escape_ends_at(std::string_view text, std::size_t end) {
  if (end >= 2 && text[end - 2] == '\\' && std::string_view("bfnrt").find(text[end - 1]) != std::string_view::npos)
    return true;
  return end >= 6 && text[end - 6] == '\\' && text[end - 5] == 'u' && is_hex_byte(text[end - 4]) &&
         is_hex_byte(text[end - 3]) && is_hex_byte(text[end - 2]) && is_hex_byte(text[end - 1]);
}

// The occurrences of one secret in a text, in order. Between partial matches memchr finds the
// next place the secret's first byte stands and one comparison tries the whole secret there;
// a partial match with no other start inside it is stepped over, and any other one is fed to a
// Knuth-Morris-Pratt scan, which never moves back. A whole pass costs O(text + secret), however
// the occurrences overlap; the table of borders is built only when such a scan needs it.
class Occurrences {
 public:
  // Set up in place on a default-made scanner, which holds no table yet.
  void set_up(std::string_view text, std::string_view secret) {
    text_ = text;
    secret_ = secret;
    const void* again = std::memchr(secret.data() + 1, secret[0], secret.size() - 1);
    again_ = again == nullptr ? secret.size() : static_cast<std::size_t>(static_cast<const char*>(again) - secret.data());
  }

  std::size_t size() const { return secret_.size(); }

  // The first start at or after `pos`, or npos; `pos` never decreases from one call to the next.
  std::size_t next_from(std::size_t pos) {
    if (known_ && found_ >= pos) return found_;  // npos stands above every place
    known_ = true;
    return found_ = search(pos);
  }

  // The end of the chain of this secret's occurrences that start after `start` and no later than
  // `end`, each one reaching on from the one before it; `end` itself when none does. Calls for
  // one scanner come with `start` and `end` never decreasing, as with next_from.
  std::size_t chain_end(std::size_t start, std::size_t end) {
    const std::size_t m = secret_.size();
    const char* t = text_.data();
    const std::size_t n = text_.size();
    for (;;) {
      // An occurrence wholly before `end` adds nothing: look from the first start that reaches past it.
      const std::size_t at = next_from(end >= m ? std::max(start + 1, end - m + 1) : start + 1);
      if (at == std::string_view::npos || at > end) return end;
      end = at + m;
      if (again_ == m) {
        // Copies back to back are compared in place. Only for a secret that cannot overlap
        // itself: a failed comparison then covers no more than the search that follows it.
        if (m == 1) {
          end = static_cast<std::size_t>(std::find_if(t + end, t + n, [c = secret_[0]](char b) { return b != c; }) - t);
        } else {
          while (n - end >= m && t[end] == secret_[0] && std::memcmp(t + end, secret_.data(), m) == 0) end += m;
        }
      }
    }
  }

 private:
  [[gnu::noinline]] std::size_t search(std::size_t pos) {
    // A secret whose first byte does not come again cannot overlap itself, and a failed
    // comparison has no start inside what it matched: the plain search is linear.
    if (again_ == secret_.size()) return text_.find(secret_, pos);
    const char* t = text_.data();
    const std::size_t m = secret_.size();
    const std::size_t n = text_.size();
    if (scan_ <= pos) {
      // What is half matched up to `pos` started before it.
      scan_ = pos;
      matched_ = 0;
    } else if (matched_ == m) {
      matched_ = border(m - 1);  // the occurrence found last was passed over: it may overlap the next
    }
    while (scan_ < n) {
      if (matched_ == 0) {
        const void* hit = std::memchr(t + scan_, secret_[0], n - scan_);
        if (hit == nullptr) break;
        scan_ = static_cast<std::size_t>(static_cast<const char*>(hit) - t);
        const std::size_t room = std::min(m, n - scan_);
        if (room == m && std::memcmp(t + scan_, secret_.data(), m) == 0) {
          scan_ += m;
          matched_ = m;
          return scan_ - m;
        }
        std::size_t len = 1;
        while (len < room && t[scan_ + len] == secret_[len]) ++len;
        if (len < again_) {  // the first byte does not come again in what matched
          scan_ += len;
          continue;
        }
      }
      const char c = t[scan_++];
      while (matched_ > 0 && secret_[matched_] != c) matched_ = border(matched_ - 1);
      if (secret_[matched_] == c) ++matched_;
      if (matched_ == m) {
        if (scan_ - m >= pos) return scan_ - m;
        matched_ = border(m - 1);
      }
    }
    scan_ = n;
    return std::string_view::npos;
  }

  // The longest proper border of secret_[0..i]: none while the first byte has not come again.
  std::size_t border(std::size_t i) {
    if (i < again_) return 0;
    if (!border_) {
      border_ = std::make_unique<std::size_t[]>(secret_.size());
      for (std::size_t j = 1, k = 0; j < secret_.size(); ++j) {
        while (k > 0 && secret_[j] != secret_[k]) k = border_[k - 1];
        if (secret_[j] == secret_[k]) ++k;
        border_[j] = k;
      }
    }
    return border_[i];
  }

  std::string_view text_;
  std::string_view secret_;
  std::unique_ptr<std::size_t[]> border_;
  std::size_t again_ = 0;    // the first index after 0 where secret_[0] stands again, or the size
  std::size_t scan_ = 0;     // the text before this has been fed
  std::size_t matched_ = 0;  // how much of secret_ ends at scan_
  std::size_t found_ = 0;
  bool known_ = false;
};

struct Span {
  std::size_t start = std::string_view::npos;
  std::size_t end = 0;
};

// The runs of the occurrences of some secrets that share one rule, in order: occurrences that
// overlap or stand back to back make one run. With `whole_words`, a run counts only where no
// word goes on before it (a JSON escape does not count as one) or after it.
class Runs {
 public:
  Runs(std::string_view text, std::span<Occurrences> each, bool whole_words)
      : text_(text), each_(each), whole_words_(whole_words) {}

  // The next run that counts, after the one before; a Span with start npos once there is none.
  // Inlined: most texts hold one run or none, and the call showed on a 100-ns redaction.
  [[gnu::always_inline]] Span next() {
    for (;;) {
      Span run;
      for (Occurrences& o : each_) run.start = std::min(run.start, o.next_from(from_));
      if (run.start == std::string_view::npos) return run;
      run.end = run.start;
      for (Occurrences& o : each_)
        if (o.next_from(run.start) == run.start) run.end = std::max(run.end, run.start + o.size());
      for (std::size_t end = 0; end != run.end;) {
        end = run.end;
        for (Occurrences& o : each_) run.end = std::max(run.end, o.chain_end(run.start, end));
      }
      from_ = run.end;  // nothing inside a run is looked at again
      if (!whole_words_) return run;
      const bool open_before =
          run.start == 0 || !is_word_byte(text_[run.start - 1]) || json_escape_ends_at(text_, run.start);
      if (open_before && (run.end == text_.size() || !is_word_byte(text_[run.end]))) return run;
      // A run glued to a word is part of that word ("a" in "Unauthorized", "-" in "x-api-key").
    }
  }

 private:
  std::string_view text_;
  std::span<Occurrences> each_;
  bool whole_words_;
  std::size_t from_ = 0;
};

}  // namespace

std::vector<std::string> transport_secrets(const http::Request& request) {
  std::vector<std::string> out;
  auto add = [&out](std::string_view secret) {
    for (const std::string& known : out)
      if (known == secret) return;
    out.emplace_back(secret);
  };
  for (const http::Header& h : request.headers) {
    if (!http::is_credential_header(h.name)) continue;
    // A server drops the blanks around a header value, and reads the token after a scheme word.
    const std::string_view value = without_blanks_around(h.value);
    if (value.empty()) continue;
    if (out.empty()) out.reserve(4);  // two secrets, or a few more where blanks split the key
    add(value);
    if (const auto blank = std::find_if(value.begin(), value.end(), is_blank); blank != value.end())
      add(without_blanks_around(std::string_view(blank, value.end())));
    // A key stays a secret whatever stands around it in the value: a no-break space after it
    // (which no server drops, and a JSON echo writes as "\u00a0"), a blank inside it, or a
    // scheme word in front of it.
    const std::string_view raw = h.value;
    for (std::size_t at = 0; at < raw.size();) {
      std::size_t end = at;
      while (raw.size() - end >= 8 && all_visible(raw.data() + end)) end += 8;  // a key's bulk, 8 bytes a step
      while (end < raw.size() && is_visible(raw[end])) ++end;
      if (end - at >= kCredentialBytes) add(raw.substr(at, end - at));
      at = end + 1;
    }
  }
  // Longest first, as a reader of the list expects (the redaction does not depend on the order).
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  return out;
}

// One pass, O(text + secret) time for each secret (its scan only moves forward); the text is
// copied once, and only when something is replaced.
GatewayError transport_redacted(GatewayError error, const std::vector<std::string>& secrets) {
  const std::string_view text = error.message;
  // A request carries one credential, two secrets: no allocation for the usual few.
  std::array<Occurrences, 2> few;
  std::vector<Occurrences> many;
  const std::size_t cap = secrets.size();
  if (cap > few.size()) many.resize(cap);
  Occurrences* slot = cap > few.size() ? many.data() : few.data();
  std::size_t real = 0, dummy = cap;  // real credentials fill the front, the others the back
  for (const std::string& s : secrets)
    if (!s.empty()) slot[is_real_credential(s) ? real++ : --dummy].set_up(text, s);
  const std::span<Occurrences> reals(slot, real), dummies(slot + dummy, cap - dummy);

  std::string out;
  std::size_t copied = 0;  // the text before this is in `out`
  auto mark = [&](Span run) {
    if (out.empty()) out.reserve(text.size());
    out.append(text, copied, run.start - copied);
    out += kMark;
    copied = run.end;
  };
  if (reals.empty() || dummies.empty()) {
    // One rule: its runs never touch.
    Runs runs(text, reals.empty() ? dummies : reals, reals.empty());
    for (Span run = runs.next(); run.start != std::string_view::npos; run = runs.next()) mark(run);
  } else {
    // Both rules: their runs in order of start, those that overlap or touch as one.
    Runs anywhere(text, reals, false), tokens(text, dummies, true);
    Span a = anywhere.next(), b = tokens.next();
    while (a.start != std::string_view::npos || b.start != std::string_view::npos) {
      Span run{std::min(a.start, b.start), 0};
      for (run.end = run.start;;) {
        if (a.start <= run.end) {
          run.end = std::max(run.end, a.end);
          a = anywhere.next();
        } else if (b.start <= run.end) {
          run.end = std::max(run.end, b.end);
          b = tokens.next();
        } else {
          break;
        }
      }
      mark(run);
    }
  }
  if (copied == 0) return error;
  out.append(text, copied);
  error.message = std::move(out);
  return error;
}

}  // namespace brenvik::gateway
