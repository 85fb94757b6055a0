// report.json: its layout byte for byte, the reader's rules, the report
// folder and the log tails.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <velka/diagnostics/report.hpp>

#include "test_support.hpp"

namespace velka::diagnostics {
namespace {

using testing::Scratch;
using testing::slurp;
using testing::spill;

Report sample() {
  Report r;
  r.id = "0123456789abcdef0123456789abcdef";
  r.kind = ReportKind::Manual;
  r.created_at = "2026-12-16T07:35:00.123Z";
  r.app = {"2.2.0", "linux", "Debian GNU/Linux 12 (bookworm) [64-bit]", "x86_64"};
  r.install_id = "fedcba9876543210fedcba9876543210";
  r.summary = "it broke";
  r.consent = {true, false, false, false};
  r.attachments = {{"logs.txt", AttachmentKind::Log, 57}};
  return r;
}

TEST(ReportJson, LayoutOfABugReportWithOneAttachment) {
  // The comparison is on the whole string, so key order, two-space indentation and the missing
  // final newline are all part of the format. Absent optional texts are written as null, not left
  // out.
  EXPECT_EQ(serialize_report(sample()),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"id\": \"0123456789abcdef0123456789abcdef\",\n"
            "  \"kind\": \"manual\",\n"
            "  \"created_at\": \"2026-12-16T07:35:00.123Z\",\n"
            "  \"app\": {\n"
            "    \"version\": \"2.2.0\",\n"
            "    \"os\": \"linux\",\n"
            "    \"os_version\": \"Debian GNU/Linux 12 (bookworm) [64-bit]\",\n"
            "    \"arch\": \"x86_64\"\n"
            "  },\n"
            "  \"install_id\": \"fedcba9876543210fedcba9876543210\",\n"
            "  \"summary\": \"it broke\",\n"
            "  \"detail\": null,\n"
            "  \"consent\": {\n"
            "    \"diagnostics\": true,\n"
            "    \"project_vk2\": false,\n"
            "    \"screenshot\": false,\n"
            "    \"contact\": false\n"
            "  },\n"
            "  \"contact\": null,\n"
            "  \"attachments\": [\n"
            "    {\n"
            "      \"name\": \"logs.txt\",\n"
            "      \"kind\": \"log\",\n"
            "      \"bytes\": 57\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(ReportJson, EmptyAttachmentsOnOneLineAndTwoAttachmentsSeparated) {
  Report r = sample();
  r.attachments.clear();
  EXPECT_NE(serialize_report(r).find("  \"contact\": null,\n  \"attachments\": []\n}"), std::string::npos);
  r.attachments = {{"logs.txt", AttachmentKind::Log, 1}, {"shot.png", AttachmentKind::Screenshot, 2}};
  EXPECT_NE(serialize_report(r).find("      \"bytes\": 1\n    },\n    {\n      \"name\": \"shot.png\",\n      \"kind\": \"screenshot\""),
            std::string::npos);
}

TEST(ReportJson, TextsPassThroughWriterAndReader) {
  Report r = sample();
  r.summary = "quote \" back \\ tab \t lf \n unit \x1f 한국어 /slash";
  r.detail = "detail\r\n\b\f";
  r.contact = "me@example.org";
  const std::string text = serialize_report(r);
  EXPECT_NE(text.find("quote \\\" back \\\\ tab \\t lf \\n unit \\u001f 한국어 /slash"), std::string::npos);
  EXPECT_NE(text.find("detail\\r\\n\\b\\f"), std::string::npos);
  auto back = parse_report(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, r);
  // An independent reader agrees on every member.
  const auto parsed = nlohmann::json::parse(text);
  EXPECT_EQ(parsed["summary"], r.summary);
  EXPECT_EQ(parsed["attachments"][0]["bytes"], 57);
}

TEST(ReportJson, ReaderRules) {
  const std::string base = serialize_report(sample());
  // Replaces the first match in a copy of the sample text, so each case differs from a valid
  // report in one place. A search text that no longer occurs is reported, which catches a change
  // of layout that would leave a case without its alteration.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string text = base;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  struct Case {
    std::string text;
    bool valid;
    const char* note;
  };
  // The reader takes an object or a positional list. Unknown keys are skipped, an absent detail is
  // allowed, but a duplicate key or a missing required field is an error. In the attachments null
  // case the old array moves to an unknown key, so the null alone causes the refusal. The lists
  // follow the key order of the object; the one with eight values stops before consent.
  const std::vector<Case> cases = {
      {base + " \n\t\r", true, "trailing blanks"},
      {base + "x", false, "trailing text"},
      {with("\"schema_version\": 1", "\"schema_version\": 2"), true, "another schema"},
      {with("\"schema_version\": 1", "\"schema_version\": 1.0"), false, "fraction"},
      {with("\"schema_version\": 1", "\"schema_version\": -1"), false, "negative"},
      {with("\"bytes\": 57", "\"bytes\": -1"), false, "negative bytes"},
      {with("\"kind\": \"manual\"", "\"kind\": \"Manual\""), false, "capital kind"},
      {with("\"kind\": \"manual\"", "\"kind\": {\"manual\": null}"), true, "kind as object"},
      {with("\"kind\": \"log\"", "\"kind\": \"logs\""), false, "attachment kind"},
      {with("\"arch\": \"x86_64\"", "\"arch\": \"x86_64\", \"extra\": [1, {\"a\": 2}]"), true, "unknown key inside app"},
      {with("\"summary\": \"it broke\"", "\"summary\": \"it broke\", \"summary\": \"again\""), false, "duplicate key"},
      {with("    \"screenshot\": false,\n", ""), false, "consent without screenshot"},
      {with("  \"detail\": null,\n", ""), true, "detail missing"},
      {with("\"attachments\": [", "\"attachments\": null, \"x\": ["), false, "attachments null"},
      {with("  \"install_id\": \"fedcba9876543210fedcba9876543210\",\n", ""), false, "install_id missing"},
      {"[1, \"i\", \"manual\", \"t\", [\"v\", \"o\", \"ov\", \"a\"], \"inst\", \"s\", null, [true, false, false, false]]", true,
       "list of nine"},
      {"[1, \"i\", \"manual\", \"t\", [\"v\", \"o\", \"ov\", \"a\"], \"inst\", \"s\", null]", false, "list of eight"},
      {"", false, "empty"},
  };
  for (const Case& c : cases) {
    auto r = parse_report(c.text);
    // error() may be read only when there is no value, hence the condition in the message.
    EXPECT_EQ(r.has_value(), c.valid) << c.note << ": " << (r ? "" : r.error());
  }
  // Index 15 is the list of nine, counted from 0, so cases added before it shift this number. The
  // list ends with consent; contact and attachments are left at their empty defaults.
  auto listed = parse_report(cases[15].text);
  ASSERT_TRUE(listed);
  EXPECT_FALSE(listed->contact);
  EXPECT_TRUE(listed->attachments.empty());
  // Messages carry a position.
  auto bad = parse_report(with("\"bytes\": 57", "\"bytes\": \"57\""));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("line 26 column"), std::string::npos) << bad.error();
}

TEST(ReportFolder, WritesAttachmentsThenReportAndRefusesForeignNames) {
  Scratch scratch;
  Report r = sample();
  auto folder = write_report_json(scratch.path() / "outbox", r, {{"logs.txt", "hello"}});
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, scratch.path() / "outbox" / r.id);
  EXPECT_EQ(slurp(*folder / "logs.txt"), "hello");
  EXPECT_EQ(slurp(*folder / "report.json"), serialize_report(r));
  auto back = read_report_json(*folder);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);
  // Names that leave the folder are refused before anything is written.
  for (const char* name : {"../escape.txt", "/tmp/x", "..", "report.json"}) {
    auto refused = write_report_json(scratch.path() / "outbox", r, {{name, "x"}});
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().kind, WriteReportError::Kind::Io);
  }
  // From the report's folder, ../escape.txt would have landed here, directly in the outbox.
  EXPECT_FALSE(fs::exists(scratch.path() / "outbox" / "escape.txt"));
  Report bad = r;
  // The id becomes the folder name, so this one would write beside the outbox instead of in it.
  bad.id = "..";
  EXPECT_FALSE(write_report_json(scratch.path() / "outbox", bad, {}));
  // A missing report.json is unreadable.
  fs::create_directories(scratch.path() / "outbox" / "empty");
  auto missing = read_report_json(scratch.path() / "outbox" / "empty");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ReadReportError::Kind::Unreadable);
}

