// The Arduino tool's download, against an archive served from 127.0.0.1.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <openssl/evp.h>

#include <velka/build/tool_download.hpp>
#include <velka/build/tool_location.hpp>

#include "tool_test_server.hpp"

namespace velka::build {
namespace {

namespace fs = std::filesystem;
using testing::make_tar_gz;
using testing::TarEntry;
using testing::ToolServer;

// Runs the tool download end to end against a local HTTP server and checks what it returns, logs,
// requests and leaves on disk. A test builds an archive in memory, registers it with the fixture's
// `serve`, which also takes its SHA-256 as the expected digest, and hands the resulting settings
// to `download_arduino_cli` or `ensure_arduino_cli`. Failure tests then spoil one thing: the
// digest, the status, the archive, the address or the target folder. The helpers ahead of the
// fixture hash bytes, read files back and list folders, so that a stray temporary file shows up as
// an extra name.
std::string sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  // EVP_Digest sets this to the bytes it wrote, 32 for SHA-256, while the buffer has room for the
  // longest digest OpenSSL knows. The loop must therefore stop at `length`, not at the end of the
  // array.
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xAF gives 10 and 15, so "af". The 32 bytes become 64 lower-case
    // digits.
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 15];
  }
  return text;
}

// A file that cannot be opened reads as "", the same as an empty one, so comparing with a text
// that is not empty also proves that the file exists.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Gives file and folder names alike, without their paths. A folder that is missing gives an empty
// list because the error code overload does not throw. Sorting is needed since directory order is
// unspecified.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A shell script stands in for the real tool, so an unpacked copy can be run and its output
// compared.
const std::string kTool = "#!/bin/sh\necho 'arduino-cli Version: 1.4.1'\n";

// gtest builds a new fixture for each test, so the server's answers and its request count start
// empty every time. What a test writes stays below `root`, which is removed at the end.
class ToolDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test programs that run at the same time out of each
    // other's folders.
    root = fs::temp_directory_path() /
           ("velka-download-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A crashed run may have left a folder under the same name once process ids repeat.
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  // Serves the archive at the release path; the settings point at it and
  // expect its digest.
  ToolDownloadSettings serve(const std::string& archive, int status = 200) {
    // Replaces an earlier answer for this path, so a loop can serve one archive after another. The
    // request count goes on rising.
    server.answer(kToolArchivePath, {status, archive, {}});
    ToolDownloadSettings settings;
    settings.url = server.host() + kToolArchivePath;
    settings.sha256 = sha256(archive);
    return settings;
  }
  // The settings of an address that answers 404, with a digest.
  ToolDownloadSettings unserved() const {
    ToolDownloadSettings settings;
    settings.url = server.host() + kToolArchivePath;
    // Well formed, so the download gets past the digest check and really sends its request. No
    // answer is registered here, hence the 404.
    settings.sha256 = std::string(64, 'a');
    return settings;
  }
  // Nothing but the cache folder (when made) below the root.
  void expect_nothing_written() {
    // gtest evaluates the streamed part only when the check fails, and then the list has at least
    // one name, so `front()` has something to return.
    EXPECT_TRUE(names_in(bin()).empty()) << names_in(bin()).front();
    // Passes for an empty root too: the cache folder may exist but does not have to.
    for (const std::string& name : names_in(root)) EXPECT_EQ(name, "bin");
  }

  fs::path bin() const { return root / "bin"; }
  fs::path target() const { return bin() / "arduino-cli"; }

  ToolServer server;
  fs::path root;
};

TEST_F(ToolDownload, TheDefaultsAreTheLinuxReleaseAddressAndTimeoutsWithoutADigest) {
  ToolDownloadSettings defaults;
  EXPECT_EQ(tool_download_url(defaults),
            "https://github.com/arduino/arduino-cli/releases/download/v1.4.1/arduino-cli_1.4.1_Linux_64bit.tar.gz");
  EXPECT_EQ(defaults.connect_timeout.count(), 30);
  EXPECT_EQ(defaults.request_timeout.count(), 300);
  EXPECT_EQ(defaults.sha256, "");
  // Stored values replace the defaults one by one.
  EXPECT_EQ(tool_download_settings("http://127.0.0.1:9/t.tar.gz", std::nullopt).url, "http://127.0.0.1:9/t.tar.gz");
  // An absent value leaves its own default in place without touching the other. The digest is
  // stored in the case it was given, here upper case.
  EXPECT_EQ(tool_download_settings(std::nullopt, std::string(64, 'F')).url, kDefaultToolUrl);
  EXPECT_EQ(tool_download_settings(std::nullopt, std::string(64, 'F')).sha256, std::string(64, 'F'));
}

