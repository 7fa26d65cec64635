// The program's code in the window's web process: the program's own page gets one function
// that hands a batch of an export's bytes straight to the append command over a loopback
// connection of its own, which spares the copy WebKit's own network path makes of each body.
#include <webkit2/webkit-web-extension.h>

#include <arpa/inet.h>

#include <cmath>
#include <memory>
#include <string>

#include "append_sender.h"

namespace lumivora::page_extension {
namespace {

constexpr const char* kFunctionName = "__LUMIVORA_EXPORT_APPEND__";

struct Extension {
  FrontDoor door;
  std::string page_prefix;  // "http://host:port/": only our page gets the function
  std::unique_ptr<AppendSender> sender;
};

// The batch's values, held on the page's thread until its answer is delivered there.
struct Pending {
  JSCValue* bytes;
  JSCValue* done;
  AppendReply reply;
};

gboolean deliver(gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  JSCValue* result = jsc_value_function_call(p->done, G_TYPE_INT, p->reply.status, G_TYPE_STRING, p->reply.body.c_str(),
                                             G_TYPE_STRING, p->reply.kind.c_str(), G_TYPE_NONE);
  if (result) g_object_unref(result);
  g_object_unref(p->bytes);
  g_object_unref(p->done);
  return G_SOURCE_REMOVE;
}

bool whole_offset(JSCValue* v, std::uint64_t& out) {
  if (!jsc_value_is_number(v)) return false;
  const double d = jsc_value_to_double(v);
  if (!(d >= 0 && d <= 9007199254740991.0) || std::floor(d) != d) return false;
  out = static_cast<std::uint64_t>(d);
  return true;
}

std::string text_of(JSCValue* v) {
  char* s = jsc_value_to_string(v);
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// append(id, frames as JSON text, at, Uint8Array, done(status, body, kind)): the answer comes
// later on this thread; the array must stay as it is (neither changed nor transferred) until then.
void append(GPtrArray* args, gpointer data) {
  auto* self = static_cast<Extension*>(data);
  JSCContext* context = jsc_context_get_current();
  auto arg = [&](guint i) { return i < args->len ? static_cast<JSCValue*>(g_ptr_array_index(args, i)) : nullptr; };
  JSCValue *id = arg(0), *frames = arg(1), *at = arg(2), *bytes = arg(3), *done = arg(4);
  std::uint64_t offset = 0;
  if (!id || !jsc_value_is_string(id) || !frames || !jsc_value_is_string(frames) || !at || !whole_offset(at, offset) ||
      !bytes || !jsc_value_is_typed_array(bytes) || jsc_value_typed_array_get_type(bytes) != JSC_TYPED_ARRAY_UINT8 ||
      !done || !jsc_value_is_function(done)) {
    jsc_context_throw(context, "append takes an id, frames, an offset, a Uint8Array and a callback");
    return;
  }
  Batch batch;
  batch.id = text_of(id);
  batch.frames = text_of(frames);
  batch.at = offset;
  if (!header_safe(batch.id) || !header_safe(batch.frames)) {
    jsc_context_throw(context, "append takes an id and frames of printable ASCII");
    return;
  }
  auto* pending = new Pending{JSC_VALUE(g_object_ref(bytes)), JSC_VALUE(g_object_ref(done)), {}};
  // The view's bytes within its buffer, whatever the view's offset.
  JSCValue* buffer = jsc_value_typed_array_get_buffer(bytes);
  batch.bytes = static_cast<const std::uint8_t*>(jsc_value_array_buffer_get_data(buffer, nullptr)) +
                jsc_value_typed_array_get_offset(bytes);
  g_object_unref(buffer);
  batch.size = jsc_value_typed_array_get_size(bytes);
  batch.answered = [pending](AppendReply reply) {
    pending->reply = std::move(reply);
    // Always dispatched by the page's thread, which runs the default context's loop.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &deliver, pending, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  };
  self->sender->send(std::move(batch));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer data) {
  auto* self = static_cast<Extension*>(data);
  if (!webkit_frame_is_main_frame(frame)) return;
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || !g_str_has_prefix(uri, self->page_prefix.c_str())) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* function =
      jsc_value_new_function_variadic(context, kFunctionName, G_CALLBACK(&append), self, nullptr, G_TYPE_NONE);
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(global, kFunctionName, static_cast<JSCValuePropertyFlags>(0), function);
  g_object_unref(global);
  g_object_unref(function);
  g_object_unref(context);
}

// Only a numeric loopback address: the front door never listens elsewhere.
bool loopback(const char* address) {
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, address, &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return inet_pton(AF_INET6, address, &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace
}  // namespace lumivora::page_extension

// The window's process gives (address, port, host, token) of its front door.
extern "C" __attribute__((visibility("default"))) void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension*, const GVariant* data) {
  using namespace lumivora::page_extension;
  auto* variant = const_cast<GVariant*>(data);
  if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE("(sqss)"))) return;
  const char *address = nullptr, *host = nullptr, *token = nullptr;
  guint16 port = 0;
  g_variant_get(variant, "(&sq&s&s)", &address, &port, &host, &token);
  if (!loopback(address) || port == 0 || !*token) return;
  const std::string suffix = ":" + std::to_string(port);
  if (!g_str_has_suffix(host, suffix.c_str())) return;
  // Lives as long as the process.
  auto* self = new Extension{{address, port, host, token}, std::string("http://") + host + "/", nullptr};
  self->sender = std::make_unique<AppendSender>(self->door);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(&on_window_object_cleared),
                   self);
}
