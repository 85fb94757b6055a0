// The Arduino globals scan against the host compiler: every corpus source
// is compiled with g++ and the data symbols that it defines are read with
// nm. Unmangled external symbols and _ZL-mangled internal ones are the
// variables of the global namespace; lower-case symbol types mark internal
// linkage.
//
// Where the scan deliberately differs from the compiler the corpus says so
// in lines of the form
//   // compiler-only: name ...   (the compiler defines it, the scan does not
//                                 report it: namespaces, extern "C" blocks,
//                                 declarators after a function declarator)
//   // scan-only: name ...       (the scan reports it, the compiler defines
//                                 nothing: declarations inside #if blocks)
//   // const-internal: name ...  (a const global: internal linkage in C++,
//                                 yet no static declaration; the ladder reads
//                                 it from the same translation unit)
//
// A second check reads clang's syntax tree of every source: its top-level
// variable definitions, their storage and their const and volatile
// qualifiers must be what the scan reports.
#include <velkac/names/globals_scan.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

namespace velkac {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

std::set<std::string> listed(const std::string& source, const std::string& marker) {
  std::set<std::string> out;
  std::istringstream in(source);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find("// " + marker + ":");
    if (at == std::string::npos) continue;
    std::istringstream words(line.substr(at + marker.size() + 4));
    for (std::string w; words >> w;) out.insert(w);
  }
  return out;
}

TEST(NamesGlobalsCorpus, ScanAgreesWithTheCompiler) {
  const fs::path corpus = VELKA_NAMES_CORPUS_DIR;
  const fs::path obj = fs::temp_directory_path() / ("velka-names-corpus-" + std::to_string(::getpid()) + ".o");
  int files = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    if (entry.path().extension() != ".ino") continue;
    ++files;
    const std::string source = read_file(entry.path());
    const std::string file = entry.path().filename().string();
    const std::string compile = "g++ -std=gnu++11 -O0 -w -c -x c++ -include " + (corpus / "prelude.h").string() + " " +
                                entry.path().string() + " -o " + obj.string() + " 2>&1 && echo COMPILED";
    const std::string log = run(compile);
    ASSERT_NE(log.find("COMPILED"), std::string::npos) << file << "\n" << log;

    // name -> external linkage
    std::map<std::string, bool> compiler;
    std::istringstream nm(run("nm " + obj.string()));
    for (std::string line; std::getline(nm, line);) {
      std::istringstream f(line);
      std::vector<std::string> parts;
      for (std::string p; f >> p;) parts.push_back(p);
      if (parts.size() != 3) continue;
      const char type = parts[1][0];
      if (std::string("BbDdRrCGgSsV").find(type) == std::string::npos) continue;
      std::string name = parts[2];
      // internal variables of the global namespace come as _ZL<length><name>
      if (name.starts_with("_ZL")) {
        std::size_t k = 3;
        std::size_t len = 0;
        while (k < name.size() && name[k] >= '0' && name[k] <= '9') len = len * 10 + static_cast<std::size_t>(name[k++] - '0');
        if (len == 0 || k + len != name.size()) continue;
        name = name.substr(k);
      }
      if (name.starts_with("_Z") || name.find('.') != std::string::npos) continue;
      compiler[name] = type >= 'A' && type <= 'Z';
    }

    const std::vector<Code> tabs = {Code{file, CodeLanguage::Ino, source}};
    const ArduinoGlobalsReport r = scan_arduino_globals(tabs);
    std::map<std::string, std::string> scan;  // name -> "var" or the skip reason
    for (const auto& v : r.vars) scan[v.name] = "var";
    for (const auto& s : r.skipped)
      if (s.name) scan[*s.name] = std::string(skip_reason_text(s.reason));
    const auto compiler_only = listed(source, "compiler-only");
    const auto scan_only = listed(source, "scan-only");
    const auto const_internal = listed(source, "const-internal");

    for (const auto& [name, external] : compiler) {
      if (compiler_only.contains(name)) {
        EXPECT_FALSE(scan.contains(name)) << file << ": " << name << " listed as compiler-only";
        continue;
      }
      if (!scan.contains(name)) {
        ADD_FAILURE() << file << ": the compiler defines " << name;
        continue;
      }
      // internal linkage is a static declaration; external ones are never reported static
      if (const_internal.contains(name)) {
        EXPECT_FALSE(external) << file << ": " << name << " listed as const-internal";
        EXPECT_NE(scan[name], "static") << file << ": " << name;
      } else {
        EXPECT_EQ(scan[name] == "static", !external) << file << ": " << name << " " << scan[name];
      }
    }
    for (const auto& [name, what] : scan) {
      if (compiler.contains(name)) continue;
      EXPECT_TRUE(scan_only.contains(name)) << file << ": the scan reports " << name << " (" << what << ")";
    }
    for (const auto& v : r.vars)
      if (compiler.contains(v.name)) {
        EXPECT_TRUE(compiler[v.name] || const_internal.contains(v.name))
            << file << ": usable " << v.name << " has internal linkage";
      }
  }
  EXPECT_GE(files, 2);
  std::error_code ec;
  fs::remove(obj, ec);
}

