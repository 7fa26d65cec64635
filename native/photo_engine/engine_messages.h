// The engine's user-facing messages, kept in one place. They travel unchanged
// to the user and are compared by callers, so change them here only.
#pragma once

#include <string_view>

namespace lumivora::photo_engine::messages {

// Proxy decode and dimension probe.
inline constexpr std::string_view kProxyInvalidArguments = "The photo decoder received invalid proxy arguments";
// Has no final full stop because format_engine_error may join a detail to it: "bad header" would
// give "Could not decode the photo proxy: bad header". kProxyFallback has the same words, so keep
// the two in step.
inline constexpr std::string_view kProxyDecodeFailed = "Could not decode the photo proxy";
// An RGBA proxy takes width * height * 4 bytes, so a square one at the largest edge needs 4096 *
// 4096 * 4 = 67108864 bytes.
inline constexpr std::string_view kProxyBufferTooSmall = "The photo proxy output buffer is too small";
inline constexpr std::string_view kProxyUnexpected = "The photo proxy decoder failed unexpectedly";
inline constexpr std::string_view kProbeInvalidArguments =
    "The photo decoder received invalid dimension-probe arguments";
// Same words as kDimensionsFallback, so a caller comparing text cannot tell the two apart.
inline constexpr std::string_view kProbeFailed = "Could not read the photo dimensions";
inline constexpr std::string_view kProbeUnexpected = "The photo dimension probe failed unexpectedly";

// Render.
inline constexpr std::string_view kRenderInvalidArguments = "The photo engine received invalid render arguments";
inline constexpr std::string_view kRenderDecodeFailed = "The photo engine could not decode the source photo";
inline constexpr std::string_view kBackendUnavailable = "The requested photo adjustment backend is unavailable";
inline constexpr std::string_view kRenderEncodeFailed = "The photo engine could not encode the edited photo";
// A view of a literal needs no allocation, so this text can go to write_error_buffer even when
// memory has run out.
inline constexpr std::string_view kRenderOutOfMemory = "The photo engine ran out of memory";
inline constexpr std::string_view kRenderUnexpected = "The photo engine failed unexpectedly";

// Filmstrip.
inline constexpr std::string_view kFilmstripInvalidArguments = "The photo engine received invalid filmstrip arguments";
inline constexpr std::string_view kFilmstripDecodeFailed = "The photo engine could not decode the filmstrip source";
// Covers the whole strip; the text does not say which tile's record was refused.
inline constexpr std::string_view kFilmstripInvalidAdjustments = "The filmstrip contains invalid adjustments";
inline constexpr std::string_view kFilmstripEncodeFailed = "The photo engine could not encode the adjustment filmstrip";
inline constexpr std::string_view kFilmstripUnexpected = "The filmstrip renderer failed unexpectedly";

// Tangent view.
inline constexpr std::string_view kTangentInvalidArguments = "The tangent renderer received invalid arguments";
// Worded apart from the render and filmstrip decode failures, so the text alone shows which
// operation could not read its source.
inline constexpr std::string_view kTangentDecodeFailed = "The photo engine could not decode the tangent source";
inline constexpr std::string_view kTangentInvalidOutput = "The tangent renderer returned an invalid output buffer";
inline constexpr std::string_view kTangentUnexpected = "The tangent renderer failed unexpectedly";

// Full-size pixels for edit composition.
inline constexpr std::string_view kImageInvalidArguments = "The photo engine received invalid image arguments";
inline constexpr std::string_view kImageDecodeFailed = "The photo engine could not decode the image";
// kPngFallback repeats these words; change both together.
inline constexpr std::string_view kImageEncodeFailed = "The photo engine could not write the PNG image";
inline constexpr std::string_view kImageUnexpected = "The photo engine image step failed unexpectedly";
// A fallback is for a failed call that left no usable text: photo_engine_error_text returns it
// when the error buffer is empty or holds just white space.
inline constexpr std::string_view kImageFallback = "The photo engine could not read the image";
inline constexpr std::string_view kPngFallback = "The photo engine could not write the PNG image";

// Capability probe.
inline constexpr std::string_view kCapabilitiesNull = "The photo capability destination is null";
inline constexpr std::string_view kCapabilitiesUnexpected = "The photo capability probe failed unexpectedly";

// Binding.
inline constexpr std::string_view kProxyEdgeOutOfRange = "The photo proxy edge must be between 1 and 4096 pixels";
inline constexpr std::string_view kProxyInvalidBuffer = "The photo decoder returned an invalid photo proxy buffer";
inline constexpr std::string_view kProxyFallback = "Could not decode the photo proxy";
inline constexpr std::string_view kDimensionsInvalid = "The photo decoder returned invalid photo dimensions";
inline constexpr std::string_view kDimensionsFallback = "Could not read the photo dimensions";
// Two formats but three spellings: "jpg", "jpeg" and "png" are matched byte for byte, so "JPG"
// does not count as one of them.
inline constexpr std::string_view kRenderFormatUnsupported = "The photo engine supports JPEG and PNG output";
inline constexpr std::string_view kRenderInvalidOutput = "The photo engine returned invalid output dimensions";
inline constexpr std::string_view kRenderFallback = "The photo engine could not render the edited photo";
inline constexpr std::string_view kFilmstripFallback = "The photo engine could not render the adjustment filmstrip";
// A square RGBA view of edge n takes n * n * 4 bytes; n = 32768 gives 4294967296, one more than a
// 32-bit count can hold.
inline constexpr std::string_view kTangentOverflow = "The tangent dimensions overflow memory limits";
inline constexpr std::string_view kTangentFallback = "The photo engine could not render the tangent crop";
// Concerns the capability probe, whereas kProbeFailed above concerns reading a photo's dimensions.
inline constexpr std::string_view kProbeFallback = "The photo engine capability probe failed";

}  // namespace lumivora::photo_engine::messages
