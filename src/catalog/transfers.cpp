/*
 * Keeps the upload queue in the transfers table and moves its rows from state to state. Enqueueing
 * writes a 'queued' row, progress reports update it while it is active, mark_transfer_uploaded
 * sets 'processing', and completion is accepted from that state alone. A failed or cancelled row
 * can go back to 'queued' through requeue_transfer. The state rules sit in the WHERE clauses of
 * the writes, so a changed-row count of zero means the move was refused, and the stored state is
 * then read to word the failure. Functions that return a transfer read it back through
 * get_transfer after the write.
 */
#include "catalog/transfers.h"
#include "catalog/stored_words.h"
#include "catalog/stored_numbers.h"
#include "catalog/timestamps.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "json/json.h"
#include "platform/text_encoding.h"
#include "platform/uuid_text.h"

namespace lumivora::catalog {
namespace {

// read_transfer_row picks these columns by position, so a change in the order here must be matched
// by its indexes. The prefix requires each query to alias the table as t.
constexpr const char* kColumns =
    "t.id, t.photo_id, t.file_name, t.title, t.upload_url, t.method, t.headers_json, t.state, t.bytes_sent, "
    "t.total_bytes, t.error, t.share_url, t.created_at_ms, t.updated_at_ms, t.source_fingerprint, t.edit_revision, "
    "t.content_type, t.asset_sha256, t.remote_share_id";
// Pasted directly after IN or NOT IN, hence the parentheses. Some statements below spell out their
// own state lists, so a new state has to be considered there too.
constexpr const char* kActiveStates = "('queued', 'preparing', 'uploading', 'processing')";
constexpr const char* kGone = "The upload transfer no longer exists";
constexpr const char* kPhotoGone = "The selected photo no longer exists in the catalog";

// Text that does not parse as a header map gives an empty map, so one bad headers_json value does
// not make the whole row unreadable.
HeaderMap read_headers(const std::string& text) { return json::read_json_text<HeaderMap>(text).value_or(HeaderMap{}); }

Result<StoredTransfer> read_transfer_row(const Row& r) {
  StoredTransfer t;
  t.id = LUMIVORA_TRY(r.text(0));
  t.photo_id = LUMIVORA_TRY(r.text(1));
  t.file_name = LUMIVORA_TRY(r.text(2));
  t.title = LUMIVORA_TRY(r.text(3));
  t.upload_url = LUMIVORA_TRY(r.text(4));
  t.method = LUMIVORA_TRY(r.text(5));
  t.headers = read_headers(LUMIVORA_TRY(r.text(6)));
  t.status = parse_transfer_status(LUMIVORA_TRY(r.text(7)));
  t.bytes_sent = non_negative(LUMIVORA_TRY(r.i64(8)));
  std::int64_t total = LUMIVORA_TRY(r.i64(9));
  t.bytes_total = non_negative(total);
  // A total of zero or less gives progress 0 and avoids dividing by zero. Otherwise 50 of 200
  // bytes gives 0.25, and a count above the total is held at 1.0.
  t.progress = total <= 0 ? 0 : std::min(1.0, static_cast<double>(t.bytes_sent) / static_cast<double>(t.bytes_total));
  t.error_message = LUMIVORA_TRY(r.opt_text(10));
  t.share_url = LUMIVORA_TRY(r.opt_text(11));
  t.created_at = format_timestamp_ms(LUMIVORA_TRY(r.i64(12)));
  t.updated_at = format_timestamp_ms(LUMIVORA_TRY(r.i64(13)));
  t.source_fingerprint = LUMIVORA_TRY(r.text(14));
  if (auto revision = LUMIVORA_TRY(r.opt_i64(15))) t.edit_revision = non_negative(*revision);
  t.content_type = LUMIVORA_TRY(r.text(16));
  t.asset_sha256 = LUMIVORA_TRY(r.text(17));
  auto share_id = LUMIVORA_TRY(r.text(18));
  // The column holds an empty string when no share ID was given at enqueueing; here that becomes
  // an absent value again.
  if (!share_id.empty()) t.share_id = std::move(share_id);
  return t;
}

// An empty checksum passes, meaning none was supplied. Otherwise it takes exactly 64 hexadecimal
// digits, and upper-case letters are refused.
bool is_sha256_text(const std::string& s) {
  return s.empty() || (s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
                         return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                       }));
}

