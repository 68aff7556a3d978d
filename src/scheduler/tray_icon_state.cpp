#include "scheduler/tray_icon_state.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

namespace tessary::tray_icon_state {
namespace {

constexpr std::uint8_t kIconPng[] = {
#include "scheduler/tray_icon_png.inc"
};

constexpr std::string_view kLoadError = "Failed to load tray-icon.png";

struct IdSet {
  std::mutex mutex;
  std::set<std::string, std::less<>> ids;
};

IdSet& running_set() {
  static auto* set = new IdSet();
  return *set;
}
IdSet& long_run_set() {
  static auto* set = new IdSet();
  return *set;
}

std::mutex g_setter_mutex;
TrayImageSetter g_setter;

void set_white(IconImage& image, std::uint32_t x, std::uint32_t y) {
  if (x >= image.width || y >= image.height) return;
  std::uint8_t* pixel = image.rgba.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
  pixel[0] = pixel[1] = pixel[2] = pixel[3] = 255;
}

std::uint32_t minus_or_zero(std::uint32_t value, std::uint32_t amount) { return value > amount ? value - amount : 0; }

}  // namespace

std::span<const std::uint8_t> embedded_icon_png() { return kIconPng; }

IconImage with_running_badge(IconImage image) {
  const std::uint32_t x0 = minus_or_zero(image.width, 5);
  const std::uint32_t y0 = minus_or_zero(image.height, 5);
  for (std::uint32_t y = y0; y <= y0 + 3; ++y)
    for (std::uint32_t x = x0; x <= x0 + 3; ++x) set_white(image, x, y);
  return image;
}

IconImage with_long_running_badge(IconImage image) {
  const std::uint32_t x0 = minus_or_zero(image.width, 4);
  const std::uint32_t bar_from = minus_or_zero(image.height, 8);
  const std::uint32_t bar_to = minus_or_zero(image.height, 5);
  const std::uint32_t dot = minus_or_zero(image.height, 3);
  for (std::uint32_t x = x0; x <= x0 + 1; ++x) {
    for (std::uint32_t y = bar_from; y < bar_to; ++y) set_white(image, x, y);
    set_white(image, x, dot);
    set_white(image, x, dot + 1);
  }
  return image;
}

Result<IconBundle> make_icon_bundle(std::span<const std::uint8_t> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return fail(std::string(kLoadError));
  const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) != FALSE;
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
  GdkPixbuf* decoded = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  GdkPixbuf* rgba = decoded && gdk_pixbuf_get_bits_per_sample(decoded) == 8
                        ? gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0)
                        : nullptr;
  g_object_unref(loader);
  if (!rgba) return fail(std::string(kLoadError));
  IconImage image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  image.rgba.reserve(static_cast<std::size_t>(image.width) * image.height * 4);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const guchar* row = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    image.rgba.insert(image.rgba.end(), row, row + static_cast<std::size_t>(image.width) * 4);
  }
  g_object_unref(rgba);
  IconBundle bundle;
  bundle.running = std::make_shared<const IconImage>(with_running_badge(image));
  bundle.long_running = std::make_shared<const IconImage>(with_long_running_badge(image));
  bundle.idle = std::make_shared<const IconImage>(std::move(image));
  return bundle;
}

IconBundle load_icon_bundle() {
  auto bundle = make_icon_bundle(embedded_icon_png());
  if (!bundle) {
    spdlog::critical("{}", kLoadError);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(kLoadError.size()), kLoadError.data());
    std::abort();
  }
  return std::move(*bundle);
}

int compute_state() {
  {
    std::lock_guard lock(long_run_set().mutex);
    if (!long_run_set().ids.empty()) return 2;
  }
  std::lock_guard lock(running_set().mutex);
  return running_set().ids.empty() ? 0 : 1;
}

int on_schedule_started(std::string_view schedule_id) {
  {
    std::lock_guard lock(running_set().mutex);
    running_set().ids.emplace(schedule_id);
  }
  return compute_state();
}

int on_schedule_finished(std::string_view schedule_id) {
  for (IdSet* set : {&running_set(), &long_run_set()}) {
    std::lock_guard lock(set->mutex);
    if (auto it = set->ids.find(schedule_id); it != set->ids.end()) set->ids.erase(it);
  }
  return compute_state();
}

int on_schedule_long_running(std::string_view schedule_id) {
  {
    std::lock_guard lock(long_run_set().mutex);
    long_run_set().ids.emplace(schedule_id);
  }
  return compute_state();
}

std::vector<std::string> current_long_running_ids() {
  std::lock_guard lock(long_run_set().mutex);
  return {long_run_set().ids.begin(), long_run_set().ids.end()};
}

void reset_icon_state() {
  for (IdSet* set : {&running_set(), &long_run_set()}) {
    std::lock_guard lock(set->mutex);
    set->ids.clear();
  }
}

void set_tray_image_setter(TrayImageSetter setter) {
  std::lock_guard lock(g_setter_mutex);
  g_setter = std::move(setter);
}

void apply_state(const IconBundle& bundle, int state) {
  TrayImageSetter setter;
  {
    std::lock_guard lock(g_setter_mutex);
    setter = g_setter;
  }
  if (!setter) {
    spdlog::warn("tray_icon_state::apply_state \xE2\x80\x94 tray 'main' not found");
    return;
  }
  const auto& image = state == 0 ? bundle.idle : state == 1 ? bundle.running : bundle.long_running;
  if (!image) return;
  if (auto done = setter(*image); !done) spdlog::warn("Failed to set tray icon: {}", done.error());
}

}  // namespace tessary::tray_icon_state
