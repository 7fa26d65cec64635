#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumivora::shell {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots
};

struct DialogRequest {
  enum class Kind { OpenFile, OpenFiles, OpenFolder, SaveFile } kind = Kind::OpenFile;
  std::string title;
  std::vector<DialogFilter> filters;
  std::string default_folder;
  std::string default_name;  // save dialogs
};

// Native file and folder dialogs. `pick` blocks until the user answers and
// must not be called on the UI thread (command bodies call it from a task or
// the blocking pool). None means the user cancelled.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual std::optional<std::vector<std::string>> pick(const DialogRequest& request) = 0;
  // At shut-down: open dialogs end as cancelled, and so do later ones.
  virtual void close() {}
};

// Headless answers: the file named by LUMIVORA_TEST_DIALOG_ANSWERS (read by a
// build with test hooks) holds one line per dialog in the order they open; a
// line lists the chosen paths separated by tabs, an empty or missing line
// cancels, and the line "hold" keeps that dialog open until the line is
// changed. The file is read again at every dialog, so a test may append
// answers while the program runs; one that changes a line replaces the file
// whole (by a rename), since a file rewritten in place reads empty for a
// moment, and an empty file cancels.
std::unique_ptr<Dialogs> make_scripted_dialogs(std::string answers_file);

// Marks every pick as a wait of the calling lane thread (see Lane::Waiting):
// an open dialog never takes a place of the lane's short work.
std::unique_ptr<Dialogs> waiting_dialogs(std::unique_ptr<Dialogs> dialogs);

}  // namespace lumivora::shell
