// A stand-in for the renderer's physical camera: a scene object whose parameter blocks carry the
// photographic settings under the names the exposure control looks for, among others.
#pragma once

#include "host/scene.h"

// A new camera object holding these values; the caller hands it to a node, which then owns it.
SceneObject* CreatePhysicalCamera(float fNumber, float shutterSpeed, float iso, const Color& whiteBalance);

// Lets scene files recreate the camera. Registering again is harmless.
void RegisterPhysicalCameraClass();
