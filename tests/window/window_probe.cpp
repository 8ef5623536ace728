// Drives the program's window from outside as a desktop would, for the window
// check: resizes it, looks at its pixels, and closes it with the close button's
// message.
//
//   window_probe STEP...  for each step in turn, then close the window:
//     WxH                 resize, then wait until the window shows the
//                         picture 4:3 in the middle with black bars around it;
//     title=TEXT          wait until the window's title is TEXT;
//     touch=PATH          create the file PATH (to tell a test's host to go on).
// Exit code 0 when every size looked right, 1 when one did not, 2 when there
// is no display or no window.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
constexpr auto kPatience = 5s;

// The window whose title begins with name.
Window FindByName(Display* d, Window w, const char* name) {
  char* title = nullptr;
  if (XFetchName(d, w, &title) && title) {
    const bool match = std::strncmp(title, name, std::strlen(name)) == 0;
    XFree(title);
    if (match) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) found = FindByName(d, children[i], name);
  if (children) XFree(children);
  return found;
}

struct Rect {
  int x, y, w, h;
};

// The window's own rule: the largest 4:3 rectangle, centred.
Rect PictureRect(int outW, int outH) {
  int w = outW, h = outW * 3 / 4;
  if (h > outH) {
    h = outH;
    w = outH * 4 / 3;
  }
  return Rect{(outW - w) / 2, (outH - h) / 2, w, h};
}

// Empty when the window shows a w x h picture with black bars; else what is wrong.
std::string Look(Display* d, Window win, int w, int h) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, win, &a)) return "no attributes";
  if (a.width != w || a.height != h)
    return "size " + std::to_string(a.width) + "x" + std::to_string(a.height);
  struct ImageDeleter {
    void operator()(XImage* image) const { XDestroyImage(image); }
  };
  std::unique_ptr<XImage, ImageDeleter> image(XGetImage(d, win, 0, 0, w, h, AllPlanes, ZPixmap));
  if (!image) return "no image";
  const Rect pic = PictureRect(w, h);
  bool pictureShown = false;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned long rgb = XGetPixel(image.get(), x, y) & 0xFFFFFF;
      const bool inside = x >= pic.x && x < pic.x + pic.w && y >= pic.y && y < pic.y + pic.h;
      if (inside) {
        pictureShown |= rgb != 0;
      } else if (rgb != 0) {
        char where[96];
        std::snprintf(where, sizeof where, "bar pixel (%d,%d) is %06lx, not black", x, y, rgb);
        return where;
      }
    }
  }
  return pictureShown ? "" : "no picture";
}

}  // namespace

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "window_probe: no display\n");
    return 2;
  }
  Window win = 0;
  for (auto end = std::chrono::steady_clock::now() + kPatience;
       !win && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms))
    win = FindByName(d, DefaultRootWindow(d), "TAVO-TERM");
  if (!win) {
    std::fprintf(stderr, "window_probe: no window\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc && status == 0; ++i) {
    const std::string step = argv[i];
    if (step.rfind("touch=", 0) == 0) {
      if (std::FILE* f = std::fopen(step.c_str() + 6, "w")) std::fclose(f);
      continue;
    }
    if (step.rfind("title=", 0) == 0) {
      const std::string want = step.substr(6);
      std::string seen;
      for (auto end = std::chrono::steady_clock::now() + kPatience;
           seen != want && std::chrono::steady_clock::now() < end;
           std::this_thread::sleep_for(20ms)) {
        char* title = nullptr;
        seen.clear();
        if (XFetchName(d, win, &title) && title) {
          seen = title;
          XFree(title);
        }
      }
      if (seen != want) {
        std::fprintf(stderr, "window_probe: the title is \"%s\", not \"%s\"\n", seen.c_str(),
                     want.c_str());
        status = 1;
      }
      continue;
    }
    int w = 0, h = 0;
    if (std::sscanf(argv[i], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) {
      std::fprintf(stderr, "window_probe: bad size %s\n", argv[i]);
      return 2;
    }
    XMoveResizeWindow(d, win, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XSync(d, False);
    std::string wrong;
    for (auto end = std::chrono::steady_clock::now() + kPatience;;
         std::this_thread::sleep_for(50ms)) {
      wrong = Look(d, win, w, h);
      if (wrong.empty() || std::chrono::steady_clock::now() >= end) break;
    }
    if (!wrong.empty()) {
      std::fprintf(stderr, "window_probe: at %dx%d: %s\n", w, h, wrong.c_str());
      status = 1;
    }
  }
  // The close button: the window manager's WM_DELETE_WINDOW message.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = win;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, win, False, NoEventMask, &ev);
  XSync(d, False);
  XCloseDisplay(d);
  return status;
}
