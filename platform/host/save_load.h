// Chunked saving and loading of objects into the stand-in's scene file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/max_heap.h"
#include "host/max_types.h"

enum IOResult : int { IO_OK = 0, IO_END = 1, IO_ERROR = 2 };

// Writes nested chunks: each an id, a 32-bit length and its bytes.
class ISave : public MaxHeapOperators {
 public:
  void BeginChunk(USHORT id);
  void EndChunk();
  void Write(const void* data, std::size_t size);
  template <class T>
  void WriteValue(const T& v) { Write(&v, sizeof v); }
  void WriteString(const std::string& s);

  const std::vector<unsigned char>& Bytes() const { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
  std::vector<std::size_t> open_;
};

// Reads what ISave wrote, never past the end of the enclosing chunk: a chunk whose length does
// not fit is an error, not a read past the data.
class ILoad : public MaxHeapOperators {
 public:
  ILoad(const unsigned char* data, std::size_t size);
  IOResult OpenChunk();
  USHORT CurChunkID() const;
  IOResult CloseChunk();
  IOResult Read(void* out, std::size_t size);
  template <class T>
  IOResult ReadValue(T& v) { return Read(&v, sizeof v); }
  IOResult ReadString(std::string& s);

 private:
  struct Open {
    USHORT id;
    std::size_t start;
    std::size_t end;
  };
  const unsigned char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::vector<Open> open_;
  std::size_t Limit() const { return open_.empty() ? size_ : open_.back().end; }
};
