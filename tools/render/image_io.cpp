#include "image_io.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include <OpenEXR/IexBaseExc.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfInputPart.h>
#include <OpenEXR/ImfMultiPartInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/openexr.h>

#include "host/files.h"

namespace velkar_render {

namespace {

std::string Errno() { return std::strerror(errno); }

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::string SizeText(long long width, long long height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Slice bases address the pixel (min.x, min.y) at `data`. The offset arithmetic is done on
// integers: a pointer moved before its array is undefined.
char* SliceBase(const void* data, const Imath::Box2i& window, size_t xStride) {
  const size_t yStride = xStride * static_cast<size_t>(static_cast<long long>(window.max.x) - window.min.x + 1);
  const auto origin = reinterpret_cast<std::uintptr_t>(data) -
                      static_cast<std::intptr_t>(window.min.x) * static_cast<std::intptr_t>(xStride) -
                      static_cast<std::intptr_t>(window.min.y) * static_cast<std::intptr_t>(yStride);
  return reinterpret_cast<char*>(origin);
}

// The input, opened once: every reader reads this descriptor, so all of them see the file that
// was checked to be a regular file.
struct InputFile {
  int fd = -1;
  std::uint64_t size = 0;
  std::string path;
};

// OpenEXR's input stream over the input's descriptor.
class InputStream : public Imf::IStream {
 public:
  explicit InputStream(const InputFile& in) : Imf::IStream(in.path.c_str()), in_(in) {}
  bool read(char c[], int n) override {
    const long long got = n < 0 ? -1 : ReadAt(in_.fd, c, static_cast<std::uint64_t>(n), position_);
    if (got < 0) throw Iex::IoExc(Errno());
    position_ += static_cast<std::uint64_t>(got);
    if (got < n) throw Iex::InputExc("unexpected end of file");
    return position_ < in_.size;
  }
  std::uint64_t tellg() override { return position_; }
  void seekg(std::uint64_t pos) override { position_ = pos; }

 private:
  const InputFile& in_;
  std::uint64_t position_ = 0;
};

// Every chunk of the part's pixel data (level 0 of a tiled part) is present, its leader agrees
// with the header, and it decompresses to the size that the header implies. OpenEXR's reader
// fills what a short chunk lacks with zeros and says nothing, so this is checked first, without
// allocating the image.
class PixelDataCheck {
 public:
  explicit PixelDataCheck(const InputFile& in) : in_(in) {
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    init.user_data = this;
    init.error_handler_fn = [](exr_const_context_t ctxt, exr_result_t, const char* text) {
      void* user = nullptr;
      if (exr_get_user_data(ctxt, &user) == EXR_ERR_SUCCESS && user && text) {
        std::string& message = static_cast<PixelDataCheck*>(user)->message_;
        if (message.empty()) message = text;
      }
    };
    init.read_fn = [](exr_const_context_t, void* user, void* buffer, uint64_t size, uint64_t offset,
                      exr_stream_error_func_ptr_t) -> int64_t {
      return ReadAt(static_cast<PixelDataCheck*>(user)->in_.fd, buffer, size, offset);
    };
    init.size_fn = [](exr_const_context_t, void* user) -> int64_t {
      return static_cast<int64_t>(static_cast<PixelDataCheck*>(user)->in_.size);
    };
    if (exr_start_read(&ctxt_, in.path.c_str(), &init) != EXR_ERR_SUCCESS) ctxt_ = nullptr;
  }
  ~PixelDataCheck() {
    if (ctxt_) exr_finish(&ctxt_);
  }

  // False, with the reason, at the first chunk that is missing or does not decode.
  bool Part(int part, std::string* reason) {
    if (!ctxt_) return Fail(reason, "the file's structure cannot be read");
    exr_storage_t storage;
    if (exr_get_storage(ctxt_, part, &storage) != EXR_ERR_SUCCESS) return Fail(reason, "no such part");
    exr_attr_box2i_t dw;
    if (exr_get_data_window(ctxt_, part, &dw) != EXR_ERR_SUCCESS) return Fail(reason, "no data window");
    if (storage == EXR_STORAGE_SCANLINE) {
      int32_t lines = 0;
      if (exr_get_scanlines_per_chunk(ctxt_, part, &lines) != EXR_ERR_SUCCESS || lines <= 0) {
        return Fail(reason, "no chunk height");
      }
      for (long long y = dw.min.y; y <= dw.max.y; y += lines) {
        exr_chunk_info_t chunk;
        if (exr_read_scanline_chunk_info(ctxt_, part, static_cast<int>(y), &chunk) != EXR_ERR_SUCCESS ||
            !Decodes(part, chunk)) {
          return Fail(reason, "at scan line " + std::to_string(y));
        }
      }
      return true;
    }
    if (storage == EXR_STORAGE_TILED) {
      int32_t tileWidth = 0, tileHeight = 0, width = 0, height = 0;
      if (exr_get_tile_sizes(ctxt_, part, 0, 0, &tileWidth, &tileHeight) != EXR_ERR_SUCCESS ||
          exr_get_level_sizes(ctxt_, part, 0, 0, &width, &height) != EXR_ERR_SUCCESS || tileWidth <= 0 ||
          tileHeight <= 0) {
        return Fail(reason, "no tile size");
      }
      const int columns = static_cast<int>((static_cast<long long>(width) + tileWidth - 1) / tileWidth);
      const int rows = static_cast<int>((static_cast<long long>(height) + tileHeight - 1) / tileHeight);
      for (int ty = 0; ty < rows; ++ty) {
        for (int tx = 0; tx < columns; ++tx) {
          exr_chunk_info_t chunk;
          if (exr_read_tile_chunk_info(ctxt_, part, tx, ty, 0, 0, &chunk) != EXR_ERR_SUCCESS ||
              !Decodes(part, chunk)) {
            return Fail(reason, "at tile " + std::to_string(tx) + "," + std::to_string(ty));
          }
        }
      }
      return true;
    }
    return Fail(reason, "deep data");
  }

 private:
  bool Decodes(int part, const exr_chunk_info_t& chunk) {
    // A chunk that compression would not have made smaller is stored as it is; one larger than
    // its pixels, or shorter where nothing is compressed, is damaged.
    if (chunk.packed_size > chunk.unpacked_size) return false;
    if (chunk.packed_size == chunk.unpacked_size) return true;
    if (chunk.compression == EXR_COMPRESSION_NONE || chunk.packed_size == 0) return false;
    // Decompressing alone (no channel asks for its values) shows whether the data is whole.
    exr_decode_pipeline_t decoder = EXR_DECODE_PIPELINE_INITIALIZER;
    exr_result_t rv = exr_decoding_initialize(ctxt_, part, &chunk, &decoder);
    if (rv == EXR_ERR_SUCCESS) rv = exr_decoding_choose_default_routines(ctxt_, part, &decoder);
    if (rv == EXR_ERR_SUCCESS) rv = exr_decoding_run(ctxt_, part, &decoder);
    exr_decoding_destroy(ctxt_, &decoder);
    // This library's C decoder lacks some methods (DWAA, DWAB) that its C++ reader has; for
    // those the leader's checks stand, and the C++ decoder checks its own buffer sizes.
    if (rv == EXR_ERR_FEATURE_NOT_IMPLEMENTED) {
      message_.clear();
      return true;
    }
    return rv == EXR_ERR_SUCCESS;
  }

  bool Fail(std::string* reason, const std::string& where) {
    *reason = where + (message_.empty() ? std::string() : ": " + message_);
    return false;
  }

  const InputFile& in_;
  exr_context_t ctxt_ = nullptr;
  std::string message_;
};

const char* const kColour[3] = {"R", "G", "B"};

std::string MissingColour(const Imf::ChannelList& channels) {
  std::string missing;
  for (const char* name : kColour) {
    if (!channels.findChannel(name)) missing += (missing.empty() ? "" : ", ") + std::string(name);
  }
  return missing;
}

std::string PartName(const Imf::Header& header, int index) {
  return header.hasName() ? Quoted(header.name()) : "number " + std::to_string(index);
}

// Which part the image comes from, and how: the first part with R, G and B, else the first with
// luminance.
struct Choice {
  int part = -1;
  bool luminance = false;
  bool chroma = false;
  std::string note;
};

bool ChoosePart(const std::string& path, Imf::MultiPartInputFile& file, Choice* choice, std::string* error) {
  const int parts = file.parts();
  int luminance = -1;
  for (int i = 0; i < parts; ++i) {
    const Imf::ChannelList& channels = file.header(i).channels();
    if (MissingColour(channels).empty()) {
      choice->part = i;
      break;
    }
    if (luminance < 0 && channels.findChannel("Y")) luminance = i;
  }
  if (choice->part < 0 && luminance >= 0) {
    const Imf::Header& header = file.header(luminance);
    const bool ry = header.channels().findChannel("RY") != nullptr;
    const bool by = header.channels().findChannel("BY") != nullptr;
    if (ry != by) {
      *error = path + ": luminance and chroma image lacks its " + std::string(ry ? "BY" : "RY") + " channel";
      return false;
    }
    if (ry && luminance != 0) {
      *error = path + ": the luminance and chroma image (Y, RY, BY) of part " + PartName(header, luminance) +
               " is read only from a file's first part";
      return false;
    }
    choice->part = luminance;
    choice->luminance = true;
    choice->chroma = ry;
    // Colour channels beside Y that do not make a whole colour image are left out, not filled.
    std::string present;
    for (const char* name : kColour) {
      if (header.channels().findChannel(name)) present += (present.empty() ? "" : ", ") + std::string(name);
    }
    if (!present.empty()) {
      choice->note = path + (ry ? ": read from luminance and chroma Y, RY, BY; its " : ": read as grey from luminance Y; its ") +
                     present +
                     (present.size() == 1 ? " channel is" : " channels are") + " left out, without all of R, G and B";
    }
  }
  if (choice->part < 0) {
    if (parts == 1) {
      const Imf::ChannelList& channels = file.header(0).channels();
      const std::string missing = MissingColour(channels);
      *error = missing == "R, G, B" ? path + ": no R, G, B or Y channel"
                                    : path + ": no " + missing + " channel (an image needs R, G and B, or Y)";
      return false;
    }
    std::string detail;
    for (int i = 0; i < parts; ++i) {
      detail += (i ? "; " : "") + std::string("part ") + PartName(file.header(i), i) + " lacks " +
                MissingColour(file.header(i).channels());
    }
    *error = path + ": no part has R, G and B channels, or Y (" + detail + ")";
    return false;
  }
  const std::string type = file.header(choice->part).hasType() ? file.header(choice->part).type() : std::string();
  if (Imf::isDeepData(type)) {
    *error = path + ": part " + PartName(file.header(choice->part), choice->part) + " holds deep data";
    return false;
  }
  return true;
}

void ReadChroma(const InputFile& in, bool hasAlpha, Image* image) {
  InputStream stream(in);
  Imf::RgbaInputFile file(stream);
  const Imath::Box2i& dw = image->dataWindow;
  std::vector<Imf::Rgba> pixels(image->frame.pixels.size());
  file.setFrameBuffer(reinterpret_cast<Imf::Rgba*>(SliceBase(pixels.data(), dw, sizeof(Imf::Rgba))), 1,
                      static_cast<size_t>(image->frame.width));
  file.readPixels(dw.min.y, dw.max.y);
  for (size_t i = 0; i < pixels.size(); ++i) {
    image->frame.pixels[i] = VUtils::Color(pixels[i].r, pixels[i].g, pixels[i].b);
    if (hasAlpha) image->alpha[i] = pixels[i].a;
  }
}

void ReadChannels(Imf::InputPart& part, bool colour, bool hasAlpha, Image* image) {
  const Imath::Box2i& dw = image->dataWindow;
  const size_t xStride = sizeof(VUtils::Color);
  const size_t yStride = xStride * static_cast<size_t>(image->frame.width);
  char* base = SliceBase(image->frame.pixels.data(), dw, xStride);
  Imf::FrameBuffer fb;
  if (colour) {
    for (int c = 0; c < 3; ++c) fb.insert(kColour[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), xStride, yStride));
  } else {
    // A frame buffer holds one slice a name: Y goes to red and is copied to the others after.
    fb.insert("Y", Imf::Slice(Imf::FLOAT, base, xStride, yStride));
  }
  if (hasAlpha) {
    fb.insert("A", Imf::Slice(Imf::FLOAT, SliceBase(image->alpha.data(), dw, sizeof(float)), sizeof(float),
                              sizeof(float) * static_cast<size_t>(image->frame.width)));
  }
  part.setFrameBuffer(fb);
  part.readPixels(dw.min.y, dw.max.y);
  if (!colour) {
    for (VUtils::Color& p : image->frame.pixels) p.g = p.b = p.r;
  }
}

// pwrite until every byte is there, or errno set.
bool WriteAll(int fd, const char* data, size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// OpenEXR's output stream over a file descriptor, without buffering: every write either reaches
// the file or fails there. The output file writes its offset table from its destructor, where it
// swallows exceptions, so the first failure is also kept for the caller to ask about.
class CheckedOStream : public Imf::OStream {
 public:
  CheckedOStream(int fd, const std::string& path) : Imf::OStream(path.c_str()), fd_(fd) {}
  void write(const char c[], int n) override {
    if (n < 0 || !WriteAll(fd_, c, static_cast<size_t>(n), position_)) {
      if (error_ == 0) error_ = n < 0 ? EINVAL : errno;
      throw Iex::IoExc(std::strerror(error_));
    }
    position_ += static_cast<std::uint64_t>(n);
  }
  std::uint64_t tellp() override { return position_; }
  void seekp(std::uint64_t pos) override { position_ = pos; }
  int error() const { return error_; }

 private:
  int fd_;
  std::uint64_t position_ = 0;
  int error_ = 0;
};

// Runs `write` on the open file `fd` (-1, errno set: it could not be opened), then syncs and
// closes it, each step checked. The message names the file as `name` and says what failed.
template <typename Write>
bool WriteFile(int fd, const std::string& name, const char* kind, std::string* error, Write write) {
  if (fd < 0) {
    *error = "cannot write " + std::string(kind) + " to " + name + ": " + Errno();
    return false;
  }
  std::string reason;
  bool ok = write(fd, &reason);
  if (ok && fsync(fd) != 0) ok = false, reason = Errno();
  if (close(fd) != 0 && ok) ok = false, reason = Errno();
  if (!ok) *error = "cannot write " + std::string(kind) + " to " + name + ": " + reason;
  return ok;
}

// Attributes that say how a file is laid out rather than what its image is: the writer sets its
// own. The preview is a thumbnail of the unmapped pixels, which the mapped file no longer holds.
bool IsLayout(const std::string& name) {
  static const char* const kLayout[] = {"channels", "compression", "dataWindow",        "displayWindow",
                                        "lineOrder", "tiles",      "type",              "name",
                                        "version",  "chunkCount", "maxSamplesPerPixel", "preview"};
  for (const char* layout : kLayout) {
    if (name == layout) return true;
  }
  return false;
}

bool WriteExrTo(int fd, const std::string& name, const Image& image, std::string* error) {
  return WriteFile(fd, name, "an OpenEXR image", error, [&](int fd, std::string* reason) {
    CheckedOStream stream(fd, name);
    try {
      Imf::Header header(image.displayWindow, image.dataWindow);
      for (auto it = image.header.begin(); it != image.header.end(); ++it) {
        if (!IsLayout(it.name())) header.insert(it.name(), it.attribute());
      }
      for (const char* name : kColour) header.channels().insert(name, Imf::Channel(Imf::FLOAT));
      const bool hasAlpha = !image.alpha.empty();
      if (hasAlpha) header.channels().insert("A", Imf::Channel(Imf::FLOAT));
      const size_t xStride = sizeof(VUtils::Color);
      const size_t yStride = xStride * static_cast<size_t>(image.frame.width);
      char* base = SliceBase(image.frame.pixels.data(), image.dataWindow, xStride);
      Imf::FrameBuffer fb;
      for (int c = 0; c < 3; ++c) fb.insert(kColour[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), xStride, yStride));
      if (hasAlpha) {
        fb.insert("A", Imf::Slice(Imf::FLOAT, SliceBase(image.alpha.data(), image.dataWindow, sizeof(float)),
                                  sizeof(float), sizeof(float) * static_cast<size_t>(image.frame.width)));
      }
      // The file's last bytes, its offset table, go out when it is destroyed: the scope ends here.
      Imf::OutputFile file(stream, header);
      file.setFrameBuffer(fb);
      file.writePixels(image.frame.height);
    } catch (const std::exception& e) {
      *reason = e.what();
      return false;
    }
    if (stream.error() != 0) {
      *reason = std::strerror(stream.error());
      return false;
    }
    return true;
  });
}

// The PNG file's bytes, encoded in memory so that they are written by the same checked path as
// the OpenEXR image; false, with libpng's reason, when the image cannot be encoded.
bool EncodePng(const Image8& image, std::vector<char>* encoded, std::string* reason) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = image.channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  if (png_image_write_get_memory_size(png, size, 0, image.bytes.data(), 0, nullptr)) {
    encoded->resize(size);
    if (!png_image_write_to_memory(&png, encoded->data(), &size, 0, image.bytes.data(), 0, nullptr)) size = 0;
  }
  encoded->resize(size);
  if (size == 0) *reason = png.message;
  return size != 0;
}

}  // namespace

