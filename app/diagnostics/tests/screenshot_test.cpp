// The screenshot under a private Xvfb: the window titled "VELKA Studio" at
// the size xwininfo reports, read back as PNG; the screen when there is no
// such window.
#include <unistd.h>

#include <gtest/gtest.h>
#include <png.h>

#include <velka/diagnostics/staging.hpp>
#include <velka/platform/process.hpp>

#include "test_support.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velka::diagnostics {
namespace {

using testing::Scratch;

// Runs the screenshot code against a real X server that each fixture test starts for itself. SetUp
// launches Xvfb, learns its display number and points DISPLAY at it, which is how the capture code
// finds the server. Tests then map coloured windows and compare the captured size and pixels with
// what was drawn. TearDown also runs after a failed SetUp, so it checks what was actually opened,
// and it closes the display connection before ending the server.
class Xvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SpawnRequest request;
    // With -displayfd 1 the server picks a free display itself and writes the number and a newline
    // to its standard output. The read below therefore also waits until the server is ready.
    request.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"};
    auto child = platform::spawn_in_new_group(request);
    ASSERT_TRUE(child) << (child ? "" : child.error());
    server_ = std::move(*child);
    std::string number;
    char c = 0;
    while (::read(server_->out.get(), &c, 1) == 1 && c != '\n') number += c;
    ASSERT_FALSE(number.empty()) << "Xvfb gave no display";
    display_name_ = ":" + number;
    ::setenv("DISPLAY", display_name_.c_str(), 1);
    display_ = XOpenDisplay(display_name_.c_str());
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
    ::unsetenv("DISPLAY");
    if (server_) {
      (void)platform::terminate_group(server_->pid, std::chrono::milliseconds(2000));
      (void)platform::wait_for_exit(server_->pid);
    }
  }

  // A mapped window of one colour, with its title.
  Window window(const char* title, int x, int y, unsigned w, unsigned h, unsigned long colour) {
    const int screen = DefaultScreen(display_);
    Window win = XCreateSimpleWindow(display_, RootWindow(display_, screen), x, y, w, h, 0, 0, colour);
    XStoreName(display_, win, title);
    // Events must be selected before the window is mapped; otherwise the first Expose could be
    // missed and the loop below would wait without end.
    XSelectInput(display_, win, ExposureMask | StructureNotifyMask);
    XMapWindow(display_, win);
    for (;;) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == Expose) break;
    }
    // Waits until the server has processed the requests sent so far, so the capture, which uses
    // its own connection, sees the window.
    XSync(display_, False);
    return win;
  }

  std::optional<platform::Child> server_;
  std::string display_name_;
  Display* display_ = nullptr;
};

struct Png {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

std::optional<Png> read_png(const fs::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, file.c_str()) == 0) return std::nullopt;
  // The format has to be set before PNG_IMAGE_SIZE is used, because the buffer size depends on the
  // four channels chosen here.
  image.format = PNG_FORMAT_RGBA;
  Png out{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) return std::nullopt;
  return out;
}

// "Width: 321" and "Height: 123" of xwininfo for the titled window.
std::pair<int, int> xwininfo_size(const std::string& display) {
  const std::string out = testing::run_output("xwininfo -display " + display + " -name 'VELKA Studio 2'");
  auto value = [&](const std::string& key) {
    // A missing key gives -1, which no captured image can match.
    const auto at = out.find(key);
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + key.size());
  };
  return {value("Width: "), value("Height: ")};
}

TEST_F(Xvfb, CapturesTheStudioWindowAtItsSize) {
  // Covers the whole screen and is mapped first, so the titled window lies on top of it and a
  // wrong choice shows in both size and colour.
  window("Other program", 0, 0, 640, 480, 0x0000ff);
  window("VELKA Studio 2", 40, 30, 321, 123, 0xff8000);
  Scratch scratch;
  auto staged = stage_screenshot(scratch.path());
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(staged->parent_path(), scratch.path() / "outbox-staging" / std::to_string(::getpid()));
  EXPECT_TRUE(staged->filename().string().starts_with("shot-"));
  auto png = read_png(*staged);
  ASSERT_TRUE(png);
  const auto [w, h] = xwininfo_size(display_name_);
  EXPECT_EQ(png->width, w);
  EXPECT_EQ(png->height, h);
  EXPECT_EQ(w, 321);
  // The window's own colour, not the one of the window below.
  EXPECT_EQ(png->rgba[0], 0xff);
  EXPECT_EQ(png->rgba[1], 0x80);
  EXPECT_EQ(png->rgba[2], 0x00);
  EXPECT_EQ(png->rgba[3], 0xff);
  // A second call makes another file.
  auto again = stage_screenshot(scratch.path());
  ASSERT_TRUE(again);
  // Both calls come from the same process and share its staging folder, so the file names
  // themselves must differ.
  EXPECT_NE(*again, *staged);
}

TEST_F(Xvfb, FallsBackToTheScreenWhenNoTitleMatches) {
  window("velka studio", 10, 10, 100, 100, 0x00ff00);  // another letter case
  auto image = capture_studio_image();
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 640);
  EXPECT_EQ(image->height, 480);
  // Byte offset of pixel (50, 50) in a 640-wide RGBA image: 32,050 pixels times 4 is 128,200. The
  // point lies inside the green window, so the next byte, green, is 0xff.
  const std::size_t inside = (50 * 640 + 50) * 4;
  EXPECT_EQ(image->rgba[inside + 1], 0xff);
}

TEST(Screenshot, NoDisplayIsAClearError) {
  const char* saved = std::getenv("DISPLAY");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string keep = saved ? saved : "";
  ::setenv("DISPLAY", ":99999", 1);
  auto image = capture_studio_image();
  // The old value is restored before the assertions, since a failed ASSERT leaves the function at
  // once.
  if (saved) {
    ::setenv("DISPLAY", keep.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
  ASSERT_FALSE(image);
  EXPECT_TRUE(image.error().starts_with("모니터 열거 실패: ")) << image.error();
}

}  // namespace
}  // namespace velka::diagnostics
