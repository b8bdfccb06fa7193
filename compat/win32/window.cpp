// Windows, the message queue, keyboard state and the cursor over SDL2.
//
// One SDL window stands for one top-level window; its SDL size is the client
// area. PeekMessageA hands out one message at a time from a queue that SDL
// events (and the test facility) feed; the keyboard state follows the
// messages as they are retrieved, as GetKeyboardState does on Windows.
#include <SDL.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "compat/win32/sdl_bridge.h"
#include "compat/win32/test_facility.h"
#include "compat/win32/win32_internal.h"
#include "compat/win32/windows.h"

// A window handle is the address of one of these in g_w32.windows. The slot outlives the window
// and is used again for a later one, so a handle has to pass live() before its fields are used.
struct HWND__ {
  SDL_Window* sdl = nullptr;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  bool enabled = true;
  bool alive = false;
  int reported_w = -1;  // last size a WM_SIZE carried
  int reported_h = -1;
};

namespace {

// The border metrics the stand-in reports. Window sizes given to the API are
// outer sizes; the SDL window is the client area inside them.
constexpr int kFrame = 4;
// With these values an outer size of 808 x 627 holds a client area of 800 x 600: two frames off
// the width, two frames and the caption off the height.
constexpr int kCaption = 19;

// The tables are fixed arrays, so a slot's address, and with it the handle, does not move. When
// one is full, creating a window or registering a class fails.
constexpr int kMaxWindows = 4;
constexpr int kMaxClasses = 8;

// name is a copy, because wc.lpszClassName still points into the caller's memory, which may be
// gone by the time a window is created.
struct ClassEntry {
  std::string name;
  WNDCLASSEXA wc;
};

// There is no lock around this state, so the calls that use it have to stay on one thread.
struct Win32State {
  std::array<HWND__, kMaxWindows> windows;
  std::array<ClassEntry, kMaxClasses> classes;
  int class_count = 0;
  std::deque<MSG> queue;
  // Indexed by virtual-key code, 0x80 while held and 0 otherwise. The mouse buttons have entries
  // here too.
  std::array<BYTE, 256> keys{};
  // The cursor shows only while this is false and show_count is not negative. SetCursor changes
  // the one and ShowCursor the other.
  bool cursor_hidden = false;
  int show_count = 0;
  bool sdl_tried = false;
  bool sdl_ok = false;
};

Win32State g_w32;

// Compares addresses and does not read through hwnd, so null and stale handles can be passed in. A
// handle whose slot has been used again counts as the new window.
bool live(HWND hwnd) {
  for (auto& w : g_w32.windows)
    if (&w == hwnd && w.alive) return true;
  return false;
}

// SDL events name their window by number and may arrive after it is gone; null then makes
// translate_event drop them.
HWND from_sdl_id(Uint32 id) {
  for (auto& w : g_w32.windows)
    if (w.alive && SDL_GetWindowID(w.sdl) == id) return &w;
  return nullptr;
}

// The check is made at each call because the message before may have destroyed the window.
LRESULT call_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!live(hwnd) || !hwnd->proc) return 0;
  return hwnd->proc(hwnd, message, wparam, lparam);
}

void set_key(int vk, bool down) {
  if (vk <= 0 || vk > 255) return;
  g_w32.keys[vk] = down ? 0x80 : 0x00;
}

