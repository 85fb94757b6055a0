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
using testing::make_zip;
using testing::ToolServer;
using testing::ZipEntry;

std::string sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 15];
  }
  return text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const std::string kTool = "#!/bin/sh\necho 'arduino-cli Version: 1.4.1'\n";

class ToolDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("velka-download-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  // Serves the archive at the release path; the settings point at it and
  // expect its digest.
  ToolDownloadSettings serve(const std::string& archive, int status = 200) {
    server.answer(kToolArchivePath, {status, archive, {}});
    ToolDownloadSettings settings;
    settings.host = server.host();
    settings.sha256 = sha256(archive);
    return settings;
  }

  fs::path bin() const { return root / "bin"; }
  fs::path target() const { return bin() / "arduino-cli"; }

  ToolServer server;
  fs::path root;
};

TEST_F(ToolDownload, TheDefaultsAreTheReleaseAddressAndTimeouts) {
  ToolDownloadSettings defaults;
  EXPECT_EQ(tool_download_url(defaults),
            "https://github.com/arduino/arduino-cli/releases/download/v1.4.1/arduino-cli_1.4.1_Windows_64bit.zip");
  EXPECT_EQ(defaults.connect_timeout.count(), 30);
  EXPECT_EQ(defaults.request_timeout.count(), 300);
  EXPECT_EQ(defaults.sha256.size(), 64U);
}

TEST_F(ToolDownload, WritesTheToolFoundInASubFolderFlatAndExecutable) {
  std::string archive = make_zip({{"LICENSE.txt", "license"}, {"arduino-cli_1.4.1/arduino-cli", kTool}});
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
  EXPECT_NE(info.st_mode & S_IXUSR, 0U);
  // It runs.
  std::string run = "'" + target().string() + "' > '" + (root / "out").string() + "'";
  EXPECT_EQ(std::system(run.c_str()), 0);
  EXPECT_EQ(read(root / "out"), "arduino-cli Version: 1.4.1\n");
}

TEST_F(ToolDownload, ReplacesAnExistingTool) {
  fs::create_directories(bin());
  std::ofstream(target()) << "old";
  auto path = download_arduino_cli(root, 0, serve(make_zip({{"arduino-cli", kTool}})));
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(read(target()), kTool);
}

TEST_F(ToolDownload, ANonSuccessStatusNamesItAndTheAddressInEveryLanguage) {
  ToolDownloadSettings settings;
  settings.host = server.host();
  const std::string url = server.host() + kToolArchivePath;
  for (int language : {0, 1, 2}) {
    auto path = download_arduino_cli(root, language, settings);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error(), "HTTP 404 Not Found: " + url);
  }
  server.answer(kToolArchivePath, {599, "", {}});
  EXPECT_EQ(download_arduino_cli(root, 1, settings).error(), "HTTP 599 <unknown status code>: " + url);
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(ToolDownload, ADigestMismatchWritesNothing) {
  std::string archive = make_zip({{"arduino-cli", kTool}});
  ToolDownloadSettings settings = serve(archive);
  const std::string actual = settings.sha256;
  settings.sha256 = std::string(64, 'a');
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
  EXPECT_TRUE(fs::is_directory(bin()));
  EXPECT_TRUE(names_in(bin()).empty());
}

TEST_F(ToolDownload, RefusesUnusableArchivesWithTheirTexts) {
  struct Case {
    const char* what;
    std::string archive;
    std::string error_start;  // English
  };
  std::string encrypted = make_zip({{"notes/arduino-cli.txt", "x", true}, {"arduino-cli", kTool}});
  ASSERT_FALSE(encrypted.empty()) << "libzip cannot encrypt here";
  const std::vector<Case> cases = {
      {"not a zip", "this is no archive", "Failed to open zip: "},
      {"an earlier entry cannot be opened", encrypted, "Failed to access zip entry 0: "},
      {"no entry ends with the tool's name",
       make_zip({{"arduino-cli.exe", kTool}, {"arduino-cli/README", "x"}, {"cli", "x"}}),
       "arduino-cli not found inside zip (zip structure may have changed)"},
      {"an empty archive", make_zip({}), "arduino-cli not found inside zip (zip structure may have changed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto path = download_arduino_cli(root, 1, serve(c.archive));
    ASSERT_FALSE(path);
    EXPECT_TRUE(path.error().starts_with(c.error_start)) << path.error();
    EXPECT_TRUE(names_in(bin()).empty());
  }
  auto korean = download_arduino_cli(root, 0, serve(make_zip({})));
  EXPECT_EQ(korean.error(), "zip 안에 arduino-cli이 없습니다 (zip 구조 변경 의심)");
}

TEST_F(ToolDownload, AFailedRenameRemovesTheTemporaryFileAndKeepsTheOldTarget) {
  // A folder that is not empty cannot be replaced by a file.
  fs::create_directories(target() / "kept");
  auto path = download_arduino_cli(root, 1, serve(make_zip({{"arduino-cli", kTool}})));
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().starts_with("Failed to rename temp to final (" + target().string() + ".")) << path.error();
  EXPECT_NE(path.error().find(" → " + target().string() + "): "), std::string::npos) << path.error();
  EXPECT_EQ(names_in(bin()), std::vector<std::string>{"arduino-cli"});
  EXPECT_TRUE(fs::is_directory(target() / "kept"));
}

