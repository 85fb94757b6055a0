// One report folder against a loopback HTTPS endpoint: the parts, their
// order, names and types, the credential, the statuses, and the requests
// that must not go out.
#include <gtest/gtest.h>

#include <velka/diagnostics/report.hpp>
#include <velka/diagnostics/uploader.hpp>

#include "https_server.hpp"
#include "test_support.hpp"

namespace velka::diagnostics {
namespace {

using testing::Certificates;
using testing::HttpsServer;
using testing::Scratch;
using testing::slurp;
using testing::spill;

UploadOptions trusting() {
  UploadOptions o;
  // Lets the loopback server's certificate verify, which the system's own roots cannot do.
  o.ca_file = Certificates::get().ca;
  o.connect_timeout = std::chrono::seconds(5);
  o.request_timeout = std::chrono::seconds(20);
  return o;
}

// Only builds the record: nothing is written, and the attachment sizes are the caller's claim. A
// new id on each call gives each report its own outbox folder.
Report bug_report(std::vector<AttachmentMeta> attachments) {
  Report r;
  r.id = new_report_id();
  r.kind = ReportKind::Manual;
  r.created_at = format_iso_utc_ms(now_unix_ms());
  r.app = current_app_info();
  r.install_id = "install";
  r.summary = "s";
  r.consent = {true, true, true, false};
  r.attachments = std::move(attachments);
  return r;
}

// Six attachments are listed and three are sent. The upload follows the record's list, not the
// folder's content, so extra.txt stays behind; gone.txt is passed over without failing the upload,
// and the two names that lead out of the folder are dropped.
TEST(Upload, PartsInOrderWithTheirNamesTypesAndTheCredential) {
  HttpsServer server;
  Scratch scratch;
  // Listed: logs.txt, project.vk2, shot.png, a missing file and names that
  // leave the folder; lying there but unlisted: extra.txt.
  const Report r = bug_report({{"logs.txt", AttachmentKind::Log, 4},
                               {"project.vk2", AttachmentKind::Project, 3},
                               {"shot.png", AttachmentKind::Screenshot, 4},
                               {"gone.txt", AttachmentKind::Log, 1},
                               {"../secret.txt", AttachmentKind::Log, 6},
                               {"/etc/hostname", AttachmentKind::Log, 6}});
  auto folder = write_report_json(scratch.path() / "outbox", r,
                                  {{"logs.txt", "logs"}, {"project.vk2", "toml"}, {"shot.png", "\x89PNG"}, {"extra.txt", "x"}});
  ASSERT_TRUE(folder);
  // Puts a real file where ../secret.txt leads, so its absence from the request shows that the
  // name was refused, not that the file was missing.
  spill(scratch.path() / "outbox" / "secret.txt", "secret");
  // The trailing slashes must leave no trace in the request path checked below.
  const UploaderConfig config{server.url() + "///", "0123456789abcdef0123456789abcdef0123456789abcdef"};
  auto sent = upload_report(config, *folder, trusting());
  ASSERT_TRUE(sent) << sent.error().text();
  const auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/VELKA/ingest.php");
  EXPECT_EQ(got[0].authorization, "Bearer " + config.token);
  struct Expected {
    const char* name;
    const char* filename;
    const char* type;
    std::string content;
  };
  // Order counts: the token, which also travels in the header, then the report, then the
  // attachments as listed. The report part must equal report.json on disk byte for byte.
  const std::vector<Expected> expected = {
      {"token", "", "", config.token},
      {"report", "report.json", "application/json", slurp(*folder / "report.json")},
      {"attachment[]", "logs.txt", "text/plain", "logs"},
      {"attachment[]", "project.vk2", "application/octet-stream", "toml"},
      {"attachment[]", "shot.png", "image/png", "\x89PNG"},
  };
  ASSERT_EQ(got[0].parts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(got[0].parts[i].name, expected[i].name) << i;
    EXPECT_EQ(got[0].parts[i].filename, expected[i].filename) << i;
    EXPECT_EQ(got[0].parts[i].content_type, expected[i].type) << i;
    EXPECT_EQ(got[0].parts[i].content, expected[i].content) << i;
  }
  // The upload changes nothing on disk.
  EXPECT_TRUE(fs::exists(*folder / "report.json"));
}

// One folder serves for each try, which works because upload_report leaves it in place after
// success and failure alike.
TEST(Upload, StatusDecidesAndTheFolderStays) {
  HttpsServer server;
  Scratch scratch;
  const Report r = bug_report({});
  auto folder = write_report_json(scratch.path() / "outbox", r, {});
  ASSERT_TRUE(folder);
  const UploaderConfig config{server.url(), "t"};
  for (int status : {200, 204, 299}) {
    server.answer(status);
    EXPECT_TRUE(upload_report(config, *folder, trusting())) << status;
  }
  // A complete answer outside 2xx is a Status error carrying the code, distinct from Network,
  // where no usable answer came.
  for (int status : {404, 500, 302}) {
    server.answer(status);
    auto failed = upload_report(config, *folder, trusting());
    ASSERT_FALSE(failed) << status;
    EXPECT_EQ(failed.error().kind, UploadError::Kind::Status) << status;
    EXPECT_EQ(failed.error().text(), "서버 비정상 상태: " + std::to_string(status));
  }
  // A redirect is not followed: one request, to the endpoint only.
  EXPECT_EQ(server.received().size(), 6u);
  // 1xx is no final answer: the client waits for one, takes what follows
  // for a broken reply, and the report is not taken as sent.
  server.answer(199);
  UploadOptions quick = trusting();
  quick.request_timeout = std::chrono::seconds(3);
  auto informational = upload_report(config, *folder, quick);
  ASSERT_FALSE(informational);
  EXPECT_EQ(informational.error().kind, UploadError::Kind::Network) << informational.error().text();
  EXPECT_TRUE(fs::exists(*folder / "report.json"));
}

TEST(Upload, RefusedBeforeAnythingIsSent) {
  HttpsServer server;
  Scratch scratch;
  const Report r = bug_report({});
  auto folder = write_report_json(scratch.path() / "outbox", r, {});
  ASSERT_TRUE(folder);
  // Cuts the five letters of https and keeps the rest, so the scheme is the one difference from an
  // endpoint that works.
  const std::string http = "http" + server.url().substr(5);
  // Stripped of its slashes, /// leaves no address, and the http and ftp schemes are turned down.
  // The kind is Network although the server receives no request.
  for (const std::string& endpoint : {std::string(), std::string("///"), http, std::string("ftp://127.0.0.1/x")}) {
    auto failed = upload_report({endpoint, "t"}, *folder, trusting());
    ASSERT_FALSE(failed) << endpoint;
    EXPECT_EQ(failed.error().kind, UploadError::Kind::Network) << endpoint;
    EXPECT_TRUE(failed.error().text().starts_with("네트워크 실패: ")) << failed.error().text();
  }
  // A line break in the token would end the Authorization header and begin another one, so such a
  // token is turned down before a request goes out.
  auto header = upload_report({server.url(), "t\r\nX-Injected: 1"}, *folder, trusting());
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error().kind, UploadError::Kind::Network);
  EXPECT_TRUE(server.received().empty());
  // The folder's own faults.
  auto missing = upload_report({server.url(), "t"}, scratch.path() / "outbox" / "nothing", trusting());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "report.json 없음");
  // One byte after the closing brace makes the JSON invalid while the file still exists, which
  // separates this case from the missing one. The folder is unusable from here on, so this comes
  // last.
  spill(*folder / "report.json", slurp(*folder / "report.json") + "x");
  auto invalid = upload_report({server.url(), "t"}, *folder, trusting());
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind, UploadError::Kind::InvalidReport);
  EXPECT_TRUE(invalid.error().text().starts_with("report.json 파싱 실패: "));
  EXPECT_TRUE(server.received().empty());
}