// Keys as the program knows them (virtual-key codes), from SDL's.
int vk_from_sdl(const SDL_Keysym& ks) {
  switch (ks.scancode) {  // the keypad by position, whatever the layout
    case SDL_SCANCODE_KP_PLUS:
      return VK_ADD;
    case SDL_SCANCODE_KP_MINUS:
      return VK_SUBTRACT;
    case SDL_SCANCODE_KP_MULTIPLY:
      return VK_MULTIPLY;
    case SDL_SCANCODE_KP_DIVIDE:
      return VK_DIVIDE;
    case SDL_SCANCODE_KP_ENTER:
      return VK_RETURN;
    case SDL_SCANCODE_KP_PERIOD:
      return VK_DECIMAL;
    default:
      break;
  }
  // SDL numbers the keypad from 1 to 9 with 0 last, whereas the virtual-key codes start at 0, so 0
  // is handled apart. Keypad 3 gives VK_NUMPAD0 + 1 + 2.
  if (ks.scancode >= SDL_SCANCODE_KP_1 && ks.scancode <= SDL_SCANCODE_KP_9)
    return VK_NUMPAD0 + 1 + (ks.scancode - SDL_SCANCODE_KP_1);
  if (ks.scancode == SDL_SCANCODE_KP_0) return VK_NUMPAD0;
  SDL_Keycode k = ks.sym;
  // SDL's letter codes are lower-case ASCII and the virtual-key codes upper-case: SDLK_c gives 'A'
  // + 2, which is 'C'.
  if (k >= SDLK_a && k <= SDLK_z) return 'A' + (k - SDLK_a);
  if (k >= SDLK_0 && k <= SDLK_9) return '0' + (k - SDLK_0);
  if (k >= SDLK_F1 && k <= SDLK_F12) return VK_F1 + (k - SDLK_F1);
  switch (k) {
    case SDLK_LEFT:
      return VK_LEFT;
    case SDLK_RIGHT:
      return VK_RIGHT;
    case SDLK_UP:
      return VK_UP;
    case SDLK_DOWN:
      return VK_DOWN;
    case SDLK_RETURN:
      return VK_RETURN;
    case SDLK_ESCAPE:
      return VK_ESCAPE;
    case SDLK_SPACE:
      return VK_SPACE;
    case SDLK_TAB:
      return VK_TAB;
    case SDLK_BACKSPACE:
      return VK_BACK;
    case SDLK_LSHIFT:
      return VK_LSHIFT;
    case SDLK_RSHIFT:
      return VK_RSHIFT;
    case SDLK_LCTRL:
      return VK_LCONTROL;
    case SDLK_RCTRL:
      return VK_RCONTROL;
    case SDLK_LALT:
      return VK_LMENU;
    case SDLK_RALT:
      return VK_RMENU;
    case SDLK_PAGEUP:
      return VK_PRIOR;
    case SDLK_PAGEDOWN:
      return VK_NEXT;
    case SDLK_HOME:
      return VK_HOME;
    case SDLK_END:
      return VK_END;
    case SDLK_INSERT:
      return VK_INSERT;
    case SDLK_DELETE:
      return VK_DELETE;
    case SDLK_PAUSE:
      return VK_PAUSE;
    case SDLK_EQUALS:
    case SDLK_PLUS:
      return VK_OEM_PLUS;
    case SDLK_MINUS:
      return VK_OEM_MINUS;
    case SDLK_COMMA:
      return VK_OEM_COMMA;
    case SDLK_PERIOD:
      return VK_OEM_PERIOD;
    case SDLK_SEMICOLON:
      return VK_OEM_1;
    case SDLK_SLASH:
      return VK_OEM_2;
    // Keys without a code here are dropped by translate_event.
    default:
      return 0;
  }
}

// Posts WM_SIZE only when the size differs from the last one reported. A minimised window counts
// as 0 x 0, so going from 800 x 600 to minimised and back gives two messages, although the SDL
// size may be the same throughout.
void post_size(HWND w) {
  int cw = 0, ch = 0;
  Uint32 flags = SDL_GetWindowFlags(w->sdl);
  WPARAM kind = SIZE_RESTORED;
  if (flags & SDL_WINDOW_MINIMIZED) {
    kind = SIZE_MINIMIZED;
  } else {
    SDL_GetWindowSize(w->sdl, &cw, &ch);
    if (flags & SDL_WINDOW_MAXIMIZED) kind = SIZE_MAXIMIZED;
  }
  if (cw == w->reported_w && ch == w->reported_h) return;
  w->reported_w = cw;
  w->reported_h = ch;
  win32_post(w, WM_SIZE, kind, MAKELPARAM(cw, ch));
}

// Reads the table that note_retrieved keeps, so the flags show the buttons as of the last message
// taken from the queue.
WPARAM mouse_buttons() {
  WPARAM b = 0;
  if (g_w32.keys[VK_LBUTTON] & 0x80) b |= MK_LBUTTON;
  if (g_w32.keys[VK_RBUTTON] & 0x80) b |= MK_RBUTTON;
  if (g_w32.keys[VK_MBUTTON] & 0x80) b |= MK_MBUTTON;
  return b;
}

