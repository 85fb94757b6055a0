// Session markers: layout, reader rules, breadcrumbs and the project path.
#include <gtest/gtest.h>

#include <velka/diagnostics/session.hpp>

#include "test_support.hpp"

namespace velka::diagnostics {
namespace {

using testing::Scratch;
using testing::slurp;
using testing::spill;

// Checks the small JSON file that describes one running session, named after its process id. The
// first tests fix its text and the reader's rules; the later ones change a marker on disk, where
// each update reads the file, alters one part and writes it back. Updates need an existing,
// readable marker: a missing one is not created by a breadcrumb, and a broken one is left alone.
TEST(SessionMarker, NewMarkerLayout) {
  const SessionMarker m{4242, "2.2.0", "2026-12-16T07:35:00.000Z", std::nullopt, std::nullopt};
  EXPECT_EQ(serialize_session_marker(m),
            "{\n  \"pid\": 4242,\n  \"app_version\": \"2.2.0\",\n  \"started_at\": \"2026-12-16T07:35:00.000Z\",\n"
            "  \"project_path\": null,\n  \"last_panic\": null\n}");
  SessionMarker with = m;
  with.project_path = "/프로젝트/a \"b\".vk2";
  with.last_panic = PanicBreadcrumb{"r", "t", "line\nfeed", 3};
  EXPECT_EQ(serialize_session_marker(with),
            "{\n  \"pid\": 4242,\n  \"app_version\": \"2.2.0\",\n  \"started_at\": \"2026-12-16T07:35:00.000Z\",\n"
            "  \"project_path\": \"/프로젝트/a \\\"b\\\".vk2\",\n  \"last_panic\": {\n    \"report_id\": \"r\",\n"
            "    \"at\": \"t\",\n    \"summary\": \"line\\nfeed\",\n    \"count\": 3\n  }\n}");
  auto back = parse_session_marker(serialize_session_marker(with));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, with);
}

TEST(SessionMarker, ReaderRules) {
  // The pid must be a whole number that fits 32 bits: 4294967296 is one more than the largest. A
  // last_panic without its count is refused. The positional form needs all five values, nulls
  // included, while the object form may leave out the last two.
  const std::pair<const char*, bool> rows[] = {
      {R"({"pid":1,"app_version":"v","started_at":"s"})", true},
      {R"({"pid":1,"app_version":"v","started_at":"s","newer":{"x":[1]}})", true},
      {"{\"pid\":1,\"app_version\":\"v\",\"started_at\":\"s\"}\n   ", true},
      {"{\"pid\":1,\"app_version\":\"v\",\"started_at\":\"s\"}x", false},
      {R"({"pid":-1,"app_version":"v","started_at":"s"})", false},
      {R"({"pid":4294967296,"app_version":"v","started_at":"s"})", false},
      {R"({"pid":12.0,"app_version":"v","started_at":"s"})", false},
      {R"({"pid":1,"pid":2,"app_version":"v","started_at":"s"})", false},
      {R"({"pid":1,"app_version":"v"})", false},
      {R"({"pid":1,"app_version":"v","started_at":"s","last_panic":{"report_id":"r","at":"a","summary":"s"}})", false},
      {R"([1,"v","s",null,null])", true},
      {R"([1,"v","s",null])", false},
      {"", false},
  };
  for (const auto& [text, ok] : rows) EXPECT_EQ(parse_session_marker(text).has_value(), ok) << text;
}

// The limit counts code points, not bytes: 240 Hangul syllables take 720 bytes in UTF-8 and still
// pass whole. The ellipsis is added after the 240 kept characters, so a cut summary has 241.
TEST(Breadcrumb, SummaryCutAfter240CodePoints) {
  EXPECT_EQ(breadcrumb_summary(std::string(240, 'a')), std::string(240, 'a'));
  EXPECT_EQ(breadcrumb_summary(std::string(241, 'a')), std::string(240, 'a') + "…");
  std::string hangul;
  for (int i = 0; i < 240; ++i) hangul += "한";
  EXPECT_EQ(breadcrumb_summary(hangul), hangul);
  EXPECT_EQ(breadcrumb_summary(hangul + "글"), hangul + "…");
}

TEST(Breadcrumb, FirstPanicKeptLaterOnesCountedSaturating) {
  Scratch scratch;
  const auto sessions = scratch.path() / "sessions";
  const std::uint32_t pid = 77;
  // No marker: nothing is created.
  EXPECT_TRUE(record_panic_breadcrumb(sessions, "r1", "t1", "s1", pid));
  EXPECT_FALSE(fs::exists(session_marker_path(sessions, pid)));
  ASSERT_TRUE(write_session_marker(sessions, {pid, "2.2.0", "start", "/p.vk2", std::nullopt}));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(record_panic_breadcrumb(sessions, "r" + std::to_string(i), "t", "s", pid));
  auto m = parse_session_marker(slurp(session_marker_path(sessions, pid)));
  ASSERT_TRUE(m);
  // Three calls with r0, r1 and r2 keep the data of r0 and count to 3. The project path survives
  // the rewriting.
  EXPECT_EQ(m->last_panic, (PanicBreadcrumb{"r0", "t", "s", 3}));
  EXPECT_EQ(m->project_path, "/p.vk2");
  ASSERT_TRUE(write_session_marker(sessions, {pid, "2.2.0", "start", std::nullopt, PanicBreadcrumb{"r", "t", "s", UINT32_MAX}}));
  ASSERT_TRUE(record_panic_breadcrumb(sessions, "r9", "t", "s", pid));
  // The count stays at the largest 32-bit value; wrapping round would make it 0.
  EXPECT_EQ(parse_session_marker(slurp(session_marker_path(sessions, pid)))->last_panic->count, UINT32_MAX);
  // A broken marker stays as it was.
  spill(session_marker_path(sessions, pid), "{broken");
  // The marker is parsed before anything is written, so the failure leaves the damaged text on
  // disk byte for byte.
  auto failed = record_panic_breadcrumb(sessions, "r", "t", "s", pid);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("세션 마커 직렬화 실패: "));
  EXPECT_EQ(slurp(session_marker_path(sessions, pid)), "{broken");
}

TEST(ProjectPath, LastOpenWinsMissingPartsWrittenAsNull) {
  Scratch scratch;
  const std::uint32_t pid = 78;
  const auto file = session_marker_path(scratch.path() / "sessions", pid);
  spill(file, R"({"pid":78,"app_version":"v","started_at":"s","extra":1})");
  ASSERT_TRUE(set_marker_project_path(scratch.path(), "A.vk2", pid));
  ASSERT_TRUE(set_marker_project_path(scratch.path(), "B.vk2", pid));
  // The file is written again from the known fields: the unknown key extra is gone, and
  // last_panic, absent before, is now an explicit null.
  EXPECT_EQ(slurp(file), serialize_session_marker({pid, "v", "s", "B.vk2", std::nullopt}));
}

TEST(SessionMarker, WriteFailsWhenTheFolderCannotBeMade) {
  Scratch scratch;
  // A regular file under the folder's name makes creating the directory fail, whatever rights the
  // user running the test has.
  spill(scratch.path() / "sessions", "a file in its place");
  auto w = write_session_marker(scratch.path() / "sessions", {1, "v", "s", std::nullopt, std::nullopt});
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().text().starts_with("세션 마커 IO 실패: "));
}

}  // namespace
}  // namespace velka::diagnostics
