/*
 * Converts three enums to and from the words stored for them. Parsing never fails: an unknown word
 * gives a fixed fallback, which is heuristic, queued or standard. The words must match exactly,
 * including case. A changed spelling would make rows already stored read as the fallback.
 */
#include "catalog/stored_words.h"

namespace lumivora::catalog {

ClassificationSource parse_classification_source(std::string_view word) {
  if (word == "metadata") return ClassificationSource::metadata;
  if (word == "user") return ClassificationSource::user;
  return ClassificationSource::heuristic;
}

TransferStatus parse_transfer_status(std::string_view word) {
  // Queued is left out because it is the fallback below. Comparing with transfer_status_name keeps
  // the spellings in one place, but a new status must be added both here and there.
  static constexpr TransferStatus kNamed[] = {TransferStatus::preparing,  TransferStatus::uploading,
                                              TransferStatus::processing, TransferStatus::completed,
                                              TransferStatus::failed,     TransferStatus::cancelled};
  for (auto status : kNamed)
    if (word == transfer_status_name(status)) return status;
  return TransferStatus::queued;
}

PhotoKind parse_photo_kind(std::string_view word) {
  if (word == "sphere360") return PhotoKind::sphere360;
  if (word == "partial") return PhotoKind::partial;
  return PhotoKind::standard;
}

const char* classification_source_name(ClassificationSource s) {
  switch (s) {
    case ClassificationSource::metadata:
      return "metadata";
    case ClassificationSource::user:
      return "user";
    default:
      return "heuristic";
  }
}

const char* transfer_status_name(TransferStatus s) {
  switch (s) {
    case TransferStatus::queued:
      return "queued";
    case TransferStatus::preparing:
      return "preparing";
    case TransferStatus::uploading:
      return "uploading";
    case TransferStatus::processing:
      return "processing";
    case TransferStatus::completed:
      return "completed";
    case TransferStatus::failed:
      return "failed";
    // Cancelled shares the default branch, so a status without its own case would be stored as
    // "cancelled" and read back as that.
    default:
      return "cancelled";
  }
}

const char* photo_kind_name(PhotoKind k) {
  switch (k) {
    case PhotoKind::sphere360:
      return "sphere360";
    case PhotoKind::partial:
      return "partial";
    default:
      return "standard";
  }
}

// These four states also appear as words in the query of prune_transient_photos, where they
// protect a photo from deletion, so both lists must agree.
bool is_active_transfer_status(TransferStatus s) {
  return s == TransferStatus::queued || s == TransferStatus::preparing || s == TransferStatus::uploading ||
         s == TransferStatus::processing;
}

}  // namespace lumivora::catalog
