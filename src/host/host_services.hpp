// The native services a page may call besides the application's commands. Each is a bridge call
// whose name starts with "host:"; it acts on the calling window unless said otherwise, runs on the
// main thread and is granted per window by config/permissions.json.
//
//   name                        args                                   answer
//   host:emit                   {event: text, payload: any}            null; the event reaches every
//                                                                      window and the core
//   host:window.show            {}                                     null
//   host:window.hide            {}                                     null
//   host:window.focus           {}                                     null
//   host:window.close           {}                                     null; a close request, as the
//                                                                      title bar's close button
//   host:window.setSize         {width: number, height: number}        null (logical pixels)
//   host:window.startDrag       {x: number, y: number}                 true once the window moves
//                                                                      with the pointer from the
//                                                                      press at (x, y) on the screen;
//                                                                      false while the pointer is
//                                                                      within the drag threshold or
//                                                                      the button is up
//   host:window.startResizeDrag {edge: "n"|"s"|"e"|"w"|"ne"|"nw"|"se"|"sw"}  null
//   host:window.maximize        {}                                     null
//   host:window.unmaximize      {}                                     null
//   host:window.toggleMaximize  {}                                     null
//   host:window.isMaximized     {}                                     true or false
//   host:window.create          {label: "file-viewer-…", url: "/…", title, width, height,
//                                minWidth?, minHeight?}                null; a new centred window
//   host:clipboard.writeText    {text: text}                           null
//   host:clipboard.readText     {}                                     the clipboard's text ("" for none)
//   host:event.listen           {event: text}                          null; from now on the event
//                                                                      reaches this window's page;
//                                                                      refused for an event outside
//                                                                      its set's "receive"
//   host:event.unlisten         {event: text}                          null; it no longer does
//   (the two event services belong to the page bridge itself: every window may call them)
//   host:shell.open             {url: http, https or mailto address}   null; opened by the desktop
//   host:app.version            {}                                     the version text
//
// The application adds services of its own with Host::add_service (app/updates.hpp):
//   host:updater.install        {rid: number}                          null once the update is
//                                                                      installed
//   host:process.restart        {}                                     null; the program restarts
//   host:notification.*         permission, request, show (host/desktop_notifications.hpp)
//   host:dialog.*, host:file.*  save/open/folder dialogs and the files chosen in them
//                               (app/chosen_files.hpp)
//   host:services.config, host:auth.storage.*, host:perf.appendLog (app/account_services.hpp)
#pragma once

#include <array>
#include <string_view>

namespace tessary::host {

inline constexpr std::string_view kHostServicePrefix = "host:";

namespace service {
inline constexpr std::string_view kEmit = "host:emit";
inline constexpr std::string_view kWindowShow = "host:window.show";
inline constexpr std::string_view kWindowHide = "host:window.hide";
inline constexpr std::string_view kWindowFocus = "host:window.focus";
inline constexpr std::string_view kWindowClose = "host:window.close";
inline constexpr std::string_view kWindowSetSize = "host:window.setSize";
inline constexpr std::string_view kWindowStartDrag = "host:window.startDrag";
inline constexpr std::string_view kWindowStartResizeDrag = "host:window.startResizeDrag";
inline constexpr std::string_view kWindowMaximize = "host:window.maximize";
inline constexpr std::string_view kWindowUnmaximize = "host:window.unmaximize";
inline constexpr std::string_view kWindowToggleMaximize = "host:window.toggleMaximize";
inline constexpr std::string_view kWindowIsMaximized = "host:window.isMaximized";
inline constexpr std::string_view kWindowCreate = "host:window.create";
inline constexpr std::string_view kClipboardWriteText = "host:clipboard.writeText";
inline constexpr std::string_view kClipboardReadText = "host:clipboard.readText";
inline constexpr std::string_view kEventListen = "host:event.listen";
inline constexpr std::string_view kEventUnlisten = "host:event.unlisten";
inline constexpr std::string_view kShellOpen = "host:shell.open";
inline constexpr std::string_view kAppVersion = "host:app.version";
}  // namespace service

inline constexpr std::array kHostServices = {
    service::kEmit,           service::kWindowShow,         service::kWindowHide,
    service::kWindowFocus,    service::kWindowClose,        service::kWindowSetSize,
    service::kWindowStartDrag, service::kWindowStartResizeDrag, service::kWindowMaximize,
    service::kWindowUnmaximize, service::kWindowToggleMaximize, service::kWindowIsMaximized,
    service::kWindowCreate,   service::kClipboardWriteText, service::kClipboardReadText,
    service::kShellOpen,      service::kAppVersion,         service::kEventListen,
    service::kEventUnlisten,
};

// Services of the bridge's own bookkeeping, open to every window.
inline bool is_bridge_service(std::string_view name) {
  return name == service::kEventListen || name == service::kEventUnlisten;
}

inline bool is_host_service_name(std::string_view name) { return name.starts_with(kHostServicePrefix); }

// Windows that host:window.create may make (the front end's file viewer).
inline constexpr std::string_view kCreatableWindowPattern = "file-viewer-*";

}  // namespace tessary::host
