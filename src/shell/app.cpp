/*
 * Starts the program, serves its page from an HTTP server of its own and takes everything down
 * again. Builder gathers plugins, schemes, hooks and handlers; run copies them into an App on its
 * stack, binds the port, makes a real or headless window, runs the setup hooks and stays in the
 * main loop until quit. Work for the main thread goes through invoke_on_main. Listeners and queued
 * work are kept under mutexes but called outside them, and the shutdown order matters because many
 * callbacks refer to the App.
 */
#include "shell/app.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <boost/asio/steady_timer.hpp>

#include "shell/command_request.h"
#include "shell/front_door.h"
#include "shell/http_server.h"
#include "shell/main_loop.h"
#include "shell/main_thread.h"
#include "shell/plugin_commands.h"
#include "shell/quit_signals.h"
#include "shell/token.h"
#include "shell/window_factory.h"
#include "shell/window_toolkit.h"

namespace lumivora::shell {
namespace {

constexpr unsigned kRuntimeWorkers = 4;
constexpr unsigned kBlockingThreads = 8;
// Transfers at once; more wait for a place. Threads start only when needed.
constexpr unsigned kNetworkThreads = 64;
constexpr auto kDeferredWorkWait = std::chrono::seconds(1);
constexpr std::size_t kMaxConnections = 1024;

// A setting only a build with test hooks reads (the window's script, the
// dialogs' answers, the opener's log); a release build reads none of them.
const char* test_setting([[maybe_unused]] const char* name) {
#ifdef LUMIVORA_TEST_HOOKS
  return std::getenv(name);
#else
  return nullptr;
#endif
}

// The length test keeps the index in range, and the colon keeps out longer schemes: with "abc" as
// the scheme, "abc:x" passes while "abc" and "abcd:x" do not.
bool is_deep_link(std::string_view arg) {
  return arg.starts_with(app_context::kDeepLinkScheme) && arg.size() > app_context::kDeepLinkScheme.size() &&
         arg[app_context::kDeepLinkScheme.size()] == ':';
}

std::vector<std::string> deep_links_in(const std::vector<std::string>& args) {
  // Counting starts at 1 because argument 0 is the program itself, so callers pass the whole
  // argument list.
  std::vector<std::string> out;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (is_deep_link(args[i])) out.push_back(args[i]);
  return out;
}

std::string current_folder() {
  // The error_code form does not throw when the working folder has been removed; the caller then
  // gets an empty string.
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

// The payload of a "window://drag-drop" event.
std::string drag_drop_json(std::string_view type, const std::vector<std::string>* paths, int x, int y) {
  // Null paths give the type alone, while an empty list still gives "paths":[] and a position. A
  // drop of "/a" at 3, 4 gives {"type":"drop","paths":["/a"],"position":{"x":3,"y":4}}.
  std::string json = "{\"type\":" + json_quote(type);
  if (paths) {
    json += ",\"paths\":[";
    for (std::size_t i = 0; i < paths->size(); ++i) json += (i ? "," : "") + json_quote((*paths)[i]);
    json += "],\"position\":{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}";
  }
  return json + "}";
}

// Returns the exit code as well as printing, so run can report and leave in one statement.
int fail_start(const std::string& message) {
  std::fprintf(stderr, "error while running Lumivora: %s\n", message.c_str());
  return 101;
}

}  // namespace

bool want_headless(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--headless") return true;
  // A variable that is set but empty counts as no display; either of the two is enough for a
  // window.
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return !(x && *x) && !(wayland && *wayland);
}

std::size_t App::emit(std::string_view event, std::string_view json_payload) {
  return events_.emit(event, json_payload);
}

// Null for other labels, and also for "main" before run has made the window and after shutdown has
// reset it.
MainWindow* App::window(std::string_view label) { return label == "main" ? window_.get() : nullptr; }

std::string App::scheme_base(std::string_view scheme) const {
  return "http://" + std::string(scheme) + ".localhost:" + std::to_string(port_);
}

std::string App::scheme_url(std::string_view scheme, std::string_view path_and_query) const {
  std::string url = scheme_base(scheme);
  if (!path_and_query.starts_with('/')) url += '/';
  url += path_and_query;
  // The token joins an existing query or starts one: "a?b=1" ends as "/a?b=1&t=" plus the token,
  // "/a" as "/a?t=" plus the token.
  url += path_and_query.find('?') == std::string_view::npos ? "?t=" : "&t=";
  return url + token_;
}

std::string App::page_url() const {
  return "http://" + std::string(kAppHost) + ":" + std::to_string(port_) + "/?t=" + token_;
}

void App::run_on_main(std::function<void()> task) { invoke_on_main(std::move(task)); }

// Before the start the task is queued for start_deferred_work; afterwards it runs at once on the
// calling thread. The lock is let go first, so a task may itself call after_start without a
// deadlock.
void App::after_start(std::function<void()> post) {
  {
    std::lock_guard lock(start_mutex_);
    if (!started_) {
      after_start_.push_back(std::move(post));
      return;
    }
  }
  post();
}

void App::start_deferred_work() {
  std::vector<std::function<void()>> queued;
  {
    // The flag and the swap share one lock, so no task can slip in between and be left in the
    // queue. A second call finds the list empty and runs nothing twice.
    std::lock_guard lock(start_mutex_);
    started_ = true;
    queued.swap(after_start_);
  }
  for (auto& post : queued) post();
}

std::vector<std::string> App::deep_link_launch_urls() const { return deep_links_in(launch_args_); }

// A new listener is not told of earlier links; those of the launch itself are read with
// deep_link_launch_urls.
void App::on_deep_link(DeepLinkListener listener) {
  std::lock_guard lock(deep_link_mutex_);
  deep_link_listeners_.push_back(std::move(listener));
}

void App::on_file_drop(FileDropListener listener) {
  std::lock_guard lock(deep_link_mutex_);
  file_drop_listeners_.push_back(std::move(listener));
}

void App::tell_file_drop(const std::vector<std::string>& paths) {
  std::vector<FileDropListener> listeners;
  {
    // Calling a copy lets a listener register another one without a deadlock; the newcomer hears
    // from the next drop on.
    std::lock_guard lock(deep_link_mutex_);
    listeners = file_drop_listeners_;
  }
  for (const auto& l : listeners) l(paths);
}

void App::deliver_deep_link_args(const std::vector<std::string>& args) {
  const auto urls = deep_links_in(args);
  if (urls.empty()) return;
  // The page's event goes out before the native listeners are called.
  emit(kDeepLinkEvent, json_string_list(urls));
  std::vector<DeepLinkListener> listeners;
  {
    std::lock_guard lock(deep_link_mutex_);
    listeners = deep_link_listeners_;
  }
  for (const auto& l : listeners) l(urls);
}

void App::quit() {
  // The loop pointer is read on the main thread, where run also sets and clears it; while it is
  // null the request does nothing.
  invoke_on_main([this] {
    if (main_loop_) main_loop_->quit();
  });
}

// Setting this callback is also what turns on the single-instance check in run.
Builder& Builder::single_instance(SecondInstanceCallback callback) {
  second_instance_ = std::move(callback);
  return *this;
}
Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::register_uri_scheme(std::string scheme, SchemeHandler handler, SchemeAtOnce at_once) {
  schemes_.push_back({std::move(scheme), std::move(handler), false, std::move(at_once)});
  return *this;
}
Builder& Builder::register_async_uri_scheme(std::string scheme, SchemeHandler handler) {
  schemes_.push_back({std::move(scheme), std::move(handler), true});
  return *this;
}
// There is one setup hook and one exit hook, so a later call replaces the earlier; plugins,
// schemes and body limits add up instead.
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::on_exit(ExitHook hook) {
  exit_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::command_body_limit(CommandBodyLimit limit) {
  command_body_limits_.push_back(std::move(limit));
  return *this;
}

// The builder must outlive the call, since the second-instance callback is reached through this
// while the loop runs.
int Builder::run(app_context::ApplicationContext context, RunOptions options) {
  const bool headless = options.headless || want_headless(options.args);

  std::unique_ptr<SingleInstance> instance;
  if (second_instance_) {
    bool handed_over = false;
    auto socket_path = single_instance_socket_path(context.identifier);
    if (!socket_path) return fail_start(socket_path.error().message());
    auto acquired = SingleInstance::acquire(*socket_path, {options.args, current_folder()}, handed_over);
    // Tested before the error: a launch handed to the running instance is a success, and it ends
    // before any runtime, port or window is made.
    if (handed_over) return 0;
    if (!acquired) return fail_start(acquired.error().message());
    instance = std::move(*acquired);
  }

  App app;
  app.states_ = states_;
  app.context_ = std::move(context);
  app.headless_ = headless;
  app.launch_args_ = options.args;
  app.schemes_ = schemes_;
  app.command_handler_ = route_plugin_commands(plugins_, command_handler_);
  app.command_body_limits_ = command_body_limits_;
  // The bridge comes first, so the plugins' scripts follow it in the list, in the order the
  // plugins were added.
  app.head_scripts_.push_back("bridge");
  for (const auto& p : plugins_)
    if (!p.script.empty()) app.head_scripts_.push_back(p.script);
  app.token_ = make_launch_token();
  // Page and scheme addresses carry the token, so the start is refused without one.
  if (app.token_.empty()) return fail_start("cannot make the launch secret");
  try {
    // The workers start once the page's address is out: nothing before it waits
    // on one, and a connection made meanwhile waits in the listening backlog.
    app.runtime_ = std::make_unique<Runtime>(0, kBlockingThreads);
    app.runtime_->add_lane(kNetworkLane, kNetworkThreads);
  } catch (const std::exception& e) {
    return fail_start(e.what());
  }

  const char* opener_log = test_setting("LUMIVORA_TEST_OPENER_LOG");
  app.opener_ = opener_log && *opener_log ? make_logging_opener(opener_log) : make_system_opener();

  FrontDoor door(app);
  ServerLimits limits;
  limits.max_connections = connection_bound_for_descriptors(kMaxConnections);
  HttpServer server(app.runtime_->io(), door.service(), limits);
  // The port has to be known before the window is made, as its page address and allowed hosts
  // contain it.
  auto port = server.bind();
  if (!port) return fail_start(port.error().message());
  app.port_ = *port;

  std::unique_ptr<MainLoop> loop;
  if (headless) {
    loop = make_headless_loop();
    app.window_ = make_headless_window();
    const char* answers = test_setting("LUMIVORA_TEST_DIALOG_ANSWERS");
    app.dialogs_ = waiting_dialogs(make_scripted_dialogs(answers ? answers : ""));
  } else {
    auto toolkit = load_window_toolkit();
    if (!toolkit) return fail_start(toolkit.error());
    if (!(*toolkit)->init()) return fail_start("cannot open the display");
    loop = (*toolkit)->make_main_loop();
    if (!loop) return fail_start("cannot start the window's main loop");
    const char* answers = test_setting("LUMIVORA_TEST_DIALOG_ANSWERS");
    auto dialogs = answers && *answers ? make_scripted_dialogs(answers) : (*toolkit)->make_dialogs();
    if (!dialogs) return fail_start("cannot make the window's file dialogs");
    app.dialogs_ = waiting_dialogs(std::move(dialogs));
    WebWindowOptions w;
    w.url = app.page_url();
    for (std::string_view host :
         {kAppHost, std::string_view("lumivora-photo.localhost"), std::string_view("lumivora-video.localhost")})
      w.allowed_hosts.push_back(std::string(host) + ":" + std::to_string(app.port_));
    // The opener and the icon are borrowed from the App, and the callbacks below hold it by
    // reference, so the window is reset before run returns.
    w.opener = app.opener_.get();
    w.icon = &app.context_.window_icon;
    w.on_close = [&app] { app.quit(); };
    w.on_close_refused = [&app] { app.emit(kCloseRequestedEvent, "null"); };
    w.on_drag = [&app](std::string_view type, const std::vector<std::string>* paths, int x, int y) {
      // Native listeners hear only finished drops that carry paths; the page is sent each drag
      // event.
      if (type == "drop" && paths) app.tell_file_drop(*paths);
      app.emit(kDragDropEvent, drag_drop_json(type, paths, x, y));
    };
    if (const char* script = test_setting("LUMIVORA_TEST_WINDOW_SCRIPT")) w.after_load_script = script;
    // The view loads the page only once the server accepts (after setup).
    auto window = (*toolkit)->make_web_window(app.context_.window, std::move(w));
    if (!window) return fail_start(window.error());
    app.window_ = std::move(*window);
  }
  app.main_loop_ = loop.get();
  // Watching this descriptor lets the loop run tasks posted with invoke_on_main on this thread.
  loop->watch(main_tasks_descriptor(), &run_main_tasks);
  // Kept in an optional so that it can be reset while the loop it was given still exists.
  std::optional<QuitSignals> signals(std::in_place, *loop, [&app] { app.quit(); });

  // From here on a failure sets the exit code instead of returning, so the shutdown steps at the
  // end run on this path too.
  int exit_code = 0;
  for (const auto& p : plugins_) {
    if (!p.setup) continue;
    if (auto done = p.setup(app); !done) {
      exit_code = fail_start("plugin " + p.name + " failed to initialise: " + done.error().message());
      break;
    }
  }
  if (exit_code == 0 && setup_) {
    if (auto done = setup_(app); !done) {
      exit_code = fail_start("setup failed: " + done.error().message());
    }
  }
  if (exit_code == 0) {
    const char* print = std::getenv("LUMIVORA_PRINT_PAGE_URL");
    // A run with a window prints its address only when the variable is exactly "1"; a headless run
    // prints it regardless.
    if (headless || (print && std::string_view(print) == "1")) {
      // The first line on standard output. The program writes through stdio only: with no
      // C++ stream in use, a start does not set up the standard streams and their locale.
      const std::string line = app.page_url() + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    }
    // The connection threads start after the line, as the workers do: the
    // sockets listen already, so a client that connects at once waits in the backlog.
    server.start();
    if (!app.runtime_->add_workers(kRuntimeWorkers)) {
      exit_code = fail_start("cannot start the runtime's threads");
    } else {
      // Without a page asking for photos (headless, a slow view), the waiting work starts anyway.
      auto fallback = std::make_shared<boost::asio::steady_timer>(app.runtime_->io(), kDeferredWorkWait);
      // The handler holds the timer's shared pointer, which keeps it alive until it fires. A
      // cancelled wait starts nothing, and if the work has already been started the queue is
      // simply empty.
      fallback->async_wait([&app, fallback](const boost::system::error_code& error) {
        if (!error) app.start_deferred_work();
      });
      // Hand-overs are taken only after setup has succeeded, so the callback meets a complete App,
      // and it runs on the main thread.
      if (instance)
        instance->start([&app, this](HandOver h) {
          invoke_on_main([&app, this, h = std::move(h)] { (*second_instance_)(app, h.args, h.cwd); });
        });
      loop->run();
    }
  }

  signals.reset();
  if (instance) instance->stop();
  app.dialogs_->close();
  // Work already running (a save of the edit the user just finished) ends before the runtime stops.
  if (exit_ && exit_code == 0) exit_(app);
  // Closed after the exit hook, so events emitted by that last work can still go out.
  app.events_.close_all();
  // The answers of that work are still on their way out.
  server.stop_after_answers(std::chrono::seconds(5));
  app.runtime_->stop();
  // The window goes while the opener, the icon and the loop are still alive.
  app.window_.reset();
  loop->unwatch(main_tasks_descriptor());
  app.main_loop_ = nullptr;
  // Tasks still queued may refer to the App, so they are discarded before it goes out of scope.
  drop_main_tasks();
  return exit_code;
}

}  // namespace lumivora::shell
