#include "webkit_shell.hpp"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "gtk_chooser.hpp"
#include "qor_zelvar_native/app_handle.hpp"
#include "qor_zelvar_native/shell/assets.hpp"
#include "qor_zelvar_native/shell/invoke.hpp"

namespace qor_zelvar_native::shell {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GdkEventFree {
  void operator()(GdkEvent* event) const noexcept { gdk_event_free(event); }
};

class WebKitWindow final : public WebviewWindow {
 public:
  explicit WebKitWindow(std::string_view label) noexcept : label_(label) {}

  [[nodiscard]] std::string_view label() const noexcept override { return label_; }

  [[nodiscard]] std::expected<void, std::string> set_content_protection(bool /*enabled*/) override {
    // X11 and Wayland give any client the pixels of every window; there is nothing to switch on.
    return std::unexpected(std::string(kContentProtectionUnsupported));
  }

 private:
  std::string_view label_;
};

class WebKitApp final : public ShellApp {
 public:
  void set_window(WebKitWindow* window) noexcept { window_ = window; }

  [[nodiscard]] WebviewWindow* get_webview_window(std::string_view label) noexcept override {
    return window_ != nullptr && window_->label() == label ? window_ : nullptr;
  }

 private:
  WebKitWindow* window_ = nullptr;
};

// How the page's frames reach the screen. Compositing pays off only where a GPU does the work: on Mesa's
// software rasteriser it compiles shaders with LLVM before the first frame (0.3 to 0.5 s here) and adds
// about 100 MiB across the processes, while painting straight into shared memory shows the same page.
enum class PageRendering { composited, direct };

[[nodiscard]] bool has_gpu_render_node() {
  std::error_code error;
  std::filesystem::directory_iterator entry("/dev/dri", error);
  for (const std::filesystem::directory_iterator end; !error && entry != end; entry.increment(error)) {
    const std::filesystem::path& node = entry->path();
    if (node.filename().string().starts_with("renderD") && access(node.c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

[[nodiscard]] PageRendering choose_page_rendering(const ShellOptions& options) {
  // WebKitWebDriver takes its screenshots from the compositor's output, so a driven window composites.
  if (options.automation || has_gpu_render_node()) return PageRendering::composited;
  return PageRendering::direct;
}

// GTK and WebKit set GL up as they start, whatever is drawn later: GTK opens GLX to find visuals for GL
// drawing, WebKit prepares the buffers it would composite into before it starts the web process. Without
// compositing neither is used, and each loads and starts Mesa's software driver first (0.1 to 0.3 s on
// the way to the first frame). Both read these once, at their start, so they are set before GTK starts;
// a value the user set stays.
void leave_out_compositing_set_up() {
  g_setenv("GDK_GL", "disable", FALSE);
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
}

// Everything the signal handlers reach; lives on the frame of `run` for as long as the event loop runs.
struct Shell {
  Shell(ApplicationConfig context, SetupHook hook, CommandDispatcher command_dispatcher, ShellOptions shell_options,
        PageRendering page_rendering)
      : config(std::move(context)),
        assets(config.assets),
        setup_hook(hook),
        dispatcher(command_dispatcher),
        options(shell_options),
        rendering(page_rendering) {}

  ApplicationConfig config;
  AssetServer assets;
  SetupHook setup_hook;
  CommandDispatcher dispatcher;
  ShellOptions options;
  PageRendering rendering;
  AppHandle app_handle;  // the per-user configuration folder, resolved as the harness does
  WebKitApp app;
  std::optional<WebKitWindow> main_window;
  std::optional<GtkChooser> chooser;

  GObjectPtr<WebKitWebContext> context;
  GObjectPtr<WebKitWebView> page_view;  // made before the window exists, so the shell holds it too
  GtkWindow* window = nullptr;  // owned by GTK's list of toplevels until it is destroyed
  WebKitWebView* view = nullptr;  // the page while its window lives
  std::unique_ptr<GdkEvent, GdkEventFree> last_button_press;
  bool automation_view_handed_out = false;
  std::optional<std::string> failure;
};

[[nodiscard]] bool is_app_uri(const char* uri) noexcept {
  try {
    return uri != nullptr && asset_path_from_uri(uri, kAppScheme, kAppHost).has_value();
  } catch (...) {
    return false;  // out of memory: refuse rather than unwind into WebKit
  }
}

[[nodiscard]] std::string page_uri(const Shell& shell) {
  return std::string(kAppOrigin) + "/" + std::string(shell.config.window.page);
}

void stop_with_failure(Shell& shell, std::string failure) {
  if (!shell.failure) shell.failure = std::move(failure);
  gtk_main_quit();
}

// ---- The app's scheme ---------------------------------------------------------------------------------

void answer_asset_request(Shell& shell, WebKitURISchemeRequest* request) {
  const std::optional<std::string> path =
      asset_path_from_uri(webkit_uri_scheme_request_get_uri(request), kAppScheme, kAppHost);
  const AssetResponse answer = path ? shell.assets.respond(*path) : shell.assets.respond(std::string_view());
  // The decompressed bytes stay in the server until the shell ends, so the stream borrows them.
  const GObjectPtr<GInputStream> stream(
      g_memory_input_stream_new_from_data(answer.body.data(), static_cast<gssize>(answer.body.size()), nullptr));
  const GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status),
                                        answer.status == 200 ? "OK" : "Not Found");
  const std::string content_type(answer.content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : asset_response_headers(answer, shell.config.served_content_security_policy)) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  try {
    answer_asset_request(*static_cast<Shell*>(data), request);
  } catch (const std::exception& failure) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, failure.what());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

// ---- Navigation and windows -----------------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer /*data*/) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* target = webkit_navigation_action_get_request(action);
      // The script message channels exist in every page of the view: only the app's own pages may load.
      if (is_app_uri(webkit_uri_request_get_uri(target))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: return FALSE;
  }
  return FALSE;
}

GtkWidget* on_create_web_view(WebKitWebView* /*view*/, WebKitNavigationAction* /*action*/, gpointer /*data*/) {
  return nullptr;  // one window only
}

// The page's own menu offers nothing here but the editing commands of fields and selections.
gboolean on_context_menu(WebKitWebView* /*view*/, WebKitContextMenu* /*menu*/, GdkEvent* /*event*/,
                         WebKitHitTestResult* hit, gpointer /*data*/) {
  const bool editing =
      webkit_hit_test_result_context_is_editable(hit) || webkit_hit_test_result_context_is_selection(hit);
  return editing ? FALSE : TRUE;
}

void on_web_process_terminated(WebKitWebView* /*view*/, WebKitWebProcessTerminationReason reason, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  stop_with_failure(shell, reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                               ? "the web view's process ran out of memory"
                               : "the web view's process crashed");
}

void on_window_destroy(GtkWidget* /*widget*/, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  shell.window = nullptr;
  shell.view = nullptr;
  gtk_main_quit();
}

// ---- The command bridge and drag regions -------------------------------------------------------------

[[nodiscard]] std::string message_text(JSCValue* value) {
  gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  std::string copy = text != nullptr ? std::string(text) : std::string();
  g_free(text);
  return copy;
}

void reply_with_json(WebKitScriptMessageReply* reply, JSCValue* message, const std::string& json_text) {
  const GObjectPtr<JSCValue> value(jsc_value_new_from_json(jsc_value_get_context(message), json_text.c_str()));
  if (value) {
    webkit_script_message_reply_return_value(reply, value.get());
  } else {
    webkit_script_message_reply_return_error_message(reply, "the native answer is not JSON");
  }
}

gboolean on_invoke_message(WebKitUserContentManager* /*manager*/, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (shell.view == nullptr || !is_app_uri(webkit_web_view_get_uri(shell.view)) || !shell.chooser) {
    webkit_script_message_reply_return_error_message(reply, "commands are answered only for the app's own pages");
    return TRUE;
  }
  std::string answer;
  try {
    answer = answer_invoke_message(message_text(message), shell.dispatcher, shell.app_handle, *shell.chooser);
  } catch (const std::exception& failure) {
    webkit_script_message_reply_return_error_message(reply, failure.what());
    return TRUE;
  }
  reply_with_json(reply, message, answer);
  return TRUE;
}

void begin_window_drag(Shell& shell) {
  if (!shell.config.capability.grants(kStartDraggingPermission) || shell.window == nullptr ||
      !shell.last_button_press) {
    return;
  }
  const GdkEventButton& press = shell.last_button_press->button;
  if (press.type != GDK_BUTTON_PRESS || press.button != GDK_BUTTON_PRIMARY) return;
  gtk_window_begin_move_drag(shell.window, static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                             static_cast<gint>(press.y_root), press.time);
  shell.last_button_press.reset();
}

gboolean on_drag_message(WebKitUserContentManager* /*manager*/, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (shell.view != nullptr && is_app_uri(webkit_web_view_get_uri(shell.view))) begin_window_drag(shell);
  reply_with_json(reply, message, "null");
  return TRUE;
}

// The page learns of a press only after the web process has seen it; the window move needs the press
// itself, so the latest one is kept until it is released.
gboolean on_button_press(GtkWidget* /*widget*/, GdkEventButton* event, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  shell.last_button_press.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  return FALSE;
}

gboolean on_button_release(GtkWidget* /*widget*/, GdkEventButton* /*event*/, gpointer data) {
  static_cast<Shell*>(data)->last_button_press.reset();
  return FALSE;
}

// ---- Automation (tests only) ------------------------------------------------------------------------------

void ensure_main_window(Shell& shell);

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession* /*session*/, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  // The driver may ask before the loop has run the window's creation.
  try {
    ensure_main_window(shell);
  } catch (const std::exception& failure) {
    stop_with_failure(shell, failure.what());
    return nullptr;
  }
  if (shell.automation_view_handed_out || shell.view == nullptr) return nullptr;
  shell.automation_view_handed_out = true;
  return shell.view;
}

void on_automation_started(WebKitWebContext* /*context*/, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Qor-Zelvar");
  webkit_application_info_set_version(info, 0, 1, 3);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

// ---- Window -------------------------------------------------------------------------------------------

[[nodiscard]] std::string background_css(const Rgba& colour) {
  std::array<char, 8> hex{};
  std::snprintf(hex.data(), hex.size(), "#%02X%02X%02X", colour.red, colour.green, colour.blue);
  const std::string background(hex.data());
  return "window, window.background { background-color: " + background +
         "; }\n"
         // Without a compositor GTK draws a solid frame round client-side decorations: none here, the
         // page reaches the window's edge.
         "window.solid-csd decoration { margin: 0; padding: 0; border: none; box-shadow: none; }\n"
         "headerbar.qz-window-buttons { background: transparent; border: none; box-shadow: none; "
         "min-height: 0; padding: 14px 12px; }\n"
         "headerbar.qz-window-buttons button.titlebutton { min-width: 12px; min-height: 12px; padding: 0; "
         "margin: 0 4px; border: none; border-radius: 50%; box-shadow: none; }\n"
         "headerbar.qz-window-buttons button.titlebutton image { opacity: 0; }\n"
         "headerbar.qz-window-buttons button.titlebutton.close { background: #ff5f57; }\n"
         "headerbar.qz-window-buttons button.titlebutton.minimize { background: #febc2e; }\n"
         "headerbar.qz-window-buttons button.titlebutton.maximize { background: #28c840; }\n"
         "headerbar.qz-window-buttons:backdrop button.titlebutton { background: #3a3b40; }\n";
}

void apply_style(const Shell& shell) {
  const GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
  const std::string css = background_css(shell.config.window.background);
  gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void set_window_icon(const Shell& shell) {
  const std::span<const std::uint8_t> pixels = shell.config.default_window_icon;
  if (pixels.size() != kWindowIconSide * kWindowIconSide * 4) return;
  // The pixels are compiled in and outlive the image, so it borrows them.
  const GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSide,
                                                            kWindowIconSide, kWindowIconSide * 4, nullptr, nullptr));
  gtk_window_set_default_icon(icon.get());
  gtk_window_set_icon(shell.window, icon.get());
}

[[nodiscard]] WebKitUserContentManager* make_user_content(Shell& shell) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  const std::string script_text = host_script();
  const std::string app_pages = std::string(kAppOrigin) + "/*";
  const std::array<const gchar*, 2> allow_list = {app_pages.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list.data(), nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  const std::string invoke_channel(kInvokeChannel);
  const std::string drag_channel(kDragChannel);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, invoke_channel.c_str(), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, drag_channel.c_str(), nullptr);
  const std::string invoke_signal = "script-message-with-reply-received::" + invoke_channel;
  const std::string drag_signal = "script-message-with-reply-received::" + drag_channel;
  g_signal_connect(manager, invoke_signal.c_str(), G_CALLBACK(on_invoke_message), &shell);
  g_signal_connect(manager, drag_signal.c_str(), G_CALLBACK(on_drag_message), &shell);
  return manager;
}

