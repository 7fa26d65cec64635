#pragma once
// The checks a presigned upload authorization must pass before a byte is
// sent, and the request headers an upload sends. Pure functions: no state,
// no file, no network.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/failure.h"
#include "models/transfer_settings.h"
#include "upload/https_request.h"

namespace lumivora::upload {

using models::HeaderMap;
using Check = Outcome<void>;

inline constexpr std::uint64_t kMaxShareBytes = 524288000;  // 500 MiB
// Caps on the headers a page may hand over for one upload.
inline constexpr std::size_t kMaxUploadHeaders = 32;
inline constexpr std::size_t kMaxUploadHeaderName = 128;
inline constexpr std::size_t kMaxUploadHeaderValue = 4096;

// The URL must be an upload address (see read_upload_address) that matches an
// entry of the comma-separated allow-list (a host, or a host, "/" and the
// first path segment). Answers the parts that matched: the request is made
// of them.
Outcome<RequestAddress> read_allowed_upload_address(std::string_view url, std::string_view allowlist);
Check check_upload_url_allowlist(std::string_view url, std::string_view allowlist);
// Exactly one x-amz-checksum-sha256 header, whose base64 value is the
// prepared file's SHA-256 (64 hex digits).
Check check_signed_checksum_header(const HeaderMap& headers, std::string_view prepared_sha256);
// The allow-list, the checksum header, then the URL's signature covering it.
Check validate_upload_authorization(std::string_view url, const HeaderMap& headers, std::string_view prepared_sha256,
                                    std::string_view allowlist);
Check check_quick_share_size(std::uint64_t size);
// A share link a completed upload stores must lead to the service's own
// share host (the maker's domain), with no user name, password or port: the
// page hands it over and the user opens it. A URL that is no https URL is
// left to the catalog's own checks and their messages.
Check check_share_link_host(std::string_view url);

using HeaderList = std::vector<std::pair<std::string, std::string>>;
// Content-Type first, then the required headers that may pass: the storage's
// own (x-amz-*) and a short list of content headers. Host, Content-Length
// and Content-Type are dropped; framing, hop-by-hop and any other header is
// refused, as is more than the caps allow.
Outcome<HeaderList> build_upload_headers(const HeaderMap& headers, std::string_view content_type);
// The method must be an HTTP token, then the headers as above.
Outcome<HeaderList> check_upload_request(std::string_view method, const HeaderMap& headers,
                                         std::string_view content_type);

}  // namespace lumivora::upload
