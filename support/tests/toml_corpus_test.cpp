// The reader and writer against the toml-test corpus (TOML 1.0 cases), with
// toml++ as the oracle for line and column and Python's tomllib as the
// reader of what our writer produces.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "support/toml.hpp"
#include "toml_random_tree.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
namespace st = support::toml;

namespace {

// A fixed place on the machine running the tests. When it is absent, corpus() returns an empty
// list and the parameterised suites below get no cases; TomllibReadsWhatWeWrite is the test that
// fails on an empty list.
const fs::path kCorpus = "/usr/share/gocode/src/github.com/BurntSushi/toml/internal/toml-test/tests";

// Cases of the corpus that belong to later TOML versions (toml-test's own
// version list for 1.0.0).
const std::set<std::string> kNotToml10 = {"valid/string/escape-esc"};

// One corpus document. The id serves as the key for kNotToml10, as the sort order and as the
// source of the test name.
struct Case {
  std::string id;  // "valid/array/array" etc.
  fs::path path;
};

// Collects the .toml files below one group, "valid" or "invalid", at any depth. A missing
// directory gives an empty list rather than an exception, which matters because the suites call
// this while tests are being registered.
std::vector<Case> corpus(const std::string& group) {
  std::vector<Case> cases;
  if (!fs::is_directory(kCorpus / group)) return cases;
  for (const auto& e : fs::recursive_directory_iterator(kCorpus / group)) {
    if (!e.is_regular_file() || e.path().extension() != ".toml") continue;
    // Taking the path relative to kCorpus keeps the group as the first segment, so
    // valid/array/array.toml becomes "valid/array/array", the form used in kNotToml10.
    std::string id = fs::relative(e.path(), kCorpus).replace_extension().generic_string();
    if (!kNotToml10.contains(id)) cases.push_back({id, e.path()});
  }
  // Directory iteration has no specified order; sorting keeps the order of the tests the same
  // between runs and machines.
  std::sort(cases.begin(), cases.end(), [](const Case& a, const Case& b) { return a.id < b.id; });
  return cases;
}

// Binary mode keeps line endings and odd bytes unchanged, which the byte offsets in spans depend
// on. A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// GoogleTest accepts only letters, digits and underscores here, so "valid/string/escape-esc" would
// become "string_escape_esc". Names must be unique within a suite, so two ids may not differ in
// punctuation alone.
std::string case_name(const testing::TestParamInfo<Case>& info) {
  std::string name = info.param.id.substr(info.param.id.find('/') + 1);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// Used for corpus files only; text from our own writer is parsed with the default options.
st::ParseOptions corpus_options() {
  st::ParseOptions o;
  o.skip_bom = true;  // toml-test allows a leading byte-order mark
  return o;
}

// ---- toml-test's tagged JSON form -------------------------------------

json tagged(const st::Value& v) {
  // Scalars carry their value as a string, which leaves room for nan and inf, values that a JSON
  // number cannot express.
  const auto scalar = [](const char* type, std::string value) {
    return json{{"type", type}, {"value", std::move(value)}};
  };
  switch (v.kind) {
    case st::Kind::Table:
    case st::Kind::InlineTable: {
      json o = json::object();
      // The JSON object sorts its keys, so the order of entries is lost here, as is the difference
      // between a table and an inline table. tree_difference checks both.
      for (const auto& e : v.entries) o[e.key] = tagged(e.value);
      return o;
    }
    case st::Kind::Array:
    case st::Kind::ArrayOfTables: {
      json a = json::array();
      for (const auto& i : v.items) a.push_back(tagged(i));
      return a;
    }
    case st::Kind::String: return scalar("string", v.string);
    case st::Kind::Integer: return scalar("integer", std::to_string(v.integer));
    case st::Kind::Boolean: return scalar("bool", v.boolean ? "true" : "false");
    case st::Kind::Float: {
      if (std::isnan(v.floating)) return scalar("float", "nan");
      if (std::isinf(v.floating)) return scalar("float", v.floating > 0 ? "inf" : "-inf");
      char buf[64];
      // Without a format argument to_chars writes the shortest text that reads back as the same
      // double, so 1.0 comes out as "1". Expected values therefore have to be compared as numbers,
      // not as text.
      auto r = std::to_chars(buf, buf + sizeof buf, v.floating);
      return scalar("float", std::string(buf, r.ptr));
    }
    case st::Kind::Datetime: {
      // Indexed by the numeric value of datetime_kind, so the order of these names must follow the
      // order of that enum.
      static const char* kTypes[] = {"datetime", "datetime-local", "date-local", "time-local"};
      return scalar(kTypes[static_cast<int>(v.datetime_kind)], v.string);
    }
  }
  return nullptr;
}

// A document table with the keys type and value is not mistaken for a scalar: {type = "a"} is
// tagged as {"type": {"type": "string", "value": "a"}}, where the member is an object and not a
// string.
bool is_tagged_scalar(const json& j) {
  return j.is_object() && j.size() == 2 && j.contains("type") && j.contains("value") && j["type"].is_string() &&
         j["value"].is_string();
}

// Reads a float as the corpus or tagged() spells it. The plus sign has to go first because
// from_chars does not accept one; a minus stays in s for from_chars and is looked at separately
// only to recognise -inf and -nan.
double parse_float(std::string s) {
  if (!s.empty() && s[0] == '+') s.erase(0, 1);
  bool neg = !s.empty() && s[0] == '-';
  std::string_view body = neg ? std::string_view(s).substr(1) : std::string_view(s);
  if (body == "inf") return neg ? -INFINITY : INFINITY;
  if (body == "nan") return NAN;
  double d = 0;
  std::from_chars(s.data(), s.data() + s.size(), d);
  return d;
}

// A date-time in one spelling: upper case, `T` between date and time, `Z`
// as +00:00, no trailing zeros in the fraction; `micro` keeps at most six
// fraction digits (what Python's datetime holds).
std::string normal_datetime(std::string s, bool micro) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Index 10 is the place right after the ten characters of YYYY-MM-DD, where the separator
  // between date and time stands.
  if (s.size() > 10 && s[10] == ' ') s[10] = 'T';
  if (s.ends_with('Z')) s.replace(s.size() - 1, 1, "+00:00");
  // The digits between the dot and end are the fraction; whatever follows, such as an offset, is
  // put back unchanged. "07:32:00.500+00:00" becomes "07:32:00.5+00:00".
  const std::size_t dot = s.find('.');
  if (dot != std::string::npos) {
    std::size_t end = dot + 1;
    while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
    std::string frac = s.substr(dot + 1, end - dot - 1);
    // The cut has to come before the zeros are stripped: .1200009 is first cut to 120000 and then
    // reduced to 12. In the other order the zeros exposed by the cut would remain.
    if (micro && frac.size() > 6) frac.resize(6);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    // When no digit is left the dot goes too, so .000 equals no fraction at all.
    s = s.substr(0, dot) + (frac.empty() ? "" : "." + frac) + s.substr(end);
  }
  return s;
}

// Compares a tagged tree with the expectation; returns the first difference.
std::string difference(const json& want, const json& got, const std::string& path, bool micro) {
  // The expectation decides which form is compared: scalar, array or object. The scalar test comes
  // first because a tagged scalar is itself a JSON object and would otherwise be walked as a
  // table.
  if (is_tagged_scalar(want)) {
    if (!is_tagged_scalar(got)) return path + ": expected a scalar, got " + got.dump();
    const std::string type = want["type"], wv = want["value"], gt = got["type"], gv = got["value"];
    if (type != gt) return path + ": type " + gt + ", expected " + type;
    bool same = wv == gv;
    // Equal text is not required for floats: "1.0" in the corpus matches the "1" that tagged()
    // writes. NaN needs its own test since it never equals itself.
    if (type == "float") {
      const double a = parse_float(wv), b = parse_float(gv);
      same = (std::isnan(a) && std::isnan(b)) || a == b;
    } else if (type == "integer") {
      long long a = 0, b = 0;
      std::from_chars(wv.data(), wv.data() + wv.size(), a);
      std::from_chars(gv.data(), gv.data() + gv.size(), b);
      same = a == b;
    } else if (type.find("date") != std::string::npos || type.find("time") != std::string::npos) {
      same = normal_datetime(wv, micro) == normal_datetime(gv, micro);
    }
    return same ? "" : path + ": value " + gv + ", expected " + wv;
  }
  if (want.is_array()) {
    if (!got.is_array() || got.size() != want.size()) return path + ": expected " + want.dump() + ", got " + got.dump();
    for (std::size_t i = 0; i < want.size(); ++i)
      if (auto d = difference(want[i], got[i], path + "[" + std::to_string(i) + "]", micro); !d.empty()) return d;
    return "";
  }
  // Equal sizes together with every wanted key being found below leave no room for an extra key in
  // got. A tagged scalar is refused explicitly, because it too is an object with two members.
  if (!got.is_object() || is_tagged_scalar(got) || got.size() != want.size())
    return path + ": expected " + want.dump() + ", got " + got.dump();
  for (const auto& [k, v] : want.items()) {
    if (!got.contains(k)) return path + ": missing key " + k;
    if (auto d = difference(v, got[k], path + "." + k, micro); !d.empty()) return d;
  }
  return "";
}

// Compares the tree read back from our writer's text with the original:
// same kinds (a table inside an array comes back as an inline table, as it
// must be written inline), same values, and in every table the original
// entries with key/value lines moved before sub-table sections.
std::string tree_difference(const st::Value& a, const st::Value& b, const std::string& path, bool in_array) {
  // in_array says that a stands somewhere inside an inline value, where no [header] can be
  // written. Only there may a Table come back as an InlineTable; any other change of kind is a
  // difference.
  const bool table_in_array = in_array && a.kind == st::Kind::Table && b.kind == st::Kind::InlineTable;
  if (a.kind != b.kind && !table_in_array) return path + ": kind changed";
  if (a.is_table_like()) {
    // Builds the order the writer must produce: first the entries that are not sections, then the
    // sections, each group in its original order. Entries t (a table), x, y are expected back as
    // x, y, t, because a key line placed after [t] would belong to t.
    std::vector<const st::Entry*> order;
    const auto is_section = [&](const st::Entry& e) {
      return a.kind == st::Kind::Table && !in_array &&
             (e.value.kind == st::Kind::Table || e.value.kind == st::Kind::ArrayOfTables);
    };
    for (const auto& e : a.entries)
      if (!is_section(e)) order.push_back(&e);
    for (const auto& e : a.entries)
      if (is_section(e)) order.push_back(&e);
    if (order.size() != b.entries.size()) return path + ": entry count changed";
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (order[i]->key != b.entries[i].key) return path + ": entry " + std::to_string(i) + " is " + b.entries[i].key;
      // Once inside an array or an inline table, everything deeper is inline as well, so the flag
      // is passed down and never cleared.
      const bool inline_context = in_array || a.kind == st::Kind::InlineTable;
      if (auto d = tree_difference(order[i]->value, b.entries[i].value, path + "." + order[i]->key, inline_context);
          !d.empty())
        return d;
    }
    return "";
  }
  if (a.is_array_like()) {
    if (a.items.size() != b.items.size()) return path + ": item count changed";
    // An array of tables hands in_array on unchanged, since its elements have [[header]] sections
    // of their own; a plain array sets it for its items.
    for (std::size_t i = 0; i < a.items.size(); ++i)
      if (auto d = tree_difference(a.items[i], b.items[i], path + "[" + std::to_string(i) + "]",
                                   a.kind == st::Kind::Array || in_array);
          !d.empty())
        return d;
    return "";
  }
  // The tagged form covers the type, the date-time kind and the value in one comparison. Floats
  // are compared as text here, so 0.0 and -0.0 count as different, whereas difference() treats
  // them as equal.
  return tagged(a) == tagged(b) || (a.kind == st::Kind::Float && std::isnan(a.floating) && std::isnan(b.floating))
             ? ""
             : path + ": value changed";
}

