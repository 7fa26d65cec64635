#pragma once
// What one scan pass does with the files its walk took: files the catalog
// already knows unchanged are recognised from their listing stamps and
// recorded in batches; moved files are settled next; new and changed files
// are imported last, several at once, within a memory budget.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "app_state/native_state.h"
#include "app_state/task_host.h"
#include "catalog/catalog.h"
#include "library/scan_known_rows.h"
#include "library/scan_walk.h"
#include "models/failure.h"

namespace lumivora::library {

struct ScanPass {
  const app_state::TaskHost& host;
  app_state::NativeState& state;
  const app_state::CancelFlag& cancel;
  const catalog::Catalog& catalog;
  const std::string& root_id;
  const std::string& root_path;
  const std::string& token;
};

// The decode memory the imports of one pass may hold at once; a single file
// that needs more runs alone.
inline constexpr std::uint64_t kImportMemoryBudget = 1ull << 30;
inline constexpr std::size_t kMaxImportWorkers = 8;

void emit_scan_progress(const app_state::TaskHost& host, const std::string& root_id, std::uint64_t discovered,
                        std::uint64_t scanned);

struct RecordedFiles {
  std::uint64_t scanned = 0;  // files handled
  // The rows read at the pass's start that it did not find unchanged, for
  // the end of the pass to judge; rows found unchanged are left as they are.
  std::vector<std::string> judged_ids;
  // Relative paths of files left unread because the machine ran short of
  // descriptors or memory: like unread folders, their rows stay as they were.
  std::vector<std::string> unread;
};

// Handles every taken file against the rows read for the pass (a file that
// fails is kept seen and reported, and the pass goes on; one the machine had
// no room for is left unread). Fails when the
// pass is interrupted (a failure of the interruption's kind) or the seen rows
// cannot be recorded.
models::Outcome<RecordedFiles> record_taken_files(const ScanPass& pass, const std::vector<WalkedFile>& files,
                                                  KnownRows& known);

}  // namespace lumivora::library
