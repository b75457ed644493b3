#pragma once
// The page's side of the command bridge: the host object injected into the page, and the answer to one
// of its invoke messages.
#include <string>
#include <string_view>

#include "qor_zelvar_native/app_handle.hpp"
#include "qor_zelvar_native/chooser.hpp"
#include "qor_zelvar_native/shell/shell.hpp"

namespace qor_zelvar_native::shell {

// The app's own URI scheme and host: the page is "qzapp://localhost/index.html".
inline constexpr std::string_view kAppScheme = "qzapp";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "qzapp://localhost";

// The page reaches the native side as `window.__QOR_ZELVAR_HOST__.invoke(command, args)`, a promise that
// resolves with the command's JSON result or rejects with its error value (a string).
inline constexpr std::string_view kHostObjectName = "__QOR_ZELVAR_HOST__";
// An element that carries this attribute (or lies inside one, with no button, link or field between)
// starts a window move when the primary button is pressed on it.
inline constexpr std::string_view kDragRegionAttribute = "data-qz-drag-region";
// The script message channels behind the host object.
inline constexpr std::string_view kInvokeChannel = "qzInvoke";
inline constexpr std::string_view kDragChannel = "qzDrag";

// The script injected into the app's pages at document start, before any script of the page runs.
[[nodiscard]] std::string host_script();

// Answers one invoke message: the JSON text {"cmd": NAME, "args": VALUE} ("args" absent means an empty
// object). The answer is the JSON text {"ok": VALUE} when the command resolved, or {"err": VALUE} when
// it rejected, the message was malformed (not JSON, not an object, no string "cmd") or no command has
// that name; a malformed message reaches no command.
[[nodiscard]] std::string answer_invoke_message(std::string_view message, CommandDispatcher dispatcher,
                                                const AppHandle& app, const Chooser& chooser);

}  // namespace qor_zelvar_native::shell
