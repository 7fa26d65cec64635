#pragma once
// Checks shared by the edit commit and the edit reset, run inside their
// transaction.
#include <limits>
#include <string>

#include "catalog/database.h"

namespace lumivora::catalog {

// The photo must exist (and be available when asked) with the given
// fingerprint, and its edit must still be at the expected revision.
Status check_photo_and_revision(const Connection& conn, const std::string& photo_id, const std::string& fingerprint,
                                std::uint64_t expected_revision, bool require_available);
// The expected revision plus one, capped at the largest signed value.
std::uint64_t next_revision(std::uint64_t expected);

}  // namespace lumivora::catalog
