// The project's four forms (the file read and written, the JSON form read
// and written) against outputs recorded earlier: every sample project, the
// loader's fixtures and the toml-test corpus, then the error paths of both
// readers (every key dropped, given a value of each wrong kind, records in
// their positional forms short and long, unknown keys, bad enumeration
// texts). A case's output is compared byte for byte with its golden.
//
// The goldens are the recorded answers of the code as it is, not
// expectations written by hand. After a change that is meant to change
// what a user or a stored file sees, record them anew:
//   VELKA_UPDATE_GOLDEN=1 app_project_schema_golden
// and review the difference.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <support/toml.hpp>
#include <velka/project_io/json_records.hpp>
#include <velka/project_io/project_json.hpp>
#include <velka/project_io/toml_writer.hpp>
#include <velkac/project/errors.hpp>
#include <velkac/project/schema.hpp>
#include <velkac/project_reader/load.hpp>

namespace velka::project_io {
namespace {

namespace fs = std::filesystem;
namespace toml = support::toml;
using velkac::Project;

// The build passes the source root in as a macro, so the tests find their inputs and goldens from
// whatever folder they are run in.
const fs::path kSource = VELKA_SOURCE_DIR;
const fs::path kGoldens = kSource / "app/project_io/tests/golden";
// An absolute path outside the source tree, so it may be absent on a machine; the corpus test
// skips itself in that case instead of failing.
const fs::path kTomlTest = "/usr/share/gocode/src/github.com/BurntSushi/toml/internal/toml-test/tests";

// Reads in binary so that line endings reach the loader and the golden comparison unchanged. A
// file that cannot be opened gives an empty string, not an error, so callers that need the file
// must check for it themselves, as check_against_golden does.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// FNV-1a: a stable digest for the outputs of the many variants that load.
std::string digest(std::string_view text) {
  // The start value and the multiplier are part of every digest stored in the goldens; changing
  // either one changes them all. Empty text returns the start value itself.
  std::uint64_t h = 1469598103934665603ull;
  for (const char c : text) {
    // Without the cast a byte above 0x7F would be sign-extended where char is signed and flip the
    // upper bits too, so the digest of non-ASCII text would differ between platforms.
    h ^= static_cast<unsigned char>(c);
    // Unsigned overflow wraps modulo 2^64, which the hash relies on.
    h *= 1099511628211ull;
  }
  // Padded to 16 digits, so a digest with leading zeros keeps the same width.
  return fmt::format("{:016x}", h);
}

// Cases in order, each an output; a golden file holds them as
// "=== name\n" followed by the output.
using Cases = std::vector<std::pair<std::string, std::string>>;

// Adds a newline only where the text lacks one, so the next header starts on its own line. The
// cases ("a", "x") and ("b", "y\n") become "=== a\nx\n=== b\ny\n", and an empty text becomes one
// empty line.
std::string join(const Cases& cases) {
  std::string out;
  for (const auto& [name, text] : cases) out += "=== " + name + "\n" + text + (text.ends_with('\n') ? "" : "\n");
  return out;
}

// Undoes join, but into a map, so the order of the cases is lost and a name that occurs twice has
// both outputs run together under one key. An output line that itself begins with "=== " would be
// taken for a header, so case outputs must not contain one.
std::map<std::string, std::string> split(const std::string& golden) {
  std::map<std::string, std::string> out;
  std::string name;
  // Points at the text of the current case inside the map. Later insertions do not move a
  // std::map's elements, so the pointer stays good; it is null until the first header, and lines
  // before that are dropped.
  std::string* body = nullptr;
  std::size_t at = 0;
  while (at < golden.size()) {
    std::size_t end = golden.find('\n', at);
    // A last line without a newline ends at the end of the text; `at` then becomes size + 1 and
    // the loop stops.
    if (end == std::string::npos) end = golden.size();
    const std::string_view line(golden.data() + at, end - at);
    if (line.starts_with("=== ")) {
      body = &out[std::string(line.substr(4))];
    } else if (body) {
      *body += line;
      *body += '\n';
    }
    at = end + 1;
  }
  return out;
}

// Either records the cases or compares them, never both. In a comparison the cases are looked up
// by name, so their order in the golden does not matter, and one mismatch does not stop the
// remaining cases from being checked.
void check_against_golden(const std::string& file, const Cases& cases) {
  const fs::path path = kGoldens / file;
  // Only the presence of the variable counts: an empty value or "0" records as well. The test then
  // passes without having compared anything.
  if (std::getenv("VELKA_UPDATE_GOLDEN")) {
    fs::create_directories(kGoldens);
    std::ofstream(path, std::ios::binary) << join(cases);
    return;
  }
  ASSERT_TRUE(fs::exists(path)) << path;
  const auto golden = split(read_file(path));
  // The loop below finds cases that have no golden; a golden whose case is gone shows up only in
  // this count. Two cases sharing a name also trip it, since split folds them into one entry.
  EXPECT_EQ(golden.size(), cases.size()) << file << ": a different set of cases";
  for (const auto& [name, text] : cases) {
    const auto it = golden.find(name);
    if (it == golden.end()) {
      ADD_FAILURE() << file << ": no golden for " << name;
      continue;
    }
    const std::string expected = it->second;
    // Applies the newline rule of join, because split gives every line back with a newline at its
    // end.
    const std::string got = text + (text.ends_with('\n') ? "" : "\n");
    EXPECT_EQ(expected, got) << file << ": " << name;
  }
}

std::string error_text(const velkac::ProjectFileError& error) {
  return "error: " + velkac::localize_project_file_error(error, 1) + "\n";
}

// Everything a loaded project gives: the file written, the JSON answer,
// and the JSON read back and written as a file again.
std::string forms_of(const Project& project, bool digests) {
  std::string out;
  auto file = project_to_toml_string(project);
  const std::string json = project_to_json(project);
  // A project that loads but cannot be written is still an answer worth pinning, so the writer's
  // error takes the place of the file text and is printed or digested like it.
  std::string file_text = file ? *file : "not written: " + error_text(file.error());
  // The variant tests produce very many outputs, so they store two digests in place of the texts.
  // A mismatch then tells whether the file or the JSON changed, but not how; the sample tests keep
  // the full texts for that.
  if (digests) {
    out += fmt::format("toml {}\njson {}\n", digest(file_text), digest(json));
  } else {
    out += "--- toml\n" + file_text + (file_text.ends_with('\n') ? "" : "\n");
    out += "--- json\n" + json + "\n";
  }
  // Closes the loop from project to JSON to project to file. A field that the JSON form loses or
  // alters shows here even if both outputs above look plausible.
  auto back = project_from_json_text(json);
  if (!back) {
    out += "json read back: " + back.error() + "\n";
  } else {
    auto again = project_to_toml_string(*back);
    // "The same file" needs both writes to succeed. If the first or the second one failed, the
    // answer is "another file", even when both failed for the same reason.
    out += (again && file && *again == *file) ? "json read back: the same file\n"
                                              : "json read back: another file\n";
  }
  return out;
}

// Turns every outcome into text, so a file that fails to load is a normal case with its error
// message as the output. The first line, "loaded" or "error: ...", makes a change from one to the
// other easy to see in a golden.
std::string load_case(const std::string& text, bool digests) {
  auto project = velkac::load_project_toml(text);
  if (!project) return error_text(project.error());
  return "loaded\n" + forms_of(*project, digests);
}

// The counterpart of load_case for JSON text. The reader's error is already a string here, so it
// does not go through error_text.
std::string json_case(const std::string& text) {
  auto project = project_from_json_text(text);
  if (!project) return "error: " + project.error() + "\n";
  return "read\n" + forms_of(*project, true);
}

// A missing directory gives an empty list instead of an exception, which leaves the caller to
// decide whether that is a failure. The extension includes its dot and is matched with case.
std::vector<fs::path> files_in(const fs::path& dir, std::string_view extension, bool recursive) {
  std::vector<fs::path> out;
  if (!fs::is_directory(dir)) return out;
  if (recursive) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.is_regular_file() && e.path().extension() == extension) out.push_back(e.path());
    }
  } else {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.is_regular_file() && e.path().extension() == extension) out.push_back(e.path());
    }
  }
  // Directory iteration has no specified order; sorting keeps a newly recorded golden from being
  // shuffled for no reason.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ProjectSchemaGolden, SampleProjectsAndFixtures) {
  Cases cases;
  for (const char* dir : {"tests/projects", "velkac/project_reader/tests/data", "app/monitor/tests/projects"}) {
    const auto files = files_in(kSource / dir, ".vk2", false);
    // A moved or emptied directory must fail by name here, since it would otherwise just
    // contribute no cases and, when recording, vanish from the golden unnoticed.
    ASSERT_FALSE(files.empty()) << dir;
    for (const fs::path& f : files) {
      // Names are relative to the source root, so the goldens match in any checkout folder.
      cases.emplace_back(fs::relative(f, kSource).string(), load_case(read_file(f), false));
    }
  }
  check_against_golden("samples.txt", cases);
}