[[nodiscard]] WebKitWebView* make_web_view(Shell& shell) {
  const GObjectPtr<WebKitUserContentManager> user_content(make_user_content(shell));
  const GObjectPtr<WebKitSettings> settings(webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE, "enable-page-cache", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "enable-write-console-messages-to-stdout",
      shell.options.automation ? TRUE : FALSE, nullptr));
  if (shell.rendering == PageRendering::direct) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context.get(), "user-content-manager", user_content.get(), "settings",
      settings.get(), "is-controlled-by-automation", shell.options.automation ? TRUE : FALSE, nullptr));
  const Rgba& colour = shell.config.window.background;
  const GdkRGBA background{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, colour.alpha / 255.0};
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(view, "create", G_CALLBACK(on_create_web_view), &shell);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), &shell);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), &shell);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), &shell);
  return view;
}

// The window buttons float over the page's top left corner, the page fills the window, no title shows.
[[nodiscard]] GtkWidget* overlay_window_buttons() {
  GtkWidget* buttons = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(buttons), TRUE);
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(buttons), "close,minimize,maximize:");
  gtk_widget_set_halign(buttons, GTK_ALIGN_START);
  gtk_widget_set_valign(buttons, GTK_ALIGN_START);
  gtk_style_context_add_class(gtk_widget_get_style_context(buttons), "qz-window-buttons");
  return buttons;
}