// With no usable digest nothing is fetched: the tool could not be proven.
TEST_F(ToolDownload, WithoutAUsableDigestNothingIsFetched) {
  const std::string archive = make_tar_gz({{"arduino-cli", kTool}});
  ToolDownloadSettings settings = serve(archive);
  // In order: no digest, 64 characters with a "g" at index 3, one digit too few, and the right
  // digest followed by a space. The last one shows that the value is not trimmed before it is
  // judged.
  for (const std::string& digest : {std::string(), std::string(64, '0').replace(3, 1, "g"), std::string(63, 'a'),
                                   sha256(archive) + " "}) {
    settings.sha256 = digest;
    auto path = download_arduino_cli(root, 1, settings);
    ASSERT_FALSE(path) << digest;
    EXPECT_EQ(path.error(), digest_missing_text(1));
  }
  // The archive was there to be fetched, so a count of zero shows that the digest is judged before
  // any request. The cache folder is not made either.
  EXPECT_EQ(server.requests(), 0);
  EXPECT_FALSE(fs::exists(bin()));
}

TEST_F(ToolDownload, WritesTheToolFoundInASubFolderFlatAndExecutable) {
  // 120 + 1 + 90 + 12 = 223 characters. A tar header has 100 bytes for the name and, in ustar, 155
  // more for a prefix split off at a slash. No slash here leaves both parts short enough, so the
  // name needs the long-name records of gnu or the extended headers of pax.
  const std::string deep = std::string(120, 'd') + "/" + std::string(90, 'e') + "/arduino-cli";
  struct Case {
    const char* format;
    std::string tool_name;
  };
  // The 120 "u" case is 132 characters long and does fit ustar: the folder goes into the prefix
  // and "arduino-cli" into the name. A reader that ignored the prefix would still find the tool,
  // but one that ignored gnu or pax long names would not.
  const Case cases[] = {{"gnu", "arduino-cli_1.4.1/arduino-cli"}, {"gnu", "./" + deep}, {"pax", deep},
                        {"ustar", std::string(120, 'u') + "/arduino-cli"}, {"ustar", "arduino-cli"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.tool_name);
    // Without this a tool left by the previous case would satisfy the checks below.
    fs::remove_all(bin());
    // The tool sits between other entries, so the search has to pass over a file and a folder
    // whose name merely begins like the tool's, and must not unpack the README after it.
    std::string archive = make_tar_gz(
        {{"LICENSE.txt", "license"}, {"arduino-cli_1.4.1", "", "dir"}, {c.tool_name, kTool}, {"README", "x"}},
        c.format);
    ASSERT_FALSE(archive.empty());
    ToolDownloadSettings settings = serve(archive);
    // The stored digest may be written in upper case.
    std::transform(settings.sha256.begin(), settings.sha256.end(), settings.sha256.begin(), ::toupper);
    auto path = download_arduino_cli(root, 1, settings);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, target());
    EXPECT_EQ(read(target()), kTool);
    EXPECT_EQ(names_in(bin()), std::vector<std::string>{"arduino-cli"});
    struct stat info {};
    ASSERT_EQ(::stat(target().c_str(), &info), 0);
    // Looks at the owner's execute bit, without which the shell could not start the file by its
    // path.
    EXPECT_NE(info.st_mode & S_IXUSR, 0U);
    // It runs.
    std::string run = "'" + target().string() + "' > '" + (root / "out").string() + "'";
    // Zero means that the shell started the tool and the script ended with success.
    EXPECT_EQ(std::system(run.c_str()), 0);
    EXPECT_EQ(read(root / "out"), "arduino-cli Version: 1.4.1\n");
    fs::remove(root / "out");
  }
}

TEST_F(ToolDownload, ReplacesAnExistingTool) {
  fs::create_directories(bin());
  // The unnamed stream closes at the end of the statement, so "old" is on disk before the download
  // starts.
  std::ofstream(target()) << "old";
  auto path = download_arduino_cli(root, 0, serve(make_tar_gz({{"arduino-cli", kTool}})));
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(read(target()), kTool);
}

