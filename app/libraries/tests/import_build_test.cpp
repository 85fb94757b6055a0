// Libraries imported from a ZIP archive, a folder and loose files are found
// by the real build: arduino-builder preprocesses a sketch that includes
// all three from the user library folder.
#include <gtest/gtest.h>

#include <velka/libraries/import.hpp>

#include "scratch.hpp"

namespace velka::libraries {
namespace {

using testing::Scratch;
namespace fs = std::filesystem;

// Returns the raw status of std::system, where 0 means success. Output and errors both go to
// <build>.out in the work folder, which the caller prints when a run fails. Paths are wrapped in
// single quotes for the shell, so a path that contains a single quote would break the command. The
// build name gives each run its own build folder, so the second run cannot reuse results of the
// first.
int preprocess(const fs::path& work, const fs::path& libraries, const fs::path& sketch, const std::string& build) {
  fs::create_directories(work / "tools");
  fs::create_directories(work / build);
  const std::string command = "arduino-builder -preprocess -hardware /usr/share/arduino/hardware -hardware /usr/share/arduino-builder"
                              " -tools '" + (work / "tools").string() + "' -libraries '" + libraries.string() +
                              "' -fqbn arduino:avr:uno -build-path '" + (work / build).string() +
                              "' -prefs compiler.cpp.extra_flags=-DDECIMAL_DIG=__DECIMAL_DIG__ '" + sketch.string() +
                              "' > '" + (work / (build + ".out")).string() + "' 2>&1";
  return std::system(command.c_str());
}

// Runs the same sketch before and after the imports. The failing first run shows that the three
// headers are not available from somewhere else, so the later success must come from the imported
// libraries.
TEST(ImportedLibraries, AreFoundByArduinoBuilder) {
  Scratch dir;
  const fs::path config = dir.path() / "config";
  const fs::path data = dir.path() / "data";
  const fs::path library = data / "arduino-user" / "libraries";
  const fs::path sketch = dir.path() / "sketch" / "sketch.ino";
  testing::write(sketch,
                 "#include <Zipped.h>\n#include <Foldered.h>\n#include <Loose.h>\n"
                 "void setup() { zipped(); foldered(); loose(); }\nvoid loop() {}\n");
  // Nothing imported yet: the sketch does not preprocess.
  fs::create_directories(library);
  ASSERT_NE(preprocess(dir.path(), library, sketch, "before"), 0);

  // A ZIP archive in the library layout of the Arduino tools.
  const std::string script =
      "import zipfile,sys\n"
      "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z:\n"
      "  z.writestr('Zipped-1.0/library.properties','name=Zipped\\nversion=1.0\\nauthor=a\\nmaintainer=a\\nsentence=s\\n"
      "paragraph=p\\ncategory=Other\\nurl=http://example.invalid\\narchitectures=*\\n')\n"
      "  z.writestr('Zipped-1.0/src/Zipped.h','inline int zipped() { return 1; }\\n')\n";
  testing::write(dir.path() / "make_zip.py", script);
  // VELKA_PYTHON3 has to be defined by the build as a string with the path of the interpreter. The
  // script receives the archive path as sys.argv[1].
  const std::string make = std::string("'") + VELKA_PYTHON3 + "' '" + (dir.path() / "make_zip.py").string() + "' '" +
                           (dir.path() / "Zipped-1.0.zip").string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  testing::write(dir.path() / "picked" / "Foldered" / "Foldered.h", "inline int foldered() { return 2; }\n");
  // The header and its source start in different folders. The import has to bring them together,
  // since Loose.cpp includes "Loose.h" by its bare name.
  testing::write(dir.path() / "a" / "Loose.h", "int loose();\n");
  testing::write(dir.path() / "b" / "Loose.cpp", "#include \"Loose.h\"\nint loose() { return 3; }\n");

  // The installed names are Zipped-1.0, Foldered and Loose. The last is passed explicitly, because
  // loose files have no folder to take a name from.
  const std::vector<ImportSource> sources = {
      ZipSource{(dir.path() / "Zipped-1.0.zip").string()},
      FolderSource{(dir.path() / "picked" / "Foldered").string()},
      FilesSource{{(dir.path() / "a" / "Loose.h").string(), (dir.path() / "b" / "Loose.cpp").string()}, "Loose"},
  };
  for (const auto& source : sources) {
    // Success takes two checks: the expected must hold a result, and its ok flag must be set,
    // because a refusal such as a missing header also arrives as a result.
    auto result = import_library(config, data, source, false);
    ASSERT_TRUE(result && result->ok) << (result ? result->log : result.error());
  }
  ASSERT_EQ(preprocess(dir.path(), library, sketch, "after"), 0) << testing::read(dir.path() / "after.out");
  const std::string includes = testing::read(dir.path() / "after" / "includes.cache");
  // A zero status alone would not tell where the headers came from, so the installed path of each
  // library must also appear in the cache of resolved includes.
  for (const char* name : {"Zipped-1.0", "Foldered", "Loose"}) {
    EXPECT_NE(includes.find((library / name).string()), std::string::npos) << name << " in " << includes;
  }
}

}  // namespace
}  // namespace velka::libraries
