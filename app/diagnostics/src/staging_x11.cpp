// The X11 side of the screenshot, apart from the project headers (Xlib's
// macros collide with their names).
#include <velka/diagnostics/staging.hpp>

#include <algorithm>
#include <memory>
#include <optional>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velka::diagnostics {

namespace {

// Takes the screenshot over Xlib: the visible part of the topmost window whose title contains this
// text, or the whole default screen when that fails. capture_studio_image opens the display and
// swaps the error handler, capture_window finds and clips the window, and image_of converts the
// pixels to RGBA. Errors are gathered in the global g_x_errors, so an image is accepted only if
// the count is still zero after its capture.
constexpr const char* kTitle = "VELKA Studio";

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// Xlib reports errors through a process-wide handler that ends the
// program; while we capture, errors are only counted.
int g_x_errors = 0;
// Xlib ignores the returned value. Returning at all is what keeps the program running, for
// instance when a window closes between being listed and being read.
int count_x_error(Display*, XErrorEvent*) {
  ++g_x_errors;
  return 0;
}

// Prefers the UTF-8 title that modern window managers use and falls back to the older WM_NAME. No
// value means the window has no title at all, which titled() treats differently from a title that
// does not match.
std::optional<std::string> window_title(Display* display, Window window) {
  // True asks for an existing atom only. If nobody has created it, no window can carry the
  // property, and the request is skipped.
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", True);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", True);
  if (net_wm_name != None && utf8 != None) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so up to 16384 bytes of title are read.
    if (XGetWindowProperty(display, window, net_wm_name, 0, 4096, False, utf8, &type, &format, &items, &after, &data) ==
            Success &&
        data != nullptr) {
      std::string title(reinterpret_cast<char*>(data), items);
      XFree(data);
      // The type is checked after XFree because the buffer has to be released whether or not the
      // property is UTF-8.
      if (type == utf8) return title;
    }
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) != 0 && name != nullptr) {
    std::string title(name);
    XFree(name);
    return title;
  }
  return std::nullopt;
}

// The window under a top-level one (its frame, with a window manager) that
// carries the title.
std::optional<Window> titled(Display* display, Window window, int depth) {
  if (auto title = window_title(display, window)) {
    if (title->find(kTitle) != std::string::npos) return window;
    // A window with another title ends this branch; its children are not searched. Only untitled
    // windows, such as frames, are looked into.
    return std::nullopt;
  }
  // Titles are read down to three levels below the top-level window, which bounds the number of
  // server requests.
  if (depth >= 3) return std::nullopt;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<Window> found;
  // Children are listed bottom first, so counting down tries the uppermost one first.
  for (unsigned i = count; i-- > 0 && !found;) found = titled(display, children[i], depth + 1);
  if (children != nullptr) XFree(children);
  return found;
}

std::optional<Image> image_of(Display* display, Drawable drawable, int x, int y, unsigned width, unsigned height) {
  XImage* raw = XGetImage(display, drawable, x, y, width, height, AllPlanes, ZPixmap);
  // Waits until the server has handled the requests so far, so their errors are counted before the
  // caller looks at g_x_errors.
  XSync(display, False);
  if (raw == nullptr) return std::nullopt;
  auto destroy = [](XImage* image) { XDestroyImage(image); };
  std::unique_ptr<XImage, decltype(destroy)> ximage(raw, destroy);
  // Counts the zero bits below a colour mask: 0xFF0000 gives 16. An empty mask gives 0, and the
  // test for it keeps the loop from running forever.
  auto shift_of = [](unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
      mask >>= 1;
      ++shift;
    }
    return shift;
  };
  // Stretches a channel of any width to 0..255. With mask 0xF800 the shift is 11 and the maximum
  // 31, so 31 becomes 255 and 16 becomes 131. An empty mask gives 0 instead of a division by zero.
  auto scale = [](unsigned long value, unsigned long mask, int shift) -> std::uint8_t {
    const unsigned long max = mask >> shift;
    if (max == 0) return 0;
    return static_cast<std::uint8_t>(((value & mask) >> shift) * 255 / max);
  };
  const int rs = shift_of(raw->red_mask), gs = shift_of(raw->green_mask), bs = shift_of(raw->blue_mask);
  Image image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  for (unsigned row = 0; row < height; ++row) {
    for (unsigned col = 0; col < width; ++col) {
      const unsigned long pixel = XGetPixel(raw, static_cast<int>(col), static_cast<int>(row));
      std::uint8_t* out = &image.rgba[(static_cast<std::size_t>(row) * width + col) * 4];
      out[0] = scale(pixel, raw->red_mask, rs);
      out[1] = scale(pixel, raw->green_mask, gs);
      out[2] = scale(pixel, raw->blue_mask, bs);
      // The alpha byte is set to opaque, since the three masks describe colour only.
      out[3] = 255;
    }
  }
  return image;
}

