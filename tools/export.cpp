// tavo-export: plays a session capture through the headless terminal and
// writes what a caller saw: a PNG at every change of mode and at set
// intervals of the capture's time, and an animated GIF of the whole session.
//
// The tool plays the host itself over a tcp line, record by record, and lets
// the terminal settle (the control socket's `idle`) before each picture, so
// the pictures do not depend on how fast the machine is.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gif_lib.h>
#include <netinet/in.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Options {
  std::string capture, outDir;
  double intervalSeconds = 5.0;
  double gifSpeed = 1.0;
  std::string program = TAVO_EXPORT_PROGRAM;
  std::string dataDir = TAVO_EXPORT_DATA;
  std::string icons;  // the icon file the terminal had at the call, if given
};

// A host draws a screen in one burst and then waits for the caller: a pause
// this long in the capture means the screen it drew has settled.
constexpr uint64_t kScreenSettledUs = 500'000;

void Usage() {
  std::fprintf(stderr,
               "usage: tavo-export [--interval SECONDS] [--gif-speed FACTOR] [--icons FILE]\n"
               "                   [--program PATH] [--data DIR] CAPTURE OUTDIR\n"
               "Writes OUTDIR/mode-NN-MODE.png at every change of mode (once the new mode's\n"
               "first screen has settled), OUTDIR/frame-NNNN.png every SECONDS of the\n"
               "capture (default 5), OUTDIR/final.png and OUTDIR/session.gif, played FACTOR\n"
               "times as fast as recorded (default 1). --icons gives the icon file the\n"
               "terminal held at the call, under the name the host gave it (such as\n"
               "TAVODEMO.ICN from its home folder): icons the host did not send again\n"
               "because the terminal had them are drawn from it.\n");
}

// Installed (PREFIX/bin/tavo-export), the tool uses the terminal beside it
// and the data files in PREFIX/share/tavoterm; in the build tree, those of
// the build.
void UseInstalledTerminal(Options& o) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec).parent_path();
  if (ec) return;
  if (fs::exists(self / "tavoterm", ec) &&
      fs::exists(self / "../share/tavoterm/MAINFONT.FNT", ec)) {
    o.program = (self / "tavoterm").string();
    o.dataDir = (self / "../share/tavoterm").lexically_normal().string();
  }
}

std::optional<Options> ParseArgs(int argc, char** argv) {
  Options o;
  UseInstalledTerminal(o);
  std::vector<std::string> plain;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (a == "--interval" || a == "--gif-speed" || a == "--program" || a == "--data" ||
        a == "--icons") {
      const auto v = value();
      if (!v) return std::nullopt;
      if (a == "--icons") {
        o.icons = *v;
      } else if (a == "--program") {
        o.program = *v;
      } else if (a == "--data") {
        o.dataDir = *v;
      } else {
        char* end = nullptr;
        const double d = std::strtod(v->c_str(), &end);
        if (end == v->c_str() || *end != '\0' || !(d > 0)) return std::nullopt;
        (a == "--interval" ? o.intervalSeconds : o.gifSpeed) = d;
      }
    } else if (!a.empty() && a[0] == '-') {
      return std::nullopt;
    } else {
      plain.push_back(a);
    }
  }
  if (plain.size() != 2) return std::nullopt;
  o.capture = plain[0];
  o.outDir = plain[1];
  return o;
}

// ---- The terminal under the tool's control -------------------------------

class Terminal {
 public:
  ~Terminal() { Stop(); }

  bool Start(const Options& o, std::string& why) {
    char pattern[] = "/tmp/tavo-export-XXXXXX";
    if (!mkdtemp(pattern)) return (why = "cannot make a temporary home"), false;
    home_ = pattern;
    std::error_code ec;
    for (const char* name : {"MAINFONT.FNT", "TAVOTERM.LGO"}) {
      fs::copy_file(fs::path(o.dataDir) / name, home_ / name, ec);
      if (ec) return (why = "cannot copy " + std::string(name) + " from " + o.dataDir), false;
    }
    // The host names its icon file; the terminal looks for it in its home.
    if (!o.icons.empty()) {
      fs::copy_file(o.icons, home_ / fs::path(o.icons).filename(), ec);
      if (ec) return (why = "cannot copy the icon file " + o.icons + ": " + ec.message()), false;
    }
    // COM1 at 38400 with carrier detection, so the end of the capture (the
    // line closing) takes the terminal back to text as a hang-up would.
    std::ofstream(home_ / "TAVOTERM.DEF", std::ios::binary)
        << "1\r\n38400\r\n0\r\n1\r\n1\r\nAT E1 &C1 &D2 X4 S11=55\r\nATDT\r\n\r\n\r\n";

    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return (why = "cannot listen on 127.0.0.1"), false;
    }
    const std::string line = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    const std::string control = (home_ / "control.sock").string();

