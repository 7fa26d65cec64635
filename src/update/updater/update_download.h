#pragma once
// The download of the checked release's installer: one HTTPS GET streamed
// into a staging file beside its final place, its size, SHA-256, prehashed
// signature and AppImage header checked while it arrives and at the end,
// then moved into place and recorded as the verified installer.
#include <atomic>
#include <memory>
#include <expected>
#include <string>
#include <string_view>

#include "models/failure.h"
#include "updater/update_state.h"
#include "updater_plugin/plugin_download.h"

namespace lumivora::updater {

inline constexpr const char* kChannelFolder = "direct-stable";
inline constexpr std::chrono::milliseconds kProgressInterval{120};

inline constexpr const char* kDownloadCancelled = updater_plugin::kDownloadCancelledText;

// An update download asked for, from the call until it ends (waiting for its
// turn or running): cancel_update_downloads() sets the flag of every one.
class DownloadTicket {
 public:
  DownloadTicket();
  ~DownloadTicket();
  DownloadTicket(const DownloadTicket&) = delete;
  DownloadTicket& operator=(const DownloadTicket&) = delete;
  bool cancelled() const { return flag_->load(); }
  const std::atomic<bool>& flag() const { return *flag_; }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};
void cancel_update_downloads();
// How many downloads are asked for now.
std::size_t update_downloads_asked();

// A set `cancel` ends the download at once with kDownloadCancelled.
Outcome<UpdateStatus> download_update(const UpdaterContext& context, const std::atomic<bool>* cancel = nullptr);

Outcome<VerifiedInstaller> download_and_verify_update(const UpdaterContext& context,
                                                      const updater_plugin::Update& update,
                                                      const ValidatedArtifact& artifact, const UpdateStatus& base,
                                                      std::atomic<std::uint64_t>& counter,
                                                      const std::atomic<bool>* cancel = nullptr);

// The first 160 characters with everything but letters, digits, ".", "_" and
// "-" replaced by "-", stripped of leading and trailing ".", "-" and "_".
std::string update_version_folder_name(std::string_view version, std::string_view fallback);

// The updater's transport for a download; a build with test hooks takes the
// stall time from LUMIVORA_TEST_NETWORK_STALL_MS.
void configure_download_client(const UpdaterContext& context, updater_plugin::GetSettings& settings);

// Creates the folder and its missing parents, each only this user may enter.
Outcome<void> make_private_folders(const std::filesystem::path& folder);
// Writes all of `data`; false with errno set when a write fails.
bool write_all(int fd, std::string_view data);

// An ELF file whose identification carries the AppImage type-2 mark.
bool is_appimage_header(std::span<const std::uint8_t> first_bytes);
inline constexpr std::size_t kAppImageHeaderBytes = 11;

}  // namespace lumivora::updater
