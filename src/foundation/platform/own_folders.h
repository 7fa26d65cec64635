#pragma once
// The program's own data and cache folders. A library root may hold them (a
// home folder holds ~/.local/share and ~/.cache): walking, watching or
// importing what lies in them would index the program's previews as photos,
// whose previews would be indexed in turn, without end.
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

namespace lumivora::platform {

class OwnFolders {
 public:
  // The folders as they stand now; one that does not exist yet is left out.
  static OwnFolders current();

  // Whether the folder with this status is one of them.
  bool is_own(const struct stat& folder) const;
  // Whether the existing `path` is one of them or lies under one, links resolved.
  bool holds(const std::string& path) const;
  bool empty() const { return identities_.empty(); }

 private:
  std::vector<std::pair<dev_t, ino_t>> identities_;
  std::vector<std::string> resolved_;  // without a trailing "/"
};

}  // namespace lumivora::platform
