/*
 * Holds the values that pass through the building and publishing of a tour, with their JSON
 * tables. A TourPick gathers the chosen stops and the links between them, scene images add the
 * picture made for a row, and the progress records report on scanning and uploading as they run.
 * Row numbers recur in stops, scene images, uploads and photos, with the same 64-bit type
 * throughout. The two inputs are read from parsed values, while the picks, scene images and saved
 * publishes have write entries.
 */
#pragma once
// Records of tour building: the camera path, picked stops and links, scene
// pictures, progress payloads, saved publishes and the two tour inputs.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace lumivora::models {

struct TourPathPoint {
  double t = 0;
  double x = 0;
  double y = 0;
  double height = 0;

  friend bool operator==(const TourPathPoint&, const TourPathPoint&) = default;
  static constexpr auto json_record() {
    using P = TourPathPoint;
    return json::record<P>("TourPathPoint", json::field("t", &P::t), json::field("x", &P::x), json::field("y", &P::y),
                           json::field("height", &P::height));
  }
};

struct TourStop {
  // Index and row are separate numbers of the same type, so the compiler will not notice if one is
  // passed for the other.
  std::uint64_t index = 0;
  std::uint64_t row = 0;
  double time = 0;
  std::string reason;  // "start", "new-view", "end" or "distance"
  double x = 0;
  double y = 0;
  double height = 0;
  double walked = 0;
  double forward_yaw = 0;

  friend bool operator==(const TourStop&, const TourStop&) = default;
  static constexpr auto json_record() {
    using S = TourStop;
    return json::record<S>("TourStop", json::field("index", &S::index), json::field("row", &S::row),
                           json::field("time", &S::time), json::field("reason", &S::reason), json::field("x", &S::x),
                           json::field("y", &S::y), json::field("height", &S::height),
                           json::field("walked", &S::walked), json::field("forwardYaw", &S::forward_yaw));
  }
};

struct TourLink {
  // Both ends are unsigned and a link may run backwards. From 5 to 2, the difference to - from
  // wraps to 18446744073709551613, so compare the ends instead of subtracting them.
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::string kind;  // "walk" or "return"

  friend bool operator==(const TourLink&, const TourLink&) = default;
  static constexpr auto json_record() {
    using L = TourLink;
    return json::record<L>("TourLink", json::field("from", &L::from), json::field("to", &L::to),
                           json::field("kind", &L::kind));
  }
};

struct TourPick {
  // A one-byte number that C++ streams usually print as a character: 65 comes out as "A". Convert
  // it to int before logging it.
  std::uint8_t density = 0;
  std::vector<TourStop> stops;
  // Links name their ends by number and not by pointer, so the stops may be copied or moved
  // freely, but renumbering them means rewriting the links as well.
  std::vector<TourLink> links;
  double path_length = 0;

  friend bool operator==(const TourPick&, const TourPick&) = default;
  static constexpr auto json_record() {
    using P = TourPick;
    return json::record<P>("TourPick", json::field("density", &P::density), json::field("stops", &P::stops),
                           json::field("links", &P::links), json::field("pathLength", &P::path_length));
  }
};

struct TourSceneImage {
  std::uint64_t row = 0;
  double time = 0;
  std::string url;
  std::string thumbnail_url;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The picture and its thumbnail have separate byte counts, and a total has to add thumbnail_size
  // to this one.
  std::uint64_t file_size = 0;
  std::string sha256;
  std::uint64_t thumbnail_size = 0;

  friend bool operator==(const TourSceneImage&, const TourSceneImage&) = default;
  static constexpr auto json_record() {
    using I = TourSceneImage;
    return json::record<I>("TourSceneImage", json::field("row", &I::row), json::field("time", &I::time),
                           json::field("url", &I::url), json::field("thumbnailUrl", &I::thumbnail_url),
                           json::field("width", &I::width), json::field("height", &I::height),
                           json::field("fileSize", &I::file_size), json::field("sha256", &I::sha256),
                           json::field("thumbnailSize", &I::thumbnail_size));
  }
};