void translate_event(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      // Closing the last window arrives as both a window close and a quit;
      // the window event carries it. A quit from outside (a signal) closes
      // the main window the same way.
      if (HWND w = win32_main_window()) win32_post(w, WM_CLOSE, 0, 0);
      break;
    case SDL_WINDOWEVENT: {
      HWND w = from_sdl_id(e.window.windowID);
      if (!w) break;
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          win32_post(w, WM_CLOSE, 0, 0);
          break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_RESTORED:
          post_size(w);
          break;
        case SDL_WINDOWEVENT_EXPOSED:
          // Whatever lay over the window (a dialog that closed, another
          // program) is painted over with the last presented picture at
          // once, also while a box or dialog keeps frames from running.
          win32_repaint(w);
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          // Keys released while another window has the focus never reach
          // us; forget them rather than leave them held.
          g_w32.keys.fill(0);
          break;
        default:
          break;
      }
      break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      HWND w = from_sdl_id(e.key.windowID);
      int vk = vk_from_sdl(e.key.keysym);
      if (!w || vk == 0) break;
      win32_post(w, e.type == SDL_KEYDOWN ? WM_KEYDOWN : WM_KEYUP, vk, 1);
      break;
    }
    case SDL_MOUSEMOTION: {
      HWND w = from_sdl_id(e.motion.windowID);
      if (!w) break;
      win32_post(w, WM_MOUSEMOVE, mouse_buttons(), MAKELPARAM(e.motion.x, e.motion.y));
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      HWND w = from_sdl_id(e.button.windowID);
      if (!w) break;
      bool down = e.type == SDL_MOUSEBUTTONDOWN;
      UINT msg = 0;
      if (e.button.button == SDL_BUTTON_LEFT) msg = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
      if (e.button.button == SDL_BUTTON_RIGHT) msg = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
      if (e.button.button == SDL_BUTTON_MIDDLE) msg = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
      if (msg) win32_post(w, msg, mouse_buttons(), MAKELPARAM(e.button.x, e.button.y));
      break;
    }
    case SDL_MOUSEWHEEL: {
      HWND w = from_sdl_id(e.wheel.windowID);
      if (!w || e.wheel.y == 0) break;
      int notches = e.wheel.y;
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
      int mx = 0, my = 0;
      SDL_GetGlobalMouseState(&mx, &my);
      win32_post(w, WM_MOUSEWHEEL, MAKEWPARAM(mouse_buttons(), notches * WHEEL_DELTA), MAKELPARAM(mx, my));
      break;
    }
    default:
      break;
  }
}

// The keyboard state follows the messages the program has taken.
void note_retrieved(const MSG& m) {
  switch (m.message) {
    case WM_KEYDOWN:
    case WM_KEYUP: {
      bool down = m.message == WM_KEYDOWN;
      int vk = static_cast<int>(m.wParam);
      // The key's own entry is set first, then the combined one looks at the opposite side. With
      // both shifts held, releasing the left clears VK_LSHIFT, but VK_RSHIFT is still 0x80 and so
      // VK_SHIFT stays down.
      set_key(vk, down);
      // The side-specific keys also drive the combined codes.
      if (vk == VK_LSHIFT || vk == VK_RSHIFT || vk == VK_SHIFT)
        set_key(VK_SHIFT, down || (g_w32.keys[vk == VK_LSHIFT ? VK_RSHIFT : VK_LSHIFT] & 0x80));
      if (vk == VK_LCONTROL || vk == VK_RCONTROL || vk == VK_CONTROL)
        set_key(VK_CONTROL, down || (g_w32.keys[vk == VK_LCONTROL ? VK_RCONTROL : VK_LCONTROL] & 0x80));
      if (vk == VK_LMENU || vk == VK_RMENU || vk == VK_MENU)
        set_key(VK_MENU, down || (g_w32.keys[vk == VK_LMENU ? VK_RMENU : VK_LMENU] & 0x80));
      break;
    }
    case WM_LBUTTONDOWN:
      set_key(VK_LBUTTON, true);
      break;
    case WM_LBUTTONUP:
      set_key(VK_LBUTTON, false);
      break;
    case WM_RBUTTONDOWN:
      set_key(VK_RBUTTON, true);
      break;
    case WM_RBUTTONUP:
      set_key(VK_RBUTTON, false);
      break;
    case WM_MBUTTONDOWN:
      set_key(VK_MBUTTON, true);
      break;
    case WM_MBUTTONUP:
      set_key(VK_MBUTTON, false);
      break;
    case WM_MOUSEMOVE:
      // As on Windows, moving over the window brings the class cursor back;
      // a program that wants it hidden hides it again.
      if (g_w32.cursor_hidden) {
        g_w32.cursor_hidden = false;
        if (g_w32.show_count >= 0) SDL_ShowCursor(SDL_ENABLE);
      }
      break;
    default:
      break;
  }
}

