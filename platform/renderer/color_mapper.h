// The renderer's colour mappers and the render-settings hook through which an exposure control
// puts its own mapper in place of the renderer's.
#pragma once

#include <cstdint>

#include "renderer/vray_color.h"

class INode;

namespace VUtils {

class VRayRenderer;

class ColorMapper {
 public:
  virtual ~ColorMapper() = default;
};

// The renderer library implements every operation but mapColor; a mapper that keeps the
// library's operations gets them by not overriding them.
class VRayColorMapper : public ColorMapper {
 public:
  virtual Color mapColor(const Color& in, double x, double y, int threadIndex);
  virtual void mapColors(AColor* colors, int count, double x, double y, int threadIndex);
  virtual void mapColors(Color* colors, int count, double x, double y, int threadIndex);
  virtual Color getDerivative(const Color& in, double x, double y, int threadIndex);
  virtual bool affectBackground();
  virtual float getMultiplier();
  virtual void MapperBeginPass(VRayRenderer* renderer);
  virtual void MapperEndPass(VRayRenderer* renderer);
  virtual void frameBegin(VRayRenderer* renderer);
  virtual void frameEnd(VRayRenderer*) {}
  virtual void renderBegin(VRayRenderer*) {}
  virtual void renderEnd(VRayRenderer*) {}
  virtual float getExposure();
};

// The render log; info and warning are its two adjacent formatted-message operations.
class VRayLog {
 public:
  virtual ~VRayLog() = default;
  virtual void info(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
  virtual void warning(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

// What the renderer hands to the render-settings hook.
struct VRenderContext {
  VRayLog* log = nullptr;
  VRayColorMapper* colorMapper = nullptr;
  INode* cameraNode = nullptr;
};

// The renderer calls this part through its table, InstallColorMapper first. It never deletes an
// object through the part, so the part has no virtual destructor, which would take the first
// places of the table; the protected one keeps anyone else from deleting through it.
class VRenderSettings {
 public:
  virtual void InstallColorMapper(VRenderContext* context) = 0;
  virtual void renderSettingsEnd(VRenderContext*) {}

 protected:
  ~VRenderSettings() = default;
};

// The renderer's lookup object: its second operation finds an answer object by a 64-bit id.
class PluginLookup {
 public:
  virtual ~PluginLookup() = default;
  virtual void* lookupInterface(std::uint64_t id) = 0;
};

// The answer for the frame-start query: a colour that the renderer uses through the frame.
struct FrameBeginAnswer {
  Color color;
};

class VRayRenderer {
 public:
  PluginLookup* lookup = nullptr;
  // How often the library's own frameBegin ran for this renderer.
  int libraryFrameBegins = 0;
};

}  // namespace VUtils
