/*
 * Writes and reads nested chunks in one byte buffer. ISave writes each chunk as an id, a 32-bit
 * length and its bytes, and patches the length when the chunk ends. ILoad walks the same layout
 * with a stack of open chunks, and every read is bounded by the end of the innermost one.
 * BeginChunk must pair with EndChunk, and OpenChunk with CloseChunk.
 */
#include "host/save_load.h"

#include <cstring>

void ISave::BeginChunk(USHORT id) {
  WriteValue(id);
  // Remembers where the zero length written next lies, so that EndChunk can patch it in place.
  open_.push_back(bytes_.size());
  WriteValue(std::uint32_t(0));
}

void ISave::EndChunk() {
  if (open_.empty()) return;
  std::size_t at = open_.back();
  open_.pop_back();
  // The length counts only what follows the length field: with the field at offset 2 and 5 bytes
  // written after it, the size is 11 and the length is 11 - 2 - 4 = 5.
  auto length = static_cast<std::uint32_t>(bytes_.size() - at - sizeof(std::uint32_t));
  std::memcpy(&bytes_[at], &length, sizeof length);
}

void ISave::Write(const void* data, std::size_t size) {
  auto p = static_cast<const unsigned char*>(data);
  bytes_.insert(bytes_.end(), p, p + size);
}

void ISave::WriteString(const std::string& s) {
  WriteValue(static_cast<std::uint32_t>(s.size()));
  Write(s.data(), s.size());
}

ILoad::ILoad(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

IOResult ILoad::OpenChunk() {
  std::size_t limit = Limit();
  if (pos_ == limit) return IO_END;
  USHORT id;
  std::uint32_t length;
  if (limit - pos_ < sizeof id + sizeof length) return IO_ERROR;
  std::memcpy(&id, data_ + pos_, sizeof id);
  std::memcpy(&length, data_ + pos_ + sizeof id, sizeof length);
  std::size_t start = pos_ + sizeof id + sizeof length;
  // Compared with the room left rather than as start + length, so a huge length cannot wrap the
  // sum.
  if (length > limit - start) return IO_ERROR;
  open_.push_back({id, start, start + length});
  pos_ = start;
  return IO_OK;
}

USHORT ILoad::CurChunkID() const { return open_.empty() ? 0 : open_.back().id; }

IOResult ILoad::CloseChunk() {
  if (open_.empty()) return IO_ERROR;
  // Moves to the chunk's end whatever was read, so unread or unknown contents are skipped.
  pos_ = open_.back().end;
  open_.pop_back();
  return IO_OK;
}

IOResult ILoad::Read(void* out, std::size_t size) {
  if (Limit() - pos_ < size) return IO_ERROR;
  std::memcpy(out, data_ + pos_, size);
  pos_ += size;
  return IO_OK;
}

IOResult ILoad::ReadString(std::string& s) {
  std::uint32_t n;
  if (ReadValue(n) != IO_OK || Limit() - pos_ < n) return IO_ERROR;
  s.assign(reinterpret_cast<const char*>(data_ + pos_), n);
  pos_ += n;
  return IO_OK;
}