// ---- valid cases --------------------------------------------------------

class TomlCorpusValid : public testing::TestWithParam<Case> {};

// Checks the reader against the corpus JSON, then sends the tree through the writer and the reader
// again. Each step uses the result of the one before, hence the ASSERTs on the parse and write
// results and EXPECTs for the comparisons.
TEST_P(TomlCorpusValid, ReadsExpectedTreeAndWritesItBack) {
  const std::string text = read_file(GetParam().path);
  // A copy, because replace_extension changes the path it is called on.
  fs::path expected_path = GetParam().path;
  const json expected = json::parse(read_file(expected_path.replace_extension(".json")));

  auto doc = st::parse(text, corpus_options());
  ASSERT_TRUE(doc) << doc.error().message << " at " << doc.error().span.start;
  EXPECT_EQ(doc->text, text);
  // The root has no text of its own, so its span is expected to be empty at offset 0 whatever the
  // document holds.
  EXPECT_EQ(doc->root.span, (st::Span{0, 0}));
  EXPECT_EQ(difference(expected, tagged(doc->root), "", false), "");

  auto written = st::write(doc->root);
  ASSERT_TRUE(written) << written.error().message;
  auto again = st::parse(*written);
  ASSERT_TRUE(again) << again.error().message << "\n" << st::render_error(*written, again.error().span, "");
  // This comparison ignores the order of entries and the kind of table; the next one checks those
  // against the first tree.
  EXPECT_EQ(difference(expected, tagged(again->root), "", false), "") << *written;
  EXPECT_EQ(tree_difference(doc->root, again->root, "", false), "") << *written;
  // The first write has already moved the sections behind the key lines, so writing the tree read
  // back from it must give the same bytes.
  auto twice = st::write(again->root);
  ASSERT_TRUE(twice);
  EXPECT_EQ(*twice, *written) << "writing is not stable";
}

