/*
 * Turns an HTTP status number into text made of the number, a space and a reason phrase, or a
 * fixed marker in place of the phrase when the table has no row for it.
 */
#include "updater_plugin/https_get.h"

#include <utility>

namespace lumivora::updater_plugin {

std::string status_with_reason(long status) {
  // Static, so the table is not rebuilt on each call. It holds a selection of codes, so a standard
  // one such as 409 gets the marker too.
  static const std::pair<long, const char*> kReasons[] = {{200, "OK"},
                                                          {201, "Created"},
                                                          {202, "Accepted"},
                                                          {204, "No Content"},
                                                          {206, "Partial Content"},
                                                          {300, "Multiple Choices"},
                                                          {301, "Moved Permanently"},
                                                          {302, "Found"},
                                                          {303, "See Other"},
                                                          {304, "Not Modified"},
                                                          {307, "Temporary Redirect"},
                                                          {308, "Permanent Redirect"},
                                                          {400, "Bad Request"},
                                                          {401, "Unauthorized"},
                                                          {403, "Forbidden"},
                                                          {404, "Not Found"},
                                                          {405, "Method Not Allowed"},
                                                          {408, "Request Timeout"},
                                                          {410, "Gone"},
                                                          {429, "Too Many Requests"},
                                                          {500, "Internal Server Error"},
                                                          {501, "Not Implemented"},
                                                          {502, "Bad Gateway"},
                                                          {503, "Service Unavailable"},
                                                          {504, "Gateway Timeout"}};
  // A linear scan. No code appears twice, so the order of the rows does not affect the result; 404
  // gives "404 Not Found".
  for (const auto& [code, phrase] : kReasons)
    if (code == status) return std::to_string(status) + " " + phrase;
  // Zero and negative numbers end up here as well. The result is never empty and starts with the
  // number as given, so 599 gives "599" followed by the marker.
  return std::to_string(status) + " <unknown status code>";
}

}  // namespace lumivora::updater_plugin
