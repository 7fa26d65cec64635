/*
 * Decides whether a window may call a shell operation, given the window's label and a name such as
 * "window.set_title". The name is split into family and operation and compared with a fixed table,
 * whose rows also record operations that exist but are refused. That gives three answers: granted,
 * known but not allowed, and unknown. The table is constant and the check keeps no state, so calls
 * from several threads need no lock.
 */
#include "app_context/permissions.h"

namespace lumivora::app_context {
namespace {

// One row per operation: family, operation, and whether the main window may call it. A row with
// false is not the same as no row: "opener.open_url" is answered NotAllowed, whereas a name absent
// from the table is Unknown. To withdraw an operation but keep it known, change its flag instead
// of deleting the row. The code does not read the counts in the group comments, so adjust them by
// hand when a group changes.
constexpr ShellOperation kOperations[] = {
    // application (7)
    {"app", "bundle_type", true},
    {"app", "identifier", true},
    {"app", "version", true},
    {"app", "shell_version", true},
    {"app", "supports_multiple_windows", true},
    {"app", "register_listener", true},
    {"app", "remove_listener", true},
    // deep link (1)
    {"deep_link", "get_current", true},
    // events (4)
    {"event", "listen", true},
    {"event", "unlisten", true},
    {"event", "emit", true},
    {"event", "emit_to", true},
    // images (5)
    {"image", "from_bytes", true},
    {"image", "from_path", true},
    {"image", "new", true},
    {"image", "rgba", true},
    {"image", "size", true},
    // menus (20)
    {"menu", "default", true},
    {"menu", "append", true},
    {"menu", "prepend", true},
    {"menu", "insert", true},
    {"menu", "remove", true},
    {"menu", "remove_at", true},
    {"menu", "items", true},
    {"menu", "text", true},
    {"menu", "set_text", true},
    {"menu", "is_enabled", true},
    {"menu", "set_enabled", true},
    {"menu", "is_checked", true},
    {"menu", "set_checked", true},
    {"menu", "set_accelerator", true},
    {"menu", "set_icon", true},
    {"menu", "popup", true},
    {"menu", "set_as_app_menu", true},
    {"menu", "set_as_window_menu", true},
    {"menu", "set_as_help_menu", true},
    {"menu", "set_as_windows_menu", true},
    // paths (8)
    {"path", "resolve_directory", true},
    {"path", "resolve", true},
    {"path", "normalize", true},
    {"path", "join", true},
    {"path", "dirname", true},
    {"path", "basename", true},
    {"path", "extname", true},
    {"path", "is_absolute", true},
    // resources (1)
    {"resources", "close", true},
    // tray (11)
    {"tray", "get_by_id", true},
    {"tray", "remove_by_id", true},
    {"tray", "set_icon", true},
    {"tray", "set_icon_as_template", true},
    {"tray", "set_icon_with_as_template", true},
    {"tray", "set_menu", true},
    {"tray", "set_title", true},
    {"tray", "set_tooltip", true},
    {"tray", "set_visible", true},
    {"tray", "set_show_menu_on_left_click", true},
    {"tray", "set_temp_dir_path", true},
    // web views (4)
    {"webview", "get_all_webviews", true},
    {"webview", "webview_position", true},
    {"webview", "webview_size", true},
    {"webview", "internal_toggle_devtools", true},
    // windows (30)
    {"window", "get_all_windows", true},
    {"window", "title", true},
    {"window", "theme", true},
    {"window", "scale_factor", true},
    {"window", "inner_position", true},
    {"window", "outer_position", true},
    {"window", "inner_size", true},
    {"window", "outer_size", true},
    {"window", "current_monitor", true},
    {"window", "primary_monitor", true},
    {"window", "available_monitors", true},
    {"window", "monitor_from_point", true},
    {"window", "cursor_position", true},
    {"window", "is_fullscreen", true},
    {"window", "is_minimized", true},
    {"window", "is_maximized", true},
    {"window", "is_focused", true},
    {"window", "is_decorated", true},
    {"window", "is_resizable", true},
    {"window", "is_maximizable", true},
    {"window", "is_minimizable", true},
    {"window", "is_closable", true},
    {"window", "is_visible", true},
    {"window", "is_enabled", true},
    {"window", "is_always_on_top", true},
    {"window", "activity_name", true},
    {"window", "scene_identifier", true},
    {"window", "internal_toggle_maximize", true},
    {"window", "set_theme", true},
    {"window", "start_dragging", true},
    // known, not granted
    {"window", "minimize", false},
    {"window", "maximize", false},
    {"window", "unmaximize", false},
    {"window", "close", false},
    {"window", "destroy", false},
    {"window", "show", false},
    {"window", "hide", false},
    {"window", "set_position", false},
    {"window", "set_size", false},
    {"window", "set_title", false},
    {"window", "set_fullscreen", false},
    {"window", "set_min_size", false},
    {"window", "set_max_size", false},
    {"window", "set_icon", false},
    {"window", "set_background_color", false},
    {"window", "set_focus", false},
    {"window", "center", false},
    {"window", "set_resizable", false},
    {"window", "set_decorations", false},
    {"window", "set_always_on_top", false},
    {"window", "request_user_attention", false},
    {"webview", "create_webview", false},
    {"webview", "webview_close", false},
    {"webview", "set_webview_size", false},
    {"webview", "set_webview_position", false},
    {"webview", "set_webview_focus", false},
    {"webview", "set_webview_zoom", false},
    {"dialog", "open", false},
    {"dialog", "save", false},
    {"dialog", "message", false},
    {"dialog", "ask", false},
    {"dialog", "confirm", false},
    {"opener", "open_url", false},
    {"opener", "open_path", false},
    {"opener", "reveal_item_in_dir", false},
    {"updater", "check", false},
    {"updater", "download", false},
    {"updater", "install", false},
    {"updater", "download_and_install", false},
};

}  // namespace

// The view covers refused rows as well, so a caller listing what is permitted must test the
// granted flag. It points at static storage and stays valid while the program runs.
std::span<const ShellOperation> shell_operations() { return kOperations; }

PermissionVerdict check_permission(std::string_view window_label, std::string_view name) {
  // Splits at the first dot, so any later dot stays in the operation part: "window.set.title"
  // looks for "set.title", which no row has, and ends as Unknown.
  const auto dot = name.find('.');
  // Without a dot there is no family to compare, so a bare "set_title" is unknown even though the
  // window family has that operation.
  if (dot == std::string_view::npos) return PermissionVerdict::Unknown;
  const auto family = name.substr(0, dot), operation = name.substr(dot + 1);
  for (const auto& op : kOperations) {
    // Both parts must match exactly, including case and underscores. The first matching row
    // settles the answer, since every path below this line returns; a second row for the same pair
    // would have no effect.
    if (op.family != family || op.operation != operation) continue;
#ifdef LUMIVORA_TEST_HOOKS
    // With test hooks built in, this window gets the reverse of the table for the updater: those
    // rows are marked false yet are granted here, while operations the main window may use, such
    // as "app.version", are refused. The branch sits after the match, so an unlisted updater name
    // is still Unknown.
    if (window_label == kPluginTestWindowLabel)
      return family == "updater" ? PermissionVerdict::Granted : PermissionVerdict::NotAllowed;
#endif
    // Both conditions must hold. "window.title" is granted to the main window and refused to a
    // window with any other label; "window.close" is refused to both because its row says false.
    return op.granted && window_label == kMainWindowLabel ? PermissionVerdict::Granted : PermissionVerdict::NotAllowed;
  }
  // Reached when no row matched, including names with an empty half such as "window." or ".title".
  // The window label plays no part in this answer.
  return PermissionVerdict::Unknown;
}

}  // namespace lumivora::app_context
