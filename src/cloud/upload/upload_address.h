#pragma once
// An upload address read one way only: strict enough that any two readers of
// the text (a browser's, the HTTPS client's) agree on where it points, split
// into the parts the request is then made from.
#include <expected>
#include <string>
#include <string_view>

#include "models/failure.h"
#include "upload/https_request.h"

namespace lumivora::upload {

// "https://" (any case), a host of letters, digits, "-" and "." (or an IPv6
// literal), an optional port, then an absolute path and an optional query.
// Refused as "Invalid upload URL": user info, backslashes, control, blank or
// non-ASCII characters, "%" in the authority, dot segments, a fragment.
// Another scheme answers "Upload URL must use HTTPS". The host comes back
// lower-cased.
Outcome<RequestAddress> read_upload_address(std::string_view url);

// The first segment of the address's path ("" for "/").
std::string_view first_path_segment(const RequestAddress& address);

}  // namespace lumivora::upload
