#include "app/schemes.h"

#include "shell/app.h"

namespace lumivora::app {
namespace {

shell::SchemeResponse not_found(std::string_view what) {
  return {404, {{"Content-Type", "text/plain; charset=utf-8"}}, std::string(what) + " is not available yet"};
}

}  // namespace

shell::SchemeHandler photo_scheme_handler(std::shared_ptr<app_state::NativeState> state) {
  return [state](shell::App&, shell::SchemeRequest, shell::SchemeResponder respond) {
    respond(not_found("The photo scheme"));
  };
}

shell::SchemeHandler video_scheme_handler(std::shared_ptr<app_state::NativeState> state) {
  return [state](shell::App& app, shell::SchemeRequest request, shell::SchemeResponder respond) {
    app.runtime().spawn([request = std::move(request), respond = std::move(respond), state] {
      respond(not_found("The video scheme"));
    });
  };
}

}  // namespace lumivora::app