INSTANTIATE_TEST_SUITE_P(Corpus, TomlCorpusValid, testing::ValuesIn(corpus("valid")), case_name);

// ---- invalid cases ------------------------------------------------------

class TomlCorpusInvalid : public testing::TestWithParam<Case> {};

// The corpus gives no expected message or position for our reader, so only their form is checked:
// a message that is not empty, and a span that is ordered and lies within the text.
TEST_P(TomlCorpusInvalid, IsRefused) {
  const std::string text = read_file(GetParam().path);
  auto doc = st::parse(text, corpus_options());
  ASSERT_FALSE(doc) << "accepted: " << text;
  EXPECT_FALSE(doc.error().message.empty());
  EXPECT_LE(doc.error().span.start, doc.error().span.end);
  // The end may equal the size of the text, as for an error found at the end of input.
  EXPECT_LE(doc.error().span.end, text.size());
  EXPECT_TRUE(st::render_error(text, doc.error().span, doc.error().message).starts_with("TOML parse error at line "));
}

INSTANTIATE_TEST_SUITE_P(Corpus, TomlCorpusInvalid, testing::ValuesIn(corpus("invalid")), case_name);

// ---- positions against toml++ ------------------------------------------

struct Mismatch {
  std::string where;
  // Both positions stay value-initialised when the trees differ in shape; the explanation is then
  // in the where text.
  st::LineColumn ours;
  ::toml::source_position theirs;
};