// Records stored in their array forms must keep loading, and load as they
// did: a field added anywhere but last, or required, changes which stored
// arrays load (velkac/project/schema.hpp says how a field is added).
TEST(ProjectSchemaGolden, StoredPositionalForms) {
  const fs::path file = kSource / "app/project_io/tests/stored_forms/positional.vk2";
  auto project = velkac::load_project_toml(read_file(file));
  ASSERT_TRUE(project.has_value()) << "records stored in their array form no longer load; a new field goes last "
                                      "and is not required:\n"
                                   << error_text(project.error());
  // The whole result is pinned as full text, so an array that still loads but puts a value into a
  // different field is caught as well.
  check_against_golden("stored_forms.txt", {{fs::relative(file, kSource).string(), "loaded\n" + forms_of(*project, false)}});
}

// The toml-test corpus as project files: nearly every case fails, which
// walks the syntax errors and the root record's errors.
TEST(ProjectSchemaGolden, TomlTestCorpus) {
  if (!fs::is_directory(kTomlTest)) GTEST_SKIP() << "toml-test corpus not found at " << kTomlTest;
  Cases cases;
  for (const fs::path& f : files_in(kTomlTest, ".toml", true)) {
    cases.emplace_back(fs::relative(f, kTomlTest).string(), load_case(read_file(f), true));
  }
  check_against_golden("toml_test_corpus.txt", cases);
}

