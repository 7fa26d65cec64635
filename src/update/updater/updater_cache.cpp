/*
 * Looks after installers once they are on disk: clears old ones from the cache, checks a recorded
 * one again before use, and copies or starts it. check_cached_installer comes first and returns an
 * open descriptor; copy_verified_installer and launch_update_installer work from that descriptor,
 * so they use the file that was checked even if its path is changed meanwhile. Cleaning takes the
 * operation lock without waiting and spares the recorded installer.
 */
#include "updater/updater_cache.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "models/failure.h"
#include "platform/text_encoding.h"
#include "platform/try.h"
#include "platform/uuid_text.h"
#include "platform/atomic_replace.h"
#include "platform/os_error.h"
#include "updater/update_download.h"

// POSIX leaves it to the program to declare this.
extern char** environ;

namespace lumivora::updater {

using models::fail;

namespace {

namespace fs = std::filesystem;

std::string os_error() { return platform::os_error_text(errno); }

// "." and ".." consist of permitted characters, so they are refused by name. Other names may start
// with a dot, which lets the cleaning reach left-over ".lumivora-updater-" staging files.
bool plain_component(const std::string& name) {
  if (name.empty() || name.size() > 200 || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  });
}

// Only the extension is lowered, so "App.AppImage" and "app.appimage" both pass.
bool ends_with_appimage(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".appimage";
}

// `modified` is in seconds since the epoch; `keep` marks the recorded installer, which neither age
// nor number removes.
struct Candidate {
  fs::path path;
  std::int64_t modified = 0;
  bool keep = false;
};

}  // namespace

// Works on the text of the paths and does not touch the disk. The root itself comes out as "." and
// a path outside it starts with "..", and both are refused; "direct-stable/1.2.0/x.AppImage" has
// three parts and passes.
bool is_cache_entry_name(const fs::path& root, const fs::path& path) {
  const auto relative = path.lexically_relative(root);
  if (relative.empty() || relative.is_absolute()) return false;
  std::size_t components = 0;
  for (const auto& part : relative) {
    if (!plain_component(part.string())) return false;
    ++components;
  }
  return components >= 1 && components <= 3;
}

Outcome<void> clean_updater_cache(const UpdaterContext& context) {
  // Does not wait: if another operation holds the lock, the cleaning fails at once. Otherwise the
  // lock is held until return.
  std::unique_lock operation(*context.state->operation_lock, std::try_to_lock);
  if (!operation.owns_lock()) return fail("The updater cache is currently in use");
  auto recorded = LUMIVORA_TRY(peek_verified_installer(*context.state));
  const fs::path& root = context.cache_root;
  const std::int64_t now = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::time(nullptr)));
  struct stat st {};
  // lstat does not follow links, so a root that is a link fails the folder test below. A missing
  // root means there is nothing to clean.
  if (::lstat(root.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail("Could not inspect the updater cache: " + os_error());
  }
  if (!S_ISDIR(st.st_mode)) return fail("The updater cache root is not a regular directory");

  std::vector<Candidate> candidates;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Depth 0 holds the channels, 1 the versions and 2 the files. A folder found at depth 2 is not
    // entered.
    if (it.depth() >= 2) it.disable_recursion_pending();
    // An entry whose path has an unexpected name is left alone.
    if (it.depth() != 2 || !is_cache_entry_name(root, it->path())) continue;
    struct stat file {};
    if (::lstat(it->path().c_str(), &file) != 0) return fail("Could not inspect a cached updater file: " + os_error());
    if (S_ISDIR(file.st_mode) || S_ISLNK(file.st_mode)) continue;
    const bool keep = recorded && recorded->path == it->path();
    candidates.push_back({it->path(), std::max<std::int64_t>(0, file.st_mtime), keep});
  }
  // An error ends the walk early, so it is tested here, before anything has been deleted.
  if (ec) return fail("Could not inspect the updater cache: " + ec.message());
  // Newest first, so the limit on the number of files keeps the latest ones. The path breaks ties
  // and makes the order repeatable.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.modified != b.modified ? a.modified > b.modified : a.path < b.path;
  });
  std::size_t kept = 0;
  for (const auto& c : candidates) {
    // The recorded installer does not use up one of the kept places.
    if (c.keep) continue;
    // Both conditions must hold: recent enough and among the newest. A modification time in the
    // future counts as age 0.
    if (std::max<std::int64_t>(0, now - c.modified) <= kKeptCacheSeconds && kept < kKeptCacheFiles) {
      ++kept;
      continue;
    }
    if (::unlink(c.path.c_str()) != 0 && errno != ENOENT)
      return fail("Could not remove stale updater cache file " + c.path.string() + ": " + os_error());
  }

  // Folders at depths 1 and 2, each after its contents.
  std::vector<fs::path> folders;
  // Walks again after the deletions, since those may have emptied folders.
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it.depth() >= 1) it.disable_recursion_pending();
    if (it->is_directory(ec) && !it->is_symlink(ec) && is_cache_entry_name(root, it->path()))
      folders.push_back(it->path());
  }
  if (ec) return fail("Could not inspect the updater cache: " + ec.message());
  // Longer paths come first: "direct-stable/1.2.0" goes before "direct-stable", which may be empty
  // by its turn.
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  // rmdir removes only empty folders, so each one is tried and a refusal because of contents is
  // expected.
  for (const auto& folder : folders)
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST)
      return fail("Could not remove an empty updater cache directory " + folder.string() + ": " + os_error());
  return {};
}