TEST_F(ToolDownload, ACacheFolderThatCannotBeMadeIsNamed) {
  std::ofstream(root / "file") << "x";
  auto path = download_arduino_cli(root / "file", 1, serve(make_zip({{"arduino-cli", kTool}})));
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().starts_with("Failed to create cache directory (" + (root / "file" / "bin").string() + "): "))
      << path.error();
}

TEST_F(ToolDownload, ARefusedConnectionIsARequestError) {
  ToolDownloadSettings settings;
  settings.host = "http://127.0.0.1:1";
  auto path = download_arduino_cli(root, 1, settings);
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().starts_with("HTTP request failed: ")) << path.error();
}

// Downloads started together: each gets its own temporary file and the
// cache ends with one good tool and nothing else. A large tool widens the
// window in which shared temporary files would clash.
TEST_F(ToolDownload, ConcurrentDownloadsLeaveOneGoodTool) {
  const std::string tool = kTool + "# " + std::string(1 << 20, 'x') + "\n";
  std::string archive = make_zip({{"arduino-cli_1.4.1/arduino-cli", tool}});
  ToolDownloadSettings settings = serve(archive);
  server.answer(kToolArchivePath, {200, archive, std::chrono::milliseconds(200)});
  constexpr int kDownloads = 4;
  std::vector<std::expected<fs::path, std::string>> results(kDownloads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kDownloads; ++i) {
    threads.emplace_back([&, i] { results[i] = download_arduino_cli(root, 1, settings); });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& result : results) {
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, target());
  }
  EXPECT_EQ(read(target()), tool);
  EXPECT_EQ(names_in(bin()), std::vector<std::string>{"arduino-cli"});
  EXPECT_EQ(server.requests(), kDownloads);
}

TEST_F(ToolDownload, EnsureDownloadsWhenNothingIsFoundAndLogsIt) {
  ToolDownloadSettings settings = serve(make_zip({{"arduino-cli_1.4.1/arduino-cli", kTool}}));
  ToolSearch nothing;
  nothing.env = [](const char*) { return std::optional<std::string>(); };
  std::string log = "earlier output";
  auto path = ensure_arduino_cli(root, log, 1, settings, nothing);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(log, "earlier output\narduino-cli not found. Starting automatic download (v1.4.1, ~18MB)\n"
                 "URL: " + server.host() + kToolArchivePath + "\n"
                 "Download + extraction complete: " + target().string() + "\n");
  // From now on the cache copy is found, and the log stays as it is.
  std::string second_log;
  EXPECT_EQ(ensure_arduino_cli(root, second_log, 1, settings, nothing), target());
  EXPECT_EQ(second_log, "");
  EXPECT_EQ(server.requests(), 1);
}

TEST_F(ToolDownload, EnsureDownloadsInsteadOfAVariableNamingNoFileAndLogsAFailure) {
  ToolDownloadSettings settings;
  settings.host = server.host();
  ToolSearch folder_named;
  const std::string named = root.string();
  folder_named.env = [named](const char* name) {
    return std::string(name) == kToolVariable ? std::optional<std::string>(named) : std::nullopt;
  };
  const std::string url = server.host() + kToolArchivePath;
  struct Case {
    int language;
    std::string log;
  };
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
    EXPECT_EQ(path.error(), "HTTP 404 Not Found: " + url);
    EXPECT_EQ(log, c.log);
  }
}

}  // namespace
}  // namespace velka::build