TEST(Upload, UntrustedCertificateAndSilentServerFail) {
  HttpsServer server;
  Scratch scratch;
  auto folder = write_report_json(scratch.path() / "outbox", bug_report({}), {});
  ASSERT_TRUE(folder);
  UploadOptions system_roots;  // the test CA is not among them
  system_roots.connect_timeout = std::chrono::seconds(5);
  system_roots.request_timeout = std::chrono::seconds(10);
  auto untrusted = upload_report({server.url(), "t"}, *folder, system_roots);
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, UploadError::Kind::Network);
  // The certificate is checked before the request is written, so neither report nor token has
  // reached the server.
  EXPECT_TRUE(server.received().empty());

  testing::SilentServer silent;
  UploadOptions quick = trusting();
  quick.request_timeout = std::chrono::milliseconds(800);
  const auto start = std::chrono::steady_clock::now();
  auto timed_out = upload_report({silent.url(), "t"}, *folder, quick);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, UploadError::Kind::Network);
  // Ten seconds is well above the 800 milliseconds set here and below the twenty of trusting, so
  // waiting out the longer limit would fail the check.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The type follows from the name's ending, with case: SHOT.PNG and x.jpeg match no known ending
// and fall back to application/octet-stream, while a bare .txt counts as a match.
TEST(Upload, ContentTypes) {
  const std::pair<const char*, const char*> rows[] = {
      {"SHOT.PNG", "application/octet-stream"}, {".txt", "text/plain"},     {"a.json", "application/json"},
      {"ab", "application/octet-stream"},       {"x.jpeg", "application/octet-stream"}, {"shot.png", "image/png"},
      {"project.vk2", "application/octet-stream"},
  };
  for (const auto& [name, type] : rows) EXPECT_EQ(attachment_content_type(name), type) << name;
}

