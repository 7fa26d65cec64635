/*
 * Fetches an installer into memory through https_get, whose two callbacks judge the response head
 * and then gather the chunks. A callback that refuses leaves its reason in a shared variable and
 * returns false, and the code after the request turns that reason, or the transport's own failure,
 * into the result. The bytes are returned unverified.
 */
#include "updater_plugin/plugin_download.h"

#include "updater_plugin/download_events.h"

namespace lumivora::updater_plugin {

std::expected<std::string, UpdatePluginError> download_update_bytes(const Update& update,
                                                                    const std::optional<HeaderList>& headers,
                                                                    std::optional<std::chrono::milliseconds> timeout,
                                                                    const DownloadCallbacks& callbacks) {
  GetSettings settings;
  bool has_accept = false;
  const HeaderList list = headers ? *headers : HeaderList(update.headers.begin(), update.headers.end());
  for (const auto& [name, value] : list) {
    settings.headers.emplace_back(name, value);
    // The comparison is exact, so it relies on the names being lower-cased. Without a match the
    // default accept header is added.
    has_accept = has_accept || name == "accept";
  }
  if (!has_accept) settings.headers.emplace_back("accept", "application/octet-stream");
  if (timeout) settings.total = *timeout;
  // Runs after the headers and the timeout are in place, so the hook sees them and can override
  // them.
  if (update.client_hook) update.client_hook(settings);

  std::string body;
  std::optional<std::uint64_t> declared;
  std::optional<UpdatePluginError> stop;
  const auto outcome = https_get(
      update.download_url.text, settings,
      [&](const ResponseHead& head) {
        if (head.status < 200 || head.status > 299) {
          stop = UpdatePluginError(ErrorKind::download_message,
                                   "Download request failed with status: " + status_with_reason(head.status));
          return false;
        }
        if (head.content_length) declared = declared_length(*head.content_length);
        return true;
      },
      [&](std::string_view chunk) {
        // Counts the bytes received, not the declared length, and tests before appending, so the
        // body never passes the limit. With 1073741000 bytes held, a chunk of 1000 is refused,
        // while one of 824 just fits. A refused chunk is not reported to on_chunk.
        if (body.size() + chunk.size() > kMaxDownloadBytes) {
          stop =
              UpdatePluginError(ErrorKind::http_client, "The update download exceeds the " +
                                                            std::to_string(kMaxDownloadBytes) + " byte safety limit");
          return false;
        }
        if (callbacks.on_chunk) callbacks.on_chunk(chunk.size(), declared);
        body.append(chunk);
        return true;
      });
  // Tested before the outcome, so that the callback's own message is returned and not the
  // transport's description of a stopped request.
  if (stop) return std::unexpected(*stop);
  if (outcome.failure == GetFailure::abandoned) {
    UpdatePluginError cancelled(ErrorKind::http_client, kDownloadCancelledText);
    // Sets a cancelled download apart from other HTTP failures, which keep FailureKind::Other.
    cancelled.failure_kind = FailureKind::Cancelled;
    return std::unexpected(std::move(cancelled));
  }
  if (outcome.failure != GetFailure::none)
    return std::unexpected(UpdatePluginError(ErrorKind::http_client, outcome.description));
  if (callbacks.on_end) callbacks.on_end();
  return body;
}

}  // namespace lumivora::updater_plugin