// Closes its own descriptor before taking the other's, and leaves -1 behind so that exactly one
// object closes it. Self-assignment would otherwise lose the file.
OpenInstaller& OpenInstaller::operator=(OpenInstaller&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

OpenInstaller::~OpenInstaller() {
  if (fd_ >= 0) ::close(fd_);
}

// Repeats the checks of size, header and SHA-256 on the file as it is now, since it may have
// changed after the download. The result owns the descriptor that was read, positioned at the end
// of the file.
Outcome<OpenInstaller> check_cached_installer(const VerifiedInstaller& installer) {
  constexpr const char* kChanged = "The verified installer cache changed; download it again";
  if (!installer.path.is_absolute() || !ends_with_appimage(installer.path))
    return fail("The cached update path is not an absolute AppImage path");
  OpenInstaller file(::open(installer.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.fd() < 0) return fail("The verified installer cache is unavailable: " + os_error());
  struct stat st {};
  // Asks about the open descriptor, not the path, so the answer belongs to the file that is read
  // below.
  if (::fstat(file.fd(), &st) != 0) return fail("Could not inspect the verified installer cache: " + os_error());
  if (!S_ISREG(st.st_mode)) return fail("The verified installer cache path is not a regular non-link file");
  // A different size already settles the matter without hashing the whole file.
  if (static_cast<std::uint64_t>(st.st_size) != installer.size) return fail(kChanged);
  crypto_hash_sha256_state sha;
  crypto_hash_sha256_init(&sha);
  std::vector<std::uint8_t> buffer(65536);
  std::uint64_t total = 0;
  bool header_checked = false;
  for (;;) {
    // The first read asks for just the 11 header bytes, so a file of another kind is refused
    // before the rest is read in pieces of 64 KiB.
    const ssize_t n = ::read(file.fd(), buffer.data(), header_checked ? buffer.size() : kAppImageHeaderBytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("Could not read the verified installer cache: " + os_error());
    if (n == 0) break;
    if (!header_checked) {
      if (static_cast<std::size_t>(n) < kAppImageHeaderBytes ||
          !is_appimage_header(std::span(buffer.data(), static_cast<std::size_t>(n))))
        return fail("The cached installer is not a valid AppImage");
      header_checked = true;
    }
    total += static_cast<std::uint64_t>(n);
    // Stops as soon as the file turns out longer than it was when opened, so a growing file cannot
    // prolong the loop.
    if (total > static_cast<std::uint64_t>(st.st_size)) return fail(kChanged);
    crypto_hash_sha256_update(&sha, buffer.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&sha, digest);
  // The count also catches a file that became shorter while it was read.
  if (total != static_cast<std::uint64_t>(st.st_size) || platform::hex_lower(digest) != installer.sha256)
    return fail(kChanged);
  // The file runs as it is: executable by its owner.
  if ((st.st_mode & S_IXUSR) == 0 && ::fchmod(file.fd(), (st.st_mode & 0777) | S_IXUSR) != 0)
    return fail("Could not inspect the verified installer cache: " + os_error());
  return file;
}

// Writes a staging file beside the destination and moves it into place when complete, so the
// destination does not hold a partial copy. `size` is the number of bytes the checked installer
// must yield.
Outcome<void> copy_verified_installer(const fs::path& destination, const OpenInstaller& installer, std::uint64_t size) {
  if (!destination.has_parent_path() || destination.parent_path().empty())
    return fail("The installer destination has no parent directory");
  // The check left the offset at the end; without the rewind the copy would be empty.
  if (::lseek(installer.fd(), 0, SEEK_SET) != 0)
    return fail("Could not read the verified installer cache: " + os_error());
  const fs::path staging = destination.parent_path() / (".lumivora-updater-" + platform::new_uuid() + ".tmp");
  const int out = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (out < 0) return fail("Could not create the installer staging file: " + os_error());
  // Callers build the text from errno before this runs, so the close and unlink here cannot change
  // the reported cause.
  auto abandon = [&](const std::string& text) {
    ::close(out);
    ::unlink(staging.c_str());
    return fail(text);
  };
  std::vector<char> buffer(65536);
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t n = ::read(installer.fd(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon("Could not copy the verified installer: " + os_error());
    if (n == 0) break;
    // A write may take less than asked: 65536 bytes read and 40000 written leaves 25536 for the
    // next round.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return abandon("Could not copy the verified installer: " + os_error());
      done += w;
    }
    copied += static_cast<std::uint64_t>(n);
  }
  // Compared before the move, so a copy of the wrong length does not reach the destination.
  if (copied != size) return abandon("The verified installer cache changed while it was copied");
  if (::fsync(out) != 0) return abandon("Could not sync the installer staging file: " + os_error());
  // `abandon` would close the descriptor a second time, so this path only removes the file.
  if (::close(out) != 0) {
    ::unlink(staging.c_str());
    return fail("Could not sync the installer staging file: " + os_error());
  }
  if (auto placed = platform::replace_file_atomically(staging.string(), destination.string()); !placed) {
    ::unlink(staging.c_str());
    return std::unexpected(placed.error().prefixed("Could not publish the verified installer: "));
  }
  return {};
}

// Starts the program from the descriptor, with args[0] as its own name, and returns once the exec
// has succeeded or failed. It does not wait for the started program to end.
Outcome<void> launch_update_installer(const OpenInstaller& installer, const std::vector<std::string>& args) {
  if (installer.fd() < 0 || args.empty()) return fail("Lumivora could not start the verified installer: no program");
  // Everything the child needs is made before fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> env_text;
  // An inherited value is dropped, so the child sees a single entry, with the id of this process.
  for (char** e = environ; e && *e; ++e)
    if (!std::string_view(*e).starts_with("LUMIVORA_UPDATE_PARENT_PID=")) env_text.emplace_back(*e);
  env_text.push_back("LUMIVORA_UPDATE_PARENT_PID=" + std::to_string(::getpid()));
  // The pointers refer into `env_text` and `arg_text`, so both must be complete before they are
  // collected and stay unchanged until the exec.
  std::vector<char*> envp, argv;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_text = args;
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Both ends close on exec. A successful exec thus gives the parent an end of file, and a failed
  // one lets the child send its errno first.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail("Lumivora could not start the verified installer: " + os_error());
  const pid_t child = ::fork();
  if (child < 0) {
    // Saved at once because the closes may overwrite it.
    const int code = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail("Lumivora could not start the verified installer: " + platform::os_error_text(code));
  }
  if (child == 0) {
    ::close(report[0]);
    ::setsid();
    ::fexecve(installer.fd(), argv.data(), envp.data());
    // Reached only when the exec failed. The child reports the code and leaves through _exit,
    // which skips the exit handlers and buffered output copied from the parent.
    const int code = errno;
    (void)!::write(report[1], &code, sizeof code);
    ::_exit(127);
  }
  ::close(report[1]);
  // The parent has closed its own writing end by now; otherwise the read would not see the end of
  // file after a successful exec.
  int code = 0;
  ssize_t n;
  do n = ::read(report[0], &code, sizeof code);
  while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == 0) return {};  // the report pipe closed with the exec: the program runs
  ::waitpid(child, nullptr, 0);
  // The failed child has been waited for, so it does not stay as a zombie. If the read itself
  // failed there is no code from the child, and EIO is reported.
  return fail("Lumivora could not start the verified installer: " + platform::os_error_text(n > 0 ? code : EIO));
}

}  // namespace lumivora::updater
