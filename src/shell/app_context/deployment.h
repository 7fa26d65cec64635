#pragma once
#include <string_view>

// Deployment values: the maker's hosts and the object store. Only their roles
// are fixed; every policy, client and link takes them from here.
namespace lumivora::app_context::deployment {

inline constexpr std::string_view kMakerDomain = "lumivora.app";
inline constexpr std::string_view kCloudApiHost = "api.lumivora.app";
inline constexpr std::string_view kContentDeliveryHost = "cdn.lumivora.app";
inline constexpr std::string_view kUpdateHost = "updates.lumivora.app";
inline constexpr std::string_view kObjectStoreDomain = "objects.lumivora-storage.net";
inline constexpr std::string_view kObjectStoreBucketDomain = "uploads.objects.lumivora-storage.net";
// The object store's two-label domain and the first label of its generic
// endpoints ("objects", "objects-<region>", "objects.<region>",
// "objects.dualstack.<region>"), which serve every bucket.
inline constexpr std::string_view kObjectStoreDomainLabels[2] = {"lumivora-storage", "net"};
inline constexpr std::string_view kObjectStoreServiceLabel = "objects";
// Where Dovod Ezera uploads may go: the store's path-style endpoint and the
// project's bucket. Entries are separated by commas.
inline constexpr std::string_view kUploadAllowlist = "objects.lumivora-storage.net/uploads";

// The public key that release signatures are checked with: the standard
// base64 of the signing tool's two-line public-key file. A build setting
// (cmake -DLUMIVORA_UPDATER_PUBKEY=...): the release build gives the release
// key; without one the value below is a key whose secret half was discarded,
// so no release verifies. Tests sign with keys of their own
// (LUMIVORA_TEST_UPDATER_PUBKEY in a build with test hooks).
#ifndef LUMIVORA_UPDATER_PUBKEY
#define LUMIVORA_UPDATER_PUBKEY                                                                              \
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDE0OTI3QzIwNThGQTE3OQpSV1I1b1k4RndpZEowYjUzUVR5SzBX" \
  "YzBBaFZibmcxUmMvZXBGb3p1TE1oOXo5WXp1S05pRE1UWAo="
#endif
inline constexpr std::string_view kUpdaterPublicKey = LUMIVORA_UPDATER_PUBKEY;

}  // namespace lumivora::app_context::deployment
