/*
 * Turns address text into scheme, host and serialised href. parse_url cleans the text, splits off
 * the scheme and picks one of two routes. Special schemes are first rewritten into a form libcurl
 * accepts, then parsed by it, and their host is converted to ASCII and put back before the href is
 * read out. Other schemes never reach libcurl: their authority is checked by hand and the rest is
 * only escaped. Both routes share escape_tail, and the first failure ends the parse with its error
 * text.
 */
#include "platform/url.hpp"

#include <curl/curl.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

namespace vorblant::platform {
namespace {

constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp", "file", "http", "https", "ws", "wss"};

bool is_special(std::string_view scheme) {
  return std::find(kSpecialSchemes.begin(), kSpecialSchemes.end(), scheme) != kSpecialSchemes.end();
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Leading and trailing C0 controls and spaces go, and so do tabs and line breaks anywhere:
// browsers read a pasted address that way.
std::string clean_input(std::string_view text) {
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and be
  // trimmed as a control character.
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

enum class Part { Opaque, Path, Query, Fragment };

// A percent sign is in none of the sets, so an escape already present, such as "%20", passes
// through without being escaped twice.
bool must_escape(unsigned char c, Part part, bool special) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (part) {
    case Part::Opaque:
      return false;
    case Part::Path:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}';
    case Part::Query:
      return c == ' ' || c == '"' || c == '<' || c == '>' || (special && c == '\'');
    case Part::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  }
  return false;
}

void append_escaped(std::string& out, std::string_view text, Part part, bool special) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (must_escape(c, part, special)) {
      out += '%';
      // Works byte by byte, so a two-byte character such as C3 BC becomes "%C3%BC".
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
}

// Everything after the authority (or the whole rest of an address without one), escaped the
// way the standard escapes each of path, query and fragment.
std::string escape_tail(std::string_view tail, Part first, bool special) {
  std::string out;
  size_t hash = tail.find('#');
  // The fragment is cut off first because a question mark after the hash belongs to it: "/a?b#c?d"
  // has the query "b" and the fragment "c?d".
  std::string_view before_hash = tail.substr(0, hash);
  size_t question = before_hash.find('?');
  append_escaped(out, before_hash.substr(0, question), first, special);
  if (question != std::string_view::npos) {
    out += '?';
    append_escaped(out, before_hash.substr(question + 1), Part::Query, special);
  }
  if (hash != std::string_view::npos) {
    out += '#';
    append_escaped(out, tail.substr(hash + 1), Part::Fragment, special);
  }
  return out;
}

// The named codes get the standard parser's wording; the others keep libcurl's own text.
std::string curl_text(CURLUcode code) {
  switch (code) {
    case CURLUE_BAD_PORT_NUMBER:
      return "invalid port number";
    case CURLUE_NO_HOST:
      return "empty host";
    case CURLUE_BAD_IPV6:
      return "invalid IPv6 address";
    case CURLUE_BAD_HOSTNAME:
      return "invalid domain character";
    default:
      return curl_url_strerror(code);
  }
}

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// Owns a string handed out by curl_url_get, which has to be released with curl_free.
struct CurlString {
  char* ptr = nullptr;
  ~CurlString() { curl_free(ptr); }
};

// A host whose last label is a number is meant as an IPv4 address; libcurl has already turned
// every valid form into four decimal parts, so anything else left here is a bad address.
bool ends_in_number(std::string_view host) {
  // One trailing dot only marks the root, so "1.2.3.4." is still judged by its label "4".
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::string_view last = host.substr(host.rfind('.') == std::string_view::npos ? 0 : host.rfind('.') + 1);
  if (last.empty()) return false;
  if (std::all_of(last.begin(), last.end(), is_digit)) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    // A bare "0x" counts as a number too, since all_of is true for an empty range.
    return std::all_of(last.begin() + 2, last.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  }
  return false;
}

bool is_dotted_quad(std::string_view host) {
  int parts = 0;
  while (true) {
    size_t dot = host.find('.');
    std::string_view part = host.substr(0, dot);
    // The limit of three digits also keeps stoi below within range.
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), is_digit)) return false;
    if (std::stoi(std::string(part)) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4;
}

Result<std::string> domain_to_ascii(const std::string& host) {
  // An empty host, as in a file address, and a bracketed IPv6 literal are not domain names and
  // pass unchanged.
  if (host.empty() || host.front() == '[') return host;
  std::unique_ptr<char, decltype(&g_free)> ascii(g_hostname_to_ascii(host.c_str()), &g_free);
  if (!ascii) return err("invalid international domain name");
  std::string out = ascii.get();
  if (ends_in_number(out) && !is_dotted_quad(out)) return err("invalid IPv4 address");
  return out;
}

Result<Url> parse_special(std::string scheme, std::string_view rest) {
  std::string tail(rest);
  // In these schemes a backslash is a slash, up to the query.
  size_t query_or_fragment = tail.find_first_of("?#");
  // "\\host\a?b\c" becomes "//host/a?b\c"; the min covers text without a query or fragment, where
  // the search gives npos.
  std::replace(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(std::min(query_or_fragment, tail.size())), '\\', '/');

  std::string address = scheme + ":";
  if (scheme == "file") {
    address += escape_tail(tail, Part::Path, true);
  } else {
    // Any number of slashes may stand between the scheme and the host.
    size_t start = tail.find_first_not_of('/');
    std::string_view after = start == std::string::npos ? std::string_view() : std::string_view(tail).substr(start);
    size_t authority_end = std::min(after.find_first_of("/?#"), after.size());
    address += "//";
    address += after.substr(0, authority_end);
    address += escape_tail(after.substr(authority_end), Part::Path, true);
  }

  CurlUrl u(curl_url());
  if (!u) return err("out of memory");
  // The flag lets libcurl parse schemes it may have no transfer support for, such as "ws".
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK) {
    return err(curl_text(rc));
  }
  std::string host;
  {
    CurlString raw;
    if (curl_url_get(u.get(), CURLUPART_HOST, &raw.ptr, 0) == CURLUE_OK && raw.ptr) host = raw.ptr;
  }
  if (host.empty() && scheme != "file") return err("empty host");
  auto ascii = domain_to_ascii(host);
  if (!ascii) return err(ascii.error());
  host = std::move(*ascii);
  if (!host.empty()) {
    // The ASCII host is written back so that the href read below agrees with the host field.
    if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_HOST, host.c_str(), 0); rc != CURLUE_OK) return err(curl_text(rc));
  }
  CurlString href;
  if (CURLUcode rc = curl_url_get(u.get(), CURLUPART_URL, &href.ptr, CURLU_NO_DEFAULT_PORT); rc != CURLUE_OK) {
    return err(curl_text(rc));
  }
  return Url{std::move(scheme), std::move(host), href.ptr};
}