// Accepts up to 64 ASCII letters and digits. Empty passes, because that is how an absent ID is
// stored.
bool is_share_id(const std::string& s) {
  return s.size() <= 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

// Checks the form of the address in stages: the scheme's characters, then blanks and control
// characters anywhere, then that the scheme is https, and last that a host is present. The scheme
// is lowered first, so "HTTPS:" is accepted as well.
Status check_share_url(const std::string& url) {
  auto invalid = [] { return fail("Invalid share URL"); };
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return invalid();
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return invalid();
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return invalid();
  if (scheme != "https") return fail("Share URL must use HTTPS");
  std::string rest = url.substr(colon + 1);
  // Drops the slashes before the host. When nothing else follows the scheme, the whole text is
  // erased and the empty host is refused below.
  rest.erase(0, rest.find_first_not_of("/\\"));
  std::string host = rest.substr(0, rest.find_first_of("/\\?#"));
  if (auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  if (host.empty() || host.front() == ':') return invalid();
  return {};
}

// Cuts a text to its first `limit` Unicode scalar values.
std::string first_chars(std::string_view text, std::size_t limit) {
  std::size_t count = 0, i = 0;
  while (i < text.size() && count < limit) {
    // Takes the first byte of a character, then its continuation bytes, whose top two bits are 10.
    // A two-byte character such as C3 A9 therefore counts once and is never split by the limit.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) >> 6) == 0x2) ++i;
    ++count;
  }
  return std::string(text.substr(0, i));
}

// One answer covers three cases: the photo is gone, its content has another fingerprint, or it is
// currently unavailable. Callers that queue work treat them all as a missing photo.
Result<bool> photo_unchanged(const Connection& conn, const std::string& photo_id, const std::string& fingerprint) {
  return conn.exists("SELECT EXISTS(SELECT 1 FROM photos WHERE id = ?1 AND fingerprint = ?2 AND available = 1)",
                     {photo_id, fingerprint});
}

// Gives the raw state word, or nothing when the row does not exist. It serves to explain a guarded
// write that changed no row.
Result<std::optional<std::string>> stored_state(const Connection& conn, const std::string& id) {
  return conn.query_optional<std::string>("SELECT state FROM transfers WHERE id = ?1", {id},
                                          [](const Row& r) { return r.text(0); });
}

}  // namespace

std::string headers_json(const HeaderMap& headers) { return json::write_json(headers); }

Outcome<std::string> normalize_upload_method(const std::optional<std::string>& method) {
  // Only an absent method falls back to PUT; an empty string is kept and refused below.
  // Upper-casing touches ASCII letters alone, so "post" becomes "POST".
  std::string m = method.value_or("PUT");
  for (char& c : m)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (m != "PUT" && m != "POST") return fail("Only PUT and POST uploads are supported");
  return m;
}

// Validates the input before touching the database, then inserts a row or resets an existing one
// with the same ID. The caller may supply the ID, which allows a finished transfer to be queued
// again under it; without one, a new UUID is made.
Result<StoredTransfer> catalog_enqueue_transfer(const Catalog& catalog, const TransferStartInput& in,
                                                const PreparedUpload& prepared) {
  std::string id = in.id.value_or(platform::new_uuid());
  if (!platform::is_uuid(id)) return fail("Transfer ID must be a UUID");
  auto method = LUMIVORA_TRY(normalize_upload_method(in.method));
  std::string title(platform::trim_unicode_whitespace(in.title));
  // Length is counted in characters after trimming, so a title of blanks alone is refused and a
  // 200-character title may take more than 200 bytes.
  auto title_chars = platform::utf8_length(title);
  if (title_chars < 1 || title_chars > 200) return fail("Share title must contain between 1 and 200 characters");
  std::string headers = headers_json(in.headers);
  auto name_chars = platform::utf8_length(prepared.file_name);
  if (name_chars < 1 || name_chars > 255 || prepared.file_name.find_first_of("/\\") != std::string::npos)
    return fail("Prepared upload file name is invalid");
  if (prepared.content_type != "image/jpeg" && prepared.content_type != "image/png")
    return fail("Prepared upload content type is unsupported");
  if (!is_sha256_text(prepared.sha256)) return fail("Prepared upload checksum is invalid");
  std::string share_id = in.share_id.value_or("");
  if (!is_share_id(share_id)) return fail("Remote share ID is invalid");
  auto now = now_ms();
  LUMIVORA_TRY(catalog.with_connection([&](const Connection& conn) -> Status {
    // Checked just before the write, against the fingerprint the upload was prepared from, so a
    // file made from an earlier content of the photo is not queued.
    if (!LUMIVORA_TRY(photo_unchanged(conn, in.photo_id, prepared.source_fingerprint))) return fail(kPhotoGone);
    // A transfer that is still running keeps its row: queueing it again would
    // reset the progress an upload task is reporting.
    auto changed = LUMIVORA_TRY(conn.execute(
        std::string("INSERT INTO transfers (id, photo_id, file_name, upload_url, method, headers_json, title, state, "
                    "bytes_sent, total_bytes, source_fingerprint, edit_revision, content_type, asset_sha256, "
                    "remote_share_id, error, share_url, created_at_ms, updated_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                    "?7, 'queued', 0, ?8, ?9, ?10, ?11, ?12, ?13, NULL, NULL, ?14, ?14) ON CONFLICT(id) DO UPDATE SET "
                    "photo_id = excluded.photo_id, file_name = excluded.file_name, upload_url = excluded.upload_url, "
                    "method = excluded.method, headers_json = excluded.headers_json, title = excluded.title, state = "
                    "'queued', bytes_sent = 0, total_bytes = excluded.total_bytes, source_fingerprint = "
                    "excluded.source_fingerprint, edit_revision = excluded.edit_revision, content_type = "
                    "excluded.content_type, asset_sha256 = excluded.asset_sha256, remote_share_id = "
                    "excluded.remote_share_id, error = NULL, updated_at_ms = excluded.updated_at_ms "
                    "WHERE transfers.state NOT IN ") +
            kActiveStates,
        {id, in.photo_id, prepared.file_name, in.upload_url, method, headers, title, capped_i64(prepared.total_bytes),
         prepared.source_fingerprint,
         prepared.edit_revision ? Value(capped_i64(*prepared.edit_revision)) : Value(Null{}), prepared.content_type,
         prepared.sha256, share_id, now}));
    // The insert changes nothing only when the ID belongs to a row in an active state, since the
    // conflict clause skips those. The update list leaves out created_at_ms, so a row that is
    // reset keeps its place in the list.
    if (changed == 0) {
      auto state = LUMIVORA_TRY(stored_state(conn, id)).value_or("queued");
      return fail("An upload in the " + state + " state cannot be queued again");
    }
    return {};
  }));
  return get_transfer(catalog, id);
}