std::optional<Image> capture_window(Display* display) {
  const Window root = DefaultRootWindow(display);
  Window root_back = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, root, &root_back, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<Window> match;
  // Top-level windows come bottom first; the topmost is tried first.
  for (unsigned i = count; i-- > 0 && !match;) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) == 0) continue;
    // The contents of an unmapped or hidden window cannot be read with XGetImage, so such windows
    // are passed over before their titles are queried.
    if (attributes.map_state != IsViewable || attributes.width <= 0 || attributes.height <= 0) continue;
    match = titled(display, children[i], 0);
  }
  if (children != nullptr) XFree(children);
  if (!match) return std::nullopt;
  XWindowAttributes attributes{};
  // Asked again because the match may be a child of the listed window, with its own size.
  if (XGetWindowAttributes(display, *match, &attributes) == 0) return std::nullopt;
  // Cut to the part of the window that lies on the screen.
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(display, *match, root, 0, 0, &x, &y, &child);
  const int screen_w = DisplayWidth(display, DefaultScreen(display));
  const int screen_h = DisplayHeight(display, DefaultScreen(display));
  // The limits are in window coordinates, as XGetImage expects, and it refuses areas off the
  // screen. A window 800 wide at x = -50 is read from column 50 to 800; at x = 1500 on a 1920 wide
  // screen, from 0 to 420.
  const int left = std::max(0, -x), top = std::max(0, -y);
  const int right = std::min(attributes.width, screen_w - x), bottom = std::min(attributes.height, screen_h - y);
  if (right <= left || bottom <= top) return std::nullopt;
  return image_of(display, *match, left, top, static_cast<unsigned>(right - left), static_cast<unsigned>(bottom - top));
}

}  // namespace

std::expected<Image, std::string> capture_studio_image() {
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) return std::unexpected("모니터 열거 실패: no X display can be opened");
  // The handler belongs to the whole process, so the old one is kept and put back before
  // returning.
  auto* previous = XSetErrorHandler(count_x_error);
  g_x_errors = 0;
  std::optional<Image> image = capture_window(display.get());
  std::expected<Image, std::string> result = std::unexpected(std::string("사용 가능한 모니터가 없음"));
  // An image read while errors were counted is discarded, and the capture falls through to the
  // whole screen.
  if (image && g_x_errors == 0) {
    result = std::move(*image);
  } else if (ScreenCount(display.get()) <= 0) {
    result = std::unexpected(std::string("사용 가능한 모니터가 없음"));
  } else {
    // The primary monitor: the default screen's whole area.
    g_x_errors = 0;
    // The count was cleared just above so that errors from the window attempt do not spoil this
    // second one.
    const int screen = DefaultScreen(display.get());
    auto whole = image_of(display.get(), RootWindow(display.get(), screen), 0, 0,
                          static_cast<unsigned>(DisplayWidth(display.get(), screen)),
                          static_cast<unsigned>(DisplayHeight(display.get(), screen)));
    if (whole && g_x_errors == 0) {
      result = std::move(*whole);
    } else {
      result = std::unexpected(std::string("모니터 캡처 실패: the screen's image cannot be read"));
    }
  }
  XSetErrorHandler(previous);
  return result;
}

}  // namespace velka::diagnostics