Image ImageOf(VUtils::Frame frame) {
  Image image;
  image.dataWindow = Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(frame.width - 1, frame.height - 1));
  image.displayWindow = image.dataWindow;
  image.frame = std::move(frame);
  return image;
}

bool ReadExr(const std::string& path, const SizeLimit& limit, Image* image, std::string* error) {
  // Opened without waiting (a pipe would wait for a writer) and looked at before anything reads
  // it. OpenEXR reports a missing file with a message that does not say "missing"; say it here.
  const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
    *error = path + ": " + Errno();
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = path + ": " + FileKindOf(st.st_mode) + ", not a regular file";
    return false;
  }
  const InputFile in{fd.get(), static_cast<std::uint64_t>(st.st_size), path};
  try {
    InputStream stream(in);
    Imf::MultiPartInputFile file(stream);
    Choice choice;
    if (!ChoosePart(path, file, &choice, error)) return false;
    const Imf::Header& header = file.header(choice.part);
    const Imath::Box2i dw = header.dataWindow();
    const long long width = static_cast<long long>(dw.max.x) - dw.min.x + 1;
    const long long height = static_cast<long long>(dw.max.y) - dw.min.y + 1;
    if (width <= 0 || height <= 0) {
      *error = path + ": unusable data window " + SizeText(width, height);
      return false;
    }
    if (width * height > limit.pixels) {
      *error = path + ": " + SizeText(width, height) + " pixels, more than the " + std::to_string(limit.pixels) +
               " this tool takes";
      return false;
    }
    if (width > limit.side || height > limit.side) {
      *error = path + ": " + SizeText(width, height) + " pixels, more than a PNG image takes (" +
               std::to_string(limit.side) + " a side)";
      return false;
    }
    std::string reason;
    if (!PixelDataCheck(in).Part(choice.part, &reason)) {
      *error = path + ": pixel data missing or damaged (" + reason + ")";
      return false;
    }

    const bool hasAlpha = header.channels().findChannel("A") != nullptr;
    image->dataWindow = dw;
    image->displayWindow = header.displayWindow();
    image->frame.width = static_cast<int>(width);
    image->frame.height = static_cast<int>(height);
    image->frame.pixels.assign(static_cast<size_t>(width * height), VUtils::Color());
    image->alpha.assign(hasAlpha ? static_cast<size_t>(width * height) : 0, 0.0f);
    image->header = header;
    image->note = choice.note;
    if (choice.chroma) {
      ReadChroma(in, hasAlpha, image);
    } else {
      Imf::InputPart part(file, choice.part);
      ReadChannels(part, !choice.luminance, hasAlpha, image);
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

bool WriteExr(const std::string& path, const Image& image, std::string* error) {
  return WriteExrTo(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666), path, image, error);
}

bool WriteExr(StagedFile& file, const Image& image, std::string* error) {
  return WriteExrTo(file.TakeDescriptor(), file.Target(), image, error);
}

// Encodes first, so that nothing is written for an image that cannot be encoded.
bool WritePng(StagedFile& file, const Image8& image, std::string* error) {
  std::vector<char> encoded;
  std::string reason;
  if (!EncodePng(image, &encoded, &reason)) {
    *error = "cannot write a PNG image to " + file.Target() + ": " + reason;
    return false;
  }
  return WriteFile(file.TakeDescriptor(), file.Target(), "a PNG image", error, [&](int fd, std::string* why) {
    if (WriteAll(fd, encoded.data(), encoded.size(), 0)) return true;
    *why = Errno();
    return false;
  });
}

}  // namespace velkar_render
