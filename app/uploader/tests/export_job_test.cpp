// The uploader export with the build job and a scripted Arduino tool:
// every error kind with its message in Korean, English and Japanese, the
// log and files of each failure, and a successful export whose payload an
// independent reader (Python, zlib.crc32) takes apart.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include <nlohmann/json.hpp>

#include <velka/upload/payload.hpp>
#include <velka/uploader/export_job.hpp>

#include "fake_tool.hpp"
#include "hex_records.hpp"

namespace velka::uploader {
namespace {

namespace fs = std::filesystem;
using testing::read_file_text;
using testing::write_file_text;
using upload::testing::data_record;
using upload::testing::kEof;

// Calls export_uploader directly with a scripted Arduino tool and a small dummy template, and
// checks what it returns, logs and leaves on disk. A table of failures is run in three languages,
// each row changing one thing in an otherwise working setup and naming the stage at which the
// export must stop. A failed compile is tested apart, because there the build's own result is
// passed on. The success test has the written file taken apart by a Python reader and compares the
// fields with the inputs.
constexpr const char* kFqbn = "velka:avr:plc2560:rx1=rx64,rx2=rx64,rx3=rx64";
// The display name expected for board plc2560; it appears in messages and in the payload, and its
// length counts towards the expected file size.
constexpr const char* kBoardName = "VELKA PLC 2560";

// 256 program bytes from address 0.
std::string program_hex() {
  std::string text;
  // Offsets 0, 16 and so on up to 240 give 16 records of 16 bytes, which makes 256. The lines end
  // in CR LF, so the export has to accept that as well.
  for (std::uint16_t offset = 0; offset < 256; offset += 16) text += data_record(offset, 16, static_cast<std::uint8_t>(offset)) + "\r\n";
  return text + kEof + "\r\n";
}

// The search goes on after the inserted text, so a replacement that contains the pattern is not
// expanded again: "a" to "aa" turns "aba" into "aabaa". The pattern must not be empty, or a match
// would be found at every position.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Sets up the output folder, the template and the tool's program. The members are public because
// the table's lambdas, which are not members of the fixture, change them through a reference.
// SetUp can be called again within a test to restore the files after they have been removed.
class Export : public ::testing::Test {
 public:
  void SetUp() override {
    out_dir = fake.root / "out";
    fs::create_directories(out_dir);
    template_path = fake.root / "uploader" / "velka-uploader.exe";
    fs::create_directories(template_path.parent_path());
    // 1000 bytes starting with "MZ" are enough to pass as an executable; the success test finds
    // this size again as template_size.
    std::string tmpl(1000, '\x90');
    tmpl[0] = 'M';
    tmpl[1] = 'Z';
    write_file_text(template_path, tmpl);
    fake.program(program_hex());
  }
  // Describes an export that would succeed. Overwrite and move keep their defaults, and a test
  // changes the returned copy before running it.
  ExportInputs inputs(int language) const {
    ExportInputs in;
    in.project.project.name = "Pump";
    in.project.board.target = "plc2560";
    in.project.code = {{"main", velkac::CodeLanguage::Ino, "void setup() {}\nvoid loop() {}\n"}};
    in.board_id = "plc2560";
    in.out_dir = out_dir.string();
    in.boards_dir = VELKA_SOURCE_DIR "/boards";
    in.template_path = template_path;
    in.context.data_dir = fake.root / "cache";
    in.context.library_dir = fake.root / "libraries";
    in.context.config_file = fake.root / "arduino-cli.yaml";
    in.sketch_root = fake.root / "sketches";
    in.language = language;
    // A fixed time, so that the payload's export_time can be compared exactly.
    in.export_time = 1'765'000'000;
    return in;
  }
  fs::path output() const { return out_dir / "Pump_uploader.exe"; }
  // Rebuilds the path where the build job puts its HEX file. The process id is part of it, which
  // works because the export runs inside this test process. A change to the sketch folder's layout
  // has to be followed here.
  fs::path hex_path() const {
    return fake.root / "sketches" / std::to_string(::getpid()) / build::sketch_project_key("Pump", "plc2560") / "main" /
           "build" / "main.ino.hex";
  }
  // Fills in the paths that are known only at run time. {size} is left alone, and the success test
  // replaces it itself.
  std::string expand(const std::string& text) const {
    return replace_all(replace_all(replace_all(text, "{out}", output().string()), "{tmpl}", template_path.string()),
                       "{hex}", hex_path().string());
  }
  // Looks for the name prefix that the file writer gives its temporary files; the two have to be
  // kept the same.
  bool temporary_left() const {
    for (const auto& entry : fs::directory_iterator(out_dir)) {
      if (entry.path().filename().string().starts_with(".velka-uploader-")) return true;
    }
    return false;
  }

