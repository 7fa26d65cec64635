#pragma once
// The local end of the update road: the start-up tidy of the update cache,
// the re-check of a verified installer on an open descriptor, its copy to a
// chosen file, and the start of the checked file.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "models/failure.h"
#include "updater/update_state.h"

namespace lumivora::updater {

inline constexpr std::size_t kKeptCacheFiles = 3;
inline constexpr std::int64_t kKeptCacheSeconds = 604800;

// Keeps the recorded installer and the three newest files of the last seven
// days; removes the rest and empty folders. Only names of letters, digits,
// ".", "_" and "-" at the cache's own depths are ever touched.
Outcome<void> clean_updater_cache(const UpdaterContext& context);
bool is_cache_entry_name(const std::filesystem::path& root, const std::filesystem::path& path);

// An open, read-only descriptor of a checked installer; closed with the object.
class OpenInstaller {
 public:
  OpenInstaller() = default;
  explicit OpenInstaller(int fd) : fd_(fd) {}
  OpenInstaller(OpenInstaller&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  OpenInstaller& operator=(OpenInstaller&& o) noexcept;
  ~OpenInstaller();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The file at the installer's path, opened without following a link, is a
// regular AppImage of the recorded size whose SHA-256 is the recorded one.
Outcome<OpenInstaller> check_cached_installer(const VerifiedInstaller& installer);

// Copies the checked installer (through an exclusive staging file beside the
// destination, made executable) and puts it in place atomically.
Outcome<void> copy_verified_installer(const std::filesystem::path& destination, const OpenInstaller& installer,
                                      std::uint64_t size);

// Runs exactly the checked descriptor (fexecve) with this argument vector in
// a new session; answers once it has started. The started program finds the
// environment variable LUMIVORA_UPDATE_PARENT_PID naming this process.
Outcome<void> launch_update_installer(const OpenInstaller& installer, const std::vector<std::string>& args);

}  // namespace lumivora::updater
