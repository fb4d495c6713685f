// Memory handles of the TWAIN containers.
//
// Containers cross between the source and the host as handles, and the host
// frees the ones it is given, so they come from the source manager's memory
// functions (handed over with DAT_ENTRYPOINT) and, before those are known,
// from calloc and free, which is what the Linux manager uses itself. A handle
// carries no header: its size is kept in a side table instead, so the source
// can check a container it made before reading it. The entry is dropped as
// soon as the handle leaves the source (freed, or handed to the host), so a
// host's later allocation at the same address is never judged by a stale
// size; a handle the table does not know is trusted only as far as the shape
// its container declares.
#pragma once

#include <cstddef>

#include "Halvo/Core/Base/Twain.h"

namespace TwainMemory {

// Takes the manager's memory functions; null (or an entry point without all
// four) goes back to calloc and free. Handles keep the allocator that made
// them: switch only while none is out.
void SetEntryPoint(const TW_ENTRYPOINT* entry);

// A zero-filled handle of `size` bytes, recorded with its size; null when
// memory runs out.
TW_HANDLE Allocate(std::size_t size);

// Frees a handle and forgets its size; null is allowed.
void Free(TW_HANDLE handle);

// Locks a handle for access; null for a null handle.
void* Lock(TW_HANDLE handle);
void Unlock(TW_HANDLE handle);

// Bytes of a handle this layer made and still holds; 0 when unknown.
std::size_t KnownSize(TW_HANDLE handle);

// Reads `bytes` of a container at `offset` into `out`: within its known
// size for a handle this layer made, as far as the container's declared
// shape says for a host's. A host's container that lies in another process
// (the application's, when the source runs in a process of its own) is read
// through the remote reader, which asks for exactly these bytes; so every
// reader of a host's container reads through here, a few bytes at a time,
// only what it uses. False when the bytes cannot be had.
bool Read(TW_HANDLE handle, std::size_t offset, void* out, std::size_t bytes);

// What a remote reader made of a handle: not one of its own, read, or one
// of its own whose bytes could not be had.
enum class Remote { NotRemote, Read, Failed };
using RemoteReader = Remote (*)(TW_HANDLE handle, std::size_t offset, void* out, std::size_t bytes);
// Set once, before the first triplet, by a process whose hosts' containers
// lie elsewhere.
void SetRemoteReader(RemoteReader reader);
// Reads `bytes` at `offset` of a host's buffer given by its address (a
// pass-through command's data): through the remote reader when the buffer
// stands for one elsewhere, else from the address, which the caller has
// checked against the buffer's length.
bool ReadHostBytes(const void* place, std::size_t offset, void* out, std::size_t bytes);

// Forgets a handle's size without freeing it: it now belongs to the host.
void HandOver(TW_HANDLE handle);

// Drops the layer's bookkeeping (the entry point and the sizes) when the
// module is unloaded; a later call starts afresh with calloc and free.
void Release();

// A locked handle, unlocked when the scope ends.
class Locked {
public:
    explicit Locked(TW_HANDLE handle) : m_handle(handle), m_data(static_cast<unsigned char*>(Lock(handle))) {}
    ~Locked() { Unlock(m_handle); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    unsigned char* data() const { return m_data; }

private:
    TW_HANDLE m_handle;
    unsigned char* m_data;
};

// The item of a TW_ONEVALUE of `itemType` (`bytes` long) in `handle`, read
// only within the handle; false for another container or item type.
bool ReadOneValue(TW_UINT16 conType, TW_HANDLE handle, TW_UINT16 itemType, void* item, std::size_t bytes);
// A new TW_ONEVALUE handle holding the item; null when memory runs out.
TW_HANDLE NewOneValue(TW_UINT16 itemType, const void* item, std::size_t bytes);

}  // namespace TwainMemory
