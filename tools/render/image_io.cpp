#include "image_io.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>

namespace velkar_render {

namespace {

// A header can claim any size; refuse what no real render has before allocating for it.
constexpr long long kMaxPixels = 1LL << 27;

std::string Errno() { return std::strerror(errno); }

}  // namespace

bool ReadExr(const std::string& path, VUtils::Frame* frame, std::string* error) {
  // OpenEXR reports a missing file with a message that does not say "missing"; say it first.
  if (access(path.c_str(), R_OK) != 0) {
    *error = path + ": " + Errno();
    return false;
  }
  try {
    Imf::InputFile file(path.c_str());
    const Imath::Box2i dw = file.header().dataWindow();
    const long long width = static_cast<long long>(dw.max.x) - dw.min.x + 1;
    const long long height = static_cast<long long>(dw.max.y) - dw.min.y + 1;
    if (width <= 0 || height <= 0 || width * height > kMaxPixels) {
      *error = path + ": unusable data window " + std::to_string(width) + "x" + std::to_string(height);
      return false;
    }
    const Imf::ChannelList& channels = file.header().channels();
    const bool hasColour = channels.findChannel("R") || channels.findChannel("G") || channels.findChannel("B");
    const bool hasLuminance = channels.findChannel("Y") != nullptr;
    if (!hasColour && !hasLuminance) {
      *error = path + ": no R, G, B or Y channel";
      return false;
    }

    frame->width = static_cast<int>(width);
    frame->height = static_cast<int>(height);
    frame->pixels.assign(static_cast<size_t>(width * height), VUtils::Color());

    // The slices address the pixel (dw.min.x, dw.min.y) at the start of the buffer. The
    // offset arithmetic is done on integers: a pointer moved before its array is undefined.
    const size_t xStride = sizeof(VUtils::Color);
    const size_t yStride = xStride * static_cast<size_t>(width);
    const auto origin = reinterpret_cast<std::uintptr_t>(frame->pixels.data()) -
                        static_cast<std::intptr_t>(dw.min.x) * static_cast<std::intptr_t>(xStride) -
                        static_cast<std::intptr_t>(dw.min.y) * static_cast<std::intptr_t>(yStride);
    auto base = [&](int channel) { return reinterpret_cast<char*>(origin + channel * sizeof(float)); };

    Imf::FrameBuffer fb;
    static const char* const kNames[3] = {"R", "G", "B"};
    for (int c = 0; c < 3; ++c) {
      const char* name = hasColour ? kNames[c] : "Y";
      fb.insert(name, Imf::Slice(Imf::FLOAT, base(c), xStride, yStride, 1, 1, 0.0));
      // A luminance file fills all three from Y; a frame buffer holds one slice a name, so the
      // other two are copied after reading.
      if (!hasColour) break;
    }
    file.setFrameBuffer(fb);
    file.readPixels(dw.min.y, dw.max.y);
    if (!hasColour) {
      for (VUtils::Color& p : frame->pixels) p.g = p.b = p.r;
    }
    return true;
  } catch (const std::exception& e) {
    *error = path + ": not a readable OpenEXR image (" + e.what() + ")";
    return false;
  }
}

bool ReadPng(const std::string& path, Image8* image, std::string* error) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    *error = path + ": " + png.message;
    return false;
  }
  png.format = PNG_FORMAT_RGB;
  image->width = static_cast<int>(png.width);
  image->height = static_cast<int>(png.height);
  image->channels = 3;
  image->bytes.assign(PNG_IMAGE_SIZE(png), 0);
  if (!png_image_finish_read(&png, nullptr, image->bytes.data(), 0, nullptr)) {
    *error = path + ": " + png.message;
    png_image_free(&png);
    return false;
  }
  return true;
}

StagedFile::StagedFile(std::string target) : target_(std::move(target)) {}

StagedFile::~StagedFile() {
  if (!temp_.empty() && !committed_) std::remove(temp_.c_str());
}

bool StagedFile::Open(std::string* error) {
  // Same directory as the target, so that the final rename cannot cross file systems.
  std::string pattern = target_ + ".tmp-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const int fd = mkstemp(buf.data());
  if (fd < 0) {
    *error = "cannot write " + target_ + ": " + Errno();
    return false;
  }
  // mkstemp makes the file private; the image gets the mode any new file would get.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  temp_ = buf.data();
  return true;
}

bool StagedFile::Commit(std::string* error) {
  if (temp_.empty() || std::rename(temp_.c_str(), target_.c_str()) != 0) {
    *error = "cannot write " + target_ + ": " + Errno();
    return false;
  }
  committed_ = true;
  return true;
}

bool WriteExr(const std::string& path, const VUtils::Frame& frame, std::string* error) {
  try {
    Imf::Header header(frame.width, frame.height);
    for (const char* name : {"R", "G", "B"}) header.channels().insert(name, Imf::Channel(Imf::FLOAT));
    Imf::OutputFile file(path.c_str(), header);
    Imf::FrameBuffer fb;
    const size_t xStride = sizeof(VUtils::Color);
    const size_t yStride = xStride * static_cast<size_t>(frame.width);
    char* base = reinterpret_cast<char*>(const_cast<VUtils::Color*>(frame.pixels.data()));
    fb.insert("R", Imf::Slice(Imf::FLOAT, base, xStride, yStride));
    fb.insert("G", Imf::Slice(Imf::FLOAT, base + sizeof(float), xStride, yStride));
    fb.insert("B", Imf::Slice(Imf::FLOAT, base + 2 * sizeof(float), xStride, yStride));
    file.setFrameBuffer(fb);
    file.writePixels(frame.height);
    return true;
  } catch (const std::exception& e) {
    *error = "cannot write an OpenEXR image to " + path + ": " + e.what();
    return false;
  }
}

bool WritePng(const std::string& path, const Image8& image, std::string* error) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = image.channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&png, path.c_str(), 0, image.bytes.data(), 0, nullptr)) {
    *error = "cannot write a PNG image to " + path + ": " + png.message;
    return false;
  }
  return true;
}

}  // namespace velkar_render
