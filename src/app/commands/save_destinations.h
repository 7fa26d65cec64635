#pragma once
// Where a save dialog's answer may write. Every save replaces its destination
// in one step, so what it must never be handed is a file the program keeps or
// reads: the program's own data and cache folders, the files an export reads
// from, the files open in the program and the photos and videos of the
// library. Files are compared by identity as well as by path, so links,
// bind mounts and other spellings of the same file are caught.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app_state/native_state.h"

namespace lumivora::commands {

inline constexpr std::string_view kSaveIntoProgramFolder =
    "Lumivora keeps its own data in that folder. Choose another folder.";
inline constexpr std::string_view kSaveOverOpenFile = "That file is open in Lumivora. Choose another name.";
inline constexpr std::string_view kSaveOverLibraryFile = "That file is in your Lumivora library. Choose another name.";

// The files one export reads; replacing one of them is refused with `refusal`.
struct ExportSources {
  std::vector<std::string> paths;
  std::string_view refusal;
};

// Refuses, with a message for the user, an absolute destination that lies in
// the program's folders, is one of `own` sources, a file open in the program
// or a catalog item's file, or that cannot be inspected. A destination that
// does not exist yet is checked for its folder only.
Outcome<void> check_save_destination(app_state::NativeState& state, const std::string& destination,
                                     const ExportSources& own = {});

// Refuses a folder that new files are written into when it lies in the
// program's folders (whose housekeeping would delete what the user saved).
Outcome<void> check_save_folder(app_state::NativeState& state, const std::string& folder);

}  // namespace lumivora::commands
