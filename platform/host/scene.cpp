#include "host/scene.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <random>

#include "host/class_directory.h"
#include "host/files.h"
#include "win/file_replace.h"
#ifdef _WIN32
#include <io.h>
#endif

// ---- objects and nodes ----

SceneObject::~SceneObject() { DeleteAllRefsFromMe(); }

IParamBlock2* SceneObject::GetParamBlockByID(BlockID id) {
  for (IParamBlock2* b : blocks_)
    if (b && b->ID() == id) return b;
  return nullptr;
}

RefTargetHandle SceneObject::GetReference(int i) {
  return i >= 0 && i < static_cast<int>(blocks_.size()) ? blocks_[i] : nullptr;
}

void SceneObject::SetReference(int i, RefTargetHandle target) {
  if (i >= 0 && i < static_cast<int>(blocks_.size())) blocks_[i] = static_cast<IParamBlock2*>(target);
}

void SceneObject::AddBlock(IParamBlock2* block) {
  blocks_.push_back(nullptr);
  if (block) ReplaceReference(static_cast<int>(blocks_.size()) - 1, block);
}

DerivedObject::DerivedObject(Object* base) { ReplaceReference(0, base); }

INode::~INode() { DeleteAllRefsFromMe(); }

// ---- scene ----

Scene::~Scene() { Clear(); }

INode* Scene::CreateNode(const MSTR& name, Object* object) {
  // Room first, so that nothing below fails once the node holds the object; grown by doubling, as
  // push_back would, since growing by one slot copies the whole list for every node a load adds.
  if (nodes_.size() == nodes_.capacity()) nodes_.reserve(nodes_.empty() ? 16 : 2 * nodes_.size());
  auto* node = new INode(name);
  if (!node) throw std::bad_alloc();
  if (object) node->SetObjectRef(object);
  nodes_.push_back(node);
  return node;
}

int Scene::NodeIndex(const INode* node) const {
  auto it = std::find(nodes_.begin(), nodes_.end(), node);
  return it == nodes_.end() ? -1 : static_cast<int>(it - nodes_.begin());
}

void Scene::SetExposureControl(ToneOperator* op) { ReplaceReference(0, op); }

void Scene::SetReference(int, RefTargetHandle target) { exposureControl_ = static_cast<ToneOperator*>(target); }

void Scene::TargetDeleted(RefTargetHandle target) {
  if (target == exposureControl_) exposureControl_ = nullptr;
}

void Scene::Clear() {
  DeleteAllRefsFromMe();
  std::vector<INode*> nodes;
  nodes.swap(nodes_);
  for (INode* n : nodes) delete n;
}

void Scene::Swap(Scene& other) {
  ToneOperator* mine = exposureControl_;
  ToneOperator* theirs = other.exposureControl_;
  // Hand the references over without letting either control be deleted on the way.
  if (mine) mine->AddDependent(&other);
  if (theirs) theirs->AddDependent(this);
  if (mine) mine->RemoveDependent(this);
  if (theirs) theirs->RemoveDependent(&other);
  exposureControl_ = theirs;
  other.exposureControl_ = mine;
  nodes_.swap(other.nodes_);
}

// ---- object classes the scene can recreate ----

namespace {
std::map<Class_ID, SceneObjectFactory>& ObjectClasses() {
  static auto* classes = new std::map<Class_ID, SceneObjectFactory>();
  return *classes;
}
}  // namespace

void RegisterSceneObjectClass(Class_ID cls, SceneObjectFactory factory) { ObjectClasses()[cls] = factory; }

// ---- the scene file ----
//
// "VXSCENE\0", version (u32), payload length (u32), CRC-32 of the payload (u32), payload.
// The payload is a sequence of chunks: nodes, then the exposure control.

namespace {

constexpr char kMagic[8] = {'V', 'X', 'S', 'C', 'E', 'N', 'E', '\0'};
constexpr std::size_t kHeaderSize = kSceneFileHeaderSize;
static_assert(kHeaderSize == sizeof kMagic + 3 * sizeof(std::uint32_t));

constexpr USHORT kNodeChunk = 0x1000;
constexpr USHORT kNodeNameChunk = 0x1001;
constexpr USHORT kObjectChunk = 0x1002;
constexpr USHORT kBlockChunk = 0x1003;
constexpr USHORT kExposureChunk = 0x2000;
constexpr USHORT kClassChunk = 0x2001;
constexpr USHORT kFxDataChunk = 0x2002;
constexpr USHORT kReferenceChunk = 0x2003;

}  // namespace

