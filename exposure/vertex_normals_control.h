// How vertex normals are made from the faces around a vertex.
//
// Nothing in this plug-in uses the class. Hosts and tools that read a plug-in's export table
// expect its default constructor there, so the module exports it, after the four exports through
// which the host recognises a plug-in.
#pragma once

class VertexNormalsControl {
 public:
  VertexNormalsControl();

  // Faces that meet at less than this angle, in degrees, share the normal of a vertex.
  float smoothingAngle;
  // Normals that a mesh carries are kept rather than made anew.
  bool keepExplicitNormals;
};