// The Win32 mouse messages from WM_MOUSEMOVE to WM_MOUSEWHEEL are numbered in one run, so a range
// covers the buttons. WM_CLOSE and WM_SIZE are not input and still reach a disabled window.
bool is_input(UINT message) {
  return message == WM_KEYDOWN || message == WM_KEYUP ||
         (message >= WM_MOUSEMOVE && message <= WM_MOUSEWHEEL);
}

}  // namespace

// ---- shared with the other stand-in files ----------------------------------

namespace {
// SDL falls back to a driver that shows nothing when no display can be
// opened; the program would then run on unseen.
bool shows_nothing(const char* driver) {
  return driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

std::string no_display_words() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(x && *x) && !(wayland && *wayland))
    return "there is no display to show the window on: neither DISPLAY nor WAYLAND_DISPLAY is set "
           "(SDL_VIDEODRIVER=offscreen runs without one, showing nothing)";
  std::string which;
  if (x && *x) which += std::string("DISPLAY=") + x;
  if (wayland && *wayland) which += (which.empty() ? "" : ", ") + std::string("WAYLAND_DISPLAY=") + wayland;
  return "the display (" + which + ") cannot be opened";
}
}  // namespace

namespace {
// The process's thread count as the kernel reports it; 0 when unreadable.
int thread_count() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  int threads = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "Threads: %d", &threads) == 1) break;
  std::fclose(f);
  return threads;
}
}  // namespace

void win32_with_environment(const std::vector<Win32EnvSetting>& settings, void (*fn)(void*), void* context) {
  // The environment may only change while no other thread can read it.
  if (settings.empty() || thread_count() != 1) {
    fn(context);
    return;
  }
  struct Was {
    bool had;
    std::string value;
  };
  std::vector<Was> was;
  for (const Win32EnvSetting& s : settings) {
    const char* v = std::getenv(s.name.c_str());
    was.push_back({v != nullptr, v ? v : ""});
    setenv(s.name.c_str(), s.value.c_str(), 1);
  }
  fn(context);
  for (size_t i = settings.size(); i-- > 0;) {
    if (was[i].had)
      setenv(settings[i].name.c_str(), was[i].value.c_str(), 1);
    else
      unsetenv(settings[i].name.c_str());
  }
}

std::vector<Win32EnvSetting> win32_video_start_settings() {
  // The program reads keys, never text, so the input method SDL opens with
  // its video composes nothing for it; opening it with the locale's own
  // compose table means parsing half a megabyte of text in UTF-8 locales,
  // about a quarter of the time from start to the first frame.
  std::vector<Win32EnvSetting> settings{{"XCOMPOSEFILE", "/dev/null"}};
  // SDL's video connects to the session bus, which the program has no use
  // for (it lets the screen saver run and takes no text). Where no session
  // bus is known (neither named nor at its usual place), the bus library
  // would start a program to launch one, costing a process start on every
  // run and, where that program is installed, leaving a bus behind; SDL
  // goes on without a bus when it cannot reach one, as it does when that
  // launch fails.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  const bool usual_bus = runtime && *runtime && stat((std::string(runtime) + "/bus").c_str(), &st) == 0;
  if (!(address && *address) && !usual_bus) settings.push_back({"DBUS_SESSION_BUS_ADDRESS", "disabled:"});
  return settings;
}

bool win32_video_ready() {
  if (!g_w32.sdl_tried) {
    g_w32.sdl_tried = true;
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    win32_with_environment(
        win32_video_start_settings(), [](void*) { g_w32.sdl_ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0; },
        nullptr);
    if (!g_w32.sdl_ok) std::fprintf(stderr, "video: %s\n", SDL_GetError());
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if (g_w32.sdl_ok && !(asked && *asked) && shows_nothing(SDL_GetCurrentVideoDriver())) {
      std::fprintf(stderr, "video: %s\n", no_display_words().c_str());
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      g_w32.sdl_ok = false;
    }
  }
  return g_w32.sdl_ok;
}

void win32_repaint(HWND hwnd) {
  // The window surface holds the last presented picture; after a resize it
  // is gone until the next frame presents one, and this does nothing.
  if (live(hwnd) && hwnd->sdl) SDL_UpdateWindowSurface(hwnd->sdl);
}

void win32_before_modal() {
  win32_pump_sdl();
  win32_repaint(win32_main_window());
}

void win32_post_expose(HWND hwnd) {
  if (!live(hwnd) || !g_w32.sdl_ok) return;
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_EXPOSED;
  e.window.windowID = SDL_GetWindowID(hwnd->sdl);
  SDL_PushEvent(&e);
}