TEST_F(ToolDownload, ANonSuccessStatusNamesItAndTheAddressInEveryLanguage) {
  const ToolDownloadSettings settings = unserved();
  const std::string url = server.host() + kToolArchivePath;
  for (int language : {0, 1, 2}) {
    auto path = download_arduino_cli(root, language, settings);
    ASSERT_FALSE(path);
    // The same text is expected for all three languages: this error is not translated.
    EXPECT_EQ(path.error(), "HTTP 404 Not Found: " + url);
  }
  // Takes the place of the 404 at the same path. 599 has no standard reason phrase, so the message
  // carries a placeholder where "Not Found" stood.
  server.answer(kToolArchivePath, {599, "", {}});
  EXPECT_EQ(download_arduino_cli(root, 1, settings).error(), "HTTP 599 <unknown status code>: " + url);
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(ToolDownload, ADigestMismatchWritesNothing) {
  std::string archive = make_tar_gz({{"arduino-cli", kTool}});
  ToolDownloadSettings settings = serve(archive);
  // Kept before the setting is overwritten, because the message must name both digests.
  const std::string actual = settings.sha256;
  settings.sha256 = std::string(64, 'a');
  // Indexed by the language number: 0 is Korean, 1 English, 2 Japanese. Only the opening words
  // differ.
  const std::string expected[] = {
      "SHA256 불일치: expected " + settings.sha256 + ", actual " + actual,
      "SHA256 mismatch: expected " + settings.sha256 + ", actual " + actual,
      "SHA256 が一致しません: expected " + settings.sha256 + ", actual " + actual,
  };
  for (int language : {0, 1, 2}) {
    auto path = download_arduino_cli(root, language, settings);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error(), expected[language]);
  }
  // Unlike the case of a missing digest, the cache folder exists by the time the mismatch is
  // reported. It has to be empty.
  EXPECT_TRUE(fs::is_directory(bin()));
  expect_nothing_written();
}

TEST_F(ToolDownload, RefusesUnusableArchivesWithTheirTexts) {
  struct Case {
    const char* what;
    std::string archive;
    std::string error_start;  // English
  };
  // The fixed part of a gzip header is 10 bytes, so 12 bytes still look like gzip but end long
  // before a whole tar block.
  const std::string cut = make_tar_gz({{"arduino-cli", kTool}}).substr(0, 12);
  const std::string missing = "arduino-cli not found inside tar.gz (tar.gz structure may have changed)";
  // `serve` hashes whatever it is given, so the digest matches in every case and the refusal comes
  // from reading the archive. Entry numbers in the texts count from 0: with LICENSE first, the
  // climbing name after it is entry 1.
  const std::vector<Case> cases = {
      {"not a gzip stream", "this is no archive", "Failed to open tar.gz: not in gzip format"},
      {"gzip data that is no tar", make_tar_gz({}).substr(0, 10) + std::string(600, 'x'), "Failed to open tar.gz: "},
      {"a cut archive", cut, "Failed to open tar.gz: "},
      {"no entry ends with the tool's name",
       make_tar_gz({{"arduino-cli.exe", kTool}, {"arduino-cli/README", "x"}, {"cli", "x"}}), missing},
      {"a folder of the tool's name is no tool", make_tar_gz({{"x/arduino-cli", "", "dir"}}), missing},
      {"an empty archive", make_tar_gz({}), missing},
      // Names and links that would reach outside the folder: refused,
      // whether or not they are the tool.
      {"a name that climbs out", make_tar_gz({{"../arduino-cli", kTool}}),
       "Failed to access tar.gz entry 0: entry name leaves the folder: ../arduino-cli"},
      {"a name that climbs out in the middle", make_tar_gz({{"LICENSE", "x"}, {"a/../../arduino-cli", kTool}}),
       "Failed to access tar.gz entry 1: entry name leaves the folder: a/../../arduino-cli"},
      {"an absolute name", make_tar_gz({{(root / "arduino-cli").string(), kTool}}, "pax"),
       "Failed to access tar.gz entry 0: absolute entry name " + (root / "arduino-cli").string()},
      {"an unsafe entry before the tool", make_tar_gz({{"../../etc/x", "x"}, {"arduino-cli", kTool}}),
       "Failed to access tar.gz entry 0: "},
      {"the tool as a symbolic link", make_tar_gz({{"arduino-cli", "", "symlink", "/bin/sh"}}),
       "Failed to access tar.gz entry 0: link entry arduino-cli"},
      {"a symbolic link before the tool", make_tar_gz({{"bin", "", "symlink", "/usr/bin"}, {"arduino-cli", kTool}}),
       "Failed to access tar.gz entry 0: link entry bin"},
      {"the tool as a hard link", make_tar_gz({{"sh", "x"}, {"arduino-cli", "", "hardlink", "sh"}}),
       "Failed to access tar.gz entry 1: link entry arduino-cli"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // `make_tar_gz` gives "" when it fails, and an empty body would then be tested in place of the
    // case described.
    ASSERT_GT(c.archive.size(), 2U);
    auto path = download_arduino_cli(root, 1, serve(c.archive));
    ASSERT_FALSE(path);
    // Only the start is compared, since some cases leave out the detail that follows it.
    EXPECT_TRUE(path.error().starts_with(c.error_start)) << path.error();
    expect_nothing_written();
  }
  // The table above holds English texts only; the Korean and Japanese ones are checked here with
  // one archive.
  const std::string empty = make_tar_gz({});
  EXPECT_EQ(download_arduino_cli(root, 0, serve(empty)).error(), "tar.gz 안에 arduino-cli이 없습니다 (tar.gz 구조 변경 의심)");
  EXPECT_EQ(download_arduino_cli(root, 2, serve(empty)).error(),
            "tar.gz 内に arduino-cli がありません (tar.gz 構造が変更された可能性があります)");
}

TEST_F(ToolDownload, AFailedRenameRemovesTheTemporaryFileAndKeepsTheOldTarget) {
  // A folder that is not empty cannot be replaced by a file.
  fs::create_directories(target() / "kept");
  auto path = download_arduino_cli(root, 1, serve(make_tar_gz({{"arduino-cli", kTool}})));
  ASSERT_FALSE(path);
  // The temporary file's name is the target's name, a dot and a part that the test does not know,
  // so the message is checked in two pieces around it.
  EXPECT_TRUE(path.error().starts_with("Failed to rename temp to final (" + target().string() + ".")) << path.error();
  EXPECT_NE(path.error().find(" → " + target().string() + "): "), std::string::npos) << path.error();
  // The folder in the way is the only name left, so the temporary file was removed after the
  // failed rename.
  EXPECT_EQ(names_in(bin()), std::vector<std::string>{"arduino-cli"});
  EXPECT_TRUE(fs::is_directory(target() / "kept"));
}

TEST_F(ToolDownload, ACacheFolderThatCannotBeMadeIsNamed) {
  // A regular file takes the place of the cache root, and no folder can be made below a file.
  std::ofstream(root / "file") << "x";
  auto path = download_arduino_cli(root / "file", 1, serve(make_tar_gz({{"arduino-cli", kTool}})));
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().starts_with("Failed to create cache directory (" + (root / "file" / "bin").string() + "): "))
      << path.error();
}