std::uint32_t SceneFileChecksum(const unsigned char* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

namespace {

int IndexOfNode(const INode* node, void* context) { return static_cast<const Scene*>(context)->NodeIndex(node); }

void SaveBlock(ISave& out, IParamBlock2* block, const Scene& scene) {
  out.WriteValue(static_cast<std::int32_t>(block->ID()));
  block->SetNodeIndexer(&IndexOfNode, const_cast<Scene*>(&scene));
  block->Save(&out);
  block->SetNodeIndexer(nullptr, nullptr);
}

// Thrown inside the loader only; LoadSceneBytes turns it into its error message.
struct Damaged {
  std::string what;
};

void Check(IOResult res, const char* what) {
  if (res != IO_OK) throw Damaged{what};
}

}  // namespace

std::vector<unsigned char> SaveSceneBytes(const Scene& scene) {
  ISave out;
  for (INode* node : scene.Nodes()) {
    out.BeginChunk(kNodeChunk);
    out.BeginChunk(kNodeNameChunk);
    out.WriteString(ToNarrow(node->GetName()));
    out.EndChunk();
    // An object under a modifier is saved as the object it modifies; the stand-in keeps no stack.
    Object* top = node->GetObjectRef();
    if (auto* obj = dynamic_cast<SceneObject*>(top ? top->FindBaseObject() : nullptr)) {
      out.BeginChunk(kObjectChunk);
      Class_ID cls = obj->ClassID();
      out.WriteValue(cls.PartA());
      out.WriteValue(cls.PartB());
      for (int i = 0; i < obj->NumRefs(); ++i) {
        auto* block = static_cast<IParamBlock2*>(obj->GetReference(i));
        if (!block) continue;
        out.BeginChunk(kBlockChunk);
        SaveBlock(out, block, scene);
        out.EndChunk();
      }
      out.EndChunk();
    }
    out.EndChunk();
  }
  if (ToneOperator* op = scene.GetExposureControl()) {
    out.BeginChunk(kExposureChunk);
    out.BeginChunk(kClassChunk);
    out.WriteValue(op->SuperClassID());
    out.WriteValue(op->ClassID().PartA());
    out.WriteValue(op->ClassID().PartB());
    out.EndChunk();
    out.BeginChunk(kFxDataChunk);
    op->Save(&out);
    out.EndChunk();
    for (int i = 0; i < op->NumRefs(); ++i) {
      auto* block = dynamic_cast<IParamBlock2*>(op->GetReference(i));
      if (!block) continue;
      out.BeginChunk(kReferenceChunk);
      out.WriteValue(static_cast<std::int32_t>(i));
      SaveBlock(out, block, scene);
      out.EndChunk();
    }
    out.EndChunk();
  }

  const std::vector<unsigned char>& payload = out.Bytes();
  std::vector<unsigned char> file(kMagic, kMagic + sizeof kMagic);
  auto put = [&](std::uint32_t v) {
    unsigned char b[4];
    std::memcpy(b, &v, 4);
    file.insert(file.end(), b, b + 4);
  };
  put(kSceneFileVersion);
  put(static_cast<std::uint32_t>(payload.size()));
  put(SceneFileChecksum(payload.data(), payload.size()));
  file.insert(file.end(), payload.begin(), payload.end());
  return file;
}

namespace {

void LoadNode(ILoad& in, Scene& scene) {
  std::string name;
  SceneObject* object = nullptr;
  std::vector<std::pair<BlockID, std::vector<unsigned char>>> pendingBlocks;
  IOResult res;
  try {
    while ((res = in.OpenChunk()) == IO_OK) {
      switch (in.CurChunkID()) {
        case kNodeNameChunk:
          Check(in.ReadString(name), "node name");
          break;
        case kObjectChunk: {
          ULONG a, b;
          Check(in.ReadValue(a), "object class");
          Check(in.ReadValue(b), "object class");
          auto it = ObjectClasses().find(Class_ID(a, b));
          if (it == ObjectClasses().end()) throw Damaged{"object of an unknown class"};
          if (object) throw Damaged{"node with two objects"};
          object = it->second();
          if (!object) throw std::bad_alloc();
          while ((res = in.OpenChunk()) == IO_OK) {
            if (in.CurChunkID() == kBlockChunk) {
              std::int32_t id;
              Check(in.ReadValue(id), "block id");
              IParamBlock2* block = object->GetParamBlockByID(static_cast<BlockID>(id));
              if (!block) throw Damaged{"object block the class does not have"};
              // Node parameters of objects refer to nodes loaded later: objects in the stand-in
              // scene hold none, so the node list is not needed here.
              Check(block->Load(&in, {}), "object block");
            }
            Check(in.CloseChunk(), "object chunk");
          }
          if (res != IO_END) throw Damaged{"object chunk"};
          break;
        }
        default:
          break;
      }
      Check(in.CloseChunk(), "node chunk");
    }
    if (res != IO_END) throw Damaged{"node chunk"};
    scene.CreateNode(ToHostString(name), object);
  } catch (...) {
    if (object) object->DeleteThis();
    throw;
  }
}

void LoadExposureControl(ILoad& in, Scene& scene) {
  ToneOperator* op = nullptr;
  ClassDesc* cd = nullptr;
  IOResult res;
  while ((res = in.OpenChunk()) == IO_OK) {
    switch (in.CurChunkID()) {
      case kClassChunk: {
        SClass_ID super;
        ULONG a, b;
        Check(in.ReadValue(super), "exposure control class");
        Check(in.ReadValue(a), "exposure control class");
        Check(in.ReadValue(b), "exposure control class");
        if (op) throw Damaged{"two exposure control classes"};
        cd = FindClassDesc(super, Class_ID(a, b));
        if (!cd) throw Damaged{"exposure control of a class no loaded module offers"};
        void* made = cd->CreateExposureCtrl(TRUE);
        if (!made) throw Damaged{"the exposure control could not be created"};
        op = static_cast<ToneOperator*>(made);
        scene.SetExposureControl(op);  // the scene owns it from here, also if loading fails
        break;
      }
      case kFxDataChunk:
        if (!op) throw Damaged{"exposure control data before its class"};
        Check(op->Load(&in), "exposure control data");
        break;
      case kReferenceChunk: {
        if (!op) throw Damaged{"exposure control block before its class"};
        std::int32_t ref, id;
        Check(in.ReadValue(ref), "reference index");
        Check(in.ReadValue(id), "block id");
        auto* cd2 = dynamic_cast<ClassDesc2*>(cd);
        ParamBlockDesc2* desc = cd2 ? cd2->GetParamBlockDescByID(static_cast<BlockID>(id)) : nullptr;
        if (!desc || ref != desc->RefNumber() || ref >= op->NumRefs())
          throw Damaged{"block the class does not describe"};
        auto* block = new IParamBlock2(desc);
        if (!block) throw std::bad_alloc();
        if (block->Load(&in, scene.Nodes()) != IO_OK) {
          block->DeleteThis();
          throw Damaged{"exposure control block"};
        }
        op->ReplaceReference(ref, block);
        break;
      }
      default:
        break;
    }
    Check(in.CloseChunk(), "exposure control chunk");
  }
  if (res != IO_END) throw Damaged{"exposure control chunk"};
}

}  // namespace

bool LoadSceneBytes(Scene& scene, const std::vector<unsigned char>& bytes, std::string* error) {
  auto refuse = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    return refuse("not a scene file");
  std::uint32_t version, length, crc;
  std::memcpy(&version, bytes.data() + 8, 4);
  std::memcpy(&length, bytes.data() + 12, 4);
  std::memcpy(&crc, bytes.data() + 16, 4);
  if (version > kSceneFileVersion)
    return refuse("scene file version " + std::to_string(version) + " is newer than this host reads (" +
                  std::to_string(kSceneFileVersion) + ")");
  if (version == 0) return refuse("scene file version 0 is not valid");
  if (length != bytes.size() - kHeaderSize) return refuse("scene file is truncated or has trailing bytes");
  const unsigned char* payload = bytes.data() + kHeaderSize;
  if (SceneFileChecksum(payload, length) != crc) return refuse("scene file is damaged (checksum mismatch)");

  Scene loaded;
  try {
    ILoad in(payload, length);
    IOResult res;
    while ((res = in.OpenChunk()) == IO_OK) {
      switch (in.CurChunkID()) {
        case kNodeChunk: LoadNode(in, loaded); break;
        case kExposureChunk:
          if (loaded.GetExposureControl()) throw Damaged{"two exposure controls"};
          LoadExposureControl(in, loaded);
          break;
        default: break;
      }
      Check(in.CloseChunk(), "scene chunk");
    }
    if (res != IO_END) throw Damaged{"scene chunk"};
  } catch (const Damaged& d) {
    return refuse("scene file is damaged: " + d.what);
  } catch (const std::bad_alloc&) {
    return refuse("not enough memory to load the scene");
  } catch (const std::exception& e) {
    return refuse(std::string("the scene could not be loaded: ") + e.what());
  }
  scene.Swap(loaded);
  return true;
}

namespace {

std::string SystemError(int err) { return std::strerror(err); }

#ifdef _WIN32
constexpr int kReadFlags = O_RDONLY | O_BINARY;
constexpr int kWriteFlags = O_WRONLY | O_CREAT | O_EXCL | O_BINARY;
#else
// Non-blocking so that opening a pipe cannot wait for a writer before its type is seen.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int kWriteFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
#endif

// Reads a scene file: the header, then no more than the payload length it states and one byte
// past it, so that a huge or endless file costs no more than the scene it claims to hold and a
// trailing byte is still seen. Anything but a regular file is refused before it is read.
bool ReadSceneFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& why) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    why = "cannot open " + path + ": " + SystemError(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "cannot read " + path + ": " + FileKindOf(st.st_mode) + ", not a scene file";
    return false;
  }
  FileDescriptor fd(win::OpenWaitingForSharing(path, kReadFlags));
  if (fd.get() < 0) {
    why = "cannot open " + path + ": " + SystemError(errno);
    return false;
  }
  auto readError = [&] {
    why = "cannot read " + path + ": " + SystemError(errno);
    return false;
  };
  // The path may have been replaced since it was looked at: what counts is what was opened.
  if (::fstat(fd.get(), &st) != 0) return readError();
  if (!S_ISREG(st.st_mode)) {
    why = "cannot read " + path + ": " + FileKindOf(st.st_mode) + ", not a scene file";
    return false;
  }
  if (!ReadUpTo(fd.get(), bytes, kHeaderSize)) return readError();
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return true;
  std::uint32_t version, length;
  std::memcpy(&version, bytes.data() + 8, 4);
  std::memcpy(&length, bytes.data() + 12, 4);
  if (version == 0 || version > kSceneFileVersion) return true;  // refused on its header alone
  const std::uint64_t want = std::uint64_t{length} + 1;
  if (!ReadUpTo(fd.get(), bytes, static_cast<std::size_t>(std::min<std::uint64_t>(want, SIZE_MAX)))) return readError();
  return true;
}