void win32_post(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Mouse moves are coalesced as on Windows: only the latest position waits.
  if (message == WM_MOUSEMOVE && !g_w32.queue.empty() && g_w32.queue.back().message == WM_MOUSEMOVE &&
      g_w32.queue.back().hwnd == hwnd) {
    // Only the last entry is looked at: a move, a button press and another move stay three
    // messages, which keeps the press in its place. A merged message keeps the time of the first.
    g_w32.queue.back().wParam = wparam;
    g_w32.queue.back().lParam = lparam;
    return;
  }
  MSG m{};
  m.hwnd = hwnd;
  m.message = message;
  m.wParam = wparam;
  m.lParam = lparam;
  m.time = timeGetTime();
  g_w32.queue.push_back(m);
}

void win32_pump_sdl() {
  if (!g_w32.sdl_ok) return;
  SDL_Event e;
  while (SDL_PollEvent(&e)) translate_event(e);
}

// First means the lowest slot, not the oldest window: once slot 0 is free, a new window takes it
// and becomes the main one.
HWND win32_main_window() {
  for (auto& w : g_w32.windows)
    if (w.alive) return &w;
  return nullptr;
}

void win32_modal_pump() {
  win32_pump_sdl();
  bool quit = false;
  MSG quit_msg{};
  MSG m;
  // PeekMessageA asks SDL again when the queue runs dry, so the loop goes on until both have
  // nothing left.
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) {
      quit = true;
      quit_msg = m;
      continue;
    }
    DispatchMessageA(&m);
  }
  // Put back after the loop, because inside it the same message would be fetched again without
  // end. Several quit messages become one, the last.
  if (quit) g_w32.queue.push_back(quit_msg);
}

SDL_Window* win32_sdl_window(HWND hwnd) {
  return live(hwnd) ? hwnd->sdl : nullptr;
}

// ---- USER32 ---------------------------------------------------------------

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) return 0;
  for (int i = 0; i < g_w32.class_count; ++i)
    if (g_w32.classes[i].name == wc->lpszClassName) return 0;  // already registered
  if (g_w32.class_count == kMaxClasses) return 0;
  g_w32.classes[g_w32.class_count] = {wc->lpszClassName, *wc};
  // The first class gets 0xC000 and the second 0xC001, the range Windows uses for registered
  // names. The increment is what makes the new entry visible to lookups.
  return static_cast<ATOM>(0xC000 + g_w32.class_count++);
}

// Class, free slot and video are checked in that order, and any failure returns null with the slot
// untouched. The window procedure gets WM_CREATE and WM_SIZE before the call returns.
HWND CreateWindowExA(DWORD, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int width, int height,
                     HWND, HMENU, HINSTANCE, LPVOID) {
  const ClassEntry* cls = nullptr;
  for (int i = 0; i < g_w32.class_count; ++i)
    if (class_name && g_w32.classes[i].name == class_name) cls = &g_w32.classes[i];
  if (!cls) return nullptr;
  HWND slot = nullptr;
  for (auto& w : g_w32.windows)
    if (!w.alive && !w.sdl) {
      slot = &w;
      break;
    }
  if (!slot || !win32_video_ready()) return nullptr;

  bool popup = (style & WS_POPUP) != 0;
  int cw = popup ? width : width - 2 * kFrame;
  int ch = popup ? height : height - 2 * kFrame - kCaption;
  // An outer size no larger than the borders would leave nothing inside; the client area is kept
  // at 1 pixel or more.
  if (cw < 1) cw = 1;
  if (ch < 1) ch = 1;
  // Created hidden so that WM_CREATE is handled before anything appears; WS_VISIBLE shows it
  // afterwards.
  Uint32 flags = SDL_WINDOW_HIDDEN;
  if (style & WS_THICKFRAME) flags |= SDL_WINDOW_RESIZABLE;
  if (popup) flags |= SDL_WINDOW_BORDERLESS;
  // x alone decides whether the window is centred, on both axes. Otherwise the outer corner is
  // moved to the client corner: a framed window at (100, 100) has its client area at (104, 123).
  int px = x == CW_USEDEFAULT ? static_cast<int>(SDL_WINDOWPOS_CENTERED) : x + kFrame;
  int py = x == CW_USEDEFAULT ? static_cast<int>(SDL_WINDOWPOS_CENTERED) : y + kFrame + kCaption;
  SDL_Window* sdl = SDL_CreateWindow(title ? title : "", px, py, cw, ch, flags);
  if (!sdl) {
    std::fprintf(stderr, "video: cannot create a window: %s\n", SDL_GetError());
    return nullptr;
  }
  *slot = HWND__{};
  slot->sdl = sdl;
  slot->proc = cls->wc.lpfnWndProc;
  slot->style = style;
  // Has to come before WM_CREATE, since call_proc skips a window that is not alive.
  slot->alive = true;
  call_proc(slot, WM_CREATE, 0, 0);
  if (style & WS_VISIBLE) SDL_ShowWindow(sdl);
  // Windows sizes a new window inside the creation call.
  slot->reported_w = cw;
  // Recorded before WM_SIZE is sent, so that a SetWindowPos made by its handler, or SDL's own
  // event later, compares with the current size.
  slot->reported_h = ch;
  call_proc(slot, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cw, ch));
  tf_window_created();
  return slot;
}

