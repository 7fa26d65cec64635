/*
 * Declares the two commands and the records that the capability answer is written from. Each
 * record lists its JSON keys beside its members, and the HEIC record is nested in the larger one
 * under its own key. Members that are the same on every installation get their value here as a
 * default; app_capabilities fills in the rest.
 */
#pragma once
// Changing the application settings, and what this installation can do.
#include "commands/command_frame.h"
#include "models/transfer_settings.h"

namespace lumivora::commands {

// The answer of app_capabilities.
struct HeicCapabilities {
  // The order of these three flags matters: app_capabilities assigns them by position from a
  // braced list, so swapping two would compile and report the wrong support.
  bool available = false;
  bool heif_container_available = false;
  bool hevc_decoder_available = false;
  static constexpr auto json_record() {
    using H = HeicCapabilities;
    return json::record<H>("HeicCapabilities", json::field("available", &H::available),
                           json::field("heifContainerAvailable", &H::heif_container_available),
                           json::field("hevcDecoderAvailable", &H::hevc_decoder_available));
  }
};

// A string without a default stays empty in the answer unless app_capabilities sets it, so a new
// one needs a default here or a line there.
struct AppCapabilities {
  std::string platform = "linux";
  std::string architecture;
  std::string minimum_os = "Debian 12 or later";
  std::string photo_edit_engine = "CPU engine (libjpeg-turbo, libheif, Little CMS)";
  std::string photo_edit_engine_version;
  HeicCapabilities heic;
  std::string quick_remove_backend;
  std::string update_channel = models::kUpdateChannel;
  std::string update_delivery_mode;
  std::string file_manager_label = "Show in File Manager";
  std::string primary_modifier_label = "Ctrl";
  bool uses_native_window_chrome = true;
  // Tours from walk-through videos: the decoders start and the tour-print folder is there.
  bool tour_from_video = false;
  // Sign-in secrets go to the Secret Service (else to files only this user can read).
  bool secrets_encrypted = false;

  // Keys are spelled in camelCase for the page while members keep underscores, e.g. minimum_os is
  // written as minimumOs. A new member needs its own field in this list.
  static constexpr auto json_record() {
    using C = AppCapabilities;
    return json::record<C>(
        "AppCapabilities", json::field("platform", &C::platform), json::field("architecture", &C::architecture),
        json::field("minimumOs", &C::minimum_os), json::field("photoEditEngine", &C::photo_edit_engine),
        json::field("photoEditEngineVersion", &C::photo_edit_engine_version), json::field("heic", &C::heic),
        json::field("quickRemoveBackend", &C::quick_remove_backend), json::field("updateChannel", &C::update_channel),
        json::field("updateDeliveryMode", &C::update_delivery_mode),
        json::field("fileManagerLabel", &C::file_manager_label),
        json::field("primaryModifierLabel", &C::primary_modifier_label),
        json::field("usesNativeWindowChrome", &C::uses_native_window_chrome),
        json::field("tourFromVideo", &C::tour_from_video), json::field("secretsEncrypted", &C::secrets_encrypted));
  }
};

// Takes only the changes: they are applied to the settings loaded under the permit, and the answer
// is the result of the save.
Answer<models::AppSettings> settings_update(const StatePtr& state, const models::AppSettingsPatch& patch);
Answer<AppCapabilities> app_capabilities();

}  // namespace lumivora::commands