// ---- Variants of the file -----------------------------------------------

// The parsed tree as a generic tree in document order (the written file's
// order, which is the records' field order).
toml::Value plain(toml::Value value) {
  // Drops the source positions, which would no longer be true once the tree is changed. Inline
  // tables become plain tables and arrays of tables become plain arrays, so the variants do not
  // depend on how the text happened to spell a value; scalars keep their kind.
  value.span.reset();
  switch (value.kind) {
    case toml::Kind::Table:
    case toml::Kind::InlineTable:
      value.kind = toml::Kind::Table;
      for (toml::Entry& e : value.entries) {
        e.key_span.reset();
        e.value = plain(std::move(e.value));
      }
      return value;
    case toml::Kind::Array:
    case toml::Kind::ArrayOfTables:
      value.kind = toml::Kind::Array;
      for (toml::Value& item : value.items) item = plain(std::move(item));
      return value;
    default: return value;
  }
}

toml::Value toml_table(std::vector<std::pair<std::string, toml::Value>> entries) {
  toml::Value t = toml::Value::make_table();
  for (auto& [k, v] : entries) t.entries.push_back(toml::Entry{k, std::nullopt, std::move(v)});
  return t;
}

toml::Value toml_array(std::vector<toml::Value> items) {
  toml::Value a = toml::Value::make_array();
  a.items = std::move(items);
  return a;
}

