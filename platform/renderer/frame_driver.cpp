#include "renderer/frame_driver.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <system_error>
#include <thread>

#include "host/references.h"

namespace VUtils {

namespace {

std::string FormatMessage(const char* format, va_list args) {
  if (!format) return std::string();
  va_list sizing;
  va_copy(sizing, args);
  const int length = std::vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

void Record(RecordingLog& log, int operation, const char* format, va_list args) {
  RecordingLog::Entry entry{operation, format ? format : "", FormatMessage(format, args)};
  if (log.echo) std::printf("[%s] %s\n", operation == 0 ? "info" : "warning", entry.text.c_str());
  log.entries.push_back(std::move(entry));
}

// Rows are handed out a few at a time from a shared counter, as a renderer hands out buckets: a
// thread that the system holds back maps fewer rows instead of holding up the whole frame.
constexpr int kRowsPerTake = 4;

void MapRows(VRayColorMapper* mapper, Frame& frame, int rows, std::atomic<int>& nextRow, int threadIndex) {
  const int width = frame.width;
  Color* const pixels = frame.pixels.data();
  for (;;) {
    const int first = nextRow.fetch_add(kRowsPerTake, std::memory_order_relaxed);
    if (first >= rows) return;
    const int end = std::min(rows, first + kRowsPerTake);
    for (int y = first; y < end; ++y) {
      Color* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
      for (int x = 0; x < width; ++x) row[x] = mapper->mapColor(row[x], x, y, threadIndex);
    }
  }
}

// Rows that the frame really holds: a frame whose pixel buffer is shorter than its size says is
// mapped and encoded only as far as the buffer goes.
int UsableRows(const Frame& frame) {
  if (frame.width <= 0 || frame.height <= 0) return 0;
  const size_t rows = frame.pixels.size() / static_cast<size_t>(frame.width);
  return static_cast<int>(std::min(rows, static_cast<size_t>(frame.height)));
}

}  // namespace

void RecordingLog::info(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Record(*this, 0, format, args);
  va_end(args);
}

void RecordingLog::warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Record(*this, 1, format, args);
  va_end(args);
}

bool FrameDriver::InstallExposureControl(Animatable* exposureControl) {
  if (!exposureControl) return false;
  void* hook = exposureControl->GetInterface(static_cast<ULONG>(kRenderSettingsHookId));
  if (!hook) return false;
  static_cast<VRenderSettings*>(hook)->InstallColorMapper(context_);
  return true;
}

int FrameDriver::RenderFrame(Frame& frame, int threads) {
  VRayColorMapper* mapper = context_ ? context_->colorMapper : nullptr;
  if (!mapper) return 0;
  mapper->frameBegin(renderer_);

  const int rows = UsableRows(frame);
  if (rows == 0) return 0;
  int workers = threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency());
  workers = std::max(1, std::min(workers, rows));

  // The calling thread maps too, as thread 0.
  std::atomic<int> nextRow{0};
  std::vector<std::thread> pool;
  pool.reserve(static_cast<size_t>(workers - 1));
  for (int i = 1; i < workers; ++i) {
    try {
      pool.emplace_back(MapRows, mapper, std::ref(frame), rows, std::ref(nextRow), i);
    } catch (const std::system_error&) {
      break;  // no further thread to be had: the threads there are map every row
    }
  }
  MapRows(mapper, frame, rows, nextRow, 0);
  for (std::thread& t : pool) t.join();
  return static_cast<int>(pool.size()) + 1;
}

std::vector<std::uint8_t> EncodeDisplay8(const Frame& frame) {
  const int rows = UsableRows(frame);
  const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(std::max(frame.width, 0));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(count * 3);
  for (size_t i = 0; i < count; ++i) {
    const Color& c = frame.pixels[i];
    for (int ch = 0; ch < 3; ++ch) {
      double v = c[ch];
      if (!(v > 0.0)) v = 0.0;  // NaN too
      if (v > 1.0) v = 1.0;
      const double encoded = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
      bytes.push_back(static_cast<std::uint8_t>(std::lround(encoded * 255.0)));
    }
  }
  return bytes;
}

}  // namespace VUtils
