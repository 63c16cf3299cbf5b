/*
 * Constructs the control with a 30-degree smoothing angle that keeps explicit normals.
 */
#include "exposure/vertex_normals_control.h"

VertexNormalsControl::VertexNormalsControl() : smoothingAngle(30.0f), keepExplicitNormals(true) {}