// The wrong values every field is given in turn.
std::vector<std::pair<std::string, toml::Value>> toml_replacements(const toml::Value& original) {
  using V = toml::Value;
  // These are built from the original value because the enumeration and positional forms reuse its
  // text or its entries. "Wrong" holds for most fields but not for each: a free text field accepts
  // "bogus" and a flag accepts true, and the golden then records a successful load.
  std::vector<std::pair<std::string, V>> out;
  out.emplace_back("string", V::make_string("bogus"));
  out.emplace_back("negative", V::make_integer(-1));
  out.emplace_back("300", V::make_integer(300));
  // 2^32, one more than an unsigned 32-bit field can hold, as 300 is more than an 8-bit one can.
  out.emplace_back("2^32", V::make_integer(4294967296));
  out.emplace_back("float", V::make_float(1.5));
  out.emplace_back("boolean", V::make_boolean(true));
  out.emplace_back("empty array", V::make_array());
  out.emplace_back("array", toml_array({V::make_integer(1)}));
  out.emplace_back("empty table", V::make_table());
  out.emplace_back("table", toml_table({{"zz", V::make_integer(1)}}));
  if (original.kind == toml::Kind::String) {
    // The enumeration forms of the text.
    out.emplace_back("one-entry table", toml_table({{original.string, V::make_table()}}));
    out.emplace_back("one-entry table with a value",
                     toml_table({{original.string, V::make_integer(1)}}));
    // An enumeration value written as a table names its choice by the single key. For the text
    // "abc" the three forms are {abc = {}}, {abc = 1} and {abc = {}, b = {}}, the last one naming
    // two choices at once.
    out.emplace_back("two-entry table", toml_table({{original.string, V::make_table()}, {"b", V::make_table()}}));
  }
  if (original.is_table_like()) {
    // The positional forms: every value in field order, one fewer, one more.
    std::vector<V> values;
    // Copies the values, since the original still sits in the tree that the caller goes on
    // changing. A table {a = 1, b = 2} gives [1, 2], then [1] as short, [1, 2, 7] as long and []
    // as empty.
    for (const toml::Entry& e : original.entries) values.push_back(e.value);
    out.emplace_back("positional", toml_array(values));
    // An empty table has nothing to take away, and pop_back on an empty vector is undefined.
    if (!values.empty()) {
      auto shorter = values;
      shorter.pop_back();
      out.emplace_back("positional short", toml_array(shorter));
    }
    auto longer = values;
    longer.push_back(V::make_integer(7));
    out.emplace_back("positional long", toml_array(longer));
    out.emplace_back("positional empty", V::make_array());
  }
  return out;
}

// Calls `variant(name, tree)` for every variant of `tree`: a change at one
// place, the rest as it is. Lists are entered at their first element.
void toml_variants(const toml::Value& root, const std::function<void(const std::string&, toml::Value)>& variant) {
  // Declared apart from its body so that the lambda can call itself by name through the captured
  // reference.
  std::function<void(toml::Value&, const std::string&)> walk;
  // One working copy is changed in place, handed out and restored before the next change. Each
  // step must put back exactly what it took, or later variants would carry more than one change.
  // `variant` takes the tree by value, so it may consume what it gets.
  toml::Value tree = root;
  walk = [&](toml::Value& node, const std::string& path) {
    if (node.is_table_like()) {
      {
        node.entries.push_back(toml::Entry{"zz_unknown", std::nullopt, toml::Value::make_integer(1)});
        variant(path + " +zz_unknown", tree);
        node.entries.pop_back();
      }
      for (std::size_t i = 0; i < node.entries.size(); ++i) {
        const std::string key_path = path + "." + node.entries[i].key;
        {
          // The entry goes back in at the same index, so the field order and the loop counter both
          // stay right.
          toml::Entry removed = node.entries[i];
          node.entries.erase(node.entries.begin() + static_cast<std::ptrdiff_t>(i));
          variant(key_path + " dropped", tree);
          node.entries.insert(node.entries.begin() + static_cast<std::ptrdiff_t>(i), std::move(removed));
        }
        // The replacements are computed once, before the value is moved out, and the loop owns
        // them, so they can be moved into the tree.
        for (auto& [name, replacement] : toml_replacements(node.entries[i].value)) {
          toml::Value kept = std::move(node.entries[i].value);
          node.entries[i].value = std::move(replacement);
          variant(key_path + " = " + name, tree);
          node.entries[i].value = std::move(kept);
        }
        // Goes deeper only after the value is back in place. Paths grow on the way down, giving
        // names such as ".a[0].b dropped"; the root's own path is empty, so its unknown-key case
        // is named " +zz_unknown".
        walk(node.entries[i].value, key_path);
      }
    } else if (node.is_array_like() && !node.items.empty()) {
      // Changing one element stands for the list, which keeps the number of variants from growing
      // with the length of the lists. An empty list has no element to change and gives no variants
      // of its own.
      for (auto& [name, replacement] : toml_replacements(node.items[0])) {
        toml::Value kept = std::move(node.items[0]);
        node.items[0] = std::move(replacement);
        variant(path + "[0] = " + name, tree);
        node.items[0] = std::move(kept);
      }
      walk(node.items[0], path + "[0]");
    }
  };
  walk(tree, "");
}

