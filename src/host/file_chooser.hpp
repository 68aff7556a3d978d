// The desktop's file chooser (GTK), modal to one window: save a file, open one or more files, or
// pick a folder. Pages reach it through the chosen-file services (app/chosen_files.hpp).
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "common/result.hpp"

typedef struct _GtkWindow GtkWindow;

namespace tessary::host {

enum class ChooserKind { kSave, kOpen, kFolder };

// Files shown are those whose extension is one of `extensions` (without the dot, any case); no
// extensions at all shows every file.
struct ChooserFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct ChooserRequest {
  ChooserKind kind = ChooserKind::kOpen;
  std::string title;
  std::string default_name;  // save: the name offered
  std::string folder;        // absolute; the folder shown first (home when empty)
  std::vector<ChooserFilter> filters;
  bool multiple = false;     // open: more than one file may be chosen
};

// Reads {title?, defaultName?, folder?, filters?: [{name, extensions: [text]}], multiple?}.
Result<ChooserRequest> parse_chooser_request(ChooserKind kind, const nlohmann::json& args);

// Shows the chooser on the main thread, modal to `parent`. `done` runs once on the main thread
// with the chosen local paths: none when the user cancelled or the parent went away.
void show_file_chooser(GtkWindow* parent, const ChooserRequest& request,
                       std::function<void(std::vector<std::string> paths)> done);

}  // namespace tessary::host