void ensure_main_window(Shell& shell) {
  if (shell.main_window) return;
  const WindowConfig& record = shell.config.window;
  shell.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  const std::string title(record.title);
  gtk_window_set_title(shell.window, title.c_str());
  gtk_window_set_default_size(shell.window, record.width, record.height);
  GdkGeometry limits{};
  limits.min_width = record.min_width;
  limits.min_height = record.min_height;
  gtk_window_set_geometry_hints(shell.window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  set_window_icon(shell);
  g_signal_connect(shell.window, "destroy", G_CALLBACK(on_window_destroy), &shell);

  if (record.overlay_title_bar) {
    // An empty title bar keeps the decorations client-side without taking any of the page's room.
    GtkWidget* no_title_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_no_show_all(no_title_bar, TRUE);
    gtk_window_set_titlebar(shell.window, no_title_bar);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(shell.view));
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), overlay_window_buttons());
    gtk_container_add(GTK_CONTAINER(shell.window), overlay);
  } else {
    gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
  }

  shell.main_window.emplace(record.label);
  shell.app.set_window(&*shell.main_window);
  shell.chooser.emplace(shell.window);

  gtk_widget_show_all(GTK_WIDGET(shell.window));
  gtk_widget_grab_focus(GTK_WIDGET(shell.view));
}