// Loads the fixture and writes it out again, so that the variants start from the writer's field
// order and not from the order in the fixture. EXPECT is used because ASSERT can only return from
// a function that returns void.
std::string base_file() {
  auto project = velkac::load_project_toml(read_file(kSource / "velkac/project_reader/tests/data/v2_full.vk2"));
  EXPECT_TRUE(project.has_value());
  auto text = project_to_toml_string(*project);
  EXPECT_TRUE(text.has_value());
  return *text;
}

TEST(ProjectSchemaGolden, FileVariants) {
  auto document = toml::parse(base_file());
  ASSERT_TRUE(document.has_value());
  const toml::Value tree = plain(std::move(document->root));
  Cases cases;
  toml_variants(tree, [&](const std::string& name, toml::Value variant) {
    // Every variant goes through text and the parser again, so the loader sees it as it would see
    // a file from disk. A tree the writer refuses is recorded as a case too, which keeps the set
    // of cases complete.
    auto text = velkac::write_generic_tree(std::move(variant));
    if (!text) {
      cases.emplace_back(name, "not written: " + text.error().message);
      return;
    }
    cases.emplace_back(name, load_case(*text, true));
  });
  check_against_golden("file_variants.txt", cases);
}

// ---- Variants of the JSON form ----------------------------------------------

using Ordered = nlohmann::ordered_json;

std::vector<std::pair<std::string, Ordered>> json_replacements(const Ordered& original) {
  std::vector<std::pair<std::string, Ordered>> out;
  out.emplace_back("null", nullptr);
  out.emplace_back("string", "bogus");
  out.emplace_back("negative", -1);
  out.emplace_back("300", 300);
  // Beyond unsigned 32 bits; the next value, 2^64-1, fits unsigned but not signed 64-bit integers,
  // and the whole float further down has an integral value but is stored as a floating-point
  // number.
  out.emplace_back("2^32", 4294967296ull);
  out.emplace_back("2^64-1", 18446744073709551615ull);
  out.emplace_back("float", 1.5);
  out.emplace_back("whole float", 2.0);
  out.emplace_back("boolean", true);
  out.emplace_back("empty array", Ordered::array());
  out.emplace_back("array", Ordered::array({1}));
  out.emplace_back("empty object", Ordered::object());
  out.emplace_back("object", Ordered{{"zz", 1}});
  if (original.is_string()) {
    const std::string text = original.get<std::string>();
    out.emplace_back("one-key object", Ordered{{text, nullptr}});
    out.emplace_back("one-key object with a value", Ordered{{text, 1}});
    out.emplace_back("two-key object", Ordered{{text, nullptr}, {"b", nullptr}});
  }
  if (original.is_object()) {
    Ordered values = Ordered::array();
    // ordered_json iterates in insertion order, so the array follows the field order of the
    // writer. Plain nlohmann::json would sort the keys and put values into the wrong positions.
    for (const auto& [k, v] : original.items()) values.push_back(v);
    out.emplace_back("positional", values);
    // On an empty array size() - 1 would wrap around to a huge index.
    if (!values.empty()) {
      Ordered shorter = values;
      shorter.erase(shorter.size() - 1);
      out.emplace_back("positional short", shorter);
    }
    Ordered longer = values;
    longer.push_back(7);
    out.emplace_back("positional long", longer);
    out.emplace_back("positional empty", Ordered::array());
  }
  return out;
}

