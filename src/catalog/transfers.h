#pragma once
// The upload transfer queue.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/stored_words.h"
#include "models/transfer_settings.h"

namespace lumivora::catalog {

using models::HeaderMap;
using models::TransferRecord;
using models::TransferStartInput;

// A transfer as the catalog keeps it: the record the front end receives and
// the upload details that never leave the program.
struct StoredTransfer : TransferRecord {
  // Upload details. The address and headers are bearer credentials: they are
  // cleared once the transfer completes or is cancelled, and never logged.
  std::string upload_url;
  std::string method;
  HeaderMap headers;
  std::string source_fingerprint;
  std::string content_type;
  std::string asset_sha256;
  std::optional<std::uint64_t> edit_revision;

  // The part the front end receives.
  TransferRecord record() const { return *this; }
};

struct PreparedUpload {
  std::uint64_t total_bytes = 0;
  std::string file_name;
  std::string source_fingerprint;
  std::optional<std::uint64_t> edit_revision;
  std::string content_type;
  std::string sha256;
};

Result<StoredTransfer> catalog_enqueue_transfer(const Catalog& catalog, const TransferStartInput& input,
                                                const PreparedUpload& prepared);
Result<StoredTransfer> requeue_transfer(const Catalog& catalog, const std::string& id,
                                        const std::optional<std::string>& upload_url,
                                        const std::optional<std::string>& method,
                                        const std::optional<HeaderMap>& headers);
Result<StoredTransfer> get_transfer(const Catalog& catalog, const std::string& id);
Result<std::vector<StoredTransfer>> list_transfers(const Catalog& catalog);
Result<bool> has_active_transfers(const Catalog& catalog);
// Whether the photo exists with this fingerprint and is available.
Result<bool> photo_fingerprint_matches(const Catalog& catalog, const std::string& photo_id,
                                       const std::string& fingerprint);
// Changes only a transfer that is still queued, preparing, uploading or
// processing; a late report about a finished transfer changes nothing.
Status update_transfer_progress(const Catalog& catalog, const std::string& id, TransferStatus status,
                                std::uint64_t bytes_sent, const std::optional<std::string>& error);
// The storage holds the file: "processing" with every byte sent, also when
// a cancel arrived after the last byte (a stored object is never reported
// cancelled). A failed or completed transfer is left as it is.
Status mark_transfer_uploaded(const Catalog& catalog, const std::string& id);
Result<StoredTransfer> catalog_complete_transfer(const Catalog& catalog, const std::string& id,
                                                 const std::string& share_url);
Result<StoredTransfer> catalog_fail_transfer(const Catalog& catalog, const std::string& id, const std::string& message);

std::string headers_json(const HeaderMap& headers);
// "PUT" (the default) or "POST", in any case.
Outcome<std::string> normalize_upload_method(const std::optional<std::string>& method);

}  // namespace lumivora::catalog