TEST(RemoveReportDir, OnlyReportIdsNameAFolder) {
  Scratch scratch;
  const auto outbox = scratch.path() / "outbox";
  const std::string id = new_report_id();
  spill(outbox / id / "report.json", "{}");
  spill(scratch.path() / "keep.txt", "x");
  // Joined to the outbox, .. would name the scratch folder and . the outbox itself, so accepting
  // either would delete far more than one report; the two checks after the loop watch for that.
  for (const char* bad : {"", "..", "../x", "."}) {
    EXPECT_FALSE(remove_report_dir(outbox, bad)) << bad;
  }
  EXPECT_TRUE(fs::exists(scratch.path() / "keep.txt"));
  EXPECT_TRUE(fs::exists(outbox));
  EXPECT_TRUE(remove_report_dir(outbox, id));
  EXPECT_FALSE(fs::exists(outbox / id));
  EXPECT_TRUE(remove_report_dir(outbox, new_report_id()));  // gone already: no error
}

// The result says that the report was stored, not that it was sent: a 500 and an absent config
// both return success, and the folder left in the outbox shows that the report is still unsent.
TEST(StoreAndSend, RemovedWhenAcceptedKeptOtherwise) {
  HttpsServer server;
  Scratch scratch;
  const Report accepted = bug_report({{"logs.txt", AttachmentKind::Log, 1}});
  auto id = store_and_send_report(scratch.path(), accepted, {{"logs.txt", "x"}}, UploaderConfig{server.url(), "t"}, trusting());
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, accepted.id);
  EXPECT_FALSE(fs::exists(scratch.path() / "outbox" / accepted.id));
  server.answer(500);
  const Report kept = bug_report({});
  ASSERT_TRUE(store_and_send_report(scratch.path(), kept, {}, UploaderConfig{server.url(), "t"}, trusting()));
  EXPECT_TRUE(fs::exists(scratch.path() / "outbox" / kept.id / "report.json"));
  const Report unsent = bug_report({});
  ASSERT_TRUE(store_and_send_report(scratch.path(), unsent, {}, std::nullopt, trusting()));
  EXPECT_TRUE(fs::exists(scratch.path() / "outbox" / unsent.id / "report.json"));
  // The accepted and the refused report made one request each; the one without a config made none.
  EXPECT_EQ(server.received().size(), 2u);
  // An outbox that cannot be made.
  Scratch blocked;
  // A plain file under the outbox's name keeps the folder from being created, and failing to store
  // does turn the result into an error.
  spill(blocked.path() / "outbox", "a file");
  auto failed = store_and_send_report(blocked.path(), bug_report({}), {}, std::nullopt, trusting());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("아웃박스 IO 실패: ")) << failed.error();
}

}  // namespace
}  // namespace velka::diagnostics
