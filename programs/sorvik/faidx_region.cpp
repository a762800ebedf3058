// faidx_region.cpp - the region reading of htslib (hts_parse_region with commas in numbers),
// which samtools faidx uses: a text that is a name is that name, braces quote a name, and the
// numbers may have commas, a fraction, an exponent or a k, M or G suffix.
#include "faidx_region.h"

#include <cctype>

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A number from s[at] on, as hts_parse_decimal reads it; *next: the first character after it, or
// at itself when there is no number. Values beyond 64 bits stay at the largest.
int64_t ParseDecimal(const std::string& s, size_t at, size_t* next, std::string* messages) {
  const size_t original = at;
  while (at < s.size() && IsSpace(s[at])) at++;
  const size_t start = at;
  bool negative = false;
  if (at < s.size() && (s[at] == '+' || s[at] == '-')) negative = s[at++] == '-';
  uint64_t n = 0;
  bool saturated = false;
  int digits = 0, decimals = 0;
  const auto push = [&](char c) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (n > (uint64_t{INT64_MAX} - digit) / 10) saturated = true;
    else n = n * 10 + digit;
  };
  while (at < s.size() && (IsDigit(s[at]) || s[at] == ',')) {
    if (s[at] != ',') digits++, push(s[at]);
    at++;
  }
  if (at < s.size() && s[at] == '.') {
    at++;
    while (at < s.size() && IsDigit(s[at])) decimals++, digits++, push(s[at++]);
  }
  int64_t e = 0;
  if (at < s.size()) {
    switch (s[at]) {
      case 'e': case 'E': {
        at++;
        bool minus = false;
        if (at < s.size() && (s[at] == '+' || s[at] == '-')) minus = s[at++] == '-';
        while (at < s.size() && IsDigit(s[at])) {
          if (e < 1000000) e = e * 10 + (s[at] - '0');
          at++;
        }
        if (minus) e = -e;
        break;
      }
      case 'k': case 'K': e = 3; at++; break;
      case 'm': case 'M': e = 6; at++; break;
      case 'g': case 'G': e = 9; at++; break;
      default: break;
    }
  }
  e -= decimals;
  uint64_t lost = 0;
  for (; e > 0 && !saturated; e--) {
    if (n > uint64_t{INT64_MAX} / 10) saturated = true;
    else n *= 10;
  }
  for (; e < 0; e++) lost += n % 10, n /= 10;
  if (saturated) n = uint64_t{INT64_MAX};
  if (lost > 0) *messages += "[W::hts_parse_decimal] Discarding fractional part of " + s.substr(start, at - start) + "\n";
  *next = digits > 0 ? at : original;
  return negative ? -static_cast<int64_t>(n) : static_cast<int64_t>(n);
}

}  // namespace

bool ParseFaidxRegion(const std::string& text, const std::function<bool(const std::string&)>& known,
                      FaidxRegion* region, std::string* messages) {
  const std::string& s = text;
  size_t from = 0, length = s.size(), colon = std::string::npos;
  size_t quoted = 0;
  if (!s.empty() && s[0] == '{') {
    const size_t close = s.find('}');
    if (close == std::string::npos) {
      *messages += "[E::hts_parse_region] Mismatching braces in \"" + s + "\"\n";
      return false;
    }
    from = 1;
    length--;
    if (close + 1 < s.size() && s[close + 1] == ':') colon = close + 1;
    quoted = 1;
  } else {
    colon = s.rfind(':');
  }
  region->begin = 0;
  region->end = kFaidxToEnd;
  if (colon == std::string::npos) {
    region->name = s.substr(from, length - quoted);
    return known(region->name);
  }
  if (quoted == 0 && known(s)) {
    // The whole text is a name; so is the part before its colon: which one is meant is unclear.
    if (known(s.substr(0, colon))) {
      *messages += "[E::hts_parse_region] Range is ambiguous. Use {" + s + "} or {" + s.substr(0, colon) + "}" +
                   s.substr(colon) + " instead\n";
      return false;
    }
    region->name = s;
    return true;
  }
  region->name = s.substr(from, colon - from - quoted);
  if (!known(region->name)) return false;

  size_t hyphen = 0;
  int64_t begin = ParseDecimal(s, colon + 1, &hyphen, messages);
  begin = begin == INT64_MIN ? begin : begin - 1;
  const auto at = [&](size_t i) { return i < s.size() ? s[i] : '\0'; };
  if (begin < 0) {
    if (begin != -1 && at(hyphen) == '-' && colon + 1 < s.size()) {
      *messages += "[E::hts_parse_region] Coordinates must be > 0\n";
      return false;
    }
    if (IsDigit(at(hyphen)) || at(hyphen) == '\0' || at(hyphen) == ',') {
      // "chr1:-100" is chr1:1-100.
      region->end = begin == -1 ? kFaidxToEnd : -(begin + 1);
      region->begin = 0;
      return true;
    }
    if (begin < -1) {
      *messages += "[E::hts_parse_region] Unexpected string \"" + s.substr(hyphen) + "\" after region\n";
      return false;
    }
  }
  int64_t end = kFaidxToEnd;
  if (at(hyphen) == '-') {
    end = ParseDecimal(s, hyphen + 1, &hyphen, messages);
    if (at(hyphen) != '\0' && at(hyphen) != ',') {
      *messages += "[E::hts_parse_region] Unexpected string \"" + s.substr(hyphen) + "\" after region\n";
      return false;
    }
  } else if (at(hyphen) != '\0') {
    *messages += "[E::hts_parse_region] Unexpected string \"" + s.substr(hyphen) + "\" after region\n";
    return false;
  }
  if (end == 0) end = kFaidxToEnd;  // "chr1:100-" runs to the end
  if (begin >= end) return false;
  region->begin = begin;
  region->end = end;
  return true;
}
