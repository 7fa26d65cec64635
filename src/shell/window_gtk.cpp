/*
 * Shows the program's page in a GTK window around a WebKit view, offers GTK's file dialogs, and
 * hands out the makers of both in one table, which the exported function at the end returns. Calls
 * from other threads reach GTK through invoke_on_glib_main; GTK's signals come back to static
 * handlers that get the window object as their data. Those handlers keep copies of the window's
 * state, so a question about it needs no trip to the main thread. A close asks the page first, and
 * the answer arrives later in a callback. The toolkit must be initialised before a window or
 * dialog is made.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include "program_module/program_module.h"
#include "shell/main_loop_glib.h"
#include "shell/window_page_extension.h"
#include "shell/window_toolkit.h"

// The window library: everything here runs in a process that opened a window.
namespace lumivora::shell {
namespace {

// Host and port of an http URL, "host:port"; empty for anything else.
std::string http_authority(const char* uri) {
  if (!uri) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  std::string out;
  if (g_strcmp0(g_uri_get_scheme(parsed), "http") == 0 && g_uri_get_host(parsed))
    out = std::string(g_uri_get_host(parsed)) + ":" + std::to_string(g_uri_get_port(parsed));
  g_uri_unref(parsed);
  return out;
}

// The window opens no larger than the screen's work area, so a small screen shows all of it.
std::pair<int, int> fitted_size(int width, int height) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  // Some displays, Wayland ones among them, name no primary monitor; the first monitor then stands
  // in.
  if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {width, height};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return {width, height};
  // Each side is cut on its own: 1200 by 900 on a work area of 1920 by 860 becomes 1200 by 860.
  return {std::min(width, area.width), std::min(height, area.height)};
}

// The constructor calls GTK directly, so it must run on the main thread; the methods that change
// the window post their work there instead. The GTK window can go before this object does:
// on_destroy then clears window_, which is why the tasks that touch the window test it first.
class WebWindow final : public MainWindow {
 public:
  WebWindow(const app_context::WindowConfig& config, WebWindowOptions options) : options_(std::move(options)) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
    const auto [width, height] = fitted_size(config.width, config.height);
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    GdkGeometry limits{};
    limits.min_width = config.min_width;
    limits.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &limits, GDK_HINT_MIN_SIZE);
    if (config.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window_), config.decorations);
    // Read before set_theme can change this same setting, so that a theme of none can bring the
    // first value back.
    initial_dark_ = prefers_dark();
    if (options_.icon) {
      // The pixbuf uses the array in place without a copy, so the array must live as long as the
      // icon is in use. One row is 16 pixels of 4 bytes, 64 bytes in all.
      GdkPixbuf* icon = gdk_pixbuf_new_from_data(options_.icon->data(), GDK_COLORSPACE_RGB, TRUE, 8, 16, 16, 16 * 4,
                                                 nullptr, nullptr);
      gtk_window_set_icon(GTK_WINDOW(window_), icon);
      g_object_unref(icon);
    }

    // Before the view starts its web process, which loads the extension as it starts.
    offer_page_extension(webkit_web_context_get_default(), options_.url);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    // Channels from 0 to 255 become WebKit's 0 to 1, so 51 gives 0.2; dividing by 255.0 keeps the
    // fraction that integer division would drop.
    const GdkRGBA background{config.background.r / 255.0, config.background.g / 255.0, config.background.b / 255.0,
                             config.background.a / 255.0};
    webkit_web_view_set_background_color(view_, &background);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, config.devtools);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebWindow::on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WebWindow::on_load_changed), this);
    // The drag handlers run before the view's own default ones. Returning TRUE, or stopping the
    // emission where a signal returns nothing, keeps WebKit from handling the same drag as well.
    g_signal_connect(view_, "drag-motion", G_CALLBACK(&WebWindow::on_drag_motion), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(&WebWindow::on_drag_leave), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(&WebWindow::on_drag_drop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(&WebWindow::on_drag_data), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&WebWindow::on_window_state), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&WebWindow::on_destroy), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&WebWindow::on_delete), this);

    webkit_web_view_load_uri(view_, options_.url.c_str());
    gtk_widget_show_all(window_);
    // Lets is_visible answer yes before the first window-state event has arrived.
    visible_ = true;
  }

  void show() override {
    on_main([this] {
      if (window_) gtk_widget_show(window_);
    });
  }
  void unminimize() override {
    on_main([this] {
      if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
    });
  }
  void set_focus() override {
    on_main([this] {
      if (window_) gtk_window_present(GTK_WINDOW(window_));
    });
  }
  void set_fullscreen(bool on) override {
    on_main([this, on] {
      if (!window_) return;
      if (on) gtk_window_fullscreen(GTK_WINDOW(window_));
      else gtk_window_unfullscreen(GTK_WINDOW(window_));
    });
  }
  bool is_fullscreen() override { return fullscreen_; }
  void set_theme(std::optional<std::string> theme) override {
    {
      // The lock covers only the stored copy, which theme() may read from another thread; theme()
      // can therefore report the new value before GTK has applied it.
      std::lock_guard lock(mutex_);
      theme_ = theme;
    }
    on_main([this, theme] {
      // Any name other than "dark" counts as light, and none returns to the setting found at
      // construction.
      const bool dark = theme ? *theme == "dark" : initial_dark_;
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
    });
  }
  std::optional<std::string> theme() override {
    std::lock_guard lock(mutex_);
    return theme_;
  }
  // A drag needs the pointer event that starts it, which the page cannot hand
  // over; the system title bar moves the window.
  void start_dragging() override {}
  void toggle_maximize() override {
    on_main([this] {
      if (!window_) return;
      if (gtk_window_is_maximized(GTK_WINDOW(window_))) gtk_window_unmaximize(GTK_WINDOW(window_));
      else gtk_window_maximize(GTK_WINDOW(window_));
    });
  }
  bool is_maximized() override { return maximized_; }
  bool is_visible() override { return visible_; }
  bool is_focused() override { return focused_; }
  void close() override {
    on_main([this] { ask_to_close(); });
  }

 private:
  static bool prefers_dark() {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
  }

  void on_main(std::function<void()> task) { invoke_on_glib_main(std::move(task)); }

  // The match is exact and includes the port: with "localhost:8080" allowed, a page on
  // "localhost:9090" is foreign, and so is an https address, whose authority comes out empty.
  bool allowed(const char* uri) const {
    const std::string authority = http_authority(uri);
    for (const auto& h : options_.allowed_hosts)
      if (authority == h) return true;
    return false;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    // Returning FALSE leaves other decisions, such as those about responses, to WebKit. The cast
    // below is valid only for these two types.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool ours = self->allowed(uri);
    // Only our own hosts load in the view, and never in a second window;
    // a link the user follows elsewhere goes to the system's browser.
    if (ours && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    // From here on the view does not load the address. One of our own hosts asked for in a new
    // window is simply dropped; a foreign address goes to the opener only after a user's gesture
    // and with one of the three listed schemes, so a script cannot launch the browser by itself.
    webkit_policy_decision_ignore(decision);
    if (!ours && uri && webkit_navigation_action_is_user_gesture(action) && self->options_.opener &&
        (g_str_has_prefix(uri, "https:") || g_str_has_prefix(uri, "http:") || g_str_has_prefix(uri, "mailto:")))
      (void)self->options_.opener->open_url(uri);
    return TRUE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    // A load finishes again on each reload or navigation; script_ran_ keeps the script to the
    // first time.
    if (event != WEBKIT_LOAD_FINISHED || self->options_.after_load_script.empty() || self->script_ran_) return;
    self->script_ran_ = true;
    webkit_web_view_evaluate_javascript(view, self->options_.after_load_script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  // Files dragged in from outside reach the page as "window://drag-drop"
  // events with absolute paths (enter, over, drop, leave) instead of the view
  // opening them; drags that start inside the page stay the page's own.
  enum class DragPhase { None, Entering, Inside, Dropping };

  // GTK knows the source widget only for drags begun in this program, so a drag from the page has
  // the view itself as its source. Anything else counts when it offers a list of URIs. The drag
  // handlers share this test and leave other drags to WebKit.
  static bool external_file_drag(GtkWidget* widget, GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context) == widget) return false;
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
      if (GDK_POINTER_TO_ATOM(t->data) == gdk_atom_intern_static_string("text/uri-list")) return true;
    return false;
  }

  void emit_drag(std::string_view type, const std::vector<std::string>* paths, int x, int y) {
    if (options_.on_drag) options_.on_drag(type, paths, x, y);
  }

  // Motion drives the start of a drag. The first one moves None to Entering and asks for the
  // paths, which arrive later in on_drag_data; until then further motions only update the
  // pointer's place. Once Inside, each motion is reported as "over" with the paths kept from the
  // start.
  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                 gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    if (!external_file_drag(widget, context)) return FALSE;
    // The pointer is back before the leave was reported, so the wait is called off and the drag
    // goes on without a second "enter".
    if (self->leave_source_) {
      g_source_remove(self->leave_source_);
      self->leave_source_ = 0;
    }
    self->drag_x_ = x;
    self->drag_y_ = y;
    if (self->drag_ == DragPhase::None) {
      self->drag_ = DragPhase::Entering;
      gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    } else if (self->drag_ == DragPhase::Inside) {
      self->emit_drag("over", &self->drag_paths_, x, y);
    }
    // Tells the source that a copy would be accepted here; without a status the drop would not be
    // offered.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    if (!external_file_drag(widget, context) || self->drag_ == DragPhase::None) return;
    // The signal returns nothing, so stopping it by name is the way to keep the view's own handler
    // out.
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK sends a leave right before a drop: wait a moment to tell them apart.
    self->leave_source_ = g_timeout_add(
        100,
        +[](gpointer d) -> gboolean {
          auto* w = static_cast<WebWindow*>(d);
          // The source ends with this call; a stale id here would make a later motion or drop
          // remove a source that no longer exists.
          w->leave_source_ = 0;
          if (w->drag_ != DragPhase::Dropping) {
            w->drag_ = DragPhase::None;
            w->emit_drag("leave", nullptr, 0, 0);
          }
          return G_SOURCE_REMOVE;
        },
        self);
  }

  // Cancels the pending leave, so a drop is not preceded by a "leave", and asks for the paths
  // afresh. The event itself goes out from on_drag_data once they arrive, with the place stored
  // here.
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    if (!external_file_drag(widget, context)) return FALSE;
    self->drag_x_ = x;
    self->drag_y_ = y;
    if (self->leave_source_) {
      g_source_remove(self->leave_source_);
      self->leave_source_ = 0;
    }
    self->drag_ = DragPhase::Dropping;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
  }

  // Receives the paths asked for by on_drag_motion or on_drag_drop; drag_ tells which of them
  // asked. Entering leads to "enter" and Inside, Dropping leads to "drop" and back to None.
  static void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    if (self->drag_ == DragPhase::None || !external_file_drag(widget, context)) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
      for (gchar** u = uris; *u; ++u)
        if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
          paths.emplace_back(path);
          g_free(path);
        }
      g_strfreev(uris);
    }
    if (self->drag_ == DragPhase::Entering) {
      // Motion events carry no paths, so these are kept for the "over" events that follow.
      self->drag_paths_ = paths;
      self->drag_ = DragPhase::Inside;
      self->emit_drag("enter", &paths, self->drag_x_, self->drag_y_);
    } else if (self->drag_ == DragPhase::Dropping) {
      self->drag_ = DragPhase::None;
      self->emit_drag("drop", &paths, self->drag_x_, self->drag_y_);
      // Ends the drag for the source: it succeeded, and the FALSE tells the source not to delete
      // its files, as this was a copy.
      gtk_drag_finish(context, TRUE, FALSE, time);
    }
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    const auto s = event->new_window_state;
    // Written on the main thread and read from any other, hence the atomics. Each flag is taken
    // from the full new state, not from what changed, so a missed event is put right by the next
    // one.
    self->fullscreen_ = (s & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    self->maximized_ = (s & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    self->focused_ = (s & GDK_WINDOW_STATE_FOCUSED) != 0;
    // Only a withdrawn window counts as hidden; a minimized one still counts as visible.
    self->visible_ = (s & GDK_WINDOW_STATE_WITHDRAWN) == 0;
    return FALSE;
  }

  // Before the window closes, the page's before-unload handlers are asked as a browser asks
  // them: a handler that cancels the event keeps the window, and the page is told so that it
  // asks the user its own question (and asks to close again once it may). A page that fails or
  // stopped answering cannot decide, so the window closes; so does a close pressed again after
  // the page let a question go unanswered for a while.
  void ask_to_close() {
    if (!window_) return;
    const gint64 now = g_get_monotonic_time();
    // With a question asked at 0 s, a close at 3 s is ignored because the page may still answer,
    // and one at 6 s destroys the window. The monotonic clock keeps changes of the system time out
    // of this.
    const bool unanswered = asking_ && now - asked_at_ > kPageAnswerWait;
    if (asking_ && !unanswered) return;
    if (unanswered || !webkit_web_view_get_is_web_process_responsive(view_)) {
      // Destroying does not raise "delete-event", so this does not come back here; it runs
      // on_destroy, which reports the close.
      gtk_widget_destroy(window_);
      return;
    }
    asking_ = true;
    asked_at_ = now;
    // dispatchEvent returns false when a handler cancelled the event, so the negation makes true
    // mean "keep the window".
    static constexpr const char* kAsk = "!window.dispatchEvent(new Event('beforeunload', {cancelable: true}))";
    // The callback gets a weak pointer of its own on the heap instead of this object, since the
    // object may be gone when the answer comes.
    webkit_web_view_evaluate_javascript(view_, kAsk, -1, nullptr, nullptr, nullptr, &WebWindow::on_close_answer,
                                        new std::weak_ptr<WebWindow*>(self_));
  }

  // Takes ownership of the weak pointer at once, so that it is freed on every way out.
  static void on_close_answer(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::weak_ptr<WebWindow*>> held(static_cast<std::weak_ptr<WebWindow*>*>(data));
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    // A failed script gives no value, and a value that is not a boolean is no answer either; both
    // let the window close.
    const bool keep = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value) g_object_unref(value);
    auto self = held->lock();
    // The result is collected above even when the object is gone, but nothing of the window may be
    // touched after this point.
    if (!self) return;
    WebWindow* window = *self;
    // Cleared before the window is tested, so a page that refused can be asked again at the next
    // close.
    window->asking_ = false;
    // A second close may have destroyed the window while this answer was on its way.
    if (!window->window_) return;
    if (!keep) {
      gtk_widget_destroy(window->window_);
    } else if (window->options_.on_close_refused) {
      window->options_.on_close_refused();
    }
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<WebWindow*>(data)->ask_to_close();
    // TRUE stops GTK from destroying the window by default; ask_to_close alone decides that.
    return TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    // Cleared before on_close runs, so that tasks still queued, and anything the callback asks
    // for, find no window. The view goes with the window as its child, so view_ must not be used
    // once this is null.
    self->window_ = nullptr;
    self->visible_ = false;
    if (self->options_.on_close) self->options_.on_close();
  }

  WebWindowOptions options_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool initial_dark_ = false;
  // Together with leave_source_, drag_paths_ and the pointer's place, this is the state of one
  // drag, touched only by handlers on the main thread.
  DragPhase drag_ = DragPhase::None;
  std::vector<std::string> drag_paths_;
  // Id of the timer that holds back a "leave"; 0 means that none is pending.
  guint leave_source_ = 0;
  int drag_x_ = 0, drag_y_ = 0;
  bool script_ran_ = false;
  // In microseconds, the unit of g_get_monotonic_time: 5,000,000 for five seconds.
  static constexpr gint64 kPageAnswerWait = 5 * G_USEC_PER_SEC;
  bool asking_ = false;  // a close waits for the page's answer
  gint64 asked_at_ = 0;
  // Answers of the page that come after the window is gone find it expired.
  std::shared_ptr<WebWindow*> self_ = std::make_shared<WebWindow*>(this);
  std::atomic<bool> fullscreen_{false}, maximized_{false}, visible_{false}, focused_{false};
  std::mutex mutex_;
  std::optional<std::string> theme_;
};

GtkFileChooserAction chooser_action(DialogRequest::Kind kind) {
  switch (kind) {
    case DialogRequest::Kind::OpenFolder:
      return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case DialogRequest::Kind::SaveFile:
      return GTK_FILE_CHOOSER_ACTION_SAVE;
    // Opening one file and opening several share this action; show() sets the difference by
    // allowing a multiple selection.
    default:
      return GTK_FILE_CHOOSER_ACTION_OPEN;
  }
}

class GtkDialogs final : public Dialogs {
 public:
  // Blocks the calling thread until the user answers. It must not be called on the main thread:
  // the response is delivered by that thread's loop, which the wait would hold up for good. None
  // means that the user cancelled or that nothing usable was chosen.
  std::optional<std::vector<std::string>> pick(const DialogRequest& request) override {
    auto answer = std::make_shared<std::promise<std::optional<std::vector<std::string>>>>();
    auto future = answer->get_future();
    invoke_on_glib_main([request, answer] { show(request, answer); });
    return future.get();
  }

 private:
  using Answer = std::shared_ptr<std::promise<std::optional<std::vector<std::string>>>>;

  static void show(const DialogRequest& request, Answer answer) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(),
                                                               nullptr, chooser_action(request.kind), nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, request.kind == DialogRequest::Kind::OpenFiles);
    // A suggested name makes sense only when saving, as GTK accepts one only in its save and
    // create-folder modes.
    if (request.kind == DialogRequest::Kind::SaveFile) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!request.default_name.empty()) gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
    }
    if (!request.default_folder.empty()) gtk_file_chooser_set_current_folder(chooser, request.default_folder.c_str());
    for (const auto& f : request.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) {
        // Patterns are case-sensitive, so each letter becomes a pair: "png" gives
        // "*.[pP][nN][gG]", which also matches "A.PNG".
        std::string pattern = "*.";
        for (char c : ext)
          pattern += std::string("[") + static_cast<char>(std::tolower(c)) + static_cast<char>(std::toupper(c)) + "]";
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
      // The chooser takes over the new filter's floating reference, so there is nothing to release
      // here.
      gtk_file_chooser_add_filter(chooser, filter);
    }
    // The signal carries a plain pointer, so the shared promise moves to the heap; the response
    // handler deletes it after setting the answer.
    auto* held = new Answer(std::move(answer));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       auto* a = static_cast<Answer*>(data);
                       std::optional<std::vector<std::string>> out;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         out.emplace();
                         // The list and each name in it belong to the caller, so every name is
                         // freed once copied and the list after them.
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         for (GSList* it = files; it; it = it->next) {
                           out->push_back(static_cast<char*>(it->data));
                           g_free(it->data);
                         }
                         g_slist_free(files);
                         // An accepted dialog can still yield no local file names; the caller then
                         // sees the same answer as for a cancel.
                         if (out->empty()) out.reset();
                       }
                       (*a)->set_value(std::move(out));
                       delete a;
                       // Drops the reference held since the dialog was made; nothing else here
                       // keeps it, so it must stay alive until this response.
                       g_object_unref(d);
                     }),
                     held);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }
};

// Reports false when no display can be opened, where plain gtk_init would end the process.
bool init_toolkit() { return gtk_init_check(nullptr, nullptr); }

std::expected<std::unique_ptr<MainWindow>, std::string> make_web_window(const app_context::WindowConfig& config,
                                                                        WebWindowOptions options) {
  return std::make_unique<WebWindow>(config, std::move(options));
}

std::unique_ptr<Dialogs> make_gtk_dialogs() { return std::make_unique<GtkDialogs>(); }

// Has the result type of make_web_window and stands beside it in the table. The text is copied, so
// it need not outlive the call.
std::expected<std::unique_ptr<MainWindow>, std::string> window_failed(std::string_view what) {
  return std::unexpected(std::string(what));
}
using program_module::answers;
using program_module::edge;
// A loop or dialogs that could not be made come back empty; the program says so.
constexpr WindowToolkit kToolkit{program_module::table_version<WindowToolkit>(), edge<&init_toolkit, &answers<false>>,
                                 edge<&make_glib_loop, &answers<nullptr>>, edge<&make_web_window, &window_failed>,
                                 edge<&make_gtk_dialogs, &answers<nullptr>>};

}  // namespace
}  // namespace lumivora::shell

// C linkage keeps the name unmangled and the visibility exports it, so it can be looked up by name
// in the loaded library. The table is static: the caller must not free it, and it is valid only
// while the library stays loaded.
extern "C" __attribute__((visibility("default"))) const lumivora::shell::WindowToolkit* lumivora_window_toolkit() {
  return &lumivora::shell::kToolkit;
}
