// The palette window on the desktop host: the one window "palette" showing the page "/palette",
// undecorated, transparent, kept above, centred, not resizable, built on first demand and only
// hidden afterwards. Every operation may be called from any thread; the window work runs on the
// main thread.
#pragma once

#include "commands/palette.hpp"
#include "host/host.hpp"
#include "host/window_spec.hpp"

namespace tessary::app {

// How the palette is built at `size`.
host::WindowSpec palette_window_spec(commands::PaletteSize size);

class HostPaletteWindow final : public commands::PaletteWindow {
 public:
  explicit HostPaletteWindow(host::Host& host) : host_(host) {}

  bool exists() override;
  Status build(commands::PaletteSize size) override;
  Status build_hidden(commands::PaletteSize size) override;
  void hide_on_focus_loss() override;
  Result<bool> is_visible() override;
  Status set_inner_size(double width, double height) override;
  Status center() override;
  Status show() override;
  Status focus() override;
  Status hide() override;

 private:
  host::Host& host_;
};

// Moves the window `label` to the centre of the monitor it is on (the primary one when it is not
// on screen yet), keeping its size.
Status center_window(host::Host& host, const char* label);

}  // namespace tessary::app