// Schemes the standard doesn't know keep their text; only an authority after "//" is checked,
// and its host is taken as written.
Result<Url> parse_other(std::string scheme, std::string_view rest) {
  std::string host;
  std::string href = scheme + ":";
  if (rest.substr(0, 2) == "//") {
    std::string_view after = rest.substr(2);
    size_t authority_end = std::min(after.find_first_of("/?#"), after.size());
    std::string_view authority = after.substr(0, authority_end);
    // The last "@" ends the user information, so an earlier one counts as part of it.
    size_t at = authority.rfind('@');
    std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
    // The colons inside an IPv6 literal are no port separator: for "[::1]:8080" the search starts
    // at the closing bracket.
    size_t colon = !host_port.empty() && host_port.front() == '[' ? host_port.find(':', host_port.find(']')) : host_port.find(':');
    std::string_view host_text = host_port.substr(0, colon);
    if (colon != std::string_view::npos) {
      std::string_view port = host_port.substr(colon + 1);
      // An empty port passes, and the length is tested before stoul so that a long run of digits
      // can't make it throw.
      if (!std::all_of(port.begin(), port.end(), is_digit) || port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535)) {
        return err("invalid port number");
      }
    }
    constexpr std::string_view kForbidden = " #/<>?@[\\]^|";
    for (size_t i = 0; i < host_text.size(); ++i) {
      auto c = static_cast<unsigned char>(host_text[i]);
      // Brackets are allowed only as the first and last character of a literal, and forbidden
      // elsewhere in the host.
      bool bracket_of_literal = (c == '[' && i == 0) || (c == ']' && i + 1 == host_text.size() && host_text.front() == '[');
      if (c < 0x20 || c == 0x7F || (!bracket_of_literal && kForbidden.find(static_cast<char>(c)) != std::string_view::npos)) {
        return err("invalid domain character");
      }
    }
    host = host_text;
    href += "//";
    append_escaped(href, authority, Part::Opaque, false);
    href += escape_tail(after.substr(authority_end), Part::Path, false);
  } else {
    // Without "//" there is no host, and the text before any query or fragment keeps its spaces
    // and other printable characters.
    href += escape_tail(rest, Part::Opaque, false);
  }
  return Url{std::move(scheme), std::move(host), std::move(href)};
}

}  // namespace

Result<Url> parse_url(std::string_view text) {
  std::string input = clean_input(text);
  size_t i = 0;
  if (input.empty() || !is_alpha(input[0])) return err("relative URL without a base");
  while (i < input.size() && (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' || input[i] == '-' || input[i] == '.')) ++i;
  // "page.html" runs to the end without a colon and is refused, while "localhost:8080" is read as
  // scheme "localhost" with the rest "8080".
  if (i == input.size() || input[i] != ':') return err("relative URL without a base");
  std::string scheme;
  // Lowered before the lookup, since the special schemes are compared in lower case.
  std::transform(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(i), std::back_inserter(scheme), to_lower);
  std::string_view rest = std::string_view(input).substr(i + 1);
  if (is_special(scheme)) return parse_special(std::move(scheme), rest);
  return parse_other(std::move(scheme), rest);
}

std::string_view without_query_and_fragment(std::string_view href) {
  return href.substr(0, href.find_first_of("?#"));
}

}  // namespace vorblant::platform