// Works as toml_variants does, with one tree changed and restored in place, except that `variant`
// gets a reference to that tree and must be done with it before returning.
void json_variants(const Ordered& root, const std::function<void(const std::string&, const Ordered&)>& variant) {
  Ordered tree = root;
  std::function<void(Ordered&, const std::string&)> walk;
  walk = [&](Ordered& node, const std::string& path) {
    if (node.is_object()) {
      node["zz_unknown"] = 1;
      variant(path + " +zz_unknown", tree);
      node.erase("zz_unknown");
      // The keys are copied first because the loop below rebuilds and reassigns the node, which
      // must not happen while iterating over it.
      std::vector<std::string> keys;
      for (const auto& [k, v] : node.items()) keys.push_back(k);
      for (const std::string& key : keys) {
        const std::string key_path = path + "." + key;
        {
          // Builds a copy without the key and swaps it in. Erasing the key and adding it again
          // would move it to the end, and the positional forms made later would then have their
          // values in another order.
          Ordered without = Ordered::object();
          for (const auto& [k, v] : node.items()) {
            if (k != key) without[k] = v;
          }
          std::swap(node, without);
          variant(key_path + " dropped", tree);
          std::swap(node, without);
        }
        for (auto& [name, replacement] : json_replacements(node[key])) {
          Ordered kept = std::move(node[key]);
          node[key] = std::move(replacement);
          variant(key_path + " = " + name, tree);
          node[key] = std::move(kept);
        }
        walk(node[key], key_path);
      }
    } else if (node.is_array() && !node.empty()) {
      for (auto& [name, replacement] : json_replacements(node[0])) {
        Ordered kept = std::move(node[0]);
        node[0] = std::move(replacement);
        variant(path + "[0] = " + name, tree);
        node[0] = std::move(kept);
      }
      walk(node[0], path + "[0]");
    }
  };
  walk(tree, "");
}

// The same fixture as base_file, so both sets of variants start from the same project.
std::string base_json() {
  auto project = velkac::load_project_toml(read_file(kSource / "velkac/project_reader/tests/data/v2_full.vk2"));
  EXPECT_TRUE(project.has_value());
  return project_to_json(*project);
}

TEST(ProjectSchemaGolden, JsonVariants) {
  const Ordered root = Ordered::parse(base_json());
  Cases cases;
  json_variants(root, [&](const std::string& name, const Ordered& variant) {
    // dump() gives text for the strict reader, so the cases cover parsing as well as the reading
    // of records.
    cases.emplace_back(name, json_case(variant.dump()));
  });
  // The whole project in its positional form, and texts the strict
  // reader refuses.
  Ordered positional = Ordered::array();
  for (const auto& [k, v] : root.items()) positional.push_back(v);
  cases.emplace_back("project positional", json_case(positional.dump()));
  // Apart from the plain number, these are texts that dumping a tree cannot produce, such as a
  // repeated key or two values in a row, so they are written by hand.
  const std::pair<const char*, std::string> texts[] = {
      {"empty text", ""},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"not UTF-8", "{\"a\":\"\xFF\"}"},
      {"trailing comma", "{\"project\":{},}"},
      {"two values", "{} {}"},
      {"repeated key", R"({"board":{"target":"a"},"board":{"target":"b"}})"},
      {"number", "5"},
  };
  // The prefix keeps these names apart from the variants' names, which begin with a dot or a
  // space.
  for (const auto& [name, text] : texts) cases.emplace_back(std::string("text: ") + name, json_case(text));
  check_against_golden("json_variants.txt", cases);
}

// The record readers the commands call, over values of every kind.
template <class F>
std::string record_reader_case(F reader, const nlohmann::json& value) {
  // Only the fact of success is recorded, not the value read; what these cases pin down is which
  // values are accepted and the wording of each refusal.
  auto r = reader(value);
  return r ? "read\n" : "error: " + r.error() + "\n";
}

namespace schema = support::schema;

// The kit's reader of a record or list that is read only inside the
// project; the cases keep the names of the readers they were recorded with.
template <class C>
auto described(const Json& value) {
  return Described<C>::read(value);
}

// A serial channel as the optional member of its section takes it: null is
// no channel.
JsonResult<std::optional<velkac::CommChannel>> optional_channel(const Json& value) {
  // The result is a success that holds an empty optional. That differs from the error below, which
  // means a channel was given but could not be read.
  if (value.is_null()) return std::optional<velkac::CommChannel>();
  auto channel = read_described<velkac::CommChannel>(value);
  if (!channel) return std::unexpected(std::move(channel.error()));
  return std::optional<velkac::CommChannel>(std::move(*channel));
}