// WM_DESTROY is sent while the handle still works, so the procedure can use the window one last
// time. Messages left for it are then removed, because a later window in the same slot would have
// the same handle and receive them. A WM_QUIT posted meanwhile has no window and stays.
BOOL DestroyWindow(HWND hwnd) {
  if (!live(hwnd)) return FALSE;
  call_proc(hwnd, WM_DESTROY, 0, 0);
  hwnd->alive = false;
  SDL_DestroyWindow(hwnd->sdl);
  hwnd->sdl = nullptr;
  for (auto it = g_w32.queue.begin(); it != g_w32.queue.end();)
    it = it->hwnd == hwnd ? g_w32.queue.erase(it) : it + 1;
  return TRUE;
}

// SDL is asked only when the queue is empty, so waiting messages go out first and in order.
// Without PM_REMOVE the message stays queued and the keyboard state does not change.
BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove) {
  if (g_w32.queue.empty()) win32_pump_sdl();
  for (auto it = g_w32.queue.begin(); it != g_w32.queue.end(); ++it) {
    if (hwnd && it->hwnd != hwnd) continue;
    if ((filter_min || filter_max) && (it->message < filter_min || it->message > filter_max)) continue;
    MSG m = *it;
    if (remove & PM_REMOVE) {
      g_w32.queue.erase(it);
      // The message is already off the queue and so is lost, not kept for when the window is
      // enabled. The search starts afresh because the erase has made the iterator invalid.
      if (m.hwnd && live(m.hwnd) && !m.hwnd->enabled && is_input(m.message)) {
        // A disabled window gets no input; look at the next one.
        return PeekMessageA(msg, hwnd, filter_min, filter_max, remove);
      }
      note_retrieved(m);
    }
    if (msg) *msg = m;
    return TRUE;
  }
  return FALSE;
}

BOOL TranslateMessage(const MSG*) {
  return FALSE;
}

// Messages without a window, such as WM_QUIT, go nowhere.
LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  return call_proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// Closing destroys the window by default, so a program that wants to ask first must handle
// WM_CLOSE and not pass it on.
LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM, LPARAM) {
  if (message == WM_CLOSE) DestroyWindow(hwnd);
  return 0;
}

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (hwnd && !live(hwnd)) return FALSE;
  win32_post(hwnd, message, wparam, lparam);
  return TRUE;
}

// Calls the procedure directly, ahead of anything queued and without note_retrieved, so a key
// message sent this way does not change the keyboard state.
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return call_proc(hwnd, message, wparam, lparam);
}

void PostQuitMessage(int exit_code) {
  win32_post(nullptr, WM_QUIT, static_cast<WPARAM>(exit_code), 0);
}

// The caller's buffer must hold 256 bytes.
BOOL GetKeyboardState(PBYTE state) {
  if (!state) return FALSE;
  std::memcpy(state, g_w32.keys.data(), 256);
  return TRUE;
}

SHORT GetAsyncKeyState(int vk) {
  win32_pump_sdl();
  if (vk <= 0 || vk > 255) return 0;
  // The high bit makes the result negative, so callers may test either the bit or the sign.
  return (g_w32.keys[vk] & 0x80) ? static_cast<SHORT>(0x8000) : 0;
}

// Cursor handles: the stand-in has one cursor, the arrow.
static HCURSOR arrow_cursor() {
  return reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(32512));
}

// Returns null when the cursor was hidden, so passing the result back later restores the earlier
// state. The flag is kept even before video is up.
HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR previous = g_w32.cursor_hidden ? nullptr : arrow_cursor();
  g_w32.cursor_hidden = cursor == nullptr;
  if (g_w32.sdl_ok) SDL_ShowCursor(!g_w32.cursor_hidden && g_w32.show_count >= 0 ? SDL_ENABLE : SDL_DISABLE);
  return previous;
}