// Puts a failed or cancelled transfer back in the queue. An argument that is absent falls back to
// the stored value, while title, file name, checksum and the other upload details stay as they
// were.
Result<StoredTransfer> requeue_transfer(const Catalog& catalog, const std::string& id,
                                        const std::optional<std::string>& upload_url,
                                        const std::optional<std::string>& method,
                                        const std::optional<HeaderMap>& headers) {
  auto stored = LUMIVORA_TRY(get_transfer(catalog, id));
  if (stored.status != TransferStatus::failed && stored.status != TransferStatus::cancelled)
    return fail(std::string("An upload in the ") + transfer_status_name(stored.status) + " state cannot be retried");
  // A new address that is itself empty ends in the same refusal as a cleared one.
  std::string url = upload_url.value_or(stored.upload_url);
  // A cancelled transfer no longer holds its presigned address.
  if (url.empty()) return fail("This upload needs a new upload address before it can be retried");
  auto chosen_method = LUMIVORA_TRY(normalize_upload_method(method ? method : std::optional(stored.method)));
  // Cancelling also resets the stored headers to an empty map, so a retry after a cancel sends
  // only headers that are passed in here.
  std::string headers_text = headers_json(headers.value_or(stored.headers));
  auto now = now_ms();
  LUMIVORA_TRY(catalog.with_connection([&](const Connection& conn) -> Status {
    if (!LUMIVORA_TRY(photo_unchanged(conn, stored.photo_id, stored.source_fingerprint))) return fail(kPhotoGone);
    // The state is tested again in the statement because the row was read in an earlier
    // with_connection call and may have changed since. Without this, a second retry could reset an
    // upload that is already running.
    auto changed = LUMIVORA_TRY(conn.execute(
        "UPDATE transfers SET upload_url = ?1, method = ?2, headers_json = ?3, state = 'queued', bytes_sent = 0, "
        "error = NULL, updated_at_ms = ?4 WHERE id = ?5 AND state IN ('failed', 'cancelled')",
        {url, chosen_method, headers_text, now, id}));
    if (changed == 0) {
      auto state = LUMIVORA_TRY(stored_state(conn, id));
      // The row may also have been deleted since it was first read, which gets its own message.
      if (!state) return fail(kGone);
      return fail("An upload in the " + *state + " state cannot be retried");
    }
    return {};
  }));
  return get_transfer(catalog, id);
}