struct TourProgress {
  std::string tour_id;
  std::string phase;  // "scan" or "scenes"
  // Stored beside seconds and duration and not computed from them here, so the sender has to keep
  // the three consistent.
  double fraction = 0;
  double seconds = 0;
  double duration = 0;
  std::uint64_t found = 0;
  // An absent list and an empty one are different messages: the first is written as null, the
  // second as an empty array.
  std::optional<std::vector<std::string>> glimpses;  // null when absent

  static constexpr auto json_record() {
    using P = TourProgress;
    return json::record<P>("TourProgress", json::field("tourId", &P::tour_id), json::field("phase", &P::phase),
                           json::field("fraction", &P::fraction), json::field("seconds", &P::seconds),
                           json::field("duration", &P::duration), json::field("found", &P::found),
                           json::field("glimpses", &P::glimpses));
  }
};

struct TourUploadProgress {
  std::string upload_id;
  std::uint64_t sent = 0;
  // Starts at 0, so a share of the upload needs a check before dividing. It also needs a
  // conversion to double, as 3 / 4 in integers gives 0.
  std::uint64_t total = 0;

  static constexpr auto json_record() {
    using P = TourUploadProgress;
    return json::record<P>("TourUploadProgress", json::field("uploadId", &P::upload_id), json::field("sent", &P::sent),
                           json::field("total", &P::total));
  }
};

struct SavedTourPublish {
  std::string tour_id;
  // Because the value is generic, keys unknown to this struct can be kept. Their order is not: a
  // record that came in with "b" before "a" is written with "a" first, so do not compare it with
  // its source text byte by byte.
  json::Value record;  // written as a generic value (keys in ascending order)
  bool photos = false;

  static constexpr auto json_record() {
    using P = SavedTourPublish;
    return json::record<P>("SavedTourPublish", json::field("tourId", &P::tour_id), json::field("record", &P::record),
                           json::field("photos", &P::photos));
  }
};

// tour_upload, argument "input".
struct SceneUpload {
  std::string upload_id;
  std::string tour_id;
  std::uint64_t row = 0;
  std::string url;
  // The map holds one value per name and tells upper from lower case, so "Accept" and "accept" are
  // two entries here although HTTP treats them as the same header.
  std::map<std::string, std::string> headers;

  static constexpr auto json_record() {
    using U = SceneUpload;
    // Only the headers are marked or_default; the two ids, the row and the address have no such
    // mark.
    return json::record<U>("SceneUpload", json::field("uploadId", &U::upload_id), json::field("tourId", &U::tour_id),
                           json::field("row", &U::row), json::field("url", &U::url),
                           json::field("headers", &U::headers).or_default());
  }
};

// An element of the "photos" list of tour_save_photos.
struct TourPhoto {
  // Pairs a name with its row explicitly, so the position of an element in the list need not match
  // the row.
  std::uint64_t row = 0;
  std::string name;

  static constexpr auto json_record() {
    return json::record<TourPhoto>("TourPhoto", json::field("row", &TourPhoto::row),
                                   json::field("name", &TourPhoto::name));
  }
};

}  // namespace lumivora::models

// The codecs of these records are compiled once, in models/record_codecs.cpp.
#define LUMIVORA_MODELS_TOUR_RECORDS_CODECS(READ, WRITE)           \
  WRITE(lumivora::models::TourStop)                                \
  WRITE(lumivora::models::TourLink)                                \
  WRITE(lumivora::models::TourPick)                                \
  WRITE(lumivora::models::TourSceneImage)                          \
  WRITE(lumivora::models::TourProgress)                            \
  WRITE(lumivora::models::SavedTourPublish)                        \
  READ(lumivora::models::SceneUpload, lumivora::json::ValueSource) \
  READ(lumivora::models::TourPhoto, lumivora::json::ValueSource)
// Stops and links are listed beside TourPick although it contains them, because the writer of each
// type is a separate instantiation. A new record sent to the front end needs its own WRITE line.
LUMIVORA_MODELS_TOUR_RECORDS_CODECS(LUMIVORA_JSON_READ_ONCE, LUMIVORA_JSON_WRITE_ONCE)
