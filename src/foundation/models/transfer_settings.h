/*
 * Holds the plain records for transfers, settings, scan progress and updater status, and ties each
 * to its JSON form. A record's json_record() pairs key strings with member pointers, and the codec
 * list at the end picks which records are read, written or both. Settings changes arrive as
 * AppSettingsPatch, whose applied_to() takes a full AppSettings and returns the merged copy.
 * TransferRecord and UpdateStatus are written to JSON but not read back through this list.
 */
#pragma once
// Upload transfers, application settings and library scan progress.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "json/json.h"

namespace lumivora::models {

// Header names as given (no case folding), unordered.
using HeaderMap = std::map<std::string, std::string>;

// transfer_queue, argument "input".
struct TransferStartInput {
  std::optional<std::string> id;
  std::string photo_id;
  std::string prepared_asset_id;
  std::optional<std::string> share_id;
  std::string title;
  std::string upload_url;
  std::optional<std::string> method;
  HeaderMap headers;

  static constexpr auto json_record() {
    using T = TransferStartInput;
    // The strings are the external contract: a member can be renamed freely as long as its key
    // text stays the same. A new member stays out of the JSON until it gets a field here.
    return json::record<T>("TransferStartInput", json::field("id", &T::id), json::field("photoId", &T::photo_id),
                           json::field("preparedAssetId", &T::prepared_asset_id), json::field("shareId", &T::share_id),
                           json::field("title", &T::title), json::field("uploadUrl", &T::upload_url),
                           json::field("method", &T::method), json::field("headers", &T::headers).or_default());
  }
};

// JSON carries the names from json_variants and not the numeric values, so reordering the
// enumerators leaves the written text unchanged.
enum class TransferStatus : std::uint8_t { queued, preparing, uploading, processing, completed, failed, cancelled };

// The parameter is unnamed because only its type matters: it selects this overload among the enums
// that have such a table. Any value will do, which is why transfer_status_from_text passes
// TransferStatus{}.
constexpr auto json_variants(TransferStatus) {
  using S = TransferStatus;
  // The array length is deduced from the entries, so adding a state means adding one entry and no
  // count to adjust.
  return std::array{json::Variant<S>{"queued", S::queued},       json::Variant<S>{"preparing", S::preparing},
                    json::Variant<S>{"uploading", S::uploading}, json::Variant<S>{"processing", S::processing},
                    json::Variant<S>{"completed", S::completed}, json::Variant<S>{"failed", S::failed},
                    json::Variant<S>{"cancelled", S::cancelled}};
}

// The status text, and back (nullopt for any other text).
std::string_view transfer_status_text(TransferStatus status);
// Matching is exact and case-sensitive: "queued" is found, "Queued" gives nullopt.
std::optional<TransferStatus> transfer_status_from_text(std::string_view text);

struct TransferRecord {
  std::string id;
  std::string photo_id;
  std::string file_name;
  std::string title;
  TransferStatus status = TransferStatus::queued;
  // A stored value, not one derived on access. Changing bytes_sent or bytes_total leaves it as it
  // was until it is set again, for instance from progress_of(50, 200), which gives 0.25.
  double progress = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_total = 0;
  std::optional<std::string> share_id;       // left out when absent
  std::optional<std::string> share_url;      // null when absent
  std::optional<std::string> error_message;  // null when absent
  std::string created_at;                    // RFC 3339
  std::string updated_at;                    // RFC 3339

  // bytes_sent / bytes_total held to 1; 0 while the total is 0.
  static double progress_of(std::uint64_t sent, std::uint64_t total);

  // Compares all members, timestamps included, so two records that differ only in updated_at are
  // unequal.
  friend bool operator==(const TransferRecord&, const TransferRecord&) = default;
  static constexpr auto json_record() {
    using T = TransferRecord;
    return json::record<T>("TransferRecord", json::field("id", &T::id), json::field("photoId", &T::photo_id),
                           json::field("fileName", &T::file_name), json::field("title", &T::title),
                           json::field("status", &T::status), json::field("progress", &T::progress),
                           json::field("bytesSent", &T::bytes_sent), json::field("bytesTotal", &T::bytes_total),
                           json::field("shareId", &T::share_id).omit_if_absent(),
                           json::field("shareUrl", &T::share_url), json::field("errorMessage", &T::error_message),
                           json::field("createdAt", &T::created_at), json::field("updatedAt", &T::updated_at));
  }
};

// The member initializers are the default settings: a default-constructed AppSettings is complete
// and usable as the base for a patch.
struct AppSettings {
  std::string theme = "system";  // "system", "light" or "dark"
  // 2 GiB: 2 * 1024 * 1024 * 1024 bytes. The value is one more than a signed 32-bit integer can
  // hold, so keep the type 64-bit wherever it is passed on.
  std::uint64_t cache_limit_bytes = 2147483648ULL;
  bool check_for_updates_automatically = true;
  std::optional<std::string> skipped_version;  // "" means none skipped; written null when absent

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
  static constexpr auto json_record() {
    using S = AppSettings;
    return json::record<S>("AppSettings", json::field("theme", &S::theme),
                           json::field("cacheLimitBytes", &S::cache_limit_bytes),
                           json::field("checkForUpdatesAutomatically", &S::check_for_updates_automatically),
                           json::field("skippedVersion", &S::skipped_version));
  }
};

// settings_update, argument "patch": null and absence keep the stored value.
struct AppSettingsPatch {
  // The members mirror AppSettings, each wrapped in optional. A new setting needs a member and a
  // JSON field in both structs plus a line in applied_to(), or a patch to it has no effect.
  std::optional<std::string> theme;
  std::optional<std::uint64_t> cache_limit_bytes;
  // Three states: absent keeps the stored choice, true and false replace it. Test for presence,
  // not for the bool inside, or switching the check off would be lost.
  std::optional<bool> check_for_updates_automatically;
  // Since null keeps the stored value, "" is the way to undo a skip. With "1.4.0" stored, a patch
  // of null leaves "1.4.0" and a patch of "" stores "".
  std::optional<std::string> skipped_version;

