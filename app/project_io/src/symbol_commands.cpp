// export_symbols, import_symbols, export_memory_writes and
// import_memory_writes: symbol tables and memory-write lists between the
// interface and files.
#include <string>
#include <vector>

#include <fmt/format.h>

#include <support/fs.hpp>
#include <velka/project_io/arg_codecs.hpp>
#include <velka/project_io/symbol_files.hpp>
#include <velka/project_io/symbol_json.hpp>
#include <velka/shell/commands.hpp>

namespace velka::project_io {

namespace {

using shell::Reply;

// Four commands move symbol tables and memory-write lists between the caller and a file. The
// exports take the list and a path from the arguments, build the file's bytes in memory and write
// them with write_file_atomic, replying null on success. The imports read a file and reply with
// its contents as JSON text. A failure becomes a shell::reject reply, and the commands share no
// state.
Reply export_symbols(shell::App&, const shell::Arguments& args) {
  VELKA_ARG(symbols, args.required<std::vector<velkac::Symbol>>("symbols"));
  VELKA_ARG(path, args.required_path("path"));
  if (is_csv_path(path)) {
    if (auto w = support::write_file_atomic(path, symbol_csv_bytes(symbols)); !w) {
      return shell::reject(fmt::format("export_symbols: CSV 쓰기 실패 ({}): {}", path, w.error().message()));
    }
    return nullptr;
  }
  auto bytes = symbol_xlsx_bytes(symbols);
  if (!bytes) return shell::reject(std::move(bytes.error()));
  if (auto w = support::write_file_atomic(path, *bytes); !w) {
    return shell::reject(fmt::format("export_symbols: xlsx 쓰기 실패 ({}): {}", path, w.error().message()));
  }
  return nullptr;
}

Reply import_symbols(shell::App&, const shell::Arguments& args) {
  VELKA_ARG(path, args.required_path("path"));
  // The reader's own error is passed on without a prefix, unlike the write errors of the exports.
  auto symbols = read_symbol_table_file(path);
  if (!symbols) return shell::reject(std::move(symbols.error()));
  std::string json;
  symbol_to_json(*symbols, json);
  // The table is no longer needed once the JSON exists, so its memory is given up before the
  // reply, which may be large, is built.
  symbols->clear();
  symbols->shrink_to_fit();
  return shell::ReplyValue::json_text(std::move(json));
}

// CSV is written whatever extension the path has, unlike export_symbols, which picks the format by
// path.
Reply export_memory_writes(shell::App&, const shell::Arguments& args) {
  VELKA_ARG(entries, args.required<std::vector<velkac::MemoryWrite>>("memoryWrites"));
  VELKA_ARG(path, args.required_path("path"));
  if (auto w = support::write_file_atomic(path, memory_write_csv_bytes(entries)); !w) {
    return shell::reject(fmt::format("export_memory_writes: CSV 쓰기 실패 ({}): {}", path, w.error().message()));
  }
  return nullptr;
}

Reply import_memory_writes(shell::App&, const shell::Arguments& args) {
  VELKA_ARG(path, args.required_path("path"));
  auto entries = read_memory_write_file(path);
  if (!entries) return shell::reject(std::move(entries.error()));
  std::string json;
  memory_writes_to_json(*entries, json);
  // Emptied only after the conversion, which still reads the entries.
  entries->clear();
  entries->shrink_to_fit();
  return shell::ReplyValue::json_text(std::move(json));
}

}  // namespace

VELKA_SYNC_COMMAND(export_symbols, export_symbols);
VELKA_SYNC_COMMAND(import_symbols, import_symbols);
VELKA_SYNC_COMMAND(export_memory_writes, export_memory_writes);
VELKA_SYNC_COMMAND(import_memory_writes, import_memory_writes);

}  // namespace velka::project_io