TEST(ProjectSchemaGolden, RecordReaders) {
  using J = nlohmann::json;
  // The shapes go from scalars to nested arrays, so each reader meets both the wrong kind at the
  // top and the wrong kind one level down.
  const std::vector<std::pair<std::string, J>> values = {
      {"null", nullptr},
      {"true", true},
      {"1", 1},
      {"-1", -1},
      {"1.5", 1.5},
      {"string", "x"},
      {"empty array", J::array()},
      {"array of null", J::array({nullptr})},
      {"array of 1", J::array({1})},
      {"array of string", J::array({"x"})},
      {"array of empty object", J::array({J::object()})},
      {"array of array", J::array({J::array({"a", "b", "c", "d", "e", "f", "g"})})},
      {"empty object", J::object()},
      {"object", J{{"zz", 1}}},
      {"object of array", J{{"zz", J::array({J::object()})}}},
  };
  // The readers return different types, so each is wrapped in a function from JSON to text to fit
  // into one list. The names are part of the golden's keys; renaming one here leaves its cases
  // without a golden.
  const std::vector<std::pair<std::string, std::function<std::string(const J&)>>> readers = {
      {"module_pin_override_from_json", [](const J& v) { return record_reader_case(&module_pin_override_from_json, v); }},
      {"symbols_from_json", [](const J& v) { return record_reader_case(&symbols_from_json, v); }},
      {"memory_writes_from_json", [](const J& v) { return record_reader_case(&memory_writes_from_json, v); }},
      {"embedded_library_from_json", [](const J& v) { return record_reader_case(&embedded_library_from_json, v); }},
      {"embedded_files_from_json", [](const J& v) { return record_reader_case(&described<schema::List<schema::Record<velkac::EmbeddedFile>>>, v); }},
      {"ladder_cells_from_json", [](const J& v) { return record_reader_case(&described<schema::List<schema::Record<velkac::LadderCell>>>, v); }},
      {"retain_entries_from_json", [](const J& v) { return record_reader_case(&described<schema::List<schema::Record<velkac::RetainEntry>>>, v); }},
      {"board_pins_from_json", [](const J& v) { return record_reader_case(&described<schema::Map<schema::List<schema::Record<velkac::BoardPinOverride>>>>, v); }},
      {"module_config_from_json", [](const J& v) { return record_reader_case(&module_config_from_json, v); }},
      {"memory_config_from_json", [](const J& v) { return record_reader_case(&memory_config_from_json, v); }},
      {"timer_config_from_json", [](const J& v) { return record_reader_case(&timer_config_from_json, v); }},
      {"comm_channel_from_json", [](const J& v) { return record_reader_case(&optional_channel, v); }},
      {"ladder_design_from_json", [](const J& v) { return record_reader_case(&ladder_design_from_json, v); }},
      {"cell_kind_from_json", [](const J& v) { return record_reader_case(&read_enum<velkac::CellKind>, v); }},
      {"code_language_from_json", [](const J& v) { return record_reader_case(&read_enum<velkac::CodeLanguage>, v); }},
      {"retain_area_from_json", [](const J& v) { return record_reader_case(&read_enum<velkac::RetainArea>, v); }},
      {"monitor_port_from_json", [](const J& v) { return record_reader_case(&read_enum<velkac::MonitorPort>, v); }},
      {"comm_protocol_from_json", [](const J& v) { return record_reader_case(&read_enum<velkac::CommProtocol>, v); }},
      {"parity_from_json", [](const J& v) { return record_reader_case(&read_enum<velkac::Parity>, v); }},
  };
  Cases cases;
  for (const auto& [reader_name, reader] : readers) {
    // 19 readers over 15 values give 285 cases, named like "symbols_from_json empty array".
    for (const auto& [value_name, value] : values) cases.emplace_back(reader_name + " " + value_name, reader(value));
  }
  check_against_golden("record_readers.txt", cases);
}

}  // namespace
}  // namespace velka::project_io
