// The main window's file dialogs and the files chosen in them. A page names a file only by a path
// that one of this window's dialogs returned: a save dialog's path may be written, an open
// dialog's paths read; any other path is refused. A folder choice is an answer only. A chosen file
// stays usable where the user chose it, in the home folder or not; any path the page names itself
// (a dialog's first folder, a file not chosen) outside the home folder is refused as such
// (host/path_scope.hpp).
//
//   host:dialog.save     {title?, defaultName?, folder?, filters?}             the path, or null
//   host:dialog.open     {title?, folder?, filters?, multiple?}                 the path (a list with
//                                                                               multiple), or null
//   host:dialog.folder   {title?, folder?}                                      the path, or null
//   host:file.readText   {path}                                                 the text (UTF-8, at
//                                                                               most 10 MiB)
//   host:file.writeText  {path, content}                                        null
//
// filters: [{name: text, extensions: ["json", …]}]. Writes go to a temporary file beside the
// target, then a rename; a target that is not a regular file is refused. Reads and writes run off
// the main thread.
#pragma once

#include "commands/filesystem.hpp"
#include "host/host.hpp"

namespace tessary::app {

inline constexpr const char* kDialogSaveService = "host:dialog.save";
inline constexpr const char* kDialogOpenService = "host:dialog.open";
inline constexpr const char* kDialogFolderService = "host:dialog.folder";
inline constexpr const char* kFileReadTextService = "host:file.readText";
inline constexpr const char* kFileWriteTextService = "host:file.writeText";

// `rename_file` replaces ::rename for the final step of a write (tests only).
void install_chosen_file_services(host::Host& host, commands::RenameFunction rename_file = nullptr);

}  // namespace tessary::app
