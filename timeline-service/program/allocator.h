#pragma once

#include <malloc.h>

// Blocks of 128 KiB and more (an upstream answer, a post's long address) are taken from the system
// and given back when freed. glibc otherwise raises that threshold each time such a block is freed,
// after which the large blocks come from the heap, which keeps what they leave: with posts whose
// addresses are 200,000 characters, the service's memory grew by about 10 MiB a page past what its
// walks keep (bench_service_memory). Called first thing, before any large block is made.
inline void bound_allocator_growth()
{
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}
