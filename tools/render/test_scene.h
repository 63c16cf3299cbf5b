// The render tool's built-in high-dynamic-range scene, for when no input image is given.
//
// Top part: a grid of 6 x 4 colour patches (saturated colours, skin tones, a neutral row) under a
// light whose intensity falls off with the distance from a point above the grid's centre, on a
// dim background. Bottom part: a grey step wedge of kGreySteps blocks, block k holding the
// linear value 2^(k - kGreyStopOffset), so 2^-8 at the left, 1.0 in the middle and 2^8 at the
// right; beneath it a continuous ramp over the same range.
#pragma once

#include "renderer/frame_driver.h"

namespace velkar_render {

constexpr int kTestSceneWidth = 960;
constexpr int kTestSceneHeight = 540;
constexpr int kGreySteps = 17;
constexpr int kGreyStopOffset = 8;

// Deterministic: the same size gives the same pixels on every run.
VUtils::Frame MakeTestScene(int width = kTestSceneWidth, int height = kTestSceneHeight);

}  // namespace velkar_render