// A missing row is a failure here, not an empty result, so callers can use the transfer without a
// further check.
Result<StoredTransfer> get_transfer(const Catalog& catalog, const std::string& id) {
  auto transfer = LUMIVORA_TRY(catalog.with_connection([&](const Connection& conn) {
    return conn.query_optional<StoredTransfer>(std::string("SELECT ") + kColumns + " FROM transfers t WHERE t.id = ?1",
                                               {id}, read_transfer_row);
  }));
  if (!transfer) return fail(kGone);
  return std::move(*transfer);
}

Result<std::vector<StoredTransfer>> list_transfers(const Catalog& catalog) {
  return catalog.with_connection([](const Connection& conn) {
    return conn.query_rows<StoredTransfer>(
        std::string("SELECT ") + kColumns + " FROM transfers t ORDER BY t.created_at_ms DESC", {}, read_transfer_row);
  });
}

Result<bool> photo_fingerprint_matches(const Catalog& catalog, const std::string& photo_id,
                                       const std::string& fingerprint) {
  return catalog.with_connection([&](const Connection& conn) { return photo_unchanged(conn, photo_id, fingerprint); });
}

Result<bool> has_active_transfers(const Catalog& catalog) {
  return catalog.with_connection([](const Connection& conn) {
    return conn.exists(std::string("SELECT EXISTS(SELECT 1 FROM transfers WHERE state IN ") + kActiveStates + ")", {});
  });
}

