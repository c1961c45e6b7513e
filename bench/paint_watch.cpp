// Watches an X display from outside, as a camera would: from the release of a mouse
// button anywhere on the screen to the moment a window of a given title shows, in a
// part of it, the picture that it settles on.
//
//   paint_watch TITLE X0 Y0 X1 Y1 [MIN_LINES]
//
// X0..Y1 are fractions (0..1) of the window's client area: the part that is watched.
// Prints "ready" once it listens for the button; then, when the part has not changed
// for a second (or after 60 s):
//
//   released_to_mapped_ms  released_to_painted_ms  uncertainty_ms  captures  lines
//
// "painted" is the first capture equal to the settled picture; the picture came on
// screen between the capture before it and that one (the uncertainty). "lines" counts
// the bands of text-dark pixel rows in the settled picture; fewer than MIN_LINES
// (default 5) ends with 3: the window settled on no rows.
//
// The button is seen through the input extension's raw events on the root window, which
// every client may ask for and which come whatever window the pointer is over.
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  free(r);
  return a;
}

std::string Title(xcb_connection_t* c, xcb_window_t w, xcb_atom_t utf8, xcb_atom_t netName) {
  for (auto [prop, type] : {std::pair{netName, utf8},
                            std::pair{xcb_atom_t(XCB_ATOM_WM_NAME), xcb_atom_t(XCB_ATOM_STRING)}}) {
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 256), nullptr);
    if (r && xcb_get_property_value_length(r) > 0) {
      std::string s(static_cast<const char*>(xcb_get_property_value(r)),
                    size_t(xcb_get_property_value_length(r)));
      free(r);
      return s;
    }
    free(r);
  }
  return {};
}

// The managed window titled exactly TITLE that is on screen, or none.
xcb_window_t FindWindow(xcb_connection_t* c, xcb_window_t root, const char* title, xcb_atom_t list,
                        xcb_atom_t utf8, xcb_atom_t netName) {
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      c, xcb_get_property(c, 0, root, list, XCB_ATOM_WINDOW, 0, 4096), nullptr);
  xcb_window_t found = XCB_WINDOW_NONE;
  if (r) {
    auto* w = static_cast<xcb_window_t*>(xcb_get_property_value(r));
    int n = xcb_get_property_value_length(r) / 4;
    for (int i = 0; i < n && !found; ++i) {
      if (Title(c, w[i], utf8, netName) != title) continue;
      xcb_get_window_attributes_reply_t* a =
          xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w[i]), nullptr);
      if (a && a->map_state == XCB_MAP_STATE_VIEWABLE) found = w[i];
      free(a);
    }
  }
  free(r);
  return found;
}

struct Capture {
  double t;
  uint64_t hash;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: paint_watch TITLE X0 Y0 X1 Y1 [MIN_LINES]\n");
    return 2;
  }
  const char* title = argv[1];
  double fx0 = atof(argv[2]), fy0 = atof(argv[3]), fx1 = atof(argv[4]), fy1 = atof(argv[5]);
  int minLines = argc > 6 ? atoi(argv[6]) : 5;

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    fprintf(stderr, "paint_watch: no display\n");
    return 2;
  }
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_input_xi_query_version_reply_t* v =
      xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
  if (!v || v->major_version < 2) {
    fprintf(stderr, "paint_watch: the server has no input extension 2\n");
    return 2;
  }
  free(v);
  struct {
    xcb_input_event_mask_t head;
    uint32_t mask;
  } em = {{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE};
  xcb_void_cookie_t ck = xcb_input_xi_select_events_checked(c, root, 1, &em.head);
  if (xcb_generic_error_t* e = xcb_request_check(c, ck)) {
    fprintf(stderr, "paint_watch: cannot listen for raw button events (%d)\n", e->error_code);
    return 2;
  }
  xcb_atom_t list = Atom(c, "_NET_CLIENT_LIST"), utf8 = Atom(c, "UTF8_STRING"),
             netName = Atom(c, "_NET_WM_NAME");
  printf("ready\n");
  fflush(stdout);

  // The release of a button.
  double t0 = 0;
  while (xcb_generic_event_t* ev = xcb_wait_for_event(c)) {
    bool rel =
        (ev->response_type & 0x7f) == XCB_GE_GENERIC &&
        reinterpret_cast<xcb_ge_generic_event_t*>(ev)->event_type == XCB_INPUT_RAW_BUTTON_RELEASE;
    free(ev);
    if (rel) {
      t0 = Now();
      break;
    }
  }
  if (t0 == 0) return 2;

  // Polls every 2 ms: for the window until it is on screen, then the watched part.
  const double kPoll = 2.0, kSettle = 1000.0, kGiveUp = 60000.0;
  xcb_window_t win = XCB_WINDOW_NONE;
  double tMapped = 0;
  std::vector<Capture> caps;
  std::vector<uint8_t> last;
  double tChange = 0;
  int lines = 0;
  for (;;) {
    double t = Now();
    if (t - t0 > kGiveUp) break;
    if (!win) {
      win = FindWindow(c, root, title, list, utf8, netName);
      if (win) tMapped = Now();
    }
    if (win) {
      xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, win), nullptr);
      if (!g) return 2;  // the window went
      auto x0 = int16_t(fx0 * g->width), y0 = int16_t(fy0 * g->height);
      auto w = uint16_t(fx1 * g->width - x0), h = uint16_t(fy1 * g->height - y0);
      free(g);
      double tq = Now();
      xcb_get_image_reply_t* img = xcb_get_image_reply(
          c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, win, x0, y0, w, h, ~0U), nullptr);
      if (img) {
        const uint8_t* p = xcb_get_image_data(img);
        int n = xcb_get_image_data_length(img);
        uint64_t hash = 1469598103934665603ULL;
        for (int i = 0; i < n; ++i) hash = (hash ^ p[i]) * 1099511628211ULL;
        // The capture's moment: when the server answered, between asking and receiving.
        double tc = (tq + Now()) / 2;
        if (caps.empty() || hash != caps.back().hash) {
          tChange = tc;
          last.assign(p, p + n);
          // Text lines: bands of pixel rows holding dark pixels (32 bits a pixel).
          lines = 0;
          bool inLine = false;
          for (int y = 0; y < h; ++y) {
            bool dark = false;
            for (int x = 0; x < w && !dark; ++x) {
              const uint8_t* px = &last[size_t(y * w + x) * 4];
              dark = px[0] + px[1] + px[2] < 3 * 96;
            }
            if (dark && !inLine) ++lines;
            inLine = dark;
          }
        }
        caps.push_back({tc, hash});
        free(img);
        if (tc - tChange >= kSettle) break;
      }
    }
    double left = kPoll - (Now() - t);
    if (left > 0) {
      timespec ts{0, long(left * 1e6)};
      nanosleep(&ts, nullptr);
    }
  }
  if (caps.empty()) {
    fprintf(stderr, "paint_watch: no window \"%s\" came on screen\n", title);
    return 3;
  }
  uint64_t final = caps.back().hash;
  size_t k = 0;
  while (caps[k].hash != final) ++k;
  double before = k > 0 ? caps[k - 1].t : tMapped;
  printf("%.1f %.1f %.1f %zu %d\n", tMapped - t0, caps[k].t - t0, caps[k].t - before, caps.size(),
         lines);
  return lines >= minLines ? 0 : 3;
}
