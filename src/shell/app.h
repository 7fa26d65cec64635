#pragma once
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "models/failure.h"
#include "app_context/application_context.h"
#include "shell/command_request.h"
#include "shell/dialogs.h"
#include "shell/events.h"
#include "shell/http_types.h"
#include "shell/opener.h"
#include "shell/runtime.h"
#include "shell/single_instance.h"
#include "shell/window.h"

namespace lumivora::shell {

class MainLoop;

inline constexpr std::string_view kAppHost = "lumivora-app.localhost";
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

class App;

using SetupHook = std::function<Outcome<void>(App&)>;
// Runs once after the event loop ended, while commands still run and answer.
using ExitHook = std::function<void(App&)>;
// Answers true when it took the request (and so owes it one reply).
using CommandHandler = std::function<bool(App&, CommandRequest&)>;
using SecondInstanceCallback = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;
using DeepLinkListener = std::function<void(const std::vector<std::string>& urls)>;
using FileDropListener = std::function<void(const std::vector<std::string>& paths)>;

// Answers a granted call of one of the plugin's commands (exactly one reply).
using PluginCommands = std::function<void(App&, CommandRequest&, std::string_view command)>;

struct Plugin {
  std::string name;
  std::string script;  // name of an injected script of the asset table; empty: none
  // Runs once before the setup hook; a failure ends the start.
  std::function<Outcome<void>(App&)> setup = {};
  PluginCommands commands = {};  // none: the plugin has no commands
};

// A command whose JSON arguments may be longer than the front door's usual
// bound: its body may reach `bytes`, and one declared longer is refused with
// `too_large`, the command's own message, before any of it is read.
struct CommandBodyLimit {
  std::string command;
  std::uint64_t bytes = 0;
  std::string too_large;
};

struct SchemeRegistration {
  std::string scheme;  // "lumivora-photo" is served on lumivora-photo.localhost
  SchemeHandler handler;
  bool asynchronous = false;
  SchemeAtOnce at_once{};  // may be empty
};

// The application handle: what command bodies, scheme handlers and tasks use
// to reach the shell. Thread-safe.
class App {
 public:
  // Managed state, looked up by type; null when none of that type was registered.
  template <typename T>
  std::shared_ptr<T> state() const {
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // Sends a named event with a JSON payload to every page; answers how many
  // pages it reached.
  std::size_t emit(std::string_view event, std::string_view json_payload);

  Runtime& runtime() { return *runtime_; }
  Dialogs& dialogs() { return *dialogs_; }
  Opener& opener() { return *opener_; }
  MainWindow* window(std::string_view label = "main");
  const app_context::ApplicationContext& context() const { return context_; }

  // "http://<scheme>.localhost:PORT": the one base-URL setting of the schemes.
  std::string scheme_base(std::string_view scheme) const;
  // A URL of a scheme that media elements can load (carries the launch token).
  std::string scheme_url(std::string_view scheme, std::string_view path_and_query) const;
  // The page's full address, token included.
  std::string page_url() const;
  unsigned short port() const { return port_; }

  // Runs `task` on the main (UI) thread.
  void run_on_main(std::function<void()> task);
  // Calls `post` (which hands work to a lane) once start-up is over: work
  // asked for while starting (rescans, tidying) waits until the page's first
  // photo list has been answered, or a moment after the page's address is out
  // when no page asks, so it never slows the first screen. Later work goes at once.
  void after_start(std::function<void()> post);
  // Ends start-up: hands on the work that waited. Calls after the first do nothing.
  void start_deferred_work();

  // The deep-link service: launch URLs of the application's own scheme, and
  // listeners for those that arrive later.
  std::vector<std::string> deep_link_launch_urls() const;
  void on_deep_link(DeepLinkListener listener);
  // Hands arguments to the deep-link service; it announces the URLs of its scheme.
  void deliver_deep_link_args(const std::vector<std::string>& args);
  // Told of the files dropped on the window, before the page hears of them.
  void on_file_drop(FileDropListener listener);

  const std::vector<std::string>& launch_args() const { return launch_args_; }
  bool headless() const { return headless_; }
  void quit();

 private:
  friend class Builder;
  friend class FrontDoor;
  App() = default;
  void tell_file_drop(const std::vector<std::string>& paths);

  std::map<std::type_index, std::shared_ptr<void>> states_;
  app_context::ApplicationContext context_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<Dialogs> dialogs_;
  std::unique_ptr<Opener> opener_;
  std::unique_ptr<MainWindow> window_;
  EventHub events_;
  std::string token_;
  unsigned short port_ = 0;
  bool headless_ = true;
  std::vector<std::string> launch_args_;
  mutable std::mutex deep_link_mutex_;
  std::vector<DeepLinkListener> deep_link_listeners_;
  std::vector<FileDropListener> file_drop_listeners_;
  std::vector<std::string> head_scripts_;
  std::vector<SchemeRegistration> schemes_;
  CommandHandler command_handler_;
  std::vector<CommandBodyLimit> command_body_limits_;
  MainLoop* main_loop_ = nullptr;  // while run() runs
  std::mutex start_mutex_;
  bool started_ = false;
  std::vector<std::function<void()>> after_start_;
};

struct RunOptions {
  std::vector<std::string> args;  // program path first
  bool headless = false;          // also chosen when no display is there
};

// Builds the application in the order of its registrations and runs it.
class Builder {
 public:
  Builder& single_instance(SecondInstanceCallback callback);
  template <typename T>
  Builder& manage(std::shared_ptr<T> state) {
    states_[std::type_index(typeid(T))] = std::move(state);
    return *this;
  }
  Builder& plugin(Plugin plugin);
  Builder& register_uri_scheme(std::string scheme, SchemeHandler handler, SchemeAtOnce at_once = {});
  Builder& register_async_uri_scheme(std::string scheme, SchemeHandler handler);
  Builder& setup(SetupHook hook);
  Builder& on_exit(ExitHook hook);
  Builder& invoke_handler(CommandHandler handler);
  Builder& command_body_limit(CommandBodyLimit limit);

  // Runs until the window closes or the process is told to stop; answers the
  // exit code (101 for a failed start).
  int run(app_context::ApplicationContext context, RunOptions options);

 private:
  std::map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<Plugin> plugins_;
  std::vector<SchemeRegistration> schemes_;
  SetupHook setup_;
  ExitHook exit_;
  CommandHandler command_handler_;
  std::vector<CommandBodyLimit> command_body_limits_;
  std::optional<SecondInstanceCallback> second_instance_;
};

// True when the program should run without a window.
bool want_headless(const std::vector<std::string>& args);

}  // namespace lumivora::shell