HCURSOR LoadCursorA(HINSTANCE, LPCSTR) {
  return arrow_cursor();
}
HICON LoadIconA(HINSTANCE, LPCSTR name) {
  return name ? reinterpret_cast<HICON>(1) : nullptr;
}

// A counter, not a switch: after two hides it is -2, one show leaves it at -1 and still hidden,
// and the second brings it to 0.
int ShowCursor(BOOL show) {
  g_w32.show_count += show ? 1 : -1;
  if (g_w32.sdl_ok) SDL_ShowCursor(!g_w32.cursor_hidden && g_w32.show_count >= 0 ? SDL_ENABLE : SDL_DISABLE);
  return g_w32.show_count;
}

BOOL GetCursorPos(POINT* point) {
  if (!point || !g_w32.sdl_ok) return FALSE;
  int x = 0, y = 0;
  SDL_GetGlobalMouseState(&x, &y);
  point->x = x;
  point->y = y;
  return TRUE;
}

HGDIOBJ GetStockObject(int object) {
  return reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(0x100 + object));
}

// The corner is (0, 0), so right and bottom are the width and height. A minimised window gives an
// empty rectangle.
BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  if (!rect || !live(hwnd)) return FALSE;
  int w = 0, h = 0;
  if (!(SDL_GetWindowFlags(hwnd->sdl) & SDL_WINDOW_MINIMIZED)) SDL_GetWindowSize(hwnd->sdl, &w, &h);
  *rect = RECT{0, 0, w, h};
  return TRUE;
}

namespace {
// Asks the current style, so after SetWindowLongA has changed WS_POPUP the borders are counted
// differently.
bool has_frame(HWND hwnd) {
  return !(hwnd->style & WS_POPUP);
}
int frame_of(HWND hwnd) {
  return has_frame(hwnd) ? kFrame : 0;
}
int caption_of(HWND hwnd) {
  return has_frame(hwnd) ? kCaption : 0;
}
}  // namespace

// The reverse of the sums in SetWindowPos: a framed client area at (104, 123) of 800 x 600 gives
// (100, 100, 908, 727).
BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  if (!rect || !live(hwnd)) return FALSE;
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(hwnd->sdl, &x, &y);
  SDL_GetWindowSize(hwnd->sdl, &w, &h);
  int f = frame_of(hwnd), c = caption_of(hwnd);
  *rect = RECT{x - f, y - f - c, x + w + f, y + h + f};
  return TRUE;
}

BOOL GetWindowInfo(HWND hwnd, WINDOWINFO* info) {
  if (!info || !live(hwnd)) return FALSE;
  GetWindowRect(hwnd, &info->rcWindow);
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(hwnd->sdl, &x, &y);
  // rcClient first holds the plain size and is then moved to the window's place on the screen, as
  // this structure wants screen coordinates.
  GetClientRect(hwnd, &info->rcClient);
  w = info->rcClient.right;
  h = info->rcClient.bottom;
  info->rcClient = RECT{x, y, x + w, y + h};
  info->dwStyle = hwnd->style;
  info->dwExStyle = 0;
  info->dwWindowStatus = 0;
  info->cxWindowBorders = static_cast<UINT>(frame_of(hwnd));
  info->cyWindowBorders = static_cast<UINT>(frame_of(hwnd));
  info->atomWindowType = 0;
  info->wCreatorVersion = 0;
  return TRUE;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXFRAME:
    case SM_CYFRAME:
      return kFrame;
    case SM_CYCAPTION:
      return kCaption;
    case SM_CXSCREEN:
    case SM_CYSCREEN:
    case SM_CXFULLSCREEN:
    case SM_CYFULLSCREEN: {
      SDL_DisplayMode mode{};
      // Used when there is no display to ask. The query may itself start video, so it works before
      // the first window exists.
      int w = 1024, h = 768;
      if (win32_video_ready() && SDL_GetDesktopDisplayMode(0, &mode) == 0) {
        w = mode.w;
        h = mode.h;
      }
      if (index == SM_CXSCREEN || index == SM_CXFULLSCREEN) return w;
      return index == SM_CYFULLSCREEN ? h - kCaption : h;
    }
    default:
      return 0;
  }
}

