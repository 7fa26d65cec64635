/*
 * Guards an edit write against a photo or edit that moved on since the editor read it. The caller
 * checks first and then stores the next revision in the same transaction, so of two writers
 * starting from one revision the later is refused.
 */
#include "catalog/edit_checks.h"
#include "catalog/stored_numbers.h"

#include <limits>

namespace lumivora::catalog {

Status check_photo_and_revision(const Connection& conn, const std::string& photo_id, const std::string& fingerprint,
                                std::uint64_t expected_revision, bool require_available) {
  auto stored = LUMIVORA_TRY(conn.query_optional<std::string>(
      require_available ? "SELECT fingerprint FROM photos WHERE id = ?1 AND available = 1"
                        : "SELECT fingerprint FROM photos WHERE id = ?1",
      {photo_id}, [](const Row& r) { return r.text(0); }));
  if (!stored) return fail("The selected photo is unavailable");
  if (*stored != fingerprint) return fail("The photo changed while it was being edited. Reopen the editor.");
  auto revision = LUMIVORA_TRY(conn.query_optional<std::int64_t>(
      "SELECT revision FROM photo_edits WHERE photo_id = ?1 AND source_fingerprint = ?2", {photo_id, fingerprint},
      [](const Row& r) { return r.i64(0); }));
  // No row for this fingerprint counts as revision 0: a first edit expects 0 and is stored as 1.
  std::uint64_t current = revision ? non_negative(*revision) : 0;
  if (current != expected_revision) return fail("This edit was changed by another session. Reopen the editor.");
  return {};
}

std::uint64_t next_revision(std::uint64_t expected) {
  // Revisions are stored and read as signed 64-bit integers, so a larger value would not survive
  // the round trip.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return expected >= kMax ? kMax : expected + 1;
}

}  // namespace lumivora::catalog