TEST(LogTails, SixtyFourKibibytesAndTheirHeaders) {
  Scratch scratch;
  const auto logs = scratch.path() / "logs";
  // With no logs folder at all, both headers still appear with empty bodies, and missing files are
  // no error.
  EXPECT_EQ(build_log_tails(scratch.path()), "=== app.log (tail) ===\n\n\n=== als-stderr.log (tail) ===\n");
  std::string exact(65536, 'a');
  exact[0] = 'b';
  spill(logs / "app.log", exact);
  EXPECT_EQ(read_file_tail(logs / "app.log"), exact);
  // One byte over the limit: 65,537 bytes lose the leading c, and the b that marks the start of
  // the kept part comes first again.
  spill(logs / "app.log", "c" + exact);
  EXPECT_EQ(read_file_tail(logs / "app.log"), exact);
  // A tail that starts inside a three-byte character.
  std::string korean = "한" + std::string(65535, 'z');  // 65,538 bytes: the cut leaves two bytes of 한
  spill(logs / "als-stderr.log", korean);
  const std::string tail = read_file_tail(logs / "als-stderr.log");
  // Of 65,538 bytes the last 65,536 are kept, which drops two bytes of the first character and
  // leaves one. That stray byte comes back as U+FFFD, so the tail is valid UTF-8 and the text
  // after it is intact.
  EXPECT_TRUE(tail.starts_with("\xef\xbf\xbd")) << tail.substr(0, 8);
  EXPECT_TRUE(tail.ends_with(std::string(65535, 'z')));
  spill(logs / "app.log", "one\n");
  spill(logs / "als-stderr.log", "two\n");
  EXPECT_EQ(build_log_tails(scratch.path()), "=== app.log (tail) ===\none\n\n\n=== als-stderr.log (tail) ===\ntwo\n");
}

}  // namespace
}  // namespace velka::diagnostics