// A name in the folder of `path` that no other file has, created empty by this call. The name is
// short and of its own, not the target's with something appended: any name the file system takes
// for the target can be saved, and a user's file is never mistaken for a save's.
int CreateUniqueSibling(const std::string& path, std::string& tmp) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const std::string folder = FolderOf(path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "scene-%ld-%u-%08x.saving", static_cast<long>(::getpid()), counter++,
                  static_cast<unsigned>(random()));
    tmp = folder + name;
    // Created with the mode every new file gets here, so the saved scene keeps the user's umask.
    int fd = ::open(tmp.c_str(), kWriteFlags, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

bool WriteAll(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const auto put = ::write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

bool SaveScene(const Scene& scene, const std::string& path, std::string* error) {
  auto fail = [&](int err) {
    if (error) *error = "cannot write " + path + ": " + SystemError(err);
    return false;
  };
  std::vector<unsigned char> bytes = SaveSceneBytes(scene);
  // Each save writes a file of its own beside the target and renames it over the target only
  // when complete, so concurrent saves leave one whole scene and no other file is ever touched.
  std::string tmp;
  FileDescriptor fd(CreateUniqueSibling(path, tmp));
  if (fd.get() < 0) return fail(errno);
  bool written = WriteAll(fd.get(), bytes.data(), bytes.size());
  // The bytes reach the disk before the target's name moves to them (_commit is the Windows C
  // runtime's fsync), so a crash cannot leave the name on an empty file.
#ifdef _WIN32
  written = written && ::_commit(fd.get()) == 0;
#else
  written = written && ::fsync(fd.get()) == 0;
#endif
  int err = errno;
  if (!fd.Close() && written) {
    written = false;
    err = errno;
  }
  if (!written || !win::ReplaceFileWith(tmp, path)) {
    if (written) err = errno;
    std::remove(tmp.c_str());
    return fail(err);
  }
  return true;
}

bool LoadScene(Scene& scene, const std::string& path, std::string* error) {
  std::vector<unsigned char> bytes;
  std::string why;
  bool read;
  try {
    read = ReadSceneFile(path, bytes, why);
  } catch (const std::bad_alloc&) {
    read = false;
    why = "not enough memory to read " + path;
  }
  if (!read) {
    if (error) *error = why;
    return false;
  }
  return LoadSceneBytes(scene, bytes, error);
}
