// The window tests' view of the X server, as a person or a window manager would see it:
//   x_window list            one line per mapped top-level window: "{id} {width}x{height} {title}"
//   x_window close {id}      sends WM_DELETE_WINDOW, the close request of a window manager
//   x_window shot {file.png} writes what the screen shows as a PNG picture
//   x_window hints {id}      "urgent={0|1} user-time={time|-} startup-id={id|-}": the urgency
//                            hint, _NET_WM_USER_TIME (on _NET_WM_USER_TIME_WINDOW or the window)
//                            and _NET_STARTUP_ID, as a window manager reads them
//   x_window focus {id|none} gives the keyboard focus, as a window manager does on a click
//   x_window min-size {id}   "{width}x{height}": the minimum size of WM_NORMAL_HINTS, as a window
//                            manager reads it; "none" without one
//   x_window icon {id}       "{width}x{height} shown={n}": the icon pixmap of WM_HINTS and the
//                            pixels its mask shows; "none" without one
//   x_window icons {id}      "{width}x{height} ...": the pictures of _NET_WM_ICON in their order;
//                            "none" without any
//   x_window watch {title} {ms} waits (up to 60 s) for a mapped top-level window with the title,
//                            then reads the pixel at (4, 4) in it every 10 ms for {ms} ms and
//                            prints each colour seen, once, in the order first seen: "rrggbb ..."
//   x_window map-held {title} takes the window manager's place (the root's substructure
//                            redirect) and holds each top-level window's map request while it
//                            reads "icons={icons} pixmap={icon}" of the window that has the title,
//                            as a window manager reads them before it maps a window; prints
//                            "ready" once it holds the redirect, then that line, and ends after
//                            mapping that window (others are mapped at once)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string title_of(Display* display, Window window) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  if (title.empty()) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name != nullptr) {
      title = name;
      XFree(name);
    }
  }
  return title;
}

// The property's first item as a number, when it is there with the given type.
bool number_property(Display* display, Window window, const char* name, Atom wanted, unsigned long& value) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  const bool ok = XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, wanted, &type,
                                     &format, &count, &after, &data) == Success &&
                  data != nullptr && type == wanted && format == 32 && count == 1;
  if (ok) value = *reinterpret_cast<unsigned long*>(data);
  if (data != nullptr) XFree(data);
  return ok;
}

constexpr const char* kUsage =
    "usage: x_window list | close ID | shot FILE | hints ID | icon ID | icons ID | watch TITLE MS | map-held TITLE |"
    " focus ID|none | min-size ID\n";

// The icon pixmap of WM_HINTS (what GDK sets without a window manager that reads _NET_WM_ICON).
std::string icon_of(Display* display, Window window) {
  XWMHints* hints = XGetWMHints(display, window);
  if (hints == nullptr) return "none";
  std::string out = "none";
  if ((hints->flags & IconPixmapHint) != 0 && hints->icon_pixmap != None) {
    Window root;
    int x, y;
    unsigned int width = 0, height = 0, border, depth;
    XGetGeometry(display, hints->icon_pixmap, &root, &x, &y, &width, &height, &border, &depth);
    out = std::to_string(width) + "x" + std::to_string(height);
    if ((hints->flags & IconMaskHint) != 0 && hints->icon_mask != None) {
      unsigned long shown = 0;
      if (XImage* mask = XGetImage(display, hints->icon_mask, 0, 0, width, height, 1, XYPixmap)) {
        for (unsigned int row = 0; row < height; ++row) {
          for (unsigned int column = 0; column < width; ++column) shown += XGetPixel(mask, column, row) != 0;
        }
        XDestroyImage(mask);
      }
      out += " shown=" + std::to_string(shown);
    }
  }
  XFree(hints);
  return out;
}

