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

}  // namespace lumivora::app_context::deployment
