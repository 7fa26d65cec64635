#pragma once
// The window's web process extension (native/page_extension): where it lies and the front door
// it may send to, handed to the web process as it starts.
#include <webkit2/webkit2.h>

#include <string>

namespace lumivora::shell {

// Has `context` load the extension, told the front door of `page_url` (the page's full
// address); without the extension's folder the page keeps its other transport.
void offer_page_extension(WebKitWebContext* context, const std::string& page_url);

}  // namespace lumivora::shell
