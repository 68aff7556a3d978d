// Watches of folders for the pages that follow files on disk (the file panel and the file viewer).
// A watch covers one folder inside the home folder (checked after resolving symlinks); with
// `recursive` it also covers the folders below it that exist when it starts (inotify has no
// recursive mode; at most kMaxWatchedFolders per watch). Changes reach only the page of the window
// that asked (never another window, whatever it listens to), under the event name the answer
// gives, as {paths: [absolute paths]}; a window's watches end when the window goes.
//
//   host:fs.watch    {path, recursive?}   {id: number, event: text}
//   host:fs.unwatch  {id}                 null (an unknown id is no error)
#pragma once

#include <cstddef>

#include "host/host.hpp"

namespace tessary::app {

inline constexpr const char* kFsWatchService = "host:fs.watch";
inline constexpr const char* kFsUnwatchService = "host:fs.unwatch";
inline constexpr std::size_t kMaxWatchedFolders = 2000;

void install_folder_watch_services(host::Host& host);

}  // namespace tessary::app