std::string net_icons_of(Display* display, Window window) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  // Up to 16 Mi items: the whole list, whatever sizes it holds.
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 1L << 24, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) != Success ||
      data == nullptr) {
    return "none";
  }
  const auto* items = reinterpret_cast<const unsigned long*>(data);
  std::string out;
  for (unsigned long at = 0; format == 32 && at + 2 <= count;) {
    const unsigned long width = items[at], height = items[at + 1];
    if (width == 0 || height == 0 || width * height > count - at - 2) break;
    out += (out.empty() ? "" : " ") + std::to_string(width) + "x" + std::to_string(height);
    at += 2 + width * height;
  }
  XFree(data);
  return out.empty() ? "none" : out;
}

Window mapped_window_titled(Display* display, const char* title) {
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  Window found = None;
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  for (unsigned int i = 0; i < count && found == None; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
        title_of(display, children[i]) == title) {
      found = children[i];
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

int watch_colours(Display* display, const char* title, long ms) {
  Window window = None;
  for (int tries = 0; window == None && tries < 6000; ++tries) {
    window = mapped_window_titled(display, title);
    if (window == None) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (window == None) {
    std::fprintf(stderr, "x_window: no window titled %s\n", title);
    return 1;
  }
  std::string seen;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) break;
    if (XImage* image = XGetImage(display, window, 4, 4, 1, 1, AllPlanes, ZPixmap)) {
      const unsigned long pixel = XGetPixel(image, 0, 0);
      char colour[40];
      std::snprintf(colour, sizeof colour, "%02lx%02lx%02lx", (pixel & image->red_mask) >> 16,
                    (pixel & image->green_mask) >> 8, pixel & image->blue_mask);
      XDestroyImage(image);
      if (seen.find(colour) == std::string::npos) seen += (seen.empty() ? "" : " ") + std::string(colour);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::printf("%s\n", seen.c_str());
  return 0;
}

// A window that goes between the listing of the root's children and a look at it (a program
// closing or restarting meanwhile) answers BadWindow; it is passed over, not fatal to the tool.
int pass_over_vanished(Display*, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable) return 0;
  std::fprintf(stderr, "x_window: X error %d\n", error->error_code);
  std::exit(1);
}

bool redirect_refused = false;

int note_refusal(Display*, XErrorEvent* error) {
  if (error->error_code == BadAccess) redirect_refused = true;
  return 0;
}

// The map-held command: a window manager's first look at a new window, with the map held.
int hold_maps(Display* display, const char* title) {
  const Window root = DefaultRootWindow(display);
  XSetErrorHandler(note_refusal);
  XSelectInput(display, root, SubstructureRedirectMask);
  XSync(display, False);
  if (redirect_refused) {
    std::fprintf(stderr, "x_window: another client holds the redirect (a window manager runs)\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == ConfigureRequest) {
      const XConfigureRequestEvent& request = event.xconfigurerequest;
      XWindowChanges changes{request.x, request.y, request.width, request.height, request.border_width, request.above,
                             request.detail};
      XConfigureWindow(display, request.window, static_cast<unsigned>(request.value_mask), &changes);
    } else if (event.type == MapRequest) {
      const Window window = event.xmaprequest.window;
      const bool wanted = title_of(display, window) == title;
      if (wanted) std::printf("icons=%s pixmap=%s\n", net_icons_of(display, window).c_str(), icon_of(display, window).c_str());
      XMapWindow(display, window);
      XSync(display, False);
      if (wanted) return 0;
    }
  }
}

std::string min_size_of(Display* display, Window window) {
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(display, window, &hints, &supplied) || (hints.flags & PMinSize) == 0) return "none";
  return std::to_string(hints.min_width) + "x" + std::to_string(hints.min_height);
}

std::string hints_of(Display* display, Window window) {
  bool urgent = false;
  if (XWMHints* hints = XGetWMHints(display, window)) {
    urgent = (hints->flags & XUrgencyHint) != 0;
    XFree(hints);
  }
  // GDK names a user-time window always, but writes the time there only for a window manager
  // that announces the hint; without one the time is on the window itself.
  unsigned long time_window = window;
  unsigned long time = 0;
  std::string user_time = "-";
  if ((number_property(display, window, "_NET_WM_USER_TIME_WINDOW", XA_WINDOW, time_window) &&
       number_property(display, time_window, "_NET_WM_USER_TIME", XA_CARDINAL, time)) ||
      number_property(display, window, "_NET_WM_USER_TIME", XA_CARDINAL, time)) {
    user_time = std::to_string(time);
  }
  std::string startup_id = "-";
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_STARTUP_ID", False), 0, 1024, False,
                         XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (count > 0) startup_id.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return "urgent=" + std::string(urgent ? "1" : "0") + " user-time=" + user_time + " startup-id=" + startup_id;
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

bool write_screenshot(Display* display, const char* path) {
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  std::string raw;
  for (int y = 0; y < image->height; ++y) {
    raw += '\0';
    for (int x = 0; x < image->width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      raw += static_cast<char>((pixel & image->red_mask) >> 16);
      raw += static_cast<char>((pixel & image->green_mask) >> 8);
      raw += static_cast<char>(pixel & image->blue_mask);
    }
  }
  std::string header;
  put_u32(header, static_cast<std::uint32_t>(image->width));
  put_u32(header, static_cast<std::uint32_t>(image->height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  XDestroyImage(image);
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 6);
  packed.resize(packed_size);
  std::string png = "\x89PNG\r\n\x1a\n";
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // A loaded X server refuses a connection now and then (its listen queue is full while several
  // suites and WebKit processes connect at once), so a refusal is tried again for a few seconds.
  Display* display = XOpenDisplay(nullptr);
  for (int tries = 0; display == nullptr && tries < 100; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    display = XOpenDisplay(nullptr);
  }
  if (display == nullptr) {
    std::fprintf(stderr, "x_window: cannot open display\n");
    return 1;
  }
  XSetErrorHandler(pass_over_vanished);
  if (std::strcmp(argv[1], "list") == 0) {
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      if (attributes.override_redirect) continue;  // menus and tooltips, not windows
      std::printf("%lu %dx%d %s\n", children[i], attributes.width, attributes.height,
                  title_of(display, children[i]).c_str());
    }
    if (children != nullptr) XFree(children);
  } else if (std::strcmp(argv[1], "close") == 0 && argc == 3) {
    const Window window = std::strtoul(argv[2], nullptr, 10);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
  } else if (std::strcmp(argv[1], "hints") == 0 && argc == 3) {
    std::printf("%s\n", hints_of(display, std::strtoul(argv[2], nullptr, 10)).c_str());
  } else if (std::strcmp(argv[1], "min-size") == 0 && argc == 3) {
    std::printf("%s\n", min_size_of(display, std::strtoul(argv[2], nullptr, 10)).c_str());
  } else if (std::strcmp(argv[1], "icon") == 0 && argc == 3) {
    std::printf("%s\n", icon_of(display, std::strtoul(argv[2], nullptr, 10)).c_str());
  } else if (std::strcmp(argv[1], "icons") == 0 && argc == 3) {
    std::printf("%s\n", net_icons_of(display, std::strtoul(argv[2], nullptr, 10)).c_str());
  } else if (std::strcmp(argv[1], "watch") == 0 && argc == 4) {
    const int status = watch_colours(display, argv[2], std::strtol(argv[3], nullptr, 10));
    XCloseDisplay(display);
    return status;
  } else if (std::strcmp(argv[1], "map-held") == 0 && argc == 3) {
    const int status = hold_maps(display, argv[2]);
    XCloseDisplay(display);
    return status;
  } else if (std::strcmp(argv[1], "focus") == 0 && argc == 3) {
    const Window window = std::strcmp(argv[2], "none") == 0 ? None : std::strtoul(argv[2], nullptr, 10);
    XSetInputFocus(display, window, RevertToNone, CurrentTime);
    XSync(display, False);
  } else if (std::strcmp(argv[1], "shot") == 0 && argc == 3) {
    if (!write_screenshot(display, argv[2])) {
      std::fprintf(stderr, "x_window: cannot write %s\n", argv[2]);
      return 1;
    }
  } else {
    std::fputs(kUsage, stderr);
    return 2;
  }
  XCloseDisplay(display);
  return 0;
}