// The web process is the slowest part of the start: it loads WebKit and the GL stack, reads the font
// configuration and runs the page's module. Asking for the page before GTK's theme is parsed and before
// the window exists lets all of that overlap with the rest of the start-up.
void start_loading_page(Shell& shell) {
  shell.page_view.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(make_web_view(shell))));
  shell.view = shell.page_view.get();
  webkit_web_view_load_uri(shell.view, page_uri(shell).c_str());
}

// Runs once the event loop has started: the window first, then the start-up hook.
gboolean start_window(gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  try {
    ensure_main_window(shell);
    if (shell.setup_hook != nullptr) {
      if (const auto ready = shell.setup_hook(shell.app); !ready) stop_with_failure(shell, ready.error());
    }
  } catch (const std::exception& failure) {
    stop_with_failure(shell, failure.what());
  }
  return G_SOURCE_REMOVE;
}

void prepare_context(Shell& shell) {
  // Ephemeral: no cache, cookie or storage of the page ever reaches the disk.
  shell.context.reset(webkit_web_context_new_ephemeral());
  webkit_web_context_set_cache_model(shell.context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(shell.context.get(), scheme.c_str(), &serve_asset, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.context.get());
  // Secure, so the page is a secure context (clipboard, crypto.subtle); CORS-enabled, so module scripts
  // and the module worker load in cross-origin mode from the app's own origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (shell.options.automation) {
    webkit_web_context_set_automation_allowed(shell.context.get(), TRUE);
    g_signal_connect(shell.context.get(), "automation-started", G_CALLBACK(on_automation_started), &shell);
  }
}