TEST_F(ToolDownload, ARefusedConnectionIsARequestError) {
  ToolDownloadSettings settings = unserved();
  // Relies on nothing listening on port 1 of the loopback address. The digest from `unserved` is
  // well formed, so the connection is really tried.
  settings.url = std::string("http://127.0.0.1:1") + kToolArchivePath;
  auto path = download_arduino_cli(root, 1, settings);
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().starts_with("HTTP request failed: ")) << path.error();
}

// Downloads started together: each gets its own temporary file and the
// cache ends with one good tool and nothing else. A large tool widens the
// window in which shared temporary files would clash.
TEST_F(ToolDownload, ConcurrentDownloadsLeaveOneGoodTool) {
  // The added line is a shell comment of 1,048,576 "x", so the script stays valid while the file
  // grows past 1 MiB.
  const std::string tool = kTool + "# " + std::string(1 << 20, 'x') + "\n";
  std::string archive = make_tar_gz({{"arduino-cli_1.4.1/arduino-cli", tool}});
  ToolDownloadSettings settings = serve(archive);
  // Replaces the answer that `serve` registered: same archive, but held back for 200 ms so that
  // the four requests overlap.
  server.answer(kToolArchivePath, {200, archive, std::chrono::milliseconds(200)});
  constexpr int kDownloads = 4;
  // Sized before the threads start and never resized, so each thread can write its own slot
  // without a lock. A slot starts out as a success with an empty path, which is why the path is
  // compared below and not just the success.
  std::vector<std::expected<fs::path, std::string>> results(kDownloads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kDownloads; ++i) {
    // `i` is copied because the loop goes on changing it. The rest is shared by reference, which
    // holds because the threads are joined before these variables go.
    threads.emplace_back([&, i] { results[i] = download_arduino_cli(root, 1, settings); });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& result : results) {
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, target());
  }
  EXPECT_EQ(read(target()), tool);
  EXPECT_EQ(names_in(bin()), std::vector<std::string>{"arduino-cli"});
  // One request per download: a running download is not shared with the others.
  EXPECT_EQ(server.requests(), kDownloads);
}