// Walks our tree and looks up the counterpart of each node in the toml++ tree. Differences are
// collected in out instead of ending the walk, and compared counts the positions checked so that
// the caller can tell a clean result from an empty one.
void compare_positions(const std::string& text, const st::Value& ours, const ::toml::node& theirs,
                       const std::string& path, std::vector<Mismatch>& out, std::size_t& compared) {
  const auto check = [&](const std::string& where, std::size_t offset, const ::toml::source_position& pos) {
    ++compared;
    // Our spans are byte offsets, while toml++ reports line and column, so the offset is converted
    // first. Only the start of a span is compared.
    const auto lc = st::line_column(text, offset);
    if (lc.line != pos.line || lc.column != pos.column) out.push_back({where, lc, pos});
  };
  if (ours.is_table_like()) {
    const auto* table = theirs.as_table();
    if (!table) return out.push_back({path + " (not a table in toml++)", {}, {}});
    for (const auto& e : ours.entries) {
      auto it = table->find(e.key);
      if (it == table->end()) {
        out.push_back({path + "." + e.key + " (missing in toml++)", {}, {}});
        continue;
      }
      // Spans are optional; a key or value without one is left out of the comparison, but the walk
      // still goes on into its children.
      if (e.key_span) check("key " + path + "." + e.key, e.key_span->start, it->first.source().begin);
      if (e.value.span) check("value " + path + "." + e.key, e.value.span->start, it->second.source().begin);
      compare_positions(text, e.value, it->second, path + "." + e.key, out, compared);
    }
  } else if (ours.is_array_like()) {
    const auto* array = theirs.as_array();
    // The sizes must agree before the loop, which uses the same index on both arrays.
    if (!array || array->size() != ours.items.size()) return out.push_back({path + " (array differs)", {}, {}});
    for (std::size_t i = 0; i < ours.items.size(); ++i) {
      const std::string where = path + "[" + std::to_string(i) + "]";
      if (ours.items[i].span) check("value " + where, ours.items[i].span->start, (*array)[i].source().begin);
      compare_positions(text, ours.items[i], (*array)[i], where, out, compared);
    }
  }
}