Status update_transfer_progress(const Catalog& catalog, const std::string& id, TransferStatus status,
                                std::uint64_t bytes_sent, const std::optional<std::string>& error) {
  auto now = now_ms();
  // Cancelling ends the use of the presigned address: it is cleared with the headers.
  const bool clear_credentials = status == TransferStatus::cancelled;
  return catalog.with_connection([&](const Connection& conn) -> Status {
    // The same flag drives both CASE expressions, so the state and the clearing of address and
    // headers change in one statement. The WHERE clause keeps a late progress report from reviving
    // a cancelled row; such a call still returns success with nothing changed.
    LUMIVORA_TRY(
        conn.execute(std::string("UPDATE transfers SET state = ?1, bytes_sent = ?2, error = ?3, updated_at_ms = ?4, ") +
                         "upload_url = CASE WHEN ?6 THEN '' ELSE upload_url END, "
                         "headers_json = CASE WHEN ?6 THEN '{}' ELSE headers_json END WHERE id = ?5 AND state IN " +
                         kActiveStates,
                     {std::string(transfer_status_name(status)), capped_i64(bytes_sent), text_or_null(error), now, id,
                      flag(clear_credentials)}));
    return {};
  });
}

Status mark_transfer_uploaded(const Catalog& catalog, const std::string& id) {
  auto now = now_ms();
  return catalog.with_connection([&](const Connection& conn) -> Status {
    // 'cancelled' is added to the active states here. A cancelled row thus moves to 'processing',
    // the state catalog_complete_transfer requires; its address and headers are already cleared,
    // and neither is needed for completion.
    LUMIVORA_TRY(conn.execute(
        "UPDATE transfers SET state = 'processing', bytes_sent = total_bytes, error = NULL, updated_at_ms = ?1 "
        "WHERE id = ?2 AND state IN ('queued', 'preparing', 'uploading', 'processing', 'cancelled')",
        {now, id}));
    return {};
  });
}

Result<StoredTransfer> catalog_complete_transfer(const Catalog& catalog, const std::string& id,
                                                 const std::string& share_url) {
  LUMIVORA_TRY(check_share_url(share_url));
  auto now = now_ms();
  LUMIVORA_TRY(catalog.with_connection([&](const Connection& conn) -> Status {
    // Completion ends the use of the address and headers, so they are cleared in the same
    // statement that stores the share address. Completing twice fails, because the first call has
    // already left 'processing'.
    auto changed = LUMIVORA_TRY(conn.execute(
        "UPDATE transfers SET state = 'completed', bytes_sent = total_bytes, share_url = ?1, error = NULL, "
        "updated_at_ms = ?2, upload_url = '', headers_json = '{}' WHERE id = ?3 AND state = 'processing'",
        {share_url, now, id}));
    if (changed > 0) return {};
    auto state = LUMIVORA_TRY(stored_state(conn, id));
    if (!state) return fail(kGone);
    return fail("An upload in the " + *state + " state cannot be completed");
  }));
  return get_transfer(catalog, id);
}

Result<StoredTransfer> catalog_fail_transfer(const Catalog& catalog, const std::string& id,
                                             const std::string& message) {
  auto trimmed = platform::trim_unicode_whitespace(message);
  if (trimmed.empty()) return fail("Upload error message cannot be empty");
  // Cut after trimming, so leading blanks do not use up the 1000 characters.
  std::string error = first_chars(trimmed, 1000);
  auto now = now_ms();
  LUMIVORA_TRY(catalog.with_connection([&](const Connection& conn) -> Status {
    // The address and headers are left in place, which lets requeue_transfer retry without new
    // ones. A row that has already failed matches too and takes the newer message.
    auto changed = LUMIVORA_TRY(conn.execute(
        "UPDATE transfers SET state = 'failed', error = ?1, updated_at_ms = ?2 WHERE id = ?3 AND state NOT IN "
        "('completed', 'cancelled')",
        {error, now, id}));
    if (changed > 0) return {};
    auto state = LUMIVORA_TRY(stored_state(conn, id));
    if (!state) return fail(kGone);
    // The update skips just two states, so a row that exists and was not changed is either
    // completed or cancelled.
    if (*state == "completed") return fail("A completed upload cannot be marked failed");
    return fail("A cancelled upload cannot be marked failed");
  }));
  return get_transfer(catalog, id);
}

}  // namespace lumivora::catalog