  // The settings with the present members replaced (no value checks).
  AppSettings applied_to(AppSettings settings) const;

  static constexpr auto json_record() {
    using P = AppSettingsPatch;
    return json::record<P>("AppSettingsPatch", json::field("theme", &P::theme),
                           json::field("cacheLimitBytes", &P::cache_limit_bytes),
                           json::field("checkForUpdatesAutomatically", &P::check_for_updates_automatically),
                           json::field("skippedVersion", &P::skipped_version));
  }
};

// Plain counters, both starting at zero. The struct does not tie them together, so keeping scanned
// within discovered is up to the code that fills it.
struct LibraryScanProgress {
  std::string root_id;
  std::uint64_t discovered = 0;
  std::uint64_t scanned = 0;

  static constexpr auto json_record() {
    using L = LibraryScanProgress;
    return json::record<L>("LibraryScanProgress", json::field("rootId", &L::root_id),
                           json::field("discovered", &L::discovered), json::field("scanned", &L::scanned));
  }
};

// As an inline variable it can sit in a header included by many sources without duplicate
// definitions.
inline constexpr const char* kUpdateChannel = "direct-stable";

// The updater status the front end shows; all fifteen keys always written,
// absent values as null.
struct UpdateStatus {
  std::string channel = kUpdateChannel;
  std::string delivery_mode = "install-and-relaunch";
  // The one member that initial() fills in; the others keep the initializers given here.
  std::string current_version;
  // "idle", "checking", "available", "up-to-date", "downloading",
  // "verifying", "downloaded", "installing" or "error".
  std::string state = "idle";
  // This and the other optional members start empty, so a fresh status writes them as null rather
  // than as "" or 0. Readers can thus tell an unknown size from a size of zero.
  std::optional<std::string> available_version;
  std::optional<std::string> release_notes;
  std::optional<std::string> published_at;
  std::optional<std::uint64_t> download_bytes;
  std::optional<std::uint64_t> downloaded_bytes;
  std::optional<std::string> installer_file_name;
  std::optional<std::uint64_t> installer_size;
  std::optional<std::string> installer_sha256;
  // Not optional, so it is written as false, not null, before anything is known.
  bool manual_installer_available = false;
  std::optional<std::string> error_message;
  std::optional<std::string> last_checked_at;  // RFC 3339

  // The status before the first check.
  static UpdateStatus initial(std::string current_version);

  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
  static constexpr auto json_record() {
    using U = UpdateStatus;
    // Keys follow the order of the members. None is marked omit_if_absent(), unlike shareId in
    // TransferRecord, which is what keeps the full key set in the output.
    return json::record<U>(
        "UpdateStatus", json::field("channel", &U::channel), json::field("deliveryMode", &U::delivery_mode),
        json::field("currentVersion", &U::current_version), json::field("state", &U::state),
        json::field("availableVersion", &U::available_version), json::field("releaseNotes", &U::release_notes),
        json::field("publishedAt", &U::published_at), json::field("downloadBytes", &U::download_bytes),
        json::field("downloadedBytes", &U::downloaded_bytes), json::field("installerFileName", &U::installer_file_name),
        json::field("installerSize", &U::installer_size), json::field("installerSha256", &U::installer_sha256),
        json::field("manualInstallerAvailable", &U::manual_installer_available),
        json::field("errorMessage", &U::error_message), json::field("lastCheckedAt", &U::last_checked_at));
  }
};

}  // namespace lumivora::models

// The codecs of these records are compiled once, in models/record_codecs.cpp.
#define LUMIVORA_MODELS_TRANSFER_SETTINGS_CODECS(READ, WRITE)             \
  READ(lumivora::models::TransferStartInput, lumivora::json::ValueSource) \
  WRITE(lumivora::models::TransferRecord)                                 \
  READ(lumivora::models::AppSettings, lumivora::json::TextSource)         \
  WRITE(lumivora::models::AppSettings)                                    \
  READ(lumivora::models::AppSettingsPatch, lumivora::json::ValueSource)   \
  WRITE(lumivora::models::UpdateStatus)
// The list takes the two macros as parameters, so the same set of records can be expanded in
// different ways without being repeated. Direction and source are chosen per record:
// TransferStartInput is only read, TransferRecord only written, and AppSettings both, with its
// reading done from a TextSource instead of a ValueSource.
LUMIVORA_MODELS_TRANSFER_SETTINGS_CODECS(LUMIVORA_JSON_READ_ONCE, LUMIVORA_JSON_WRITE_ONCE)
