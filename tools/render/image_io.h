// Image files of the render tool: OpenEXR in (and out, linear), PNG out (display-encoded).
// The tool writes through staged files (staged_file.h), so a failed or interrupted write never
// leaves a partial image under the target's name.
#pragma once

#include <Imath/ImathBox.h>
#include <OpenEXR/ImfHeader.h>

#include <cstdint>
#include <string>
#include <vector>

#include "renderer/frame_driver.h"
#include "staged_file.h"

namespace velkar_render {

// An image as the tool reads and writes it: the colour of the data window's pixels (linear,
// unclamped, row after row), their alpha when the image has one, the windows that place it,
// and the header it was read with, whose other attributes (pixel aspect, screen window,
// chromaticities, owner, comments, dates, any of its own) describe the mapped image as well.
struct Image {
  VUtils::Frame frame;
  std::vector<float> alpha;  // one value a pixel, or empty
  Imath::Box2i dataWindow;
  Imath::Box2i displayWindow;
  Imf::Header header;
  // For the user: what the reader left out of the file, or empty.
  std::string note;
};

// `frame` as an image without alpha whose windows both start at (0, 0).
Image ImageOf(VUtils::Frame frame);

// A header can claim any size; no real render has more pixels than this.
constexpr long long kMaxPixels = 1LL << 27;
// libpng refuses wider or taller images (and says so only after the work is done).
constexpr long long kPngMaxSide = 1000000;

// What the outputs of a run can take.
struct SizeLimit {
  long long pixels = kMaxPixels;
  long long side = kMaxPixels;
};

// Reads an OpenEXR file (half, float or uint channels) as linear floats: the first part that has
// R, G and B; failing that, the first with luminance Y, which gives grey, or with luminance and
// chroma (Y, RY, BY), which is converted to RGB (first part only). A part with Y and only some
// of R, G and B is read from Y, as OpenEXR's own RGBA reader reads it: Y is a whole image, the
// colour channels are not (image->note names those left out). Alpha A comes along when the part
// has it. Refused, with the reason in *error: anything but a regular file (before it is read, so
// that a pipe cannot stall the reader), a missing, unreadable or malformed file, one without
// such a part (naming what is missing, and the parts), deep data, a size beyond `limit`, and
// pixel data that is missing or damaged anywhere (checked before the image is allocated).
bool ReadExr(const std::string& path, const SizeLimit& limit, Image* image, std::string* error);

// Bytes of an 8-bit image, `channels` (3 or 4) a pixel, rows top first.
struct Image8 {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::vector<std::uint8_t> bytes;
};

bool ReadPng(const std::string& path, Image8* image, std::string* error);

// Writes the image as 32-bit float R, G, B (and A when it has alpha) with its windows and the
// attributes of its header (but those that say how the file is laid out: its channels,
// compression, line order, tiles, parts) to `path` (created or truncated), or to the staged
// file. Every byte is checked to have reached the file, and the file is synced: true only for a
// complete image.
bool WriteExr(const std::string& path, const Image& image, std::string* error);
bool WriteExr(StagedFile& file, const Image& image, std::string* error);
bool WritePng(StagedFile& file, const Image8& image, std::string* error);

}  // namespace velkar_render
