/*
 * Turns passive key grabs on the root window into handler calls. Registering and unregistering run
 * on the main thread, where they change the grabs on the server and the matching entries in
 * grabs_. A GLib source watches the connection and calls dispatch_pending, which looks up each key
 * event in grabs_ and calls the handlers found. mutex_ guards grabs_ and is released before
 * handlers run. The modifier masks are read once in the constructor; grabbing, ungrabbing and
 * matching all rely on the same values.
 */
#include "host/x11_global_shortcuts.hpp"

#include <glib.h>

#include <algorithm>
#include <utility>

#include "host/x11_keys.hpp"
#include "host/x11_main_thread.hpp"
#include "host/x11_xlib.hpp"

namespace tessary::host {
namespace {

// GLib allocates this whole struct and hands it back as a GSource pointer, so base must stay the
// first member for the casts to hold.
struct ShortcutSource {
  GSource base;
  X11GlobalShortcuts* owner;
  Display* display;
};

// Events that an earlier call, such as XSync, already read into Xlib's queue no longer make the
// socket readable, so they are looked for here before the loop sleeps. The timeout of -1 sets no
// time limit on that sleep.
gboolean source_prepare(GSource* source, gint* timeout) {
  *timeout = -1;
  auto* self = reinterpret_cast<ShortcutSource*>(source);
  return XEventsQueued(self->display, QueuedAlready) > 0;
}

gboolean source_check(GSource* source) {
  auto* self = reinterpret_cast<ShortcutSource*>(source);
  return XEventsQueued(self->display, QueuedAfterReading) > 0;
}

gboolean source_dispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<ShortcutSource*>(source)->owner->dispatch_pending();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs g_source_funcs = {source_prepare, source_check, source_dispatch, nullptr, nullptr,
                               nullptr};

// The modifier mask that a key with `keysym` sets, from the server's modifier mapping.
unsigned int mask_of_keysym(Display* display, XModifierKeymap* map, KeySym keysym) {
  const KeyCode code = XKeysymToKeycode(display, keysym);
  // Unused slots of the map hold 0, so a missing key must leave here or it would match one of
  // them.
  if (code == 0) return 0;
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int slot = 0; slot < map->max_keypermod; ++slot) {
      // With 4 slots to a modifier, a key at index 13 is in row 3, slot 1, and yields 1 << 3 = 8,
      // which is Mod1Mask.
      if (map->modifiermap[modifier * map->max_keypermod + slot] == code) return 1u << modifier;
    }
  }
  return 0;
}

}  // namespace

Result<std::unique_ptr<X11GlobalShortcuts>> X11GlobalShortcuts::open(const std::string& display_name) {
  auto display = X11Display::open(display_name);
  if (!display) return fail(display.error());
  return std::unique_ptr<X11GlobalShortcuts>(new X11GlobalShortcuts(std::move(*display)));
}

X11GlobalShortcuts::X11GlobalShortcuts(std::unique_ptr<X11Display> display)
    : display_(std::move(display)) {
  // Without this a held shortcut repeats as release/press pairs and would act on every repeat.
  XkbSetDetectableAutoRepeat(display_->get(), True, nullptr);
  read_modifier_masks();
}

X11GlobalShortcuts::~X11GlobalShortcuts() {
  if (source_ != nullptr) {
    // The source holds plain pointers to this object and its display, so it goes before either
    // does; the unref drops the reference kept since g_source_new.
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  std::lock_guard lock(mutex_);
  for (const auto& grab : grabs_) ungrab(grab);
  XSync(display_->get(), False);
}

void X11GlobalShortcuts::read_modifier_masks() {
  Display* display = display_->get();
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return;
  alt_mask_ = mask_of_keysym(display, map, XK_Alt_L);
  if (alt_mask_ == 0) alt_mask_ = Mod1Mask;
  super_mask_ = mask_of_keysym(display, map, XK_Super_L);
  if (super_mask_ == 0) super_mask_ = Mod4Mask;
  // The locks get no fallback: 0 means that no modifier carries the lock, and lock_variants then
  // leaves it out.
  num_lock_mask_ = mask_of_keysym(display, map, XK_Num_Lock);
  scroll_lock_mask_ = mask_of_keysym(display, map, XK_Scroll_Lock);
  XFreeModifiermap(map);
}

unsigned int X11GlobalShortcuts::mask_for(std::uint8_t modifiers) const {
  unsigned int mask = 0;
  if ((modifiers & kModifierShift) != 0) mask |= ShiftMask;
  if ((modifiers & kModifierControl) != 0) mask |= ControlMask;
  if ((modifiers & kModifierAlt) != 0) mask |= alt_mask_;
  if ((modifiers & kModifierSuper) != 0) mask |= super_mask_;
  return mask;
}

std::vector<unsigned int> X11GlobalShortcuts::lock_variants() const {
  std::vector<unsigned int> locks = {LockMask};
  if (num_lock_mask_ != 0) locks.push_back(num_lock_mask_);
  if (scroll_lock_mask_ != 0 && scroll_lock_mask_ != num_lock_mask_) {
    locks.push_back(scroll_lock_mask_);
  }
  std::vector<unsigned int> variants;
  // Each bit of subset picks one lock. With Caps Lock (2) and Num Lock on 16 the variants are 0,
  // 2, 16 and 18; a third lock makes eight.
  for (unsigned int subset = 0; subset < (1u << locks.size()); ++subset) {
    unsigned int mask = 0;
    for (std::size_t bit = 0; bit < locks.size(); ++bit) {
      if ((subset & (1u << bit)) != 0) mask |= locks[bit];
    }
    variants.push_back(mask);
  }
  return variants;
}

void X11GlobalShortcuts::ungrab(const Grab& grab) {
  // Covers the same variants as grab_shortcut; one missed here would keep the key from other
  // programs. Callers hold mutex_.
  for (const unsigned int locks : lock_variants()) {
    XUngrabKey(display_->get(), static_cast<int>(grab.keycode), grab.modifier_mask | locks,
               display_->root());
  }
}

Status X11GlobalShortcuts::register_shortcut(const Accelerator& accelerator,
                                             ShortcutHandler handler) {
  // The arguments are captured by value because the work may still run after the wait has timed
  // out, so an error from the wait does not prove that the shortcut was not registered.
  return answer_on_main_thread<Status>(
      [this, accelerator, handler = std::move(handler)]() mutable -> Status {
        return grab_shortcut(accelerator, std::move(handler));
      });
}

Status X11GlobalShortcuts::grab_shortcut(const Accelerator& accelerator, ShortcutHandler handler) {
  const auto name = describe_accelerator(accelerator);
  std::lock_guard lock(mutex_);
  const auto taken = std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& grab) {
    return grab.accelerator == accelerator;
  });
  if (taken != grabs_.end()) return fail("the shortcut " + name + " is already registered");

  Display* display = display_->get();
  const unsigned long keysym = keysym_for_key_code(accelerator.key);
  const KeyCode keycode = keysym == 0 ? 0 : XKeysymToKeycode(display, keysym);
  if (keycode == 0) return fail("this keyboard has no key for " + accelerator.key);

  Grab grab{accelerator, keycode, mask_for(accelerator.modifiers), std::move(handler), false};
  int error = 0;
  {
    // XGrabKey reports a refusal only as a later protocol error, so the trap stays open until the
    // server has answered for all variants.
    X11ErrorTrap trap(display);
    for (const unsigned int locks : lock_variants()) {
      XGrabKey(display, keycode, grab.modifier_mask | locks, display_->root(), False,
               GrabModeAsync, GrabModeAsync);
    }
    error = trap.sync();
    if (error != 0) ungrab(grab);  // some variants may have been granted
  }
  if (error == BadAccess) return fail("the shortcut " + name + " is already taken by another program");
  if (error != 0) {
    return fail("the X server refused the shortcut " + name + " (error " + std::to_string(error) +
                ")");
  }
  grabs_.push_back(std::move(grab));
  return {};
}