TEST_F(ToolDownload, EnsureDownloadsWhenNothingIsFoundAndLogsIt) {
  ToolDownloadSettings settings = serve(make_tar_gz({{"arduino-cli_1.4.1/arduino-cli", kTool}}));
  ToolSearch nothing;
  // Every variable looks unset, so a tool installed on the machine running the test cannot be
  // found through its environment.
  nothing.env = [](const char*) { return std::optional<std::string>(); };
  std::string log = "earlier output";
  auto path = ensure_arduino_cli(root, log, 1, settings, nothing);
  ASSERT_TRUE(path) << path.error();
  // The earlier text has no line end of its own; a newline goes in front of the first new line.
  EXPECT_EQ(log, "earlier output\narduino-cli not found. Starting automatic download (v1.4.1, ~18MB)\n"
                 "URL: " + server.host() + kToolArchivePath + "\n"
                 "Download + extraction complete: " + target().string() + "\n");
  // From now on the cache copy is found, and the log stays as it is.
  std::string second_log;
  // With the request count still 1 below, this shows that the second call used the file written by
  // the first.
  EXPECT_EQ(ensure_arduino_cli(root, second_log, 1, settings, nothing), target());
  EXPECT_EQ(second_log, "");
  EXPECT_EQ(server.requests(), 1);
}

TEST_F(ToolDownload, EnsureDownloadsInsteadOfAVariableNamingNoFileAndLogsAFailure) {
  const ToolDownloadSettings settings = unserved();
  ToolSearch folder_named;
  const std::string named = root.string();
  // Names an existing folder, not a file. For the search alone that is an error that ends it, yet
  // here the download is still tried.
  folder_named.env = [named](const char* name) {
    return std::string(name) == kToolVariable ? std::optional<std::string>(named) : std::nullopt;
  };
  const std::string url = server.host() + kToolArchivePath;
  struct Case {
    int language;
    std::string log;
  };
  // The leading newline is there even though the log starts empty. The lines after it are the
  // start, the address and the failure.
  const Case cases[] = {
      {0, "\narduino-cli을 찾지 못했습니다. 자동 다운로드 시작 (v1.4.1, ~18MB)\nURL: " + url +
              "\n다운로드 실패: HTTP 404 Not Found: " + url + "\n"},
      {1, "\narduino-cli not found. Starting automatic download (v1.4.1, ~18MB)\nURL: " + url +
              "\nDownload failed: HTTP 404 Not Found: " + url + "\n"},
      {2, "\narduino-cli が見つかりません。自動ダウンロードを開始します (v1.4.1, ~18MB)\nURL: " + url +
              "\nダウンロードに失敗しました: HTTP 404 Not Found: " + url + "\n"},
  };
  for (const Case& c : cases) {
    std::string log;
    auto path = ensure_arduino_cli(root, log, c.language, settings, folder_named);
    ASSERT_FALSE(path);
    // The caller gets the bare error; the translated "Download failed" wording goes into the log
    // only.
    EXPECT_EQ(path.error(), "HTTP 404 Not Found: " + url);
    EXPECT_EQ(log, c.log);
  }
}

// No digest: one line says that the tool is missing and cannot be fetched,
// and nothing is requested.
TEST_F(ToolDownload, EnsureWithoutADigestLogsOneLineAndFetchesNothing) {
  ToolDownloadSettings settings = serve(make_tar_gz({{"arduino-cli", kTool}}));
  settings.sha256.clear();
  ToolSearch nothing;
  nothing.env = [](const char*) { return std::optional<std::string>(); };
  // Each text is expected twice, as the returned error and as the single line added to the log.
  const std::string lines[] = {
      "arduino-cli을 찾지 못했습니다. SHA-256 다이제스트를 설정하기 전에는 다운로드할 수 없습니다 "
      "(settings.toml 의 [tool_download] 테이블 키 sha256, 16진수 64자리).",
      "arduino-cli not found, and it cannot be downloaded until its SHA-256 digest is configured "
      "(key sha256 of the [tool_download] table in settings.toml, 64 hexadecimal digits).",
      "arduino-cli が見つかりません。SHA-256 ダイジェストを設定するまでダウンロードできません "
      "(settings.toml の [tool_download] テーブルのキー sha256、16 進数 64 桁)。",
  };
  for (int language : {0, 1, 2}) {
    std::string log = "earlier output";
    auto path = ensure_arduino_cli(root, log, language, settings, nothing);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error(), lines[language]);
    EXPECT_EQ(log, "earlier output\n" + lines[language] + "\n");
  }
  // The server had an archive ready in all three rounds, so the missing digest alone kept the
  // count at zero.
  EXPECT_EQ(server.requests(), 0);
  EXPECT_FALSE(fs::exists(bin()));
}

}  // namespace
}  // namespace velka::build
