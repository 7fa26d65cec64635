#pragma once
// The download of the checked release's installer: one HTTPS GET streamed
// into a staging file beside its final place, its size, SHA-256, prehashed
// signature and AppImage header checked while it arrives and at the end,
// then moved into place and recorded as the verified installer.
#include <atomic>
#include <expected>
#include <string>
#include <string_view>

#include "updater/update_state.h"

namespace lumivora::updater {

inline constexpr const char* kChannelFolder = "direct-stable";
inline constexpr std::chrono::milliseconds kProgressInterval{120};

std::expected<UpdateStatus, std::string> download_update(const UpdaterContext& context);

std::expected<VerifiedInstaller, std::string> download_and_verify_update(const UpdaterContext& context,
                                                                         const updater_plugin::Update& update,
                                                                         const ValidatedArtifact& artifact,
                                                                         const UpdateStatus& base,
                                                                         std::atomic<std::uint64_t>& counter);

// The first 160 characters with everything but letters, digits, ".", "_" and
// "-" replaced by "-", stripped of leading and trailing ".", "-" and "_".
std::string update_version_folder_name(std::string_view version, std::string_view fallback);

// An ELF file whose identification carries the AppImage type-2 mark.
bool is_appimage_header(std::span<const std::uint8_t> first_bytes);
inline constexpr std::size_t kAppImageHeaderBytes = 11;

}  // namespace lumivora::updater
