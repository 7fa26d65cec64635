/*
 * Gives each reply record a plain named function over the shared template, so callers pass a
 * record and receive its text. They all go through result_to_json, and a change there reaches each
 * of these replies alike.
 */
#include "model_helpers/command_results.h"

namespace lumivora::model_helpers {

std::string photo_list_page_to_json(const PhotoListPage& page) { return result_to_json(page); }
std::string prepared_share_asset_to_json(const PreparedShareAsset& asset) { return result_to_json(asset); }
std::string cache_stats_to_json(const CacheStats& stats) { return result_to_json(stats); }
std::string edit_session_to_json(const PhotoEditSessionState& state) { return result_to_json(state); }
std::string tour_find_result_to_json(const TourFindResult& result) { return result_to_json(result); }
std::string video_session_to_json(const VideoSession& session) { return result_to_json(session); }
std::string quick_remove_result_to_json(const PhotoQuickRemoveResult& result) { return result_to_json(result); }

}  // namespace lumivora::model_helpers
