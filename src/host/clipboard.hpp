// The desktop clipboard through GTK. GTK serves the text to other programs from the main loop,
// so the text is handed to the main thread and stays on offer while the loop runs.
#pragma once

#include <memory>

#include "host/desktop_input.hpp"

namespace tessary::host {

class SystemClipboard final : public Clipboard {
 public:
  // Waits for the main thread at most `main_thread_wait_ms` to take the text.
  explicit SystemClipboard(int main_thread_wait_ms = 2000) : wait_ms_(main_thread_wait_ms) {}
  Status set_text(std::string_view text) override;
  Status set_primary_text(std::string_view text) override;

 private:
  int wait_ms_;
};

}  // namespace tessary::host
