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

}  // namespace lumivora::app_context::deployment