    pid_ = fork();
    if (pid_ < 0) return (why = "cannot start the terminal"), false;
    if (pid_ == 0) {
      const int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, STDIN_FILENO);
      dup2(devnull, STDOUT_FILENO);
      setenv("TAVOTERM_HOME", home_.c_str(), 1);
      setenv("TAVOTERM_VIDEO", "headless", 1);
      setenv("TAVOTERM_CONTROL", control.c_str(), 1);
      setenv("TAVOTERM_COM1", line.c_str(), 1);
      unsetenv("TAVOTERM_CAPTURE");
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      execl(o.program.c_str(), o.program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The control socket appears at once; the port opens after the logo.
    for (int i = 0; i < 200 && control_ < 0; ++i) {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un u{};
      u.sun_family = AF_UNIX;
      std::snprintf(u.sun_path, sizeof u.sun_path, "%s", control.c_str());
      if (connect(fd, reinterpret_cast<sockaddr*>(&u), sizeof u) == 0) {
        control_ = fd;
      } else {
        close(fd);
        std::this_thread::sleep_for(50ms);
      }
    }
    if (control_ < 0) return (why = "the terminal did not start (" + o.program + ")"), false;
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) return (why = "the terminal did not open its port"), false;
    host_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    return host_ >= 0 || ((why = "the terminal's connection failed"), false);
  }

  std::string Command(const std::string& line) {
    const std::string out = line + "\n";
    if (write(control_, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return "";
    std::string answer;
    for (;;) {
      const size_t nl = pending_.find('\n');
      if (nl != std::string::npos) {
        answer = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return answer;
      }
      DrainHost();
      pollfd p[2] = {{control_, POLLIN, 0}, {host_, POLLIN, 0}};
      if (poll(p, host_ >= 0 ? 2 : 1, 15000) <= 0) return "";
      if (p[0].revents & (POLLIN | POLLHUP)) {
        char buf[4096];
        const ssize_t n = read(control_, buf, sizeof buf);
        if (n <= 0) return "";
        pending_.append(buf, static_cast<size_t>(n));
      }
    }
  }

  // Sends the host's bytes, reading what the terminal answers meanwhile so
  // that neither side stalls.
  bool SendHost(const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = send(host_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n > 0) {
        at += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      DrainHost();
      pollfd p{host_, POLLOUT | POLLIN, 0};
      poll(&p, 1, 1000);
    }
    return true;
  }

  void HangUp() {
    if (host_ >= 0) close(host_);
    host_ = -1;
  }

  // Settled: the program has waited for input for a while. The short sleep
  // first lets it wake for bytes just sent, which would otherwise count
  // towards an idle stretch that began before them.
  void Settle() {
    std::this_thread::sleep_for(20ms);
    Command("idle 60");
  }

  void Stop() {
    if (control_ >= 0) close(control_);
    control_ = -1;
    HangUp();
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(20ms);
      }
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
      pid_ = -1;
    }
    if (!home_.empty()) {
      std::error_code ec;
      fs::remove_all(home_, ec);
      home_.clear();
    }
  }

 private:
  void DrainHost() {
    char buf[4096];
    while (host_ >= 0 && recv(host_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
  }

  fs::path home_;
  pid_t pid_ = -1;
  int listener_ = -1, host_ = -1, control_ = -1;
  std::string pending_;
};

// ---- Pictures -------------------------------------------------------------

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel
};

std::optional<Picture> ReadPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  Picture p;
  p.width = static_cast<int>(image.width);
  p.height = static_cast<int>(image.height);
  p.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) return std::nullopt;
  return p;
}

