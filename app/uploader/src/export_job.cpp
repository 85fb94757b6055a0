// The uploader export job with its messages in Korean, English and
// Japanese: build, board settings, flash image, payload and output file.
#include <velka/uploader/export_job.hpp>

#include <array>
#include <variant>

#include <fmt/format.h>

#include <support/fs.hpp>
#include <support/language.hpp>
#include <support/text.hpp>
#include <velka/build/build_job.hpp>
#include <velka/build/uploader_file_name.hpp>
#include <velka/shell/log.hpp>
#include <velka/upload/image.hpp>
#include <velka/upload/payload.hpp>
#include <velka/uploader/board_settings.hpp>

namespace velka::uploader {

namespace {

constexpr std::string_view kLogTarget = "velka_studio_lib::uploader_export";

using Texts = std::array<std::string_view, 3>;  // ko, en, ja

// Each message: three forms with "{}" where the values go, in order.
constexpr Texts kExists = {"{} 이(가) 이미 있습니다.", "{} already exists.", "{} は既に存在します。"};
// The template messages share the error kind "template"; this one is used only when the file does
// not exist, the next for every other read error and for unsuitable content.
constexpr Texts kTemplateMissing = {
    "업로더 템플릿을 찾을 수 없습니다({}). VELKA Studio 2 를 다시 설치하세요.",
    "The uploader template was not found ({}). Reinstall VELKA Studio 2.",
    "アップローダーのテンプレートが見つかりません({})。VELKA Studio 2 を再インストールしてください。"};
constexpr Texts kTemplateInvalid = {
    "업로더 템플릿이 올바르지 않습니다({}). VELKA Studio 2 를 다시 설치하세요.",
    "The uploader template is invalid ({}). Reinstall VELKA Studio 2.",
    "アップローダーのテンプレートが不正です({})。VELKA Studio 2 を再インストールしてください。"};
constexpr Texts kBoardQuery = {"보드의 업로드 설정을 읽지 못했습니다({}).",
                               "Could not read the board's upload settings ({}).",
                               "ボードの書き込み設定を読み取れませんでした({})。"};
// The values go in as board name, protocol and MCU; a translation that needs another order would
// need numbered placeholders.
constexpr Texts kUnsupported = {
    "이 보드({})는 업로더를 만들 수 없습니다(업로드 방식 {}, MCU {}).",
    "An uploader cannot be created for this board ({}; protocol {}, MCU {}).",
    "このボード({})ではアップローダーを作成できません(書き込み方式 {}、MCU {})。"};
constexpr Texts kHexMissing = {"컴파일 결과(.hex)를 찾지 못했습니다({}).",
                               "The compiled program (.hex) was not found ({}).",
                               "コンパイル結果(.hex)が見つかりません({})。"};
constexpr Texts kHexLine = {"컴파일 결과(.hex)를 읽을 수 없습니다({}행: {}).",
                            "Could not read the compiled program (.hex) (line {}: {}).",
                            "コンパイル結果(.hex)を読み込めません({} 行目: {})。"};
constexpr Texts kTooLarge = {"프로그램 끝 주소({} 바이트)가 보드 한도({} 바이트)를 넘습니다.",
                             "The program ends at {} bytes, beyond the board limit of {} bytes.",
                             "プログラムの終端({} バイト)がボードの上限({} バイト)を超えています。"};
constexpr Texts kHexOther = {"컴파일 결과(.hex)를 읽을 수 없습니다({}).",
                             "Could not read the compiled program (.hex) ({}).",
                             "コンパイル結果(.hex)を読み込めません({})。"};
constexpr Texts kInUse = {
    "{} 을(를) 덮어쓸 수 없습니다. 이 업로더가 실행 중이면 닫고 다시 시도하세요.",
    "Cannot overwrite {}. If that uploader is running, close it and try again.",
    "{} を上書きできません。そのアップローダーが実行中なら閉じてから、もう一度お試しください。"};
constexpr Texts kWriteFailed = {
    "업로더 파일을 쓰지 못했습니다({}). 폴더에 쓰기 권한이 있는지 확인하세요.",
    "Could not write the uploader file ({}). Check that you can write to the folder.",
    "アップローダーファイルを書き込めませんでした({})。フォルダーへの書き込み権限を確認してください。"};
constexpr Texts kCreated = {
    "업로더를 만들었습니다: {} ({} 바이트 · 프로그램 {} 바이트 · {} · 쓰기 후 검증 {})",
    "Uploader created: {} ({} bytes · program {} bytes · {} · verify after write {})",
    "アップローダーを作成しました: {} ({} バイト・プログラム {} バイト・{}・書き込み後の検証 {})"};
// This and the next text have no placeholders: they are put as the reason into kTemplateInvalid,
// both before the build and after packing.
constexpr Texts kNotExecutable = {"실행 파일이 아님", "not an executable", "実行ファイルではありません"};
constexpr Texts kAlreadyPacked = {"이미 프로그램이 들어 있는 업로더", "it already contains a program",
                                  "既にプログラムが含まれています"};
constexpr Texts kOn = {"켬", "on", "オン"};
constexpr Texts kOff = {"끔", "off", "オフ"};
// The Korean entry is not read, since image_message takes image_error_text for Korean.
constexpr std::string_view kDataAfterEofWords[3] = {"", "data after EOF record", "data after EOF record"};

// Picks the language at run time, so the compiler cannot check the format string. A text with more
// placeholders than values throws when the message is made; keep the three forms of each message
// in step with the calls.
template <class... A>
std::string say(const Texts& texts, support::Language language, A&&... values) {
  return fmt::format(fmt::runtime(support::pick(texts, language)), std::forward<A>(values)...);
}

// Builds the log from the message before moving the message into the result; the other order would
// lose the text. The log passed in is kept ahead of the error line, and the output path, sizes and
// overflow fields stay unset.
UploaderResult failed(std::string kind, std::string message, std::string log, build::SketchFiles files) {
  UploaderResult result;
  result.log = std::move(log) + "\nerror: " + message + "\n";
  result.error = std::move(message);
  result.error_kind = std::move(kind);
  result.files = std::move(files);
  return result;
}

// "MZ" opens the DOS header of every Windows executable. The size is checked first so that an
// empty or one-byte file is not read past its end.
bool starts_with_mz(const std::string& bytes) { return bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z'; }
// A payload ends with this marker, so a template that already ends with it is a finished uploader,
// and a second payload must not be added.
bool ends_with_magic(const std::string& bytes) { return bytes.ends_with(upload::kPayloadMagic); }

// The message of a flash-image failure.
std::string image_message(const upload::ImageError& error, support::Language language) {
  using namespace upload;
  // Korean gets the full sentence forms of the error, the other two languages the short debug
  // forms.
  const bool korean = language == support::Language::ko;
  // Hex errors other than a bad line or data after the end record fall through to the general
  // message at the bottom, which has no line number.
  if (const auto* hex = std::get_if<image_error::Hex>(&error)) {
    if (const auto* bad = std::get_if<hex_error::BadLine>(&hex->error)) {
      return say(kHexLine, language, bad->line, korean ? hex_reason_text(bad->reason) : hex_reason_debug(bad->reason));
    }
    if (const auto* after = std::get_if<hex_error::DataAfterEof>(&hex->error)) {
      return say(kHexLine, language, after->line,
                 korean ? image_error_text(error) : std::string(support::pick(kDataAfterEofWords, language)));
    }
  }
  if (const auto* limit = std::get_if<image_error::ExceedsLimit>(&error)) {
    // The end address comes first and the limit second, as kTooLarge expects in all three
    // languages.
    return say(kTooLarge, language, limit->end, limit->limit);
  }
  return say(kHexOther, language, korean ? image_error_text(error) : image_error_debug(error));
}

}  // namespace

// Runs the steps in order and returns at the first failure. The output path and the template are
// checked before the build, so a problem there costs no compile; those early failures carry no
// build log and no files.
UploaderResult export_uploader(const ExportInputs& in) {
  namespace fs = std::filesystem;
  const support::Language language = support::job_language(in.language);

  // Output path, and an existing file when replacing was not asked for.
  const fs::path output = fs::path(in.out_dir) / build::uploader_file_name(in.project.project.name);
  // Used for messages, the log and the result only. The file is written to `output` itself, since
  // the lossy text may differ from the real path.
  const std::string output_text = support::utf8_lossy(output.string());
  if (!in.overwrite) {
    // The error code form does not throw. A status that cannot be read does not stop the export
    // here; the write step has the final say on an existing target.
    std::error_code ec;
    const auto status = fs::status(output, ec);
    if (!ec && fs::exists(status)) return failed("exists", say(kExists, language, output_text), "", {});
  }

  // The template.
  const std::string template_text = support::utf8_lossy(in.template_path.string());
  // The whole template is held in memory from here until packing, so the bytes checked now are the
  // bytes used, even if the file changes during the build.
  auto template_bytes = support::read_file(in.template_path);
  if (!template_bytes) {
    if (template_bytes.error() == std::errc::no_such_file_or_directory) {
      return failed("template", say(kTemplateMissing, language, template_text), "", {});
    }
    return failed("template", say(kTemplateInvalid, language, os_error_text(template_bytes.error())), "", {});
  }
  // pack_uploader reports this case and the next one too; testing both here gives the same message
  // without waiting for a compile.
  if (!starts_with_mz(*template_bytes)) {
    return failed("template", say(kTemplateInvalid, language, support::pick(kNotExecutable, language)), "", {});
  }
  if (ends_with_magic(*template_bytes)) {
    return failed("template", say(kTemplateInvalid, language, support::pick(kAlreadyPacked, language)), "", {});
  }

  // The build.
  build::BuildJobInputs build_inputs;
  build_inputs.project = in.project;
  build_inputs.board_id = in.board_id;
  build_inputs.boards_dir = in.boards_dir;
  build_inputs.cache_root = in.context.data_dir;
  build_inputs.download = in.context.download;
  build_inputs.libraries_dir = in.context.library_dir;
  build_inputs.config_file = in.context.config_file;
  // Passes on the index of the language already resolved above, so the build's messages and the
  // export's own come out in the same one.
  build_inputs.language = support::language_index(language);
  build_inputs.check_duplicate_coils = in.check_duplicate_coils;
  build_inputs.ladder_enabled = in.ladder_enabled;
  build_inputs.sketch_root = in.sketch_root;
  build::BuildOutcome built = build::build_project_sketch(build_inputs);
  // The artifacts are dereferenced right below, so a success without them has to stop here as
  // well.
  if (!built.success || !built.artifacts) {
    UploaderResult result;
    // Filled by hand rather than through failed(): the build's log is passed on without an added
    // error line, and the two overflow texts, which failed() does not take, are kept.
    result.log = std::move(built.log);
    result.files = std::move(built.files);
    result.error = built.error.value_or("");
    result.error_kind = "compile";
    result.sram_overflow = std::move(built.sram_overflow);
    result.flash_overflow = std::move(built.flash_overflow);
    return result;
  }
  // These references point into `built`, which must stay in place until the end. Moving its log
  // and files later leaves the artifacts untouched.
  const build::BuildArtifacts& artifacts = *built.artifacts;
  const std::string& display_name = artifacts.board.board.display_name;

  // The board's upload settings and the target profile.
  auto settings = read_board_upload_settings(artifacts.tool, artifacts.fqbn, in.context.config_file);
  if (!settings) {
    return failed("unsupportedBoard", say(kBoardQuery, language, settings.error()), built.log, built.files);
  }
  // The profile supplies the page size, flash limit and speed used from here on; a combination
  // without a profile ends the export as an unsupported board.
  auto profile = upload::select_target_profile(settings->mcu, settings->protocol, settings->speed,
                                               settings->maximum_size);
  if (!profile) {
    return failed("unsupportedBoard", say(kUnsupported, language, display_name, settings->protocol, settings->mcu),
                  built.log, built.files);
  }

  // The compiled program and its flash image.
  const fs::path hex_path = artifacts.sketch_dir / "build" / (artifacts.sketch_name + ".ino.hex");
  const std::string hex_text = support::utf8_lossy(hex_path.string());
  auto hex = support::read_file(hex_path);
  // A file that cannot be read and one that is not valid UTF-8 get the same message, which names
  // the path.
  if (!hex || !support::is_valid_utf8(*hex)) {
    return failed("hex", say(kHexMissing, language, hex_text), built.log, built.files);
  }
  auto image = upload::flash_image_from_hex(*hex, profile->page_size, profile->flash_limit);
  if (!image) return failed("hex", image_message(image.error(), language), built.log, built.files);

  // The build log is moved out here, so every later failure has to pass `log`; built.log no longer
  // holds the text.
  std::string log = std::move(built.log);
  // Names the protocol twice: first the variant the profile chose, then in brackets the board's
  // own upload.protocol value. The speed is the profile's, not the raw setting.
  log += fmt::format("\nUploader target: {} · {} ({}) @ {} bps · flash limit {} B · hex {}\n",
                     upload::chip_name(profile->chip),
                     profile->protocol == upload::UploadProtocol::Stk500v2 ? "STK500v2" : "STK500v1",
                     settings->protocol, profile->speed, profile->flash_limit, hex_text);

  // The payload.
  upload::UploaderPayload payload;
  // Only the bytes are moved; the base address and byte count are separate members and are still
  // valid on the next lines.
  payload.image = std::move(image->bytes);
  payload.base = image->base;
  // The image's own count of data bytes, not the size of the moved buffer. The success line and
  // the JSON reply report this number as the program size.
  payload.program_bytes = image->data_bytes;
  payload.profile = *profile;
  payload.language = support::language_index(language);
  payload.project_name = in.project.project.name;
  payload.board_name = display_name;
  payload.board_id = in.board_id;
  payload.fqbn = artifacts.fqbn;
  // Supplied by the caller rather than read from the clock here, so equal inputs can carry an
  // equal export time.
  payload.export_time = in.export_time;
  payload.studio_version = kStudioVersion;
  payload.verify_after_write = in.verify_after_upload;
  // A view of the template read earlier, not a copy; template_bytes must live until packing is
  // done.
  const std::span<const std::uint8_t> tmpl(reinterpret_cast<const std::uint8_t*>(template_bytes->data()),
                                           template_bytes->size());
  auto packed = upload::pack_uploader(tmpl, payload);
  // Sorts packing errors into the kinds used above: too large for the flash counts as "hex", an
  // unsuitable template as "template", and anything else as "io".
  if (!packed) {
    using namespace upload::payload_error;
    const upload::PayloadError& error = packed.error();
    if (const auto* flash = std::get_if<ExceedsFlash>(&error)) {
      return failed("hex", say(kTooLarge, language, flash->end, flash->limit), log, built.files);
    }
    if (std::holds_alternative<NotPe>(error)) {
      return failed("template", say(kTemplateInvalid, language, support::pick(kNotExecutable, language)), log, built.files);
    }
    if (std::holds_alternative<AlreadyPacked>(error)) {
      return failed("template", say(kTemplateInvalid, language, support::pick(kAlreadyPacked, language)), log, built.files);
    }
    return failed("io", say(kWriteFailed, language, upload::payload_error_text(error)), log, built.files);
  }

  // The file.
  const UploaderWriteOutcome written = write_uploader_file(output, *packed, in.overwrite, in.move);
  // Reached when the target appeared after the first check, for example during the compile.
  // Without overwrite, the existing file is reported rather than replaced.
  if (std::holds_alternative<write_outcome::Exists>(written)) {
    return failed("exists", say(kExists, language, output_text), log, built.files);
  }
  if (const auto* busy = std::get_if<write_outcome::InUse>(&written)) {
    // The system's error text goes to the program log only; the user sees the path and the advice
    // to close a running uploader.
    log::warn(kLogTarget, "uploader replace blocked ({}): {}", output_text, os_error_text(busy->error));
    return failed("inUse", say(kInUse, language, output_text), log, built.files);
  }
  if (const auto* io = std::get_if<write_outcome::Io>(&written)) {
    return failed("io", say(kWriteFailed, language, os_error_text(io->error)), log, built.files);
  }

  UploaderResult result;
  result.success = true;
  // The first number is the size of the whole output file, template and payload together; the
  // second counts the program alone.
  const std::string created = say(kCreated, language, output_text, packed->size(), payload.program_bytes, display_name,
                                  support::pick(in.verify_after_upload ? kOn : kOff, language));
  // Appended to the log that already holds the build's output and the target line, so a successful
  // export keeps the full record.
  result.log = std::move(log) + "\n" + created + "\n";
  result.files = std::move(built.files);
  result.output_path = output_text;
  result.exe_bytes = packed->size();
  result.program_bytes = payload.program_bytes;
  return result;
}

nlohmann::ordered_json uploader_result_json(const UploaderResult& r) {
  // Turns an unset value into JSON null instead of leaving the key out, so the receiver can read
  // every key without testing for it.
  auto optional = [](const auto& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  // Made an object explicitly: a default value is null, so a result without files would otherwise
  // answer null rather than {}.
  nlohmann::ordered_json files = nlohmann::ordered_json::object();
  for (const auto& [name, text] : r.files) files[name] = text;
  // The ordered type keeps the keys in the order they are assigned here, so moving a line changes
  // the text of the reply.
  nlohmann::ordered_json reply;
  reply["success"] = r.success;
  reply["log"] = r.log;
  reply["files"] = std::move(files);
  reply["error"] = optional(r.error);
  reply["errorKind"] = optional(r.error_kind);
  reply["outputPath"] = optional(r.output_path);
  reply["exeBytes"] = optional(r.exe_bytes);
  reply["programBytes"] = optional(r.program_bytes);
  reply["sramOverflow"] = optional(r.sram_overflow);
  reply["flashOverflow"] = optional(r.flash_overflow);
  return reply;
}

}  // namespace velka::uploader
