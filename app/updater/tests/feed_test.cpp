// The update manifest and the order of versions.
#include <gtest/gtest.h>

#include <velka/updater/feed.hpp>

namespace velka::updater {
namespace {

TEST(UpdateFeed, OrdersVersions) {
  const struct {
    const char* a;
    const char* b;
    int order;  // sign of a <=> b
  } cases[] = {
      {"2.2.0", "2.2.0", 0},       {"2.2.1", "2.2.0", 1},           {"2.10.0", "2.9.9", 1},
      {"v3.0.0", "2.99.99", 1},    {"2.3.0-beta.1", "2.3.0", -1},   {"2.3.0-beta.2", "2.3.0-beta.10", -1},
      {"2.3.0-alpha", "2.3.0-beta", -1}, {"2.3.0-1", "2.3.0-alpha", -1}, {"2.3.0-rc.1", "2.3.0-rc.1.1", -1},
      {"2.2.0+build.7", "2.2.0", 0},
  };
  for (const auto& c : cases) {
    auto a = parse_version(c.a);
    auto b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    const auto order = compare(*a, *b);
    // Reduces the ordering to -1, 0 or 1 so that it can be compared with the table and printed on
    // failure.
    EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.order) << c.a << " vs " << c.b;
  }
}

// The texts cover too few and too many parts, a leading zero, a letter for a number, an empty
// pre-release, an empty identifier, a letter outside ASCII and a leading space.
TEST(UpdateFeed, RefusesTextsThatAreNoVersion) {
  for (const char* text : {"", "2.2", "2.2.0.1", "02.2.0", "2.x.0", "2.2.0-", "2.2.0-a..b", "2.2.0-ä", " 2.2.0"}) {
    auto v = parse_version(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error(), "`" + std::string(text) + "` is not a version");
  }
}

// The entry for the other platform comes first in the text, so a parser that took the first one
// would return "W" and fail here.
TEST(UpdateFeed, ReadsTheManifestForThisTarget) {
  auto m = parse_manifest(R"({"version": "2.3.0", "notes": "Faster builds", "pub_date": "2026-12-01T00:00:00Z",
      "platforms": {"windows-x86_64": {"url": "https://h/w.zip", "signature": "W"},
                    "linux-x86_64": {"url": "https://h/velka-studio", "signature": "L"}}})",
                          "linux-x86_64");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "2.3.0");
  EXPECT_EQ(m->notes, "Faster builds");
  EXPECT_EQ(m->date, "2026-12-01T00:00:00Z");
  EXPECT_EQ(m->url, "https://h/velka-studio");
  EXPECT_EQ(m->signature, "L");

  // The flat form has no `platforms`: the address and signature stand at the top level, and a
  // version with a leading `v` is accepted.
  auto flat = parse_manifest(R"({"version": "v2.3.0", "url": "https://h/p", "signature": "S"})", "linux-x86_64");
  ASSERT_TRUE(flat) << flat.error();
  // Missing notes are no error and read as empty text, which the plug-in command later sends as
  // null.
  EXPECT_EQ(flat->notes, "");
  EXPECT_EQ(flat->url, "https://h/p");
}

// A missing field and one of the wrong type have separate messages. In the last row the manifest
// is well formed but has no entry for the target asked for, which is an error and not an empty
// result.
TEST(UpdateFeed, RefusesBrokenManifests) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "the update manifest is not a JSON object"},
      {"[1]", "the update manifest is not a JSON object"},
      {R"({"url": "https://h/p", "signature": "S"})", "the update manifest has no `version`"},
      {R"({"version": 3, "url": "https://h/p", "signature": "S"})", "the update manifest's `version` is not text"},
      {R"({"version": "three", "url": "https://h/p", "signature": "S"})",
       "the update manifest's version `three` is not a version"},
      {R"({"version": "2.3.0", "notes": [], "url": "https://h/p", "signature": "S"})",
       "the update manifest's `notes` is not text"},
      {R"({"version": "2.3.0", "signature": "S"})", "the update manifest has no `url`"},
      {R"({"version": "2.3.0", "url": "https://h/p"})", "the update manifest has no `signature`"},
      {R"({"version": "2.3.0", "platforms": []})", "the update manifest's `platforms` is not an object"},
      {R"({"version": "2.3.0", "platforms": {"windows-x86_64": {"url": "u", "signature": "s"}}})",
       "the update manifest offers nothing for linux-x86_64"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.text, "linux-x86_64");
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace velka::updater