[[nodiscard]] std::string display_name() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (display == nullptr && wayland == nullptr) return "no DISPLAY or WAYLAND_DISPLAY is set";
  return std::string("cannot open display ") + (display != nullptr ? display : wayland);
}

class WebKitShellBuilder final : public ShellBuilder {
 public:
  explicit WebKitShellBuilder(ShellOptions options) noexcept : options_(options) {}

  ShellBuilder& setup(SetupHook hook) override {
    setup_hook_ = hook;
    return *this;
  }

  ShellBuilder& invoke_handler(CommandDispatcher dispatcher) override {
    dispatcher_ = dispatcher;
    return *this;
  }

  [[nodiscard]] std::expected<void, std::string> run(ApplicationConfig context) override {
    if (dispatcher_ == nullptr) return std::unexpected(std::string("no command dispatcher was set"));
    const PageRendering rendering = choose_page_rendering(options_);
    if (rendering == PageRendering::direct) leave_out_compositing_set_up();
    if (gtk_init_check(nullptr, nullptr) == FALSE) {
      return std::unexpected("failed to initialise GTK: " + display_name());
    }
    Shell shell(std::move(context), setup_hook_, dispatcher_, options_, rendering);
    prepare_context(shell);
    start_loading_page(shell);
    apply_style(shell);
    // Ahead of every other event source, so the window exists before anything can ask for it.
    g_idle_add_full(G_PRIORITY_HIGH, &start_window, &shell, nullptr);
    gtk_main();
    if (shell.window != nullptr) gtk_widget_destroy(GTK_WIDGET(shell.window));
    if (shell.failure) return std::unexpected(*shell.failure);
    return {};
  }

 private:
  ShellOptions options_;
  SetupHook setup_hook_ = nullptr;
  CommandDispatcher dispatcher_ = nullptr;
};

}  // namespace

std::unique_ptr<ShellBuilder> make_webkit_shell_builder(ShellOptions options) {
  return std::make_unique<WebKitShellBuilder>(options);
}

}  // namespace qor_zelvar_native::shell