class TomlCorpusPositions : public testing::TestWithParam<Case> {};

// Our reader must accept the document before toml++ is asked, so a refusal by toml++ skips the
// case without hiding a failure of ours.
TEST_P(TomlCorpusPositions, AgreeWithTomlPlusPlus) {
  const std::string text = read_file(GetParam().path);
  auto doc = st::parse(text, corpus_options());
  ASSERT_TRUE(doc);
  ::toml::table theirs;
  try {
    theirs = ::toml::parse(text);
  } catch (const ::toml::parse_error& e) {
    GTEST_SKIP() << "toml++ refuses this case: " << e.description();
  }
  std::vector<Mismatch> mismatches;
  std::size_t compared = 0;
  compare_positions(text, doc->root, theirs, "", mismatches, compared);
  // Guards against passing without any work: a document with entries must yield at least one
  // compared position, and an empty document none.
  EXPECT_EQ(compared == 0, doc->root.entries.empty()) << "nothing was compared";
  for (const auto& m : mismatches)
    ADD_FAILURE() << m.where << ": ours " << m.ours.line << ":" << m.ours.column << ", toml++ " << m.theirs.line
                  << ":" << m.theirs.column;
}

INSTANTIATE_TEST_SUITE_P(Corpus, TomlCorpusPositions, testing::ValuesIn(corpus("valid")), case_name);

// ---- the writer's output read by tomllib -------------------------------

// Documents that stress the writer beyond the corpus; their expectation is
// the tree our reader makes of them.
const std::vector<std::string> kWriterCases = {
    // Strings that need escapes, or quote breaking in the multi-line form.
    R"(a = "x\n\"\"\"\""
b = """
q""\"""\"""""
c = "end\\\nnext\r\n\u0001\u007f\t\u00e9\b\f"
d = '''
'ends with quote'''''
e = "\n\n"
f = "\\\n"
)",
    // Arrays of tables inside arrays of tables, tables inside them, a table
    // inside an inline array, dotted keys inside inline tables, odd keys.
    R"([[a]]
x = 1
[a.t]
y = 2
[[a.b]]
z = 3
[[a.b.c]]
w = 4
[[a.b]]
[[a]]
[[a.b]]
v = [{ p.q = 1 }, [{}]]
[t]
in = { k.l.m = 1, n = { o = 2 }, e = {} }
[t.""]
[t.'a b'."#=\u00e4"]
k = 1
)",
    // Numbers and date-times in every form.
    R"(f = [1e23, 5e-324, 1.7976931348623157e308, -0.0, 1e-7, 123456789012345680000.0, inf, -inf, nan, 0.1]
i = [0x7FFFFFFFFFFFFFFF, -9223372036854775808, 0o17, 0b101, 1_000]
d = [1979-05-27T07:32:00Z, 1979-05-27t07:32:00.5z, 1979-05-27 07:32:00-07:30, 1979-05-27T00:32:00.999999,
     1979-05-27, 07:32:00, 00:32:00.123456]
)",
};