  testing::FakeToolRoot fake{"uploader-export"};
  fs::path out_dir;
  fs::path template_path;
};

// Tells how far the export got: refused before the build, failed after the build but before the
// "Uploader target" log line, or failed after that line.
enum class Stage { BeforeBuild, AfterBuild, AfterTarget };

// One row of the failure table. arrange breaks the setup just before the export, and messages
// holds the texts for language 0 (Korean), 1 (English) and 2 (Japanese), with placeholders for
// expand.
struct Failure {
  const char* name;
  std::function<void(Export&, ExportInputs&)> arrange;
  std::string kind;
  Stage stage;
  std::array<std::string, 3> messages;
};

TEST_F(Export, EveryFailureHasItsKindAndMessageInEachLanguage) {
  // The opening shared by several Korean messages; each row adds its own reason and the closing
  // bracket.
  const std::string hex_korean = "컴파일 결과(.hex)를 읽을 수 없습니다(";
  // Two HEX rows by their numbers: in ":0100100042AB" the bytes before the checksum add up to
  // 0x53, so 0xAD (173) is due and 0xAB (171) is found. In the overlap row the first record covers
  // 0x100 to 0x10F, and the second starts inside it at 0x108, which is 264.
  const std::vector<Failure> failures = {
      {"existing file", [](Export& t, ExportInputs&) { write_file_text(t.output(), "old"); }, "exists", Stage::BeforeBuild,
       {"{out} 이(가) 이미 있습니다.", "{out} already exists.", "{out} は既に存在します。"}},
      {"missing template", [](Export& t, ExportInputs&) { fs::remove(t.template_path); }, "template", Stage::BeforeBuild,
       {"업로더 템플릿을 찾을 수 없습니다({tmpl}). VELKA Studio 2 를 다시 설치하세요.",
        "The uploader template was not found ({tmpl}). Reinstall VELKA Studio 2.",
        "アップローダーのテンプレートが見つかりません({tmpl})。VELKA Studio 2 を再インストールしてください。"}},
      {"one-byte template", [](Export& t, ExportInputs&) { write_file_text(t.template_path, "M"); }, "template",
       Stage::BeforeBuild,
       {"업로더 템플릿이 올바르지 않습니다(실행 파일이 아님). VELKA Studio 2 를 다시 설치하세요.",
        "The uploader template is invalid (not an executable). Reinstall VELKA Studio 2.",
        "アップローダーのテンプレートが不正です(実行ファイルではありません)。VELKA Studio 2 を再インストールしてください。"}},
      {"exported uploader as template",
       [](Export& t, ExportInputs&) { write_file_text(t.template_path, "MZ....VELKAUPL"); }, "template",
       Stage::BeforeBuild,
       {"업로더 템플릿이 올바르지 않습니다(이미 프로그램이 들어 있는 업로더). VELKA Studio 2 를 다시 설치하세요.",
        "The uploader template is invalid (it already contains a program). Reinstall VELKA Studio 2.",
        "アップローダーのテンプレートが不正です(既にプログラムが含まれています)。VELKA Studio 2 を再インストールしてください。"}},
      {"template is a folder",
       [](Export& t, ExportInputs&) {
         // The file has to go first, since a folder cannot be created under a name that a file
         // still holds.
         fs::remove(t.template_path);
         fs::create_directories(t.template_path);
       },
       "template", Stage::BeforeBuild,
       {"업로더 템플릿이 올바르지 않습니다(Is a directory (os error 21)). VELKA Studio 2 를 다시 설치하세요.",
        "The uploader template is invalid (Is a directory (os error 21)). Reinstall VELKA Studio 2.",
        "アップローダーのテンプレートが不正です(Is a directory (os error 21))。VELKA Studio 2 を再インストールしてください。"}},
      {"board query fails",
       [](Export& t, ExportInputs&) { t.fake.details("", "\nError getting board details: no such board\n", 1); },
       "unsupportedBoard", Stage::AfterBuild,
       {"보드의 업로드 설정을 읽지 못했습니다(arduino-cli board details exit 1: Error getting board details: no such board).",
        "Could not read the board's upload settings (arduino-cli board details exit 1: Error getting board details: no "
        "such board).",
        "ボードの書き込み設定を読み取れませんでした(arduino-cli board details exit 1: Error getting board details: no such "
        "board)。"}},
      {"processor without a profile",
       [](Export& t, ExportInputs&) {
         // Valid settings for a processor that has no upload profile, so the query succeeds and
         // the choice of profile fails.
         t.fake.details("build.mcu=atmega328p\nupload.protocol=arduino\nupload.speed=115200\nupload.maximum_size=32256\n",
                        "", 0);
       },
       "unsupportedBoard", Stage::AfterBuild,
       {"이 보드(VELKA PLC 2560)는 업로더를 만들 수 없습니다(업로드 방식 arduino, MCU atmega328p).",
        "An uploader cannot be created for this board (VELKA PLC 2560; protocol arduino, MCU atmega328p).",
        "このボード(VELKA PLC 2560)ではアップローダーを作成できません(書き込み方式 arduino、MCU atmega328p)。"}},
      {"no HEX file", [](Export& t, ExportInputs&) { t.fake.program(""); }, "hex", Stage::AfterBuild,
       {"컴파일 결과(.hex)를 찾지 못했습니다({hex}).", "The compiled program (.hex) was not found ({hex}).",
        "コンパイル結果(.hex)が見つかりません({hex})。"}},
      {"HEX not UTF-8", [](Export& t, ExportInputs&) { t.fake.program("\xff\xfe:00000001FF\n"); }, "hex",
       Stage::AfterBuild,
       {"컴파일 결과(.hex)를 찾지 못했습니다({hex}).", "The compiled program (.hex) was not found ({hex}).",
        "コンパイル結果(.hex)が見つかりません({hex})。"}},
      {"checksum on line 2", [](Export& t, ExportInputs&) { t.fake.program(data_record(0, 1) + "\n:0100100042AB\n" + kEof); },
       "hex", Stage::AfterBuild,
       {hex_korean + "2행: 체크섬 불일치(기록 0xab, 계산 0xad)).",
        "Could not read the compiled program (.hex) (line 2: Checksum { expected: 171, actual: 173 }).",
        "コンパイル結果(.hex)を読み込めません(2 行目: Checksum { expected: 171, actual: 173 })。"}},
      {"data after EOF on line 3",
       [](Export& t, ExportInputs&) { t.fake.program(data_record(0, 1) + "\n" + kEof + "\n" + data_record(0x10, 1)); },
       "hex", Stage::AfterBuild,
       {hex_korean + "3행: hex 3 번째 줄: EOF 레코드 뒤에 내용이 있음).",
        "Could not read the compiled program (.hex) (line 3: data after EOF record).",
        "コンパイル結果(.hex)を読み込めません(3 行目: data after EOF record)。"}},
      {"program past the board limit",
       [](Export& t, ExportInputs&) {
         t.fake.details("build.mcu=atmega2560\nupload.protocol=wiring\nupload.speed=115200\nupload.maximum_size=256\n", "", 0);
         // The added byte lies at 0x100, so the data ends at 257 and, rounded up to 256-byte
         // pages, at 512, the figure in the message. Its record comes first because program_hex
         // already closes with the EOF record.
         t.fake.program(data_record(0x100, 1) + "\n" + program_hex());
       },
       "hex", Stage::AfterBuild,
       {"프로그램 끝 주소(512 바이트)가 보드 한도(256 바이트)를 넘습니다.",
        "The program ends at 512 bytes, beyond the board limit of 256 bytes.",
        "プログラムの終端(512 バイト)がボードの上限(256 バイト)を超えています。"}},
      {"HEX without EOF", [](Export& t, ExportInputs&) { t.fake.program(data_record(0, 4) + "\n"); }, "hex",
       Stage::AfterBuild,
       {hex_korean + "hex 에 EOF 레코드가 없다(파일이 잘렸을 수 있음)).",
        "Could not read the compiled program (.hex) (Hex(MissingEof)).",
        "コンパイル結果(.hex)を読み込めません(Hex(MissingEof))。"}},
      {"overlapping records",
       [](Export& t, ExportInputs&) { t.fake.program(data_record(0x100, 16) + "\n" + data_record(0x108, 4) + "\n" + kEof); },
       "hex", Stage::AfterBuild,
       {hex_korean + "hex 데이터가 주소 0x108 에서 겹친다).",
        "Could not read the compiled program (.hex) (Overlap { addr: 264 }).",
        "コンパイル結果(.hex)を読み込めません(Overlap { addr: 264 })。"}},
      {"STK500v2 image not at 0", [](Export& t, ExportInputs&) { t.fake.program(data_record(0x100, 16) + "\n" + kEof); },
       "io", Stage::AfterTarget,
       {"업로더 파일을 쓰지 못했습니다(태그 0x0001 값이 잘못됐다: STK500v2 이미지는 0 번지에서 시작해야 한다(base 0x100, "
        "부트로더가 0 부터 순서대로 지움)). 폴더에 쓰기 권한이 있는지 확인하세요.",
        "Could not write the uploader file (태그 0x0001 값이 잘못됐다: STK500v2 이미지는 0 번지에서 시작해야 한다(base "
        "0x100, 부트로더가 0 부터 순서대로 지움)). Check that you can write to the folder.",
        "アップローダーファイルを書き込めませんでした(태그 0x0001 값이 잘못됐다: STK500v2 이미지는 0 번지에서 시작해야 "
        "한다(base 0x100, 부트로더가 0 부터 순서대로 지움))。フォルダーへの書き込み権限を確認してください。"}},
      {"target in use",
       [](Export& t, ExportInputs& in) {
         write_file_text(t.output(), "running");
         // Overwriting is allowed so that the existing file does not stop the export early and it
         // gets as far as the move.
         in.overwrite = true;
         // Stands in for the real move and reports a locked target without touching either file;
         // the old content "running" must therefore survive.
         in.move = [](const fs::path&, const fs::path&, bool) { return EACCES; };
       },
       "inUse", Stage::AfterTarget,
       {"{out} 을(를) 덮어쓸 수 없습니다. 이 업로더가 실행 중이면 닫고 다시 시도하세요.",
        "Cannot overwrite {out}. If that uploader is running, close it and try again.",
        "{out} を上書きできません。そのアップローダーが実行中なら閉じてから、もう一度お試しください。"}},
      {"target appeared during the export",
       [](Export&, ExportInputs& in) { in.move = [](const fs::path&, const fs::path&, bool) { return EEXIST; }; },
       "exists", Stage::AfterTarget, {"{out} 이(가) 이미 있습니다.", "{out} already exists.", "{out} は既に存在します。"}},
      {"move fails otherwise",
       [](Export&, ExportInputs& in) { in.move = [](const fs::path&, const fs::path&, bool) { return EIO; }; }, "io",
       Stage::AfterTarget,
       {"업로더 파일을 쓰지 못했습니다(Input/output error (os error 5)). 폴더에 쓰기 권한이 있는지 확인하세요.",
        "Could not write the uploader file (Input/output error (os error 5)). Check that you can write to the folder.",
        "アップローダーファイルを書き込めませんでした(Input/output error (os error 5))。フォルダーへの書き込み権限を確認して"
        "ください。"}},
  };
  for (const Failure& f : failures) {
    for (int language = 0; language < 3; ++language) {
      SCOPED_TRACE(std::string(f.name) + " / language " + std::to_string(language));
      // Each case starts from a clean rig.
      fs::remove_all(out_dir);
      // remove_all rather than remove, because one row leaves a folder under the template's name.
      fs::remove_all(template_path);
      SetUp();
      // SetUp renews the program but not the board properties, so a row that changed them would
      // otherwise affect the rows after it.
      fake.details(std::string(testing::kMegaProperties), "", 0);
      ExportInputs in = inputs(language);
      // Runs last, after the setup and the inputs are complete, so that nothing overwrites what
      // the row has changed.
      f.arrange(*this, in);
      // Remembers the target as the row left it, with an empty text standing for no file, to
      // compare after the export.
      const std::string existing = fs::exists(output()) ? read_file_text(output()) : "";
      const UploaderResult r = export_uploader(in);
      const std::string message = expand(f.messages[static_cast<std::size_t>(language)]);
      EXPECT_FALSE(r.success);
      EXPECT_EQ(r.error_kind, f.kind);
      EXPECT_EQ(r.error, message);
      EXPECT_FALSE(r.output_path);
      EXPECT_FALSE(r.exe_bytes);
      EXPECT_FALSE(r.program_bytes);
      EXPECT_FALSE(r.sram_overflow);
      // The error text must also close the log, in the same words as the error field.
      EXPECT_TRUE(r.log.ends_with("\nerror: " + message + "\n")) << r.log;
      if (f.stage == Stage::BeforeBuild) {
        // Before the build there is nothing else to log, so the error line has to be the whole
        // text.
        EXPECT_EQ(r.log, "\nerror: " + message + "\n");
        EXPECT_TRUE(r.files.empty());
        // The sketch folder is created by the build; if it exists here, the checks ran too late.
        EXPECT_FALSE(fs::exists(in.sketch_root)) << "built before the checks";
      } else {
        EXPECT_NE(r.log.find("$ arduino-cli compile"), std::string::npos) << r.log;
        EXPECT_FALSE(r.files.empty());
        // Compares two truth values: the target line must be present for AfterTarget and absent
        // for AfterBuild.
        EXPECT_EQ(r.log.find("\nUploader target: ") != std::string::npos, f.stage == Stage::AfterTarget) << r.log;
      }
      // Nothing new in the output folder; an existing target unchanged.
      EXPECT_FALSE(temporary_left());
      EXPECT_EQ(fs::exists(output()) ? read_file_text(output()) : "", existing);
      // Without this, the next round would find the old sketch folder, which would spoil the check
      // that nothing was built and could leave a stale HEX file behind.
      fs::remove_all(in.sketch_root);
    }
  }
}

TEST_F(Export, AFailedBuildIsTheBuildsOwnResult) {
  fake.compile("", "main.ino:1:1: error: boom\n", 1);
  const UploaderResult r = export_uploader(inputs(1));
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error_kind, "compile");
  ASSERT_TRUE(r.error);
  EXPECT_FALSE(r.error->empty());
  EXPECT_NE(r.log.find("boom"), std::string::npos);
  // Errors found by the export close the log with an "error:" line, but a failed compile already
  // has its own output there and must not get a second report.
  EXPECT_EQ(r.log.find("\nerror: " + *r.error + "\n"), std::string::npos) << "the export added its own error line";
  EXPECT_FALSE(r.files.empty());
  EXPECT_FALSE(fs::exists(output()));
}

// Has a separate Python program parse the file, so that a mistake shared by the C++ writer and
// reader would still be noticed. The path is put in single quotes for the shell and must not
// contain one itself.
nlohmann::json read_back(const fs::path& file) {
  const std::string line =
      std::string(VELKA_PYTHON) + " " VELKA_SOURCE_DIR "/velka-upload-core/tests/read_uploader.py '" + file.string() + "'";
  std::string out;
  if (FILE* pipe = ::popen(line.c_str(), "r")) {
    char buffer[4096];
    // Reads until fread returns 0; the output may be longer than one buffer.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << out;
  }
  // With exceptions turned off, bad output gives a discarded value, which the caller catches with
  // its is_object check.
  return nlohmann::json::parse(out, nullptr, false);
}

TEST_F(Export, ASuccessfulExportInEachLanguage) {
  const std::array<std::string, 3> created = {
      "업로더를 만들었습니다: {out} ({size} 바이트 · 프로그램 256 바이트 · VELKA PLC 2560 · 쓰기 후 검증 켬)",
      "Uploader created: {out} ({size} bytes · program 256 bytes · VELKA PLC 2560 · verify after write on)",
      "アップローダーを作成しました: {out} ({size} バイト・プログラム 256 バイト・VELKA PLC 2560・書き込み後の検証 オフ)"};
  for (int language = 0; language < 3; ++language) {
    SCOPED_TRACE(language);
    // Overwrite is not set, so the file of the previous language would make the export end with
    // "exists".
    fs::remove(output());
    ExportInputs in = inputs(language);
    // Japanese runs with verify off, so both settings are covered; its expected message says so
    // too.
    in.verify_after_upload = language != 2;
    const UploaderResult r = export_uploader(in);
    ASSERT_TRUE(r.success) << r.log;
    // The lengths of the four texts stored in the payload: 4 for "Pump", 14 for the board name, 7
    // for "plc2560" and 44 for the FQBN, 69 together.
    const std::size_t names = 4 + std::string(kBoardName).size() + 7 + std::string(kFqbn).size();
    // 1000 for the template, 256 for the image, 69 for the texts and 177 for the rest make 1502.
    // The sum holds in all three rounds, as the language codes are two letters each. A new payload
    // field would change the 177.
    const std::uint64_t size = 1000 + 256 + names + 177;
    EXPECT_EQ(r.exe_bytes, size);
    EXPECT_EQ(r.program_bytes, 256u);
    EXPECT_EQ(r.output_path, output().string());
    EXPECT_FALSE(r.error);
    EXPECT_FALSE(r.error_kind);
    EXPECT_FALSE(r.sram_overflow);
    EXPECT_FALSE(r.files.empty());
    const std::string target_line = "\nUploader target: ATmega2560 · STK500v2 (wiring) @ 115200 bps · flash limit 253952 B · hex " +
                                    hex_path().string() + "\n";
    // The paths are filled in first and the size after them, since expand does not know {size}.
    const std::string s1 = replace_all(expand(created[static_cast<std::size_t>(language)]), "{size}", std::to_string(size));
    // The target line, a blank line and the closing message must be the last things in the log, in
    // that order.
    EXPECT_TRUE(r.log.ends_with(target_line + "\n" + s1 + "\n")) << r.log;
    EXPECT_EQ(fs::file_size(output()), size);

    const nlohmann::json p = read_back(output());
    ASSERT_TRUE(p.is_object());
    EXPECT_EQ(p["crc_ok"], true);
    // The reader has to find the end of the template by itself, so this shows that the payload
    // starts right behind it.
    EXPECT_EQ(p["template_size"], 1000);
    EXPECT_EQ(p["base"], 0);
    EXPECT_EQ(p["image_length"], 256);
    EXPECT_EQ(p["protocol"], 2);
    EXPECT_EQ(p["chip"], 2);
    EXPECT_EQ(p["flash_limit"], 253952);
    EXPECT_EQ(p["program_bytes"], 256);
    const std::array<const char*, 3> codes = {"ko", "en", "ja"};
    EXPECT_EQ(p["language"], codes[static_cast<std::size_t>(language)]);
    EXPECT_EQ(p["project_name"], "Pump");
    EXPECT_EQ(p["board_name"], kBoardName);
    EXPECT_EQ(p["board_id"], "plc2560");
    EXPECT_EQ(p["fqbn"], kFqbn);
    EXPECT_EQ(p["export_time"], 1'765'000'000);
    EXPECT_EQ(p["studio_version"], "2.2.0");
    // Follows the setting made for this round: 1 for Korean and English, 0 for Japanese.
    EXPECT_EQ(p["verify"], language != 2 ? 1 : 0);
  }
  // The board query was asked for the build's FQBN with the tool's configuration.
  EXPECT_EQ(read_file_text(fake.root / "tool" / "details_args.txt"),
            std::string("board\ndetails\n-b\n") + kFqbn + "\n--show-properties=expanded\n--config-file\n" +
                (fake.root / "arduino-cli.yaml").string() + "\n");
}

}  // namespace
}  // namespace velka::uploader
