// The renderer stand-in's frame loop: like the renderer, it asks the environment's exposure
// control for its render-settings hook, lets it install its colour mapper into the render
// context, starts the frame and maps every pixel through the context's colour mapper.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "renderer/color_mapper.h"

class Animatable;

namespace VUtils {

// A linear, unclamped frame: width * height colours, row after row, top row first.
struct Frame {
  int width = 0;
  int height = 0;
  std::vector<Color> pixels;
};

// A log that keeps what each of its two operations received, formatted, in order, and can echo
// it to standard output.
class RecordingLog : public VRayLog {
 public:
  struct Entry {
    int operation;  // 0: info (the first operation), 1: warning (the second)
    std::string format;
    std::string text;
  };
  void info(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  void warning(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  std::vector<Entry> entries;
  bool echo = false;
};

// The renderer's own colour mapper, in place before an exposure control replaces it: it leaves
// colours as they are.
class DefaultColorMapper : public VRayColorMapper {};

// The interface number under which an exposure control offers its render-settings hook.
constexpr std::uint32_t kRenderSettingsHookId = 0x1032005;

class FrameDriver {
 public:
  FrameDriver(VRayRenderer* renderer, VRenderContext* context) : renderer_(renderer), context_(context) {}

  // Asks the exposure control for its hook and calls it with the render context. False when the
  // control offers no hook (the context keeps its mapper).
  bool InstallExposureControl(Animatable* exposureControl);

  // frameBegin on the context's mapper, then every pixel through its mapColor, on `threads`
  // threads (0: all cores) that take rows a few at a time. Pixels are mapped in place. Answers the
  // number of threads that took part (never more than the frame has rows, fewer when the system
  // gives no more; 0 when nothing was mapped).
  int RenderFrame(Frame& frame, int threads);

 private:
  VRayRenderer* renderer_;
  VRenderContext* context_;
};

// The frame buffer's display encoding: sRGB, 8 bits a channel, clamped, rows top first.
std::vector<std::uint8_t> EncodeDisplay8(const Frame& frame);

}  // namespace VUtils