// Writes a file for every tree, runs Python once over the whole directory and then compares its
// answers. Starting the interpreter once per document would be far slower.
TEST(TomlCorpusRoundTrip, TomllibReadsWhatWeWrite) {
  const auto cases = corpus("valid");
  ASSERT_FALSE(cases.empty()) << "toml-test corpus not found at " << kCorpus;
  // The process id keeps test runs going on at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("velka-toml-roundtrip-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<std::pair<std::string, json>> expectations;
  std::vector<std::string> ids;
  // The ASSERT leaves only this lambda. As it comes before both appends, a failed write adds to
  // neither list, and expectations[i] and ids[i] keep describing the same document.
  const auto add = [&](const std::string& id, const st::Value& root, json expected) {
    auto written = st::write(root);
    ASSERT_TRUE(written) << id;
    char name[32];
    // The running number gives 0000.toml, 0001.toml and so on. The file name is also the key under
    // which the script's result is looked up.
    std::snprintf(name, sizeof name, "%04zu.toml", ids.size());
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before Python reads it.
    std::ofstream(dir / name, std::ios::binary) << *written;
    expectations.emplace_back(name, std::move(expected));
    ids.push_back(id);
  };
  for (const auto& c : cases) {
    auto doc = st::parse(read_file(c.path), corpus_options());
    ASSERT_TRUE(doc) << c.id;
    fs::path expected_path = c.path;
    // The expectation comes from the corpus JSON and not from our tree, so this also catches an
    // error that our reader and writer share.
    add(c.id, doc->root, json::parse(read_file(expected_path.replace_extension(".json"))));
  }
  for (std::size_t i = 0; i < kWriterCases.size(); ++i) {
    auto doc = st::parse(kWriterCases[i]);
    ASSERT_TRUE(doc) << kWriterCases[i] << "\n" << doc.error().message << " at " << doc.error().span.start;
    add("writer case " + std::to_string(i), doc->root, tagged(doc->root));
    // A failed write has already been reported by add; the empty text only lets the check continue
    // without touching a missing value.
    auto again = st::parse(st::write(doc->root).value_or(""));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(tree_difference(doc->root, again->root, "", false), "") << "writer case " << i;
  }
  // Random trees, compared as the tagged form of the tree itself.
  toml_test::RandomTree trees(7);
  // These trees reach the writer without passing through our reader, so a misreading cannot cover
  // up a writing error.
  for (int i = 0; i < 300; ++i) {
    const st::Value root = trees.table(0, st::Kind::Table);
    add("random tree " + std::to_string(i), root, tagged(root));
  }

  const std::string command =
      "python3 '" VELKA_SOURCE_DIR "/support/tests/toml_tagged_json.py' '" + dir.string() + "'";
  std::string output;
  // If the shell cannot be started, output stays empty and the check for a JSON object below
  // fails.
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[65536];
    // The pipe is read to its end before pclose, since a script still writing into a full pipe
    // would otherwise keep pclose waiting.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
    EXPECT_EQ(::pclose(p), 0);
  }
  // Done before the assertions that follow, because a failing ASSERT returns at once and would
  // leave the directory behind.
  fs::remove_all(dir);
  // With exceptions turned off, malformed output gives a discarded value, which is not an object,
  // so the next line fails and shows the raw output.
  const json results = json::parse(output, nullptr, false);
  ASSERT_TRUE(results.is_object()) << output;
  ASSERT_EQ(results.size(), ids.size());

  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto& [name, expected] = expectations[i];
    ASSERT_TRUE(results.contains(name)) << ids[i];
    const json& r = results[name];
    // The script answers for a file with either "error" or "ok". A refusal is recorded and the
    // loop moves on, so one run shows every document that tomllib rejects.
    if (r.contains("error")) {
      ADD_FAILURE() << ids[i] << ": tomllib refuses our text: " << r["error"].get<std::string>();
      continue;
    }
    // micro is true because Python holds six fraction digits: an expected .1234567 is cut to
    // .123456 on both sides before comparing.
    EXPECT_EQ(difference(expected, r["ok"], "", true), "") << ids[i];
  }
}

}  // namespace