Status X11GlobalShortcuts::unregister_shortcut(const Accelerator& accelerator) {
  return answer_on_main_thread<Status>([this, accelerator]() -> Status {
    return ungrab_shortcut(accelerator);
  });
}

Status X11GlobalShortcuts::ungrab_shortcut(const Accelerator& accelerator) {
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& grab) {
    return grab.accelerator == accelerator;
  });
  // Unregistering an unknown shortcut counts as success.
  if (found == grabs_.end()) return {};
  ungrab(*found);
  XSync(display_->get(), False);
  grabs_.erase(found);
  return {};
}

Status X11GlobalShortcuts::unregister_all() {
  return answer_on_main_thread<Status>([this]() -> Status {
    std::lock_guard lock(mutex_);
    for (const auto& grab : grabs_) ungrab(grab);
    XSync(display_->get(), False);
    grabs_.clear();
    return {};
  });
}

// Makes no X call, so it stays on the calling thread and needs only the lock.
bool X11GlobalShortcuts::is_registered(const Accelerator& accelerator) {
  std::lock_guard lock(mutex_);
  return std::any_of(grabs_.begin(), grabs_.end(),
                     [&](const Grab& grab) { return grab.accelerator == accelerator; });
}

int X11GlobalShortcuts::dispatch_pending() {
  // Holds copies of the handlers, so a call collected here is still made if an earlier handler
  // unregisters that shortcut.
  std::vector<std::pair<ShortcutHandler, std::pair<Accelerator, ShortcutState>>> calls;
  {
    std::lock_guard lock(mutex_);
    Display* display = display_->get();
    const unsigned int ignored = LockMask | num_lock_mask_ | scroll_lock_mask_;
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != KeyPress && event.type != KeyRelease) continue;
      const auto& key = event.xkey;
      for (auto& grab : grabs_) {
        if (grab.keycode != key.keycode) continue;
        if (event.type == KeyPress) {
          // Ctrl (4) with Num Lock (16) on arrives as state 20; without the ignored bits it is 4
          // and matches. Another grab may share the key with other modifiers, so a mismatch goes
          // on searching.
          if ((key.state & ~ignored) != grab.modifier_mask) continue;
          if (grab.down) break;  // auto-repeat of a held shortcut
          grab.down = true;
          calls.push_back({grab.handler, {grab.accelerator, ShortcutState::pressed}});
        } else {
          // The modifiers may be let go first, so the release is matched by its press.
          if (!grab.down) continue;
          grab.down = false;
          calls.push_back({grab.handler, {grab.accelerator, ShortcutState::released}});
        }
        break;
      }
    }
  }
  // Handlers run without the lock: they may register or unregister shortcuts themselves.
  for (auto& [handler, event] : calls) {
    if (handler) handler(event.first, event.second);
  }
  return static_cast<int>(calls.size());
}

void X11GlobalShortcuts::attach_to_main_context() {
  if (source_ != nullptr) return;
  source_ = g_source_new(&g_source_funcs, sizeof(ShortcutSource));
  auto* self = reinterpret_cast<ShortcutSource*>(source_);
  self->owner = this;
  self->display = display_->get();
  // The loop wakes when the X socket has input, and source_check then decides whether whole events
  // came of it.
  g_source_add_unix_fd(source_, ConnectionNumber(display_->get()), G_IO_IN);
  g_source_attach(source_, nullptr);
}

int X11GlobalShortcuts::connection_fd() const { return ConnectionNumber(display_->get()); }

}  // namespace tessary::host