// Position and size are those of the outer window, and the borders are taken off before SDL sees
// them. Each part is skipped when its SWP_NO flag is set.
BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  if (!live(hwnd)) return FALSE;
  int f = frame_of(hwnd), c = caption_of(hwnd);
  if (!(flags & SWP_NOMOVE)) SDL_SetWindowPosition(hwnd->sdl, x + f, y + f + c);
  if (!(flags & SWP_NOSIZE)) {
    int cw = cx - 2 * f, ch = cy - 2 * f - c;
    if (cw < 1) cw = 1;
    if (ch < 1) ch = 1;
    SDL_SetWindowSize(hwnd->sdl, cw, ch);
  }
  if (!(flags & SWP_NOZORDER)) {
    if (insert_after == HWND_TOPMOST) SDL_SetWindowAlwaysOnTop(hwnd->sdl, SDL_TRUE);
    if (insert_after == HWND_NOTOPMOST) SDL_SetWindowAlwaysOnTop(hwnd->sdl, SDL_FALSE);
    if (insert_after == HWND_TOP && (SDL_GetWindowFlags(hwnd->sdl) & SDL_WINDOW_SHOWN))
      SDL_RaiseWindow(hwnd->sdl);
  }
  if (flags & SWP_SHOWWINDOW) SDL_ShowWindow(hwnd->sdl);
  if (flags & SWP_HIDEWINDOW) SDL_HideWindow(hwnd->sdl);
  // A size change reaches the window procedure inside the call, as on
  // Windows (the aspect keeper relies on its own recursion ending).
  int w = 0, h = 0;
  SDL_GetWindowSize(hwnd->sdl, &w, &h);
  if (w != hwnd->reported_w || h != hwnd->reported_h) {
    // Recorded before the call: if the handler asks for the same size again, the nested call finds
    // no difference and ends. SDL's later event for this change is held back by post_size in the
    // same way.
    hwnd->reported_w = w;
    hwnd->reported_h = h;
    WPARAM kind = (SDL_GetWindowFlags(hwnd->sdl) & SDL_WINDOW_MAXIMIZED) ? SIZE_MAXIMIZED : SIZE_RESTORED;
    call_proc(hwnd, WM_SIZE, kind, MAKELPARAM(w, h));
  }
  return TRUE;
}

// Only GWL_STYLE is kept; any other index returns 0, as does a dead window. A previous style of 0
// looks the same to the caller.
LONG SetWindowLongA(HWND hwnd, int index, LONG value) {
  if (!live(hwnd) || index != GWL_STYLE) return 0;
  LONG previous = static_cast<LONG>(hwnd->style);
  DWORD style = static_cast<DWORD>(value);
  hwnd->style = style;
  SDL_SetWindowResizable(hwnd->sdl, (style & WS_THICKFRAME) ? SDL_TRUE : SDL_FALSE);
  SDL_SetWindowBordered(hwnd->sdl, (style & WS_POPUP) ? SDL_FALSE : SDL_TRUE);
  return previous;
}

LONG GetWindowLongA(HWND hwnd, int index) {
  if (!live(hwnd) || index != GWL_STYLE) return 0;
  return static_cast<LONG>(hwnd->style);
}

// Returns whether the window was visible before, not whether the call worked. A size change made
// here comes back as an SDL event and is queued as WM_SIZE, whereas SetWindowPos delivers it
// inside the call.
BOOL ShowWindow(HWND hwnd, int command) {
  if (!live(hwnd)) return FALSE;
  BOOL was_visible = (SDL_GetWindowFlags(hwnd->sdl) & SDL_WINDOW_SHOWN) ? TRUE : FALSE;
  switch (command) {
    case SW_HIDE:
      SDL_HideWindow(hwnd->sdl);
      break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
      SDL_MinimizeWindow(hwnd->sdl);
      break;
    case SW_SHOWMAXIMIZED:
      // Windows are created hidden, so showing comes before maximising.
      SDL_ShowWindow(hwnd->sdl);
      SDL_MaximizeWindow(hwnd->sdl);
      break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
      SDL_ShowWindow(hwnd->sdl);
      SDL_RestoreWindow(hwnd->sdl);
      break;
    default:
      SDL_ShowWindow(hwnd->sdl);
      break;
  }
  return was_visible;
}

// Sends no paint message; the result only tells whether the window exists.
BOOL UpdateWindow(HWND hwnd) {
  return live(hwnd) ? TRUE : FALSE;
}

// Returns TRUE if the window was disabled before. The flag is looked at when PeekMessageA removes
// a message, so input queued earlier is dropped too if the window is disabled by then.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
  if (!live(hwnd)) return FALSE;
  BOOL was_disabled = hwnd->enabled ? FALSE : TRUE;
  hwnd->enabled = enable != FALSE;
  return was_disabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
  return live(hwnd) && hwnd->enabled ? TRUE : FALSE;
}
