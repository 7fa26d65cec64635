/*
 * Works out a video's size, duration, camera and 360-degree status without decoding a frame. The
 * checks run from the most specific to the least: an Insta360 trailer with two lenses, then a DJI
 * recording, then a spherical mark in the container, and last the picture's proportions. The first
 * answer wins, so their order matters.
 */
#include "library_video/video_facts.h"

#include <cstdlib>

#include "models/failure.h"
#include "platform/try.h"
#include "video/container_reader.h"
#include "video/dji_recording.h"
#include "video/insta360_trailer.h"

namespace lumivora::library_video {

using models::fail;

namespace {

constexpr video::FourCC kVideoHandler = video::fourcc("vide");

// Prefers the movie header's duration and falls back to the track's own. A zero timescale is never
// divided by, and 0 means the length is unknown.
double duration_of(const video::VideoContainer& container, const video::ContainerTrack& track) {
  if (container.movie_duration != 0 && container.movie_timescale != 0)
    return static_cast<double>(container.movie_duration) / container.movie_timescale;
  if (track.media_timescale != 0) return static_cast<double>(track.media_duration) / track.media_timescale;
  return 0;
}

// |a - b| without wrapping.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

Outcome<LibraryVideoFacts> inspect_library_video(const std::string& path) {
  auto file = video::FileSource::open(path);
  if (!file) return std::unexpected(file.error().prefixed("The video can't be opened: "));
  auto container = LUMIVORA_TRY(video::inspect_video_container(*file, file->length()));

  const video::ContainerTrack* track = nullptr;
  // The first video track with a nonzero size stands for the file in the steps below.
  for (const auto& t : container.tracks)
    if (t.handler_type == kVideoHandler && t.width != 0 && t.height != 0) {
      track = &t;
      break;
    }
  if (!track) return fail("This file has no video to show");

  LibraryVideoFacts facts;
  facts.duration_seconds = duration_of(container, *track);
  const std::uint64_t w = track->width, h = track->height;

  // A failed read of the trailer counts as no trailer, and the next checks still run.
  if (auto insta = video::read_insta360_video_metadata(*file, file->length());
      insta && video::insta360_lens_count(*insta) == 2) {
    facts.camera = insta->camera_model;
    facts.height = track->height;
    // Keeps the stored width if it is within 2% of twice the height. Otherwise the track holds one
    // lens, and the size is that of the full sphere: 2880x2880 is recorded as 5760x2880.
    facts.width = distance(w, 2 * h) * 50 <= 2 * h ? track->width : static_cast<std::uint32_t>(2 * h);
    facts.is_360 = facts.from_metadata = true;
    return facts;
  }
  if (auto dji =
          video::inspect_dji_recording(*file, file->length(), container, video::video_tracks_with_size(container))) {
    auto sized = video::video_tracks_with_size(container);
    const auto& first = sized.empty() ? *track : sized.front();
    facts.camera = dji->camera;
    facts.width = static_cast<std::uint32_t>(2ULL * first.height);
    facts.height = first.height;
    facts.is_360 = facts.from_metadata = true;
    return facts;
  }

  facts.width = track->width;
  facts.height = track->height;
  switch (track->spherical) {
    case video::SphericalMark::equirectangular:
      facts.is_360 = facts.from_metadata = true;
      break;
    // A mark of an unsupported kind settles the matter as not 360, without a look at the
    // proportions.
    case video::SphericalMark::unsupported:
      break;
    case video::SphericalMark::absent:
      if (container.udta_equirectangular) {
        facts.is_360 = facts.from_metadata = true;
      } else {
        // Only a guess, so from_metadata stays false. The width must be within 1% of twice the
        // height: 3840x1920 passes, 1920x1080 misses by 240 where about 21 is allowed.
        facts.is_360 = distance(w, 2 * h) * 100 <= 2 * h;
      }
      break;
  }
  return facts;
}

}  // namespace lumivora::library_video