// One top-level variable definition of clang's syntax tree.
struct ClangVar {
  bool is_static = false;
  std::string type;  // as clang prints it, e.g. "volatile int *const"
};

// The top-level variable definitions of `file` (extern declarations
// define nothing and are left out, as the linker's view leaves them out).
// The text dump names a file only where it changes, so the current file is
// carried from line to line.
std::map<std::string, ClangVar> clang_globals(const std::string& dump, const std::string& file) {
  static const std::regex location(R"(([^\s<>,:]+):\d+:\d+)");
  static const std::regex var_line(R"(^[|`]-VarDecl 0x[0-9a-f]+ <([^>]*)> (?:col|line):[0-9:]+ (?:used |referenced )?([A-Za-z_][A-Za-z0-9_]*) '([^']*)'(.*)$)");
  std::map<std::string, ClangVar> out;
  std::string current;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, var_line)) {
      std::smatch first;
      const std::string range = m[1];
      std::string decl_file = current;
      if (std::regex_search(range, first, location) && first.position(0) == 0 && first[1] != "line") {
        decl_file = first[1];
      }
      const std::string tail = m[4];
      if (decl_file == file && tail.find(" extern") == std::string::npos) {
        out[m[2]] = ClangVar{tail.find(" static") != std::string::npos, m[3]};
      }
    }
    for (std::sregex_iterator it(line.begin(), line.end(), location), end; it != end; ++it) {
      const std::string name = (*it)[1];
      if (name != "line" && name != "col") current = name;
    }
  }
  return out;
}

// Whether a type without pointers carries the qualifier.
bool top_level_qualifier(const std::string& type, const std::string& word) {
  return type.starts_with(word + " ") || type.find(" " + word + " ") != std::string::npos;
}

TEST(NamesGlobalsCorpus, ScanAgreesWithClangsSyntaxTree) {
  const fs::path corpus = VELKA_NAMES_CORPUS_DIR;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    if (entry.path().extension() != ".ino") continue;
    ++files;
    const std::string source = read_file(entry.path());
    const std::string file = entry.path().filename().string();
    const std::string dump = run("cd " + corpus.string() + " && clang++ -std=gnu++11 -fsyntax-only -w -x c++ -include prelude.h " +
                                 file + " -Xclang -ast-dump -fno-color-diagnostics 2>&1");
    const auto clang = clang_globals(dump, file);
    ASSERT_GE(clang.size(), 10u) << file << "\n" << dump.substr(0, 2000);

    const std::vector<Code> tabs = {Code{file, CodeLanguage::Ino, source}};
    const ArduinoGlobalsReport r = scan_arduino_globals(tabs);
    std::map<std::string, const ArduinoGlobal*> vars;
    std::map<std::string, SkipReason> skipped;
    for (const auto& v : r.vars) vars[v.name] = &v;
    for (const auto& k : r.skipped)
      if (k.name) skipped[*k.name] = k.reason;
    const auto compiler_only = listed(source, "compiler-only");
    const auto scan_only = listed(source, "scan-only");

    for (const auto& [name, var] : clang) {
      const bool reported = vars.contains(name) || skipped.contains(name);
      if (compiler_only.contains(name)) {
        EXPECT_FALSE(reported) << file << ": " << name << " listed as compiler-only";
        continue;
      }
      if (!reported) {
        ADD_FAILURE() << file << ": clang sees the global " << name << " '" << var.type << "'";
        continue;
      }
      const bool scan_static = skipped.contains(name) && skipped[name] == SkipReason::Static;
      EXPECT_EQ(scan_static, var.is_static) << file << ": " << name;
      // Qualifiers of the object itself; pointers and references are no
      // ladder operands, and their qualifiers belong to what they point at.
      const auto it = vars.find(name);
      if (it != vars.end() && var.type.find_first_of("*&") == std::string::npos) {
        EXPECT_EQ(it->second->is_const, top_level_qualifier(var.type, "const")) << file << ": " << name << " '" << var.type << "'";
        EXPECT_EQ(it->second->is_volatile, top_level_qualifier(var.type, "volatile"))
            << file << ": " << name << " '" << var.type << "'";
      }
    }
    for (const auto& name : [&] {
           std::set<std::string> all;
           for (const auto& [n, _] : vars) all.insert(n);
           for (const auto& [n, _] : skipped) all.insert(n);
           return all;
         }()) {
      if (clang.contains(name)) continue;
      EXPECT_TRUE(scan_only.contains(name)) << file << ": the scan reports " << name << ", clang defines no such global";
    }
  }
  EXPECT_GE(files, 2);
}

}  // namespace
}  // namespace velkac
