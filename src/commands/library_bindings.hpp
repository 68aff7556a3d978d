// Binds the snippet library's command families into the router: owner and claiming, snippets,
// search and lists, folders, tags, settings, the file browser and shell-history suggestions.
#pragma once

namespace tessary::app {
class Router;
}

namespace tessary::commands {

void bind_library_commands(app::Router& router);

}  // namespace tessary::commands
