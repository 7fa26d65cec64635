#pragma once
#include <memory>

#include "app_state/native_state.h"
#include "shell/http_types.h"

namespace lumivora::shell {
class App;
}

namespace lumivora::app {

// The photo scheme: answered inside the handler call (on a server worker);
// a thumbnail or display derivative resolved before is answered at once.
struct PhotoScheme {
  shell::SchemeHandler handler;
  shell::SchemeAtOnce at_once;
};
PhotoScheme photo_scheme_handlers(std::shared_ptr<app_state::NativeState> state);

// The video scheme: each request becomes a task of the async runtime.
shell::SchemeHandler video_scheme_handler(std::shared_ptr<app_state::NativeState> state);

}  // namespace lumivora::app
