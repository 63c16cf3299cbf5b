// Image files of the render tool: OpenEXR in (and out, linear), PNG out (display-encoded).
// Every writer goes through a staged file beside the target, so a failed or interrupted write
// never leaves a partial image under the target's name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "renderer/frame_driver.h"

namespace velkar_render {

// Reads the R, G and B channels of an OpenEXR file (half, float or uint) as linear floats; a
// file with only a luminance channel Y gives grey, a missing colour channel reads as 0. False,
// with the reason in *error, for a missing, unreadable or malformed file.
bool ReadExr(const std::string& path, VUtils::Frame* frame, std::string* error);

// Bytes of an 8-bit image, `channels` (3 or 4) a pixel, rows top first.
struct Image8 {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::vector<std::uint8_t> bytes;
};

bool ReadPng(const std::string& path, Image8* image, std::string* error);

// A file being written under a temporary name in the target's directory. Commit renames it to
// the target; a StagedFile that is destroyed without a successful Commit removes its file.
class StagedFile {
 public:
  explicit StagedFile(std::string target);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Creates the temporary file; false, with the reason, when the directory does not take it.
  bool Open(std::string* error);
  const std::string& TempPath() const { return temp_; }
  const std::string& Target() const { return target_; }
  bool Commit(std::string* error);

 private:
  std::string target_;
  std::string temp_;
  bool committed_ = false;
};

// Writes the frame as 32-bit float RGB to `path` (already created, e.g. a StagedFile's).
bool WriteExr(const std::string& path, const VUtils::Frame& frame, std::string* error);
bool WritePng(const std::string& path, const Image8& image, std::string* error);

}  // namespace velkar_render
