/*
 * Decides from catalog rows and cache file names, both held in memory, whether a walked file needs
 * work. read_known_rows loads the rows on the calling thread while Meanwhile lists the cache
 * folder, and KnownRows then indexes the rows by path and by fingerprint. recognise marks the rows
 * it finds unchanged in seen_, so not_found_unchanged is meaningful only once the walk has offered
 * its files.
 */
#include "library/scan_known_rows.h"

#include <dirent.h>

#include "models/failure.h"

namespace lumivora::library {

FolderNames::FolderNames(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened leaves the set empty: no thumbnail is found, so no row counts
  // as complete.
  if (!dir) return;
  // The views are made once the buffer has stopped growing.
  std::vector<std::size_t> ends;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    const std::string_view name = entry->d_name;
    text_.insert(text_.end(), name.begin(), name.end());
    ends.push_back(text_.size());
  }
  ::closedir(dir);
  std::vector<std::string_view> names;
  names.reserve(ends.size());
  std::size_t start = 0;
  // Each name starts where the one before it ended: "ab" and "cde" give ends 2 and 5, hence views
  // over 0..2 and 2..5.
  for (std::size_t end : ends) {
    names.emplace_back(text_.data() + start, end - start);
    start = end;
  }
  names_ = TextIndex(std::move(names));
}

namespace {

template <class Field>
TextIndex index_of(const catalog::KnownPhotos& rows, Field field) {
  std::vector<std::string_view> texts;
  texts.reserve(rows.size());
  for (const auto& row : rows) texts.emplace_back(row.*field);
  return TextIndex(std::move(texts));
}

}  // namespace

// rows_ is declared first and so is ready when seen_ and the indexes are built from it. The
// indexes are given views into its strings, so rows_ must not change afterwards.
KnownRows::KnownRows(catalog::KnownPhotos rows, std::unique_ptr<const FolderNames> cache_names)
    : rows_(std::move(rows)),
      seen_(rows_.size(), false),
      by_path_(index_of(rows_, &catalog::KnownPhoto::relative_path)),
      fingerprints_(index_of(rows_, &catalog::KnownPhoto::fingerprint)),
      cache_names_(std::move(cache_names)) {}

Recognised KnownRows::recognise(const std::string& relative_path, std::string_view fingerprint) {
  if (auto at = by_path_.find(relative_path)) {
    const catalog::KnownPhoto& row = rows_[*at];
    if (row.fingerprint == fingerprint && complete(row.needs_metadata, row.thumbnail_key)) {
      seen_[*at] = true;
      if (!row.present) returning_.emplace_back(row.id);
      return Recognised::unchanged;
    }
  }
  // Also reached when the path matched but the row is incomplete; that row's own fingerprint then
  // makes the answer known.
  return fingerprints_.contains(fingerprint) ? Recognised::known : Recognised::unknown;
}

bool KnownRows::complete(bool needs_metadata, std::optional<std::string_view> thumbnail_key) const {
  return !needs_metadata && thumbnail_key && cache_names_ && cache_names_->contains(*thumbnail_key);
}

std::vector<std::string> KnownRows::not_found_unchanged() const {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (!seen_[i]) ids.emplace_back(rows_[i].id);
  return ids;
}

Outcome<std::unique_ptr<KnownRows>> read_known_rows(const catalog::Catalog& catalog, const std::string& root_id) {
  // A large library's thumbnail folder takes as long to list as its rows to
  // read: both at once.
  Meanwhile listing(
      [&catalog]() -> std::unique_ptr<const FolderNames> { return std::make_unique<FolderNames>(catalog.cache_dir); });
  auto rows = catalog::load_known_photos(catalog, root_id);
  auto names = listing.get();
  if (!rows) return std::unexpected(std::move(rows).error());
  return std::make_unique<KnownRows>(std::move(*rows), std::move(names));
}

}  // namespace lumivora::library