// The terminal shows at most 16 colours at once, so a frame's own colour map
// holds them all; anything richer is cut to 3-3-2 bits.
bool WriteGif(const std::string& path, const std::vector<Picture>& frames, int delayCs,
              std::string& why) {
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  if (!gif) return (why = GifErrorString(error)), false;
  EGifSetGifVersion(gif, true);
  const int w = frames.front().width, h = frames.front().height;
  bool ok = EGifPutScreenDesc(gif, w, h, 8, 0, nullptr) == GIF_OK;
  // Loop for ever (the NETSCAPE2.0 application block).
  const unsigned char loop[] = {1, 0, 0};
  ok = ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
       EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_OK &&
       EGifPutExtensionBlock(gif, 3, loop) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;
  std::vector<GifPixelType> line(static_cast<size_t>(w));
  for (const Picture& f : frames) {
    if (!ok) break;
    if (f.width != w || f.height != h) continue;
    std::map<uint32_t, int> index;
    auto key = [&](size_t i) {
      return uint32_t{f.rgb[i]} << 16 | uint32_t{f.rgb[i + 1]} << 8 | f.rgb[i + 2];
    };
    bool reduce = false;
    for (size_t i = 0; i < f.rgb.size() && !reduce; i += 3) {
      if (index.emplace(key(i), static_cast<int>(index.size())).second && index.size() > 256)
        reduce = true;
    }
    auto reduced = [](uint32_t c) { return (c & 0xE0E0C0u); };
    if (reduce) {
      index.clear();
      for (size_t i = 0; i < f.rgb.size(); i += 3)
        index.emplace(reduced(key(i)), static_cast<int>(index.size()));
    }
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    for (const auto& [c, i] : index) {
      map->Colors[i] = GifColorType{static_cast<GifByteType>(c >> 16),
                                    static_cast<GifByteType>(c >> 8), static_cast<GifByteType>(c)};
    }
    GraphicsControlBlock gcb{};
    gcb.DelayTime = delayCs;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    const size_t extLen = EGifGCBToExtension(&gcb, ext);
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(extLen), ext) == GIF_OK &&
         EGifPutImageDesc(gif, 0, 0, w, h, false, map) == GIF_OK;
    for (int y = 0; ok && y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint32_t c = key(static_cast<size_t>(y * w + x) * 3);
        line[static_cast<size_t>(x)] = static_cast<GifPixelType>(index[reduce ? reduced(c) : c]);
      }
      ok = EGifPutLine(gif, line.data(), w) == GIF_OK;
    }
    GifFreeMapObject(map);
  }
  if (!ok) why = GifErrorString(gif->Error);
  if (EGifCloseFile(gif, &error) != GIF_OK && ok) {
    why = GifErrorString(error);
    ok = false;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = ParseArgs(argc, argv);
  if (!options) {
    Usage();
    return 2;
  }
  const Options& o = *options;

  std::ifstream in(o.capture, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "tavo-export: cannot read %s\n", o.capture.c_str());
    return 1;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  bool complete = false;
  const auto records = platform::capture::ParseAll(bytes.data(), bytes.size(), &complete);
  if (!complete) {
    std::fprintf(stderr, "tavo-export: %s is damaged after %zu records; exporting up to there\n",
                 o.capture.c_str(), records.size());
  }
  std::error_code ec;
  fs::create_directories(o.outDir, ec);
  // The terminal writes the pictures from its own folder: it needs the whole path.
  const std::string outDir = fs::absolute(o.outDir, ec).string();

  Terminal terminal;
  std::string why;
  if (!terminal.Start(o, why)) {
    std::fprintf(stderr, "tavo-export: %s\n", why.c_str());
    return 1;
  }

  std::vector<Picture> gifFrames;
  int pictures = 0;
  auto snap = [&](const std::string& name, bool forGif) {
    const std::string path = (fs::path(outDir) / name).string();
    if (terminal.Command("snap " + path) != "ok") {
      std::fprintf(stderr, "tavo-export: the terminal could not write %s\n", path.c_str());
      return;
    }
    ++pictures;
    if (forGif) {
      if (auto p = ReadPng(path)) gifFrames.push_back(std::move(*p));
    }
  };
  char name[64];
  int modeChanges = 0;
  std::string mode;
  // A change of mode clears the screen: its picture is taken again as the
  // host draws on, and for the last time once the capture pauses (the first
  // screen has settled), so it shows that screen and not the clear one.
  std::string modePicture;  // empty once the picture of the current mode is final
  auto checkMode = [&] {
    terminal.Settle();
    const std::string now = terminal.Command("mode");
    if (now.empty()) return;
    if (now != mode) {
      mode = now;
      std::snprintf(name, sizeof name, "mode-%02d-%s.png", modeChanges++, mode.c_str());
      modePicture = name;
    }
    if (!modePicture.empty()) snap(modePicture, false);
  };
  auto settleModePicture = [&] {
    if (modePicture.empty()) return;
    terminal.Settle();
    snap(modePicture, false);
    modePicture.clear();
  };

  checkMode();
  const auto intervalUs = static_cast<uint64_t>(o.intervalSeconds * 1e6);
  uint64_t nextFrameUs = 0;
  std::optional<uint64_t> lastHostUs;
  int frame = 0;
  for (const auto& r : records) {
    if (r.fromTerminal) continue;
    if (lastHostUs && r.timeUs >= *lastHostUs + kScreenSettledUs) settleModePicture();
    lastHostUs = r.timeUs;
    while (nextFrameUs <= r.timeUs) {
      terminal.Settle();
      std::snprintf(name, sizeof name, "frame-%04d.png", frame++);
      snap(name, true);
      nextFrameUs += intervalUs;
    }
    if (!terminal.SendHost(r.data)) break;
    // The graphics request ends in 7 and opcode 254 leaves graphics: only
    // then can the mode have changed.
    if (std::find(r.data.begin(), r.data.end(), 7) != r.data.end() ||
        std::find(r.data.begin(), r.data.end(), 254) != r.data.end()) {
      checkMode();
    }
  }
  settleModePicture();
  terminal.Settle();
  snap("final.png", true);
  terminal.HangUp();
  checkMode();
  settleModePicture();
  terminal.Stop();

  const int delayCs = std::max(1, static_cast<int>(o.intervalSeconds * 100.0 / o.gifSpeed + 0.5));
  const std::string gifPath = (fs::path(outDir) / "session.gif").string();
  if (gifFrames.empty() || !WriteGif(gifPath, gifFrames, delayCs, why)) {
    std::fprintf(stderr, "tavo-export: cannot write %s: %s\n", gifPath.c_str(),
                 gifFrames.empty() ? "no frames" : why.c_str());
    return 1;
  }
  std::printf("%zu records, %d pictures, %d changes of mode, %zu GIF frames\n", records.size(),
              pictures, modeChanges, gifFrames.size());
  return 0;
}
