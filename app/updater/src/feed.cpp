// The update feed's manifest reader and the semantic version order.
#include <velka/updater/feed.hpp>

#include <charconv>

namespace velka::updater {

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Every separator closes a piece and what follows the last one is a piece too, so n separators
// give n + 1 pieces: "1..2" at '.' gives "1", "" and "2", and an empty text gives one empty piece.
// parse_version relies on those empty pieces to refuse malformed text. The pieces are views into
// the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    const std::size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) break;
    s.remove_prefix(at + 1);
  }
  return out;
}

bool read_number(std::string_view s, std::uint64_t& out) {
  // "0" passes, while "01" and an empty piece do not. A value that does not fit in 64 bits is
  // refused below, where from_chars reports it as out of range.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

std::expected<std::string, std::string> text_field(const nlohmann::json& object, const char* key, bool required) {
  const auto it = object.find(key);
  // A JSON null counts as absent: an error for a required field, an empty string for an optional
  // one. A value of another type is an error in both cases.
  if (it == object.end() || it->is_null()) {
    if (required) return std::unexpected(std::string("the update manifest has no `") + key + "`");
    return std::string();
  }
  if (!it->is_string()) return std::unexpected(std::string("the update manifest's `") + key + "` is not text");
  return it->get<std::string>();
}

}  // namespace

std::expected<Version, std::string> parse_version(std::string_view text) {
  const std::string bad = "`" + std::string(text) + "` is not a version";
  std::string_view s = text;
  if (s.starts_with('v')) s.remove_prefix(1);
  // The build part goes first because it may hold dashes itself: in "v1.2.3-rc.1+b-7" the cut
  // leaves "1.2.3-rc.1", and the first dash then splits it into the core "1.2.3" and the
  // identifiers "rc" and "1". Cut later, "1.2.3+b-7" would seem to have a pre-release "7".
  if (const std::size_t plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);
  Version v;
  std::string_view core = s;
  if (const std::size_t dash = s.find('-'); dash != std::string_view::npos) {
    core = s.substr(0, dash);
    // A trailing dash, as in "1.2.3-", yields one empty identifier and so is refused. Later dashes
    // belong to the identifier: "1.0.0-a-b" has the single identifier "a-b".
    for (std::string_view id : split(s.substr(dash + 1), '.')) {
      if (id.empty() || id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
                            std::string_view::npos) {
        return std::unexpected(bad);
      }
      v.pre.emplace_back(id);
    }
  }
  const auto parts = split(core, '.');
  if (parts.size() != 3 || !read_number(parts[0], v.major) || !read_number(parts[1], v.minor) ||
      !read_number(parts[2], v.patch)) {
    return std::unexpected(bad);
  }
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const bool an = is_digits(a.pre[i]), bn = is_digits(b.pre[i]);
    if (an && bn) {
      // Numeric identifiers are compared by length and then digit by digit, which needs no
      // conversion and so cannot overflow: "9" ranks below "10" because it is shorter, where plain
      // text order would put it above.
      if (auto c = a.pre[i].size() <=> b.pre[i].size(); c != 0) return c;
      if (auto c = a.pre[i] <=> b.pre[i]; c != 0) return c;
    } else if (an != bn) {
      // A numeric identifier ranks below one with letters, so "alpha.1" comes before "alpha.beta".
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a.pre[i] <=> b.pre[i]; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal here, so the longer list ranks higher: "alpha" comes before
  // "alpha.1". Two releases have empty lists and compare equal.
  return a.pre.size() <=> b.pre.size();
}

std::string_view platform_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

std::expected<Manifest, std::string> parse_manifest(std::string_view text, std::string_view target) {
  // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
  // line turns into an error result.
  nlohmann::json raw = nlohmann::json::parse(text, nullptr, false);
  if (raw.is_discarded() || !raw.is_object()) return std::unexpected(std::string("the update manifest is not a JSON object"));
  Manifest m;
  auto version = text_field(raw, "version", true);
  if (!version) return std::unexpected(version.error());
  auto parsed = parse_version(*version);
  if (!parsed) return std::unexpected("the update manifest's version " + parsed.error());
  auto notes = text_field(raw, "notes", false);
  if (!notes) return std::unexpected(notes.error());
  auto date = text_field(raw, "pub_date", false);
  if (!date) return std::unexpected(date.error());
  // Points into `raw`, at the top level or at the target's entry, so `raw` must stay in place
  // until `url` and `signature` are read. Once `platforms` is present, a `url` at the top is not
  // used as a fallback.
  const nlohmann::json* source = &raw;
  if (const auto platforms = raw.find("platforms"); platforms != raw.end()) {
    if (!platforms->is_object()) return std::unexpected(std::string("the update manifest's `platforms` is not an object"));
    const auto entry = platforms->find(std::string(target));
    if (entry == platforms->end() || !entry->is_object()) {
      return std::unexpected("the update manifest offers nothing for " + std::string(target));
    }
    source = &*entry;
  }
  auto url = text_field(*source, "url", true);
  if (!url) return std::unexpected(url.error());
  auto signature = text_field(*source, "signature", true);
  if (!signature) return std::unexpected(signature.error());
  // The text stays as the feed wrote it, with a leading "v" if there was one; `parsed` is the form
  // that compare takes.
  m.version = *version;
  m.parsed = std::move(*parsed);
  m.notes = std::move(*notes);
  m.date = std::move(*date);
  m.url = std::move(*url);
  m.signature = std::move(*signature);
  // Moved last, since `source` points into it; the fields above are copies of their own.
  m.raw = std::move(raw);
  return m;
}

}  // namespace velka::updater
